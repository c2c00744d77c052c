#!/usr/bin/env python3
"""Varkel beside the one ffmpeg command a user would write instead.

For each function, the nearest ffmpeg filter chain: how far apart their
outputs are (PSNR of Y, U and V, by ffmpeg's psnr filter), how fast each
runs on the same interlaced 1080 clip in the page cache (median of RUNS,
into /dev/null, one thread and the default), and whether varkel's bytes
stay the same at every --max-cpu level the machine has. Writes the table
as Markdown, a picture of one output frame of each beside their
difference, and, with --readme, puts the table into the README between
its markers.
"""
import argparse
import hashlib
import os
import re
import statistics
import subprocess
import sys
import time

PAIRS = [
    ("VarkelReduceBy2()", "field=top,scale=iw/2:ih:flags=area"),
    ("VarkelReduceBy2At60(1)", "separatefields,scale=iw/2:ih:flags=area"),
    ("VarkelSelectTopFields()", "field=top"),
]
BEGIN = "<!-- versus-ffmpeg: written by make bench (bench/versus_ffmpeg.py) -->"
END = "<!-- versus-ffmpeg: end -->"


def ffmpeg(*args, **kwargs):
    return subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", *args], check=True, **kwargs)


def median_seconds(argv, runs):
    times = []
    for i in range(runs + 1):
        start = time.perf_counter()
        subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if i:  # the first warms up
            times.append(time.perf_counter() - start)
    return statistics.median(times)


def psnr(a, b):
    err = subprocess.run(["ffmpeg", "-nostdin", "-i", a, "-i", b, "-lavfi", "psnr", "-f", "null", "-"],
                         check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE).stderr.decode()
    found = re.search(r"PSNR y:([0-9.inf]+) u:([0-9.inf]+) v:([0-9.inf]+)", err)
    return tuple(float(x) for x in found.groups()) if found else None


