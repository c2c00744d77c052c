#!/usr/bin/env bash
# `make bench`: the kernel benchmarks (bench/frame_bench.cpp) as ratios to
# the access-pattern floor and to the peers, varkelfilter against GStreamer
# pipelines (bench/gst_pipelines.cpp), then `varkel run` end to end
# against `cat` and ffmpeg, and the functions beside the ffmpeg command
# lines a user would write instead (the README's table, written into it);
# between them, the 16-bit and float kernels beside their floor, the module
# served by threads with a filter object each or one shared, the
# VapourSynth plugin beside the module and the core's nearest filter chain
# (written as plain loops), and the AviSynth+ C face beside the module;
# then the field conversion of 1080i 4:2:2 10-bit input beside ffmpeg's
# scale=interl=1, and the element's conversion beside the frame server's;
# last, the peak memory of runs at 1080i and at the largest frames a header
# may give.
# Usage: bench/run.sh BUILD_DIR
# VARKEL_BENCH_REPETITIONS, VARKEL_BENCH_MIN_TIME, VARKEL_BENCH_FILTER,
# VARKEL_GST_FRAMES, VARKEL_E2E_FRAMES, VARKEL_VERSUS_FRAMES,
# VARKEL_CONVERSION_FRAMES and VARKEL_ELEMENT_CONVERSION_FRAMES shorten or
# narrow a run.
set -euo pipefail

