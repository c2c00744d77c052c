#!/usr/bin/env python3
"""Times `varkel run` end to end on a y4m file in the page cache.

Beside it: `cat` of the same file (the cost of reading the input at all) and
the nearest ffmpeg command line. Every command writes to /dev/null; each is
run once to warm up, then RUNS times, and the median wall time is reported
as source frames per second.
"""
import argparse
import statistics
import subprocess
import sys
import time


def timed(command, runs):
    times = []
    for i in range(runs + 1):
        start = time.perf_counter()
        done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        elapsed = time.perf_counter() - start
        if done.returncode != 0:
            return None, done.stderr.decode(errors="replace").strip().splitlines()[:1]
        if i:
            times.append(elapsed)
    return statistics.median(times), None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--varkel", required=True)
    parser.add_argument("--plugin", required=True)
    parser.add_argument("--input", required=True)
    parser.add_argument("--frames", type=int, required=True)
    parser.add_argument("--runs", type=int, default=7)
    args = parser.parse_args()

    def varkel(threads):
        return [args.varkel, "run", "--quiet", "--plugin", args.plugin, "--threads", str(threads), "-i", args.input,
                "-o", "-", "VarkelReduceBy2()"]

    probe = subprocess.run([args.varkel, "run", "--quiet", "--plugin", args.plugin, "--end", "1", "-i", args.input,
                            "-o", "-", "VarkelReduceBy2()"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if probe.returncode != 0 or not probe.stdout:
        reason = probe.stderr.decode(errors="replace").strip().splitlines()[:1] or [f"exit {probe.returncode}"]
        print(f"End to end: skipped, `varkel run` does not work yet ({reason[0]})")
        return

    commands = [
        ("cat", ["cat", args.input]),
        ("ffmpeg field=top,scale=iw/2:ih:flags=neighbor -threads 1",
         ["ffmpeg", "-nostdin", "-loglevel", "error", "-f", "yuv4mpegpipe", "-i", args.input, "-vf",
          "field=top,scale=iw/2:ih:flags=neighbor", "-threads", "1", "-f", "yuv4mpegpipe", "-"]),
        ("varkel run 'VarkelReduceBy2()' --threads 1", varkel(1)),
        ("varkel run 'VarkelReduceBy2()' --threads 4", varkel(4)),
    ]
    fps = {}
    print(f"End to end: {args.frames} frames of 1920x1080 y4m in the page cache, median of {args.runs} runs, "
          "source frames/s")
    for name, command in commands:
        seconds, error = timed(command, args.runs)
        if seconds is None:
            print(f"  {name:58} failed: {error[0] if error else '?'}")
            continue
        fps[name] = args.frames / seconds
        print(f"  {name:58} {fps[name]:9,.0f}")

    cat, ffmpeg = fps.get(commands[0][0]), fps.get(commands[1][0])
    one, four = fps.get(commands[2][0]), fps.get(commands[3][0])

    def check(label, value, goal, strict=False):
        if value is None:
            print(f"  n/a    {label}")
        else:
            met = value > goal if strict else value >= goal
            print(f"  {'met' if met else 'MISSED':6} {label:52} {value:.2f}")

    print("Targets:")
    check("--threads 1 / ffmpeg >= 3", one / ffmpeg if one and ffmpeg else None, 3.0)
    check("--threads 1 / cat >= 0.7", one / cat if one and cat else None, 0.7)
    check("--threads 4 / cat > 1", four / cat if four and cat else None, 1.0, strict=True)


if __name__ == "__main__":
    sys.exit(main())
