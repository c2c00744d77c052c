#!/usr/bin/env bash
# A cross build's varkel, run through its emulator, must write the same
# bytes as a native build's varkel: for every function, from a file and
# from a pipe, with each kernel variant the cross build can be capped to.
# Usage: matches_native.sh NATIVE_VARKEL CROSS_VARKEL EMULATOR [ARGS...]
# Exits 77 (skipped) without a native varkel or ffmpeg.
set -euo pipefail

native=${1:?usage: matches_native.sh NATIVE_VARKEL CROSS_VARKEL EMULATOR...}
cross=${2:?usage: matches_native.sh NATIVE_VARKEL CROSS_VARKEL EMULATOR...}
shift 2
emulator=("$@")

if [ ! -x "$native" ]; then
  echo "skipped: no native varkel at '$native' (make build, then configure with -DVARKEL_NATIVE_VARKEL=...)"
  exit 77
fi
if ! command -v ffmpeg >/dev/null; then
  echo "skipped: ffmpeg is needed to make the captures"
  exit 77
fi

dir=$(mktemp -d /tmp/varkel-matches-native-XXXXXX)
trap 'rm -rf "$dir"' EXIT

# 720x480: rows with tail blocks in every plane; 52x24: chroma rows shorter
# than a block, which the kernels hand to the scalar reference.
sizes=(720x480 52x24)
for size in "${sizes[@]}"; do
  ffmpeg -loglevel error -nostdin -f lavfi -i "testsrc2=size=$size:rate=30000/1001" -frames:v 6 \
    -vf setfield=tff -pix_fmt yuv420p -f yuv4mpegpipe -y "$dir/$size.y4m"
done

scripts=("VarkelReduceBy2()" "VarkelSelectTopFields" "VarkelReduceBy2At60(1)" "VarkelReduceBy2At60(0)"
         "VarkelSelectTopFields().VarkelReduceBy2")
# Every cap chooses the NEON kernels here: sse2, a cap of another processor
# family, caps nothing of this one.
caps=(auto neon sse2)

failures=0 checks=0
fail() {
  echo "MISMATCH: $*"
  failures=$((failures + 1))
}

for size in "${sizes[@]}"; do
  input=$dir/$size.y4m
  for script in "${scripts[@]}"; do
    "$native" run --quiet -i "$input" -o "$dir/native.y4m" "$script"
    for cap in "${caps[@]}"; do
      what="$size $script --max-cpu $cap"
      checks=$((checks + 2))
      if ! "${emulator[@]}" "$cross" run --quiet --max-cpu "$cap" -i "$input" -o "$dir/file.y4m" "$script"; then
        fail "$what from a file: the run failed"
      elif ! cmp -s "$dir/native.y4m" "$dir/file.y4m"; then
        fail "$what from a file"
      fi
      if ! cat "$input" | "${emulator[@]}" "$cross" run --quiet --max-cpu "$cap" "$script" | cat >"$dir/pipe.y4m"; then
        fail "$what through pipes: the run failed"
      elif ! cmp -s "$dir/native.y4m" "$dir/pipe.y4m"; then
        fail "$what through pipes"
      fi
    done
  done
done

# `none` leaves no byte operations: every filter refuses, as natively.
for script in "VarkelReduceBy2" "VarkelSelectTopFields" "VarkelReduceBy2At60(1)"; do
  checks=$((checks + 1))
  expected=$("$native" run --max-cpu none -i "$dir/720x480.y4m" -o /dev/null "$script" 2>&1 || true)
  actual=$("${emulator[@]}" "$cross" run --max-cpu none -i "$dir/720x480.y4m" -o /dev/null "$script" 2>&1 || true)
  [ "$expected" = "$actual" ] || fail "--max-cpu none $script: native said '$expected', emulated said '$actual'"
done

echo "$checks checks, $failures mismatches"
[ $failures -eq 0 ]