build=$(cd "${1:?usage: bench/run.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
out=$build/bench
mkdir -p "$out"

if ! cmake --build "$build" --target varkel_bench >"$out/build-bench.log" 2>&1; then
  echo "bench: varkel_bench does not build (is libbenchmark-dev installed?); see $out/build-bench.log" >&2
  exit 1
fi

echo "== Kernels (varkel_bench; raw results in $out/kernels.json)"
# Many short repetitions in random order, so that anything else loading the
# memory system meanwhile falls on every benchmark alike; medians reported.
if ! "$build/bin/varkel_bench" \
  --benchmark_filter="${VARKEL_BENCH_FILTER:-.}" \
  --benchmark_repetitions="${VARKEL_BENCH_REPETITIONS:-15}" \
  --benchmark_min_time="${VARKEL_BENCH_MIN_TIME:-0.05}" \
  --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true \
  --benchmark_out="$out/kernels.json" --benchmark_out_format=json >"$out/kernels.txt" 2>&1; then
  tail -20 "$out/kernels.txt" >&2
  exit 1
fi
python3 "$here/report.py" "$out/kernels.json"

echo
echo "== 16-bit and float kernels beside the access-pattern floor (varkel_sample_bench, 1920x1080 hot, µs per output frame)"
if cmake --build "$build" --target varkel_sample_bench >"$out/build-sample.log" 2>&1; then
  "$build/bin/varkel_sample_bench" --benchmark_repetitions="${VARKEL_BENCH_REPETITIONS:-15}" \
    --benchmark_min_time="${VARKEL_BENCH_MIN_TIME:-0.05}" --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true --benchmark_out="$out/samples.json" \
    --benchmark_out_format=json >"$out/samples.txt" 2>&1 || { tail -20 "$out/samples.txt" >&2; exit 1; }
  python3 - "$out/samples.json" <<'PY'
import json, sys
times = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("aggregate_name") == "median":
        mode, fmt, function, variant = b["run_name"].split("/")
        times.setdefault((mode, fmt, function), {})[variant] = b["real_time"] / 1000
variants = [v for v in ("c", "sse2", "avx2", "neon") if any(v in t for t in times.values())]
print(f"  {'mode':<8}{'format':<11}{'function':<17}{'floor':>8}" + "".join(f"{v:>8}" for v in variants)
      + "  best/floor")
for (mode, fmt, function), t in sorted(times.items()):
    best = min(t[v] for v in variants if v in t)
    print(f"  {mode:<8}{fmt:<11}{function:<17}{t['floor']:>8.1f}"
          + "".join(f"{t.get(v, float('nan')):>8.1f}" for v in variants) + f"  {t['floor'] / best:>10.2f}")
PY
else
  echo "skipped, varkel_sample_bench does not build here (see $out/build-sample.log)"
fi

echo
echo "== One filter object per thread against one shared by all (varkel_threads_bench)"
if cmake --build "$build" --target varkel_threads_bench >"$out/build-threads.log" 2>&1; then
  "$build/bin/varkel_threads_bench" --benchmark_repetitions="${VARKEL_BENCH_REPETITIONS:-5}" \
    --benchmark_min_time="${VARKEL_BENCH_MIN_TIME:-0.2}" --benchmark_report_aggregates_only=true 2>&1 |
    grep -E '_median|rror'
else
  echo "skipped, varkel_threads_bench does not build here (see $out/build-threads.log)"
fi

echo
echo "== VapourSynth plugin beside the module and the core's nearest filter chain (1920x1080, one thread, output frames/s)"
if cmake --build "$build" --target varkel_vs_bench >"$out/build-vs.log" 2>&1; then
  "$build/bin/varkel_vs_bench" --benchmark_repetitions="${VARKEL_BENCH_REPETITIONS:-15}" \
    --benchmark_min_time="${VARKEL_BENCH_MIN_TIME:-0.2}" --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true --benchmark_out="$out/vapoursynth.json" \
    --benchmark_out_format=json >"$out/vapoursynth.txt" 2>&1 || { tail -20 "$out/vapoursynth.txt" >&2; exit 1; }
  python3 - "$out/vapoursynth.json" <<'PY'
import json, sys
fps = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("aggregate_name") == "median":
        face, function = b["run_name"].split("/")
        fps[(face, function)] = b["fps"]
print(f"  {'function':<18}{'module':>10}{'vapoursynth':>13}{'vs/module':>11}{'chain':>9}{'vs/chain':>10}")
for function in ("ReduceBy2", "SelectTopFields", "ReduceBy2At60"):
    m, v, c = (fps.get((face, function)) for face in ("module", "vapoursynth", "chain"))
    if m and v and c:
        print(f"  {function:<18}{m:>10,.0f}{v:>13,.0f}{v / m:>11.2f}{c:>9,.0f}{v / c:>10.2f}")
print("  chain: the nearest chain of the core's own filters (SeparateFields, SelectEvery, resize.Point or")
print("  resize.Bilinear to half width), written as plain loops: the test core has no filters of its own")
PY
else
  echo "VapourSynth plugin: skipped, its test core is not built here (see $out/build-vs.log)"
fi

echo
echo "== AviSynth+ C face beside the module (1920x1080, one thread, output frames/s)"
if cmake --build "$build" --target varkel_avs_bench >"$out/build-avs.log" 2>&1; then
  "$build/bin/varkel_avs_bench" --benchmark_repetitions="${VARKEL_BENCH_REPETITIONS:-15}" \
    --benchmark_min_time="${VARKEL_BENCH_MIN_TIME:-0.2}" --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true --benchmark_out="$out/avisynth.json" \
    --benchmark_out_format=json >"$out/avisynth.txt" 2>&1 || { tail -20 "$out/avisynth.txt" >&2; exit 1; }
  python3 - "$out/avisynth.json" <<'PY'
import json, sys
fps, skipped = {}, {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    face, bits, function = b["run_name"].split("/")
    if b.get("error_occurred"):
        skipped[(face, bits, function)] = b.get("error_message", "")
    elif b.get("aggregate_name") == "median":
        fps[(face, bits, function)] = b["fps"]
print(f"  {'function':<24}{'module 8':>10}{'face 8':>10}{'face/module':>13}{'face 16':>10}")
for function in ("VarkelReduceBy2", "VarkelSelectTopFields", "VarkelReduceBy2At60"):
    m, a = fps.get(("module", "8", function)), fps.get(("avisynth", "8", function))
    deep = fps.get(("avisynth", "16", function))
    ratio = f"{a / m:>13.2f}" if m and a else f"{'-':>13}"
    print(f"  {function:<24}{m or 0:>10,.0f}{a or 0:>10,.0f}{ratio}{deep or 0:>10,.0f}")
for (face, bits, function), message in sorted(skipped.items()):
    print(f"  {face} {bits}-bit {function}: skipped: {message}")
PY
else
  echo "AviSynth+ C face: skipped, its test host is not built here (see $out/build-avs.log)"
fi

echo
echo "== GStreamer pipelines"
if cmake --build "$build" --target varkel_gst_bench gstvarkel >"$out/build-gst.log" 2>&1; then
  GST_PLUGIN_PATH="$build/lib/gstreamer-1.0" GST_REGISTRY="$out/gst-registry.bin" \
    "$build/bin/varkel_gst_bench" --frames "${VARKEL_GST_FRAMES:-200}" --runs 3
else
  echo "GStreamer pipelines: skipped, the element is not built here (see $out/build-gst.log)"
fi

echo
echo "== End to end"
if ! cmake --build "$build" --target varkel VarkelReduceBy2 >"$out/build-varkel.log" 2>&1; then
  echo "End to end: skipped, the frame server does not build (see $out/build-varkel.log)"
  exit 0
fi
if ! command -v ffmpeg >/dev/null; then
  echo "End to end: skipped, ffmpeg is not installed"
  exit 0
fi
frames=${VARKEL_E2E_FRAMES:-300}
input=$out/testsrc2-1920x1080-$frames.y4m
if [ ! -s "$input" ]; then
  ffmpeg -nostdin -loglevel error -y -f lavfi -i "testsrc2=size=1920x1080:rate=30000/1001" -frames:v "$frames" \
    -vf format=yuv420p -f yuv4mpegpipe "$input.part"
  mv "$input.part" "$input"
fi
cat "$input" >/dev/null  # into the page cache
python3 "$here/end_to_end.py" --varkel "$build/bin/varkel" --plugin "$build/bin/VarkelReduceBy2.so" \
  --input "$input" --frames "$frames"

echo
echo "== Beside ffmpeg alone (the table and picture of the README)"
python3 "$here/versus_ffmpeg.py" --varkel "$build/bin/varkel" --plugin "$build/bin/VarkelReduceBy2.so" \
  --out "$out" --frames "${VARKEL_VERSUS_FRAMES:-120}" --readme "$here/../README.md" \
  --picture "$here/../doc/versus-ffmpeg.png"

echo
echo "== Field conversion (1080i 4:2:2 10-bit into VarkelReduceBy2, beside ffmpeg's scale=interl=1)"
python3 "$here/conversion.py" --varkel "$build/bin/varkel" --plugin "$build/bin/VarkelReduceBy2.so" \
  --out "$out" --frames "${VARKEL_CONVERSION_FRAMES:-60}"

echo
echo "== The element's field conversion beside the frame server's (1080i DV 4:1:1 and 4:2:2 10-bit into"
echo "   VarkelReduceBy2At60(1); PSNR against a field-exact reference, source frames/s)"
if cmake --build "$build" --target gstvarkel >"$out/build-gst-conversion.log" 2>&1 && command -v gst-launch-1.0 >/dev/null; then
  python3 "$here/element_conversion.py" --varkel "$build/bin/varkel" --plugin "$build/bin/VarkelReduceBy2.so" \
    --gst-plugin-dir "$build/lib/gstreamer-1.0" --out "$out" --frames "${VARKEL_ELEMENT_CONVERSION_FRAMES:-60}"
else
  echo "skipped, the element is not built here or gst-launch-1.0 is missing (see $out/build-gst-conversion.log)"
fi

echo
echo "== Memory (1080i and the largest frames a header may give, file and pipe)"
python3 "$here/memory.py" --varkel "$build/bin/varkel" --plugin "$build/bin/VarkelReduceBy2.so" \
  --out "$out" --frames "${VARKEL_CONVERSION_FRAMES:-60}"
