#!/usr/bin/env python3
"""The field conversion's cost: `varkel run` on 1080i 4:2:2 10-bit y4m,
converted field by field into 8-bit 4:2:0 on its way to VarkelReduceBy2,
beside ffmpeg's field-aware conversion (scale=interl=1) feeding the same
function, ffmpeg's conversion alone, and the 8-bit 4:2:0 path (the same
clip converted beforehand), which the conversion leaves as it was.

Every input is a file in the page cache and every command line ends in
/dev/null; the median of RUNS runs after one to warm up, as source frames
per second.
"""
import argparse
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from end_to_end import timed  # noqa: E402

FIELD_AWARE = "scale=interl=1,format=yuv420p"


def make(path, frames, pix_fmt):
    if os.path.exists(path) and os.path.getsize(path):
        return
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc2=size=1920x1080:rate=60000/1001", "-frames:v", str(frames), "-vf",
                    "tinterlace=mode=interleave_top,setfield=tff", "-pix_fmt", pix_fmt, "-strict", "-1", "-f",
                    "yuv4mpegpipe", path + ".part"], check=True)
    os.replace(path + ".part", path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--varkel", required=True)
    parser.add_argument("--plugin", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--frames", type=int, default=60)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()

    deep = os.path.join(args.out, f"interlaced-1080-422p10-{args.frames}.y4m")
    plain = os.path.join(args.out, f"interlaced-1080-420p-{args.frames}.y4m")
    make(deep, args.frames, "yuv422p10le")
    make(plain, args.frames, "yuv420p")
    for path in (deep, plain):
        with open(path, "rb") as f:  # into the page cache
            while f.read(1 << 24):
                pass

    def varkel(source, threads=None):
        argv = [args.varkel, "run", "--quiet", "--plugin", args.plugin, "-i", source, "-o", "-", "VarkelReduceBy2"]
        if threads:
            argv[2:2] = ["--threads", str(threads)]
        return (argv, True)

    def ffmpeg_converting(threads=None):
        argv = ["ffmpeg", "-nostdin", "-loglevel", "error", "-i", deep, "-vf", FIELD_AWARE, "-f", "yuv4mpegpipe", "-"]
        if threads:
            argv[-3:-3] = ["-threads", str(threads)]
        return (argv, False)

    commands = [
        ("varkel run -i 422p10 VarkelReduceBy2 --threads 1 (converting)", [varkel(deep, 1)]),
        ("varkel run -i 422p10 VarkelReduceBy2 (converting, default threads)", [varkel(deep)]),
        (f"ffmpeg -vf {FIELD_AWARE} -threads 1 | varkel run VarkelReduceBy2",
         [ffmpeg_converting(1), varkel("-")]),
        (f"ffmpeg -vf {FIELD_AWARE} | varkel run VarkelReduceBy2", [ffmpeg_converting(), varkel("-")]),
        (f"ffmpeg -vf {FIELD_AWARE} alone", [ffmpeg_converting()]),
        ("varkel run -i 420p VarkelReduceBy2 (8-bit 4:2:0, no conversion)", [varkel(plain)]),
    ]
    print(f"Field conversion: {args.frames} frames of 1920x1080 interlaced 4:2:2 10-bit y4m in the page cache, "
          f"median of {args.runs} runs, source frames/s")
    fps = {}
    for name, stages in commands:
        seconds, _, error = timed(stages, args.runs)
        if seconds is None:
            print(f"  {name:74} failed: {error[0] if error else '?'}")
            continue
        fps[name] = args.frames / seconds
        print(f"  {name:74} {fps[name]:8,.1f}")
    ours, theirs = fps.get(commands[1][0]), fps.get(commands[3][0])
    if ours and theirs:
        print(f"  varkel's conversion / ffmpeg's scale=interl=1 path, each at its default threads: {ours / theirs:.2f}")


if __name__ == "__main__":
    sys.exit(main())
