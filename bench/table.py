#!/usr/bin/env python3
"""Runs the codec benchmark (medians of five runs) and prints a Markdown table
of throughput in unpacked GB/s, each with its ratio to memcpy of the same size
in the same run (16 MiB, or 256 KiB for the rows of 256 KiB, which stay in the
caches as that copy does). The columns are the variants the benchmark ran, in
its order (the simplest first); a variant one direction lacks shows as "-".
Usage: bench/table.py [path to codec_bench] [more benchmark flags]"""
import json
import subprocess
import sys

exe = sys.argv[1] if len(sys.argv) > 1 else "build/bench/bench/codec_bench"
out = subprocess.run([exe, "--benchmark_min_time=0.2", "--benchmark_repetitions=5",
                      "--benchmark_report_aggregates_only=true", "--benchmark_format=json",
                      *sys.argv[2:]],
                     check=True, capture_output=True, text=True).stdout
rows = {b["run_name"]: b["bytes_per_second"] for b in json.loads(out)["benchmarks"]
        if b.get("aggregate_name") == "median"}
memcpy = {"": rows.pop("memcpy"), "_256k": rows.pop("memcpy_256k")}
variants = []
for name in rows:
    direction, corpus, variant = name.split("/")
    if direction in ("pack", "unpack") and variant not in variants:
        variants.append(variant)
print(f"memcpy of 16 MiB: {memcpy[''] / 1e9:.1f} GB/s; of 256 KiB: {memcpy['_256k'] / 1e9:.1f} GB/s\n")
print("| direction / data (ratio to memcpy of its size) | " + " | ".join(variants) + " |")
print("|---" * (len(variants) + 1) + "|")
for direction, sizes in [("pack", [""]), ("unpack", ["", "_256k"])]:
    for size in sizes:
        for corpus in ["tiles", "random", "zeros"]:
            cells = []
            for v in variants:
                rate = rows.get(f"{direction}/{corpus}{size}/{v}")
                cells.append("-" if rate is None else f"{rate / 1e9:.2f} ({rate / memcpy[size]:.2f})")
            label = f"{corpus}, {'256 KiB' if size else '16 MiB'}"
            print(f"| {direction} / {label} | " + " | ".join(cells) + " |")
