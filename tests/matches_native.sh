#!/usr/bin/env bash
# A cross build's varkel, run through its emulator (qemu-user, wine), must
# write the same bytes as a native build's varkel: for every function, from
# a file and from a pipe, with each kernel variant the cross build is capped
# to; through small views of the input; with file names outside ASCII. With
# --max-cpu none it refuses as the native one does, word for word, and
# leaves no output. No run leaves a temporary file behind.
# Usage: matches_native.sh [--caps 'CAP...'] NATIVE_VARKEL CROSS_VARKEL [EMULATOR [ARGS...]]
#   --caps: the --max-cpu values the cross build runs with (default: auto).
# Exits 77 (skipped) without a native varkel or ffmpeg.
set -euo pipefail

usage="usage: matches_native.sh [--caps 'CAP...'] NATIVE_VARKEL CROSS_VARKEL [EMULATOR [ARGS...]]"
caps=(auto)
if [ "${1:-}" = --caps ]; then
  read -r -a caps <<<"${2:?$usage}"
  shift 2
fi
native=${1:?$usage}
cross=${2:?$usage}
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
native=$(realpath "$native")
cross=$(realpath "$cross")

dir=$(mktemp -d /tmp/varkel-matches-native-XXXXXX)
trap 'rm -rf "$dir"' EXIT
# Relative names from here on: wine reads a Unix path as one on its
# current drive only by luck.
cd "$dir"

# 724x480 with noise: rows that end in a tail block in every plane, and
# blends of every byte value; 720x480: whole-block luma rows of the source;
# 52x24: chroma rows shorter than a block, which the kernels hand to the
# scalar reference.
sizes=(724x480 720x480 52x24)
declare -A filters=([724x480]=",noise=alls=80:allf=t" [720x480]="" [52x24]="")
for size in "${sizes[@]}"; do
  ffmpeg -loglevel error -nostdin -f lavfi -i "testsrc2=size=$size:rate=30000/1001${filters[$size]}" -frames:v 6 \
    -vf format=yuv420p,setfield=tff -f yuv4mpegpipe -y "$size.y4m"
done

scripts=("VarkelReduceBy2" "VarkelReduceBy2()" "VarkelSelectTopFields" "VarkelReduceBy2At60(1)"
         "VarkelReduceBy2At60(0)" "VarkelSelectTopFields().VarkelReduceBy2")

failures=0 checks=0
fail() {
  echo "MISMATCH: $*"
  failures=$((failures + 1))
}
emulated() { "${emulator[@]}" "$cross" "$@"; }

# Every variant writes the bytes of the scalar reference, so the native
# build's own choice is the reference for every cap of the cross build.
for size in "${sizes[@]}"; do
  input=$size.y4m
  for script in "${scripts[@]}"; do
    "$native" run --quiet -i "$input" -o native.y4m "$script"
    for cap in "${caps[@]}"; do
      what="$size $script --max-cpu $cap"
      checks=$((checks + 2))
      if ! emulated run --quiet --max-cpu "$cap" -i "$input" -o file.y4m "$script"; then
        fail "$what from a file: the run failed"
      elif ! cmp -s native.y4m file.y4m; then
        fail "$what from a file"
      fi
      if ! cat "$input" | emulated run --quiet --max-cpu "$cap" "$script" | cat >pipe.y4m; then
        fail "$what through pipes: the run failed"
      elif ! cmp -s native.y4m pipe.y4m; then
        fail "$what through pipes"
      fi
    done
  done
done
rm -f native.y4m file.y4m pipe.y4m

# `none` leaves no byte operations: every filter refuses, as natively.
input=${sizes[0]}.y4m
for script in "${scripts[@]}"; do
  checks=$((checks + 1))
  expected_status=0 status=0
  "$native" run --max-cpu none -i "$input" -o refused.y4m "$script" >expected.out 2>expected.err || expected_status=$?
  rm -f refused.y4m
  emulated run --max-cpu none -i "$input" -o refused.y4m "$script" >actual.out 2>actual.err || status=$?
  [ "$status" = "$expected_status" ] || fail "--max-cpu none $script: exit status $status, natively $expected_status"
  cmp -s expected.err actual.err && cmp -s expected.out actual.out \
    || fail "--max-cpu none $script: native said '$(cat expected.out expected.err)', emulated said '$(cat actual.out actual.err)'"
  [ ! -e refused.y4m ] || fail "--max-cpu none $script: a refused run left an output"
  rm -f refused.y4m expected.out expected.err actual.out actual.err
done

# Input read through views of a few frames at a time, as a long file is.
checks=$((checks + 1))
"$native" run --quiet -i "$input" -o native.y4m 'VarkelReduceBy2At60(1)'
if ! VARKEL_INPUT_WINDOW=65536 emulated run --quiet --threads 2 -i "$input" -o window.y4m 'VarkelReduceBy2At60(1)'; then
  fail "the run through small views failed"
elif ! cmp -s native.y4m window.y4m; then
  fail "the output through small views"
fi

# Names in other scripts reach the file system as they were typed.
checks=$((checks + 1))
"$native" run --quiet -i "$input" -o native.y4m VarkelReduceBy2
cp "$input" "Eingabe-äöü-日本語.y4m"
if ! emulated run --quiet --threads 3 -i "Eingabe-äöü-日本語.y4m" -o "Ausgabe-ßé-日本語.y4m" VarkelReduceBy2; then
  fail "the run with non-ASCII names failed"
elif ! cmp -s native.y4m "Ausgabe-ßé-日本語.y4m"; then
  fail "the output with non-ASCII names differs or is missing"
fi

checks=$((checks + 1))
leftovers=$(ls -A | grep varkel- || true)
[ -z "$leftovers" ] || fail "temporary files left behind: $leftovers"

echo "$checks checks, $failures mismatches (--max-cpu ${caps[*]})"
[ $failures -eq 0 ]
