#!/usr/bin/env python3
"""Prints the kernel benchmarks of one varkel_bench run as ratios.

Reads Google Benchmark's JSON output (medians of the repetitions) and prints,
for each size and mode, every function's frames per second per variant,
its ratio to the access-pattern floor and the best variant's ratio to each
peer, then the targets for 1920x1080 as met or missed.
"""
import json
import sys

FUNCTIONS = ["VarkelReduceBy2", "VarkelSelectTopFields", "VarkelReduceBy2At60"]
PEERS = ["swscale", "zimg"]
VARIANTS = ["c", "isse", "sse2", "avx2", "neon"]  # scalar reference first, then per processor narrowest first


def load_medians(path):
    with open(path) as f:
        data = json.load(f)
    medians = {}
    for b in data["benchmarks"]:
        if b.get("error_occurred"):
            continue
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        name = b.get("run_name", b["name"])
        # Without repetitions there is no aggregate; a single run stands.
        if b.get("run_type") == "aggregate" or name not in medians:
            medians[name] = b["frames/s"]
    return data.get("context", {}), medians


def fmt_fps(v):
    return "-" if v is None else f"{v:,.0f}"


def fmt_ratio(v):
    return "-" if v is None else f"{v:.2f}"


def ratio(a, b):
    return a / b if a is not None and b else None


def main(path):
    context, fps = load_medians(path)
    variants = [v for v in VARIANTS if any(n.endswith("/" + v) for n in fps)]
    # The SSE2 columns and targets only where the run has SSE2.
    narrow = ["sse2"] if "sse2" in variants else []
    sizes = sorted({n.split("/")[1] for n in fps if n.count("/") >= 2}, key=lambda s: int(s.split("x")[0]))
    targets = []
    cache = context.get("caches", [])
    l3 = [c for c in cache if c.get("level") == 3]
    print(f"Kernel benchmarks: medians, one thread, frames/s"
          f" ({context.get('num_cpus', '?')} CPUs at {context.get('mhz_per_cpu', '?')} MHz"
          + (f", L3 {l3[0]['size'] >> 20} MiB" if l3 else "") + ")")
    for size in sizes:
        for mode in ["hot", "stream"]:
            key = f"{size}/{mode}"
            peer = {p: fps.get(f"{p}/{key}") for p in PEERS}
            memcpy = fps.get(f"memcpy/{key}")
            print()
            print(f"{size} {mode}: memcpy of the source frame {fmt_fps(memcpy)}, "
                  + ", ".join(f"{p} {fmt_fps(peer[p])}" for p in PEERS) + " (top field to half width)")
            header = ["function", "floor"] + variants + ["best", "best/floor"] + [f"{v}/floor" for v in narrow] + [
                "c/floor"] + [f"best/{p}" for p in PEERS]
            rows = []
            for f in FUNCTIONS:
                floor = fps.get(f"{f}/{key}/floor")
                per = {v: fps.get(f"{f}/{key}/{v}") for v in variants}
                present = [v for v in variants if per[v] is not None]
                if not present:
                    continue
                best = max(present, key=lambda v: per[v])
                row = [f, fmt_fps(floor)] + [fmt_fps(per[v]) for v in variants] + [
                    best, fmt_ratio(ratio(per[best], floor))] + [fmt_ratio(ratio(per[v], floor)) for v in narrow] + [
                    fmt_ratio(ratio(per.get("c"), floor))] + [fmt_ratio(ratio(per[best], peer[p])) for p in PEERS]
                rows.append(row)
                if size == "1920x1080":
                    if mode == "stream":
                        targets.append((f"{f} {mode} best/floor >= 0.9", ratio(per[best], floor), 0.9))
                        for v in narrow:
                            targets.append((f"{f} {mode} {v}/floor >= 0.7", ratio(per[v], floor), 0.7))
                    goal = 3.5 if mode == "stream" else 7.0
                    for p in PEERS:
                        targets.append((f"{f} {mode} best/{p} >= {goal}", ratio(per[best], peer[p]), goal))
            widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(len(header))]
            for r in [header] + rows:
                print("  " + "  ".join(str(c).rjust(w) if i else str(c).ljust(w) for i, (c, w) in
                                       enumerate(zip(r, widths))))
    if targets:
        print()
        print("Targets at 1920x1080:")
        for name, value, goal in targets:
            state = "n/a" if value is None else ("met" if value >= goal else "MISSED")
            print(f"  {state:6} {name:52} {fmt_ratio(value)}")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: report.py BENCHMARK_JSON")
    main(sys.argv[1])
