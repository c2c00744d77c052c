#!/usr/bin/env python3
"""The peak resident memory of `varkel run` (the kernel's VmHWM, as wait4
reports it) at 1080i, 8-bit 4:2:0 and 4:2:2 10-bit (converted field by
field), and at the largest frames a header may give (1 GiB: 8-bit 4:2:0,
16-bit 4:4:4 and 8-bit gray, both converted), from a file and from a pipe,
at the default thread count, one thread and --threads 64, beside the cap
the README states: 160 MiB, or, where one frame in flight alone takes more
than the frames in flight may (112 MiB), that frame, its conversion, the
output frame and its record, and 48 MiB for the program.

The 1080i inputs are the field conversion's clips; the largest frames are
sparse files of zeros (memory does not depend on what frames hold), fed to
the pipe runs by `cat`.
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from conversion import make  # noqa: E402
from end_to_end import run_pipeline  # noqa: E402

MIB = 1 << 20

# name, width, height, C tag, bytes per pixel, converted
LARGEST = [
    ("8-bit 4:2:0", 26752, 26752, "420jpeg", 1.5, False),
    ("16-bit 4:4:4", 16384, 10920, "444p16", 6, True),
    ("8-bit gray", 32768, 32768, "mono", 1, True),
]


def sparse_y4m(path, width, height, chroma, bytes_per_pixel, frames):
    frame = int(width * height * bytes_per_pixel)
    with open(path, "wb") as f:
        f.write(f"YUV4MPEG2 W{width} H{height} F25:1 It A1:1 C{chroma}\n".encode())
        for _ in range(frames):
            f.write(b"FRAME\n")
            f.seek(frame, 1)
        f.truncate()
    return frame


def allowed_peak(width, height, frame_bytes, converted):
    """The README's cap for VarkelReduceBy2 over frames of this size."""
    picture = width * height * 3 // 2
    one_frame = frame_bytes + (picture if converted else 0) + 2 * (picture // 4) + 48 * MIB
    return max(160 * MIB, one_frame)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--varkel", required=True)
    parser.add_argument("--plugin", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--frames", type=int, default=60)
    parser.add_argument("--largest-frames", type=int, default=3)
    args = parser.parse_args()

    def varkel(source, threads):
        argv = [args.varkel, "run", "--quiet", "--plugin", args.plugin, "-i", "-" if source is None else source,
                "-o", "-", "VarkelReduceBy2"]
        if threads:
            argv[2:2] = ["--threads", str(threads)]
        return (argv, True)

    def measure(label, path, threads, cap):
        for piped in (False, True):
            stages = [(["cat", path], False), varkel(None, threads)] if piped else [varkel(path, threads)]
            _, peak, error = run_pipeline(stages)
            name = f"{label}, {'pipe' if piped else 'file'}, {'--threads ' + str(threads) if threads else 'default threads'}"
            if error or peak is None:
                print(f"  {name:58} failed: {error[0] if error else '?'}")
                continue
            peak_bytes = peak * 1024
            print(f"  {'met' if peak_bytes <= cap else 'MISSED':6} {name:58} {peak_bytes / MIB:7.0f} MiB"
                  f"  (cap {cap / MIB:.0f} MiB)")

    print("Peak resident memory of varkel run 'VarkelReduceBy2', to /dev/null")
    plain = os.path.join(args.out, f"interlaced-1080-420p-{args.frames}.y4m")
    deep = os.path.join(args.out, f"interlaced-1080-422p10-{args.frames}.y4m")
    make(plain, args.frames, "yuv420p")
    make(deep, args.frames, "yuv422p10le")
    for label, path, frame_bytes, converted in (("1080i 8-bit 4:2:0", plain, 1920 * 1080 * 3 // 2, False),
                                                ("1080i 4:2:2 10-bit", deep, 1920 * 1080 * 4, True)):
        for threads in (None, 1, 64):
            measure(label, path, threads, allowed_peak(1920, 1080, frame_bytes, converted))
    for label, width, height, chroma, bytes_per_pixel, converted in LARGEST:
        path = os.path.join(args.out, f"largest-{chroma}.y4m")
        frame_bytes = sparse_y4m(path, width, height, chroma, bytes_per_pixel, args.largest_frames)
        try:
            for threads in (None, 64):
                measure(f"{width}x{height} {label} ({frame_bytes / MIB:.0f} MiB)", path, threads,
                        allowed_peak(width, height, frame_bytes, converted))
        finally:
            os.remove(path)


if __name__ == "__main__":
    sys.exit(main())