def md5(path):
    digest = hashlib.md5()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--varkel", required=True)
    parser.add_argument("--plugin", required=True)
    parser.add_argument("--out", required=True, help="folder for the clips, the table and the picture")
    parser.add_argument("--frames", type=int, default=120)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--readme", help="README to put the table into, between its markers")
    parser.add_argument("--picture", help="where to copy the picture, for the README")
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)

    # 1080i: 60 moving pictures a second woven two by two into frames, top
    # field first, so that the fields differ as a camera's do.
    source = os.path.join(args.out, f"interlaced-1920x1080-{args.frames}.y4m")
    if not os.path.exists(source):
        ffmpeg("-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=60000/1001", "-vf",
               "format=yuv420p,tinterlace=interleave_top,setfield=tff", "-frames:v", str(args.frames),
               "-f", "yuv4mpegpipe", source + ".part")
        os.replace(source + ".part", source)
    subprocess.run(["cat", source], check=True, stdout=subprocess.DEVNULL)  # into the page cache

    def varkel(script, output, *extra):
        return [args.varkel, "run", "--quiet", "--plugin", args.plugin, *extra, "-i", source, "-o", output, script]

    def ffmpeg_line(chain, output, *extra):
        return ["ffmpeg", "-nostdin", "-loglevel", "error", "-y", *extra, "-i", source, "-vf", chain,
                "-f", "yuv4mpegpipe", output]

    rows = []
    for script, chain in PAIRS:
        ours, theirs = os.path.join(args.out, "varkel.y4m"), os.path.join(args.out, "ffmpeg.y4m")
        subprocess.run(varkel(script, ours), check=True)
        subprocess.run(ffmpeg_line(chain, theirs), check=True)
        distance = psnr(theirs, ours)
        speed = {
            "ffmpeg 1": median_seconds(ffmpeg_line(chain, "/dev/null", "-threads", "1", "-filter_threads", "1"),
                                       args.runs),
            "ffmpeg": median_seconds(ffmpeg_line(chain, "/dev/null"), args.runs),
            "varkel 1": median_seconds(varkel(script, "/dev/null", "--threads", "1"), args.runs),
            "varkel": median_seconds(varkel(script, "/dev/null"), args.runs),
        }
        if script == PAIRS[0][0]:
            picture = os.path.join(args.out, "versus-ffmpeg.png")
            # Where the moving line crosses two colour bars, output
            # frame 30, twice the size: ffmpeg's, varkel's, and their
            # difference eight times over.
            crop = "crop=200:135:200:270,scale=iw*2:ih*2:flags=neighbor"
            ffmpeg("-i", theirs, "-i", ours, "-filter_complex",
                   f"[0]select=eq(n\\,30),split[a][a2];[1]select=eq(n\\,30),split[b][b2];"
                   f"[a2][b2]blend=all_mode=grainextract,lutyuv=y=128+(val-128)*8:u=128+(val-128)*8:"
                   f"v=128+(val-128)*8[d];[a]{crop}[x];[b]{crop}[y];[d]{crop}[z];"
                   f"[x][y][z]hstack=3,pad=iw+16:ih+8:8:4:gray",
                   "-frames:v", "1", picture)
        rows.append((script, chain, distance, speed))
        os.remove(ours)
        os.remove(theirs)

    # The same bytes at every level the processor has.
    levels = ["isse", "sse2", "avx2", "auto"] if os.uname().machine in ("x86_64", "i686") else ["neon", "auto"]
    digests = {}
    for level in levels:
        output = os.path.join(args.out, f"level-{level}.y4m")
        subprocess.run(varkel("VarkelReduceBy2At60(1)", output, "--max-cpu", level), check=True)
        digests[level] = md5(output)
        os.remove(output)
    same = len(set(digests.values())) == 1

    def fps(seconds):
        return f"{args.frames / seconds:,.0f}"

    lines = [
        f"| function | the ffmpeg filter chain a user would write | PSNR Y / U / V of ffmpeg's against Varkel's "
        f"| ffmpeg, 1 thread | varkel, 1 thread | ffmpeg, default threads | varkel, default threads |",
        "|---|---|---|---:|---:|---:|---:|",
    ]
    for script, chain, distance, speed in rows:
        d = " / ".join(f"{x:.1f}" for x in distance) + " dB" if distance else "?"
        lines.append(f"| `{script}` | `-vf {chain}` | {d} | {fps(speed['ffmpeg 1'])} | "
                     f"{fps(speed['varkel 1'])} ({speed['ffmpeg 1'] / speed['varkel 1']:.1f}x) | "
                     f"{fps(speed['ffmpeg'])} | {fps(speed['varkel'])} ({speed['ffmpeg'] / speed['varkel']:.1f}x) |")
    machine = subprocess.run(["uname", "-m"], stdout=subprocess.PIPE, check=True).stdout.decode().strip()
    lines += [
        "",
        f"Source frames per second, {args.frames} frames of 1920x1080 interlaced y4m in the page cache, written "
        f"as y4m to /dev/null, median of {args.runs} runs, on {machine} with {os.cpu_count()} processors. "
        f"`varkel run 'VarkelReduceBy2At60(1)'` at `--max-cpu` {', '.join(levels)}: "
        + ("the same bytes at every level" if same else "DIFFERENT BYTES: " + ", ".join(
            f"{k} {v[:8]}" for k, v in digests.items()))
        + ".",
    ]
    table = "\n".join(lines) + "\n"
    with open(os.path.join(args.out, "versus-ffmpeg.md"), "w") as f:
        f.write(table)
    print("Varkel beside ffmpeg alone:")
    print(table)
    if args.picture:
        with open(picture, "rb") as src, open(args.picture, "wb") as dst:
            dst.write(src.read())
        print(f"picture: {args.picture}")
    if args.readme:
        with open(args.readme) as f:
            text = f.read()
        if BEGIN in text and END in text:
            before, rest = text.split(BEGIN, 1)
            _, after = rest.split(END, 1)
            with open(args.readme, "w") as f:
                f.write(before + BEGIN + "\n" + table + END + after)
            print(f"the table is in {args.readme}")
        else:
            print(f"{args.readme} has no markers for the table; it is in {args.out}/versus-ffmpeg.md")
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
