#!/usr/bin/env python3
"""varkelfilter's field conversion beside the frame server's: 1080i DV 4:1:1
and 4:2:2 10-bit (as ProRes carries it) through VarkelReduceBy2At60(1), by
`varkel run` on y4m, by the element on the same raw frames, and by the
element behind `videoconvert ! video/x-raw,format=I420` (what the README
advised before the element converted for itself).

Quality: the PSNR of each output's planes against a field-exact reference,
each field of the input converted to 8-bit 4:2:0 on its own by ffmpeg's
swscale (separatefields, accurate rounding, weave) and then given to the
same function by `varkel run`, which serves 8-bit 4:2:0 as it stands. The
element and the frame server must agree byte for byte as well.

Speed: source frames per second of each, input from a file in the page
cache and output thrown away; the median of RUNS runs after one to warm up.
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import time

WIDTH, HEIGHT, RATE = 1920, 1080, "30000/1001"
SCRIPT = "VarkelReduceBy2At60(1)"
FORMATS = [
    # name, ffmpeg pix_fmt, rawvideoparse format
    ("DV 4:1:1", "yuv411p", "y41b"),
    ("4:2:2 10-bit", "yuv422p10le", "i422-10le"),
]


def run(argv, **kwargs):
    return subprocess.run(argv, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kwargs)


def ffmpeg(*args):
    run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", *args])


def make_inputs(out, frames, pix_fmt):
    """The same interlaced frames as raw and as y4m (-frames:v counts the
    woven frames that leave the filter)."""
    raw = os.path.join(out, f"element-{pix_fmt}-{frames}.raw")
    y4m = raw[:-4] + ".y4m"
    if not (os.path.exists(raw) and os.path.getsize(raw)):
        ffmpeg("-f", "lavfi", "-i", f"testsrc2=size={WIDTH}x{HEIGHT}:rate=60000/1001", "-frames:v", str(frames),
               "-vf", "tinterlace=mode=interleave_top,setfield=tff", "-pix_fmt", pix_fmt, "-f", "rawvideo",
               raw + ".part")
        os.replace(raw + ".part", raw)
    raw_in = ["-f", "rawvideo", "-pix_fmt", pix_fmt, "-s", f"{WIDTH}x{HEIGHT}", "-r", RATE, "-i", raw]
    if not os.path.exists(y4m):
        ffmpeg(*raw_in, "-vf", "setfield=tff", "-strict", "-1", "-f", "yuv4mpegpipe", y4m)
    reference = raw[:-4] + "-reference-420.y4m"
    if not os.path.exists(reference):
        ffmpeg(*raw_in, "-sws_flags", "bicubic+accurate_rnd+full_chroma_int", "-vf",
               "setfield=tff,separatefields,format=yuv420p,weave=first_field=top,setfield=tff", "-f",
               "yuv4mpegpipe", reference)
    return raw, y4m, reference


def psnr(a, b):
    """PSNR of Y, U and V of two y4m or raw 4:2:0 outputs."""
    def source(path):
        if path.endswith(".y4m"):
            return ["-i", path]
        # At the y4m outputs' rate, so that the filter pairs frame n with frame n.
        return ["-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", f"{WIDTH // 2}x{HEIGHT // 2}", "-framerate",
                "60000/1001", "-i", path]
    result = subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", *source(a), *source(b), "-lavfi", "psnr", "-f",
                             "null", "-"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, check=True)
    found = re.search(r"PSNR y:(\S+) u:(\S+) v:(\S+)", result.stderr)
    return tuple(found.groups()) if found else ("?", "?", "?")


def y4m_payload(path, frame_bytes):
    """A y4m file's frames end to end, without their FRAME lines."""
    with open(path, "rb") as f:
        data = f.read()
    pos = data.index(b"\n") + 1
    frames = []
    while pos < len(data):
        pos = data.index(b"\n", pos) + 1
        frames.append(data[pos:pos + frame_bytes])
        pos += frame_bytes
    return b"".join(frames)


def timed(argv, runs, env=None):
    times = []
    for i in range(runs + 1):
        start = time.perf_counter()
        subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
        if i:
            times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--varkel", required=True)
    parser.add_argument("--plugin", required=True)
    parser.add_argument("--gst-plugin-dir", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--frames", type=int, default=60)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    env = dict(os.environ, GST_PLUGIN_PATH=args.gst_plugin_dir,
               GST_REGISTRY=os.path.join(args.out, "element-conversion-registry.bin"))

    def launch(raw, parse_format, middle, sink):
        return ["gst-launch-1.0", "-q", "filesrc", f"location={raw}", "!", "rawvideoparse", f"width={WIDTH}",
                f"height={HEIGHT}", f"format={parse_format}", f"framerate={RATE}", "interlaced=true",
                "top-field-first=true", "!", *middle, "varkelfilter", f"script={SCRIPT}", f"plugin={args.plugin}",
                "!", *sink]

    print(f"{'input':<14} {'path':<34} {'PSNR Y':>7} {'U':>7} {'V':>7} {'frames/s':>9}")
    for name, pix_fmt, parse_format in FORMATS:
        raw, y4m, reference = make_inputs(args.out, args.frames, pix_fmt)
        for path in (raw, y4m):
            with open(path, "rb") as f:  # into the page cache
                while f.read(1 << 24):
                    pass
        expected = os.path.join(args.out, f"element-{pix_fmt}-expected.y4m")
        run([args.varkel, "run", "--quiet", "--plugin", args.plugin, "-i", reference, "-o", expected, SCRIPT])

        served = os.path.join(args.out, f"element-{pix_fmt}-varkel.y4m")
        run([args.varkel, "run", "--quiet", "--plugin", args.plugin, "-i", y4m, "-o", served, SCRIPT])
        paths = [
            ("varkel run", [], served, None),
            ("varkelfilter", [], os.path.join(args.out, f"element-{pix_fmt}-gst.raw"), None),
            ("videoconvert ! I420 ! varkelfilter", ["videoconvert", "!", "video/x-raw,format=I420", "!"],
             os.path.join(args.out, f"element-{pix_fmt}-videoconvert.raw"), None),
        ]
        for label, middle, output, _ in paths:
            if label == "varkel run":
                argv = [args.varkel, "run", "--quiet", "--plugin", args.plugin, "-i", y4m, "-o", "/dev/null", SCRIPT]
            else:
                run(launch(raw, parse_format, middle, ["filesink", f"location={output}"]), env=env)
                argv = launch(raw, parse_format, middle, ["fakesink", "sync=false"])
            y, u, v = psnr(output, expected)
            seconds = timed(argv, args.runs, env=env)
            print(f"{name:<14} {label:<34} {y:>7} {u:>7} {v:>7} {args.frames / seconds:>9.1f}")
        with open(paths[1][2], "rb") as f:
            same = f.read() == y4m_payload(served, WIDTH // 2 * HEIGHT // 2 * 3 // 2)
        print(f"{name:<14} {'element and frame server agree':<34} {'byte for byte' if same else 'NO: the bytes differ'}")
        if not same:
            sys.exit(1)


if __name__ == "__main__":
    main()
