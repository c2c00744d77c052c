#!/usr/bin/env python3
"""Times `varkel run` end to end on a y4m file in the page cache.

Beside it: `cat` of the same file (the cost of reading the input at all),
`cat f | cat` (what reading a pipe costs) and the nearest ffmpeg command
line. Every command line ends in /dev/null; each is run once to warm up,
then RUNS times, and the median wall time is reported as source frames per
second, with the peak resident memory of varkel (the kernel's VmHWM, as
wait4 reports it) over those runs.
"""
import argparse
import os
import statistics
import subprocess
import sys
import time


def run_pipeline(stages):
    """Runs the stages as one pipeline into /dev/null. Returns (seconds,
    peak KiB of the stage marked varkel or None, error lines)."""
    procs = []
    previous = None
    start = time.perf_counter()
    for i, (argv, _) in enumerate(stages):
        last = i == len(stages) - 1
        proc = subprocess.Popen(argv, stdin=previous if previous is not None else subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL if last else subprocess.PIPE, stderr=subprocess.PIPE)
        if previous is not None:
            previous.close()
        previous = proc.stdout
        procs.append(proc)
    peak, failed = None, []
    for proc, (argv, measured) in zip(procs, stages):
        _, status, usage = os.wait4(proc.pid, 0)
        proc.returncode = os.waitstatus_to_exitcode(status)
        if measured:
            peak = usage.ru_maxrss
        err = proc.stderr.read().decode(errors="replace").strip().splitlines()
        proc.stderr.close()
        if proc.returncode != 0:
            failed = err[:1] or [f"{argv[0]} exit {proc.returncode}"]
    return time.perf_counter() - start, peak, failed


def timed(stages, runs):
    times, peaks = [], []
    for i in range(runs + 1):
        seconds, peak, error = run_pipeline(stages)
        if error:
            return None, None, error
        if i:
            times.append(seconds)
            if peak is not None:
                peaks.append(peak)
    return statistics.median(times), (max(peaks) if peaks else None), None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--varkel", required=True)
    parser.add_argument("--plugin", required=True)
    parser.add_argument("--input", required=True)
    parser.add_argument("--frames", type=int, required=True)
    parser.add_argument("--runs", type=int, default=7)
    args = parser.parse_args()

    def varkel(threads, source="file", output="-"):
        argv = [args.varkel, "run", "--quiet", "--plugin", args.plugin, "-i", args.input if source == "file" else "-",
                "-o", output, "VarkelReduceBy2()"]
        if threads:
            argv[2:2] = ["--threads", str(threads)]
        return (argv, True)

    probe = subprocess.run([args.varkel, "run", "--quiet", "--plugin", args.plugin, "--end", "1", "-i", args.input,
                            "-o", "-", "VarkelReduceBy2()"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if probe.returncode != 0 or not probe.stdout:
        reason = probe.stderr.decode(errors="replace").strip().splitlines()[:1] or [f"exit {probe.returncode}"]
        print(f"End to end: skipped, `varkel run` does not work yet ({reason[0]})")
        return

    # The output made once, so that a reader's pace can be measured alone.
    output = args.input + ".half.y4m"
    made = subprocess.run(varkel(1, output=output)[0], stderr=subprocess.PIPE)
    if made.returncode != 0:
        print("End to end: skipped, `varkel run` cannot write " + output)
        return
    cat_file = (["cat", args.input], False)
    cat_pipe = (["cat"], False)
    ffmpeg = (["ffmpeg", "-nostdin", "-loglevel", "error", "-f", "yuv4mpegpipe", "-i", args.input, "-vf",
               "field=top,scale=iw/2:ih:flags=neighbor", "-threads", "1", "-f", "yuv4mpegpipe", "-"], False)
    commands = [
        ("cat f", [cat_file]),
        ("cat f | cat", [cat_file, cat_pipe]),
        ("cat out | cat (the output, read at the reader's pace)", [(["cat", output], False), cat_pipe]),
        ("ffmpeg field=top,scale=iw/2:ih:flags=neighbor -threads 1", [ffmpeg]),
        ("varkel run -i f 'VarkelReduceBy2()' --threads 1", [varkel(1)]),
        ("varkel run -i f 'VarkelReduceBy2()' --threads 4", [varkel(4)]),
        ("varkel run -i f 'VarkelReduceBy2()' --threads 8", [varkel(8)]),
        ("varkel run -i f 'VarkelReduceBy2()' (default threads)", [varkel(None)]),
        ("cat f | varkel run 'VarkelReduceBy2()' --threads 1", [cat_file, varkel(1, "pipe")]),
        ("cat f | varkel run 'VarkelReduceBy2()' --threads 4", [cat_file, varkel(4, "pipe")]),
        ("cat f | varkel run 'VarkelReduceBy2()' --threads 8", [cat_file, varkel(8, "pipe")]),
        ("cat f | varkel run 'VarkelReduceBy2()' (default threads)", [cat_file, varkel(None, "pipe")]),
        ("varkel run -i f 'VarkelReduceBy2()' --threads 1 | cat", [varkel(1), cat_pipe]),
        ("varkel run -i f 'VarkelReduceBy2()' --threads 4 | cat", [varkel(4), cat_pipe]),
        ("varkel run -i f 'VarkelReduceBy2()' (default threads) | cat", [varkel(None), cat_pipe]),
    ]
    fps, peaks = {}, {}
    print(f"End to end: {args.frames} frames of 1920x1080 y4m in the page cache, median of {args.runs} runs, "
          "source frames/s; peak resident memory of varkel")
    for name, stages in commands:
        seconds, peak, error = timed(stages, args.runs)
        if seconds is None:
            print(f"  {name:58} failed: {error[0] if error else '?'}")
            continue
        fps[name] = args.frames / seconds
        if peak is not None:
            peaks[name] = peak
        memory = f"{peak / 1024:7.0f} MiB" if peak is not None else ""
        print(f"  {name:58} {fps[name]:9,.0f}  {memory}")

    def get(name):
        return fps.get(name)

    cat, cat_cat, out_cat, ffmpeg_fps = (get(commands[i][0]) for i in range(4))
    one, four = get(commands[4][0]), get(commands[5][0])
    pipe_one, pipe_default = get(commands[8][0]), get(commands[11][0])
    write_default = get(commands[14][0])

    def check(label, value, goal, strict=False):
        if value is None:
            print(f"  n/a    {label}")
        else:
            met = value > goal if strict else value >= goal
            print(f"  {'met' if met else 'MISSED':6} {label:52} {value:.2f}")

    def ratio(a, b):
        return a / b if a and b else None

    print("Targets:")
    check("--threads 1 / ffmpeg >= 3", ratio(one, ffmpeg_fps), 3.0)
    check("--threads 1 / cat >= 0.7", ratio(one, cat), 0.7)
    check("--threads 4 / cat > 1", ratio(four, cat), 1.0, strict=True)
    # Pipes measure noisily; within 5% is the pipe's own pace.
    check("cat f | varkel --threads 1 / cat f | cat >= 0.95", ratio(pipe_one, cat_cat), 0.95)
    check("cat f | varkel (default) / cat f | cat >= 0.95", ratio(pipe_default, cat_cat), 0.95)
    check("varkel (default) | cat / cat out | cat >= 0.95", ratio(write_default, out_cat), 0.95)
    worst = max(peaks.values()) if peaks else None
    if worst is not None:
        print(f"  {'met' if worst <= 160 * 1024 else 'MISSED':6} {'peak resident memory <= 160 MiB':52} "
              f"{worst / 1024:.0f} MiB")
    os.remove(output)


if __name__ == "__main__":
    sys.exit(main())
