// Generated inputs for the tests and the benchmark: deterministic, so that
// every run sees the same bytes.

// A small deterministic generator (xorshift32), so that every run sees the
// same inputs.
export function random(seed) {
    let x = seed >>> 0 || 1;
    const next = () => {
        x ^= x << 13;
        x >>>= 0;
        x ^= x >>> 17;
        x ^= x << 5;
        x >>>= 0;
        return x;
    };
    return {
        below: (n) => next() % n,
        bytes(n) {
            const b = new Uint8Array(n);
            for (let i = 0; i < n; i++) b[i] = next() & 255;
            return b;
        },
    };
}

// Tile-like data: blank tiles, solid ones, frames, rows of few colours, and
// a few noisy ones, so that packed blocks of every length occur.
export function tiles(count, seed) {
    const rng = random(seed);
    const out = new Uint8Array(32 * count);
    for (let t = 0; t < count; t++) {
        const tile = out.subarray(32 * t, 32 * t + 32);
        const kind = rng.below(6);
        const c = (1 + rng.below(15)) * 17;
        for (let i = 0; i < 32; i++) {
            const row = i >> 2;
            if (kind === 0) tile[i] = 0;
            else if (kind === 1) tile[i] = c;
            else if (kind === 2) tile[i] = row === 0 || row === 7 ? c : i % 4 === 0 ? c & 0xf0 : i % 4 === 3 ? c & 0x0f : 0;
            else if (kind === 5) tile[i] = rng.below(256);
            else tile[i] = rng.below(3) === 0 ? rng.below(16) * 17 : 0;
        }
    }
    return out;
}

export function concat(...parts) {
    const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
    let at = 0;
    for (const p of parts) {
        out.set(p, at);
        at += p.length;
    }
    return out;
}

export function hex(n) {
    return n.toString(16).toUpperCase();
}
