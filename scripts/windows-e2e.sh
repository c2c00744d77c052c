#!/usr/bin/env bash
# varkel.exe under wine against the Linux build: a y4m file and a y4m pipe
# through `varkel.exe run` for every function and every --max-cpu value,
# byte for byte what the Linux build writes; the refusals of --max-cpu none
# word for word; input and output file names outside ASCII.
#   scripts/windows-e2e.sh LINUX_BUILD WINDOWS_BUILD...
set -euo pipefail
linux=$(realpath "$1")
shift
builds=()
for build in "$@"; do builds+=("$(realpath "$build")"); done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Odd sizes on purpose: 724 wide gives luma and chroma rows that end in a
# tail block; noise gives the blends every byte value.
ffmpeg -loglevel error -nostdin -f lavfi -i "testsrc2=size=724x480:rate=30000/1001,noise=alls=80:allf=t" \
  -frames:v 6 -vf setfield=tff -pix_fmt yuv420p -f yuv4mpegpipe -y in.y4m
scripts=('VarkelReduceBy2' 'VarkelSelectTopFields' 'VarkelReduceBy2At60(1)' 'VarkelReduceBy2At60(0)')
caps=(isse sse2 avx2 auto)
failures=0
fail() {
  echo "windows-e2e: $*" >&2
  failures=$((failures + 1))
}

for script in "${scripts[@]}"; do
  for cap in "${caps[@]}" none; do
    "$linux/bin/varkel" run --quiet --max-cpu "$cap" -i in.y4m -o "linux-$cap-$script.y4m" "$script" \
      2>"linux-$cap-$script.err" || echo $? >"linux-$cap-$script.status"
  done
done

checked=0
for build in "${builds[@]}"; do
  exe="$build/bin/varkel.exe"
  export WINEPREFIX="$build/wine" WINEDEBUG=-all
  name=$(basename "$build")
  for script in "${scripts[@]}"; do
    for cap in "${caps[@]}"; do
      expected="linux-$cap-$script.y4m"
      wine "$exe" run --quiet --max-cpu "$cap" -i in.y4m -o "file.y4m" "$script" || fail "$name $cap $script: file run failed"
      cmp -s file.y4m "$expected" || fail "$name $cap $script: the file output differs from Linux"
      cat in.y4m | wine "$exe" run --quiet --max-cpu "$cap" "$script" | cat >pipe.y4m \
        || fail "$name $cap $script: pipe run failed"
      cmp -s pipe.y4m "$expected" || fail "$name $cap $script: the piped output differs from Linux"
      checked=$((checked + 2))
    done
    status=0
    wine "$exe" run --quiet --max-cpu none -i in.y4m -o refused.y4m "$script" 2>refused.err || status=$?
    [ "$status" = "$(cat "linux-none-$script.status" 2>/dev/null || echo 0)" ] \
      || fail "$name none $script: exit status $status"
    cmp -s refused.err "linux-none-$script.err" || fail "$name none $script: the message differs: $(cat refused.err)"
    [ ! -e refused.y4m ] || fail "$name none $script: a refused run left an output"
  done
  # Input read through views of a few frames at a time, as a long file is.
  VARKEL_INPUT_WINDOW=65536 wine "$exe" run --quiet --threads 2 -i in.y4m -o window.y4m 'VarkelReduceBy2At60(1)' \
    || fail "$name: the run through small views failed"
  cmp -s window.y4m "linux-auto-VarkelReduceBy2At60(1).y4m" || fail "$name: the output through small views differs"
  rm -f window.y4m
  # Names in other scripts reach the file system as they were typed.
  cp in.y4m "Eingabe-äöü-日本語.y4m"
  wine "$exe" run --quiet --threads 3 -i "Eingabe-äöü-日本語.y4m" -o "Ausgabe-ßé-日本語.y4m" VarkelReduceBy2 \
    || fail "$name: the run with non-ASCII names failed"
  cmp -s "Ausgabe-ßé-日本語.y4m" "linux-auto-VarkelReduceBy2.y4m" || fail "$name: the non-ASCII output differs or is missing"
  leftovers=$(ls -A | grep -c varkel- || true)
  [ "$leftovers" = 0 ] || fail "$name: temporary files left behind: $(ls -A | grep varkel-)"
  rm -f "Ausgabe-ßé-日本語.y4m" "Eingabe-äöü-日本語.y4m" file.y4m pipe.y4m refused.err
done

if [ "$failures" -ne 0 ]; then
  echo "windows-e2e: $failures checks failed" >&2
  exit 1
fi
echo "windows-e2e: $checked runs (file and pipe, ${#scripts[@]} scripts, --max-cpu ${caps[*]}) identical to Linux; none refused alike; non-ASCII names work"
