// What the page's benchmarks share: the median time of a job over runs.

export function median(xs) {
    const s = [...xs].sort((a, b) => a - b);
    return s[s.length >> 1];
}

// The median of `runs` runs of job(i), i the run's index, in seconds.
export function medianSeconds(job, runs) {
    const times = [];
    for (let i = 0; i < runs; i++) {
        const t0 = process.hrtime.bigint();
        job(i);
        times.push(Number(process.hrtime.bigint() - t0) / 1e9);
    }
    return median(times);
}
