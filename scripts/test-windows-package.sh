#!/usr/bin/env bash
# Each Windows zip as a user meets it: unpacked into a folder whose path has
# a space and characters outside ASCII, with nothing else on the DLL search
# path, `varkel.exe run` writes what the Linux build writes, byte for byte;
# without any one of the zip's run-time DLLs it does not start; the
# module's version record names the zip's version.
#   scripts/test-windows-package.sh LINUX_BUILD DIST_DIR WINDOWS_BUILD...
set -euo pipefail
linux=$(realpath "$1")
dist=$(realpath "$2")
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "test-windows-package: $*" >&2
  failures=$((failures + 1))
}

ffmpeg -loglevel error -nostdin -f lavfi -i "testsrc2=size=724x480:rate=30000/1001,noise=alls=80:allf=t" \
  -frames:v 4 -vf format=yuv420p,setfield=tff -f yuv4mpegpipe -y "$work/in.y4m"
script='VarkelReduceBy2At60(1)'
"$linux/bin/varkel" run --quiet -i "$work/in.y4m" -o "$work/expected.y4m" "$script"

# The version record's strings are UTF-16: "0, 1, 1, 0" for 0.1.1.
utf16_pattern() { printf '%s' "$1" | sed 's/./&\\x00/g'; }

for build in "$@"; do
  build=$(realpath "$build")
  name=$(head -n 1 "$build/package-windows.txt")
  version=${name#varkel-}
  version=${version%-win*}
  zip="$dist/$name.zip"
  export WINEPREFIX="$build/wine" WINEDEBUG=-all
  unset WINEPATH WINEDLLPATH

  home="$work/Programme für Video"
  mkdir -p "$home"
  rm -f "$home/Ausgabe ß.y4m"
  (cd "$home" && cmake -E tar xf "$zip")
  folder="$home/$name"
  mapfile -t dlls < <(cd "$folder" && ls | grep -i '\.dll$' | grep -vx -e VarkelReduceBy2.dll -e varkel.dll -e VarkelAvs.dll || true)
  # The AviSynth+ C plugin, without the test host that stands in for the host's AviSynth.dll in the build.
  [ -f "$folder/VarkelAvs.dll" ] || fail "$name: no VarkelAvs.dll"
  ! ls "$folder" | grep -qix avisynth.dll || fail "$name: holds an AviSynth.dll, which is the host's"
  # Nothing of the zip's elsewhere on the search path.
  for dll in "${dlls[@]}"; do
    for system_dir in "$WINEPREFIX/drive_c/windows/system32" "$WINEPREFIX/drive_c/windows/syswow64"; do
      [ ! -e "$system_dir/$dll" ] || fail "$name: $system_dir holds $dll, so the test would not see it missing"
    done
  done

  # Its text files have Windows line endings throughout.
  for text in LICENSE LICENSE-zimg.txt README-windows.txt; do
    [ -s "$folder/$text" ] || { fail "$name: no $text"; continue; }
    ! LC_ALL=C grep -q $'[^\r]$' "$folder/$text" && ! LC_ALL=C grep -qx '' "$folder/$text" \
      || fail "$name: $text has lines that do not end in CR LF"
  done

  cp "$work/in.y4m" "$home/Eingabe ä.y4m"
  (cd "$folder" && wine ./varkel.exe run --quiet -i "../Eingabe ä.y4m" -o "../Ausgabe ß.y4m" "$script") \
    || fail "$name: varkel.exe run failed"
  cmp -s "$home/Ausgabe ß.y4m" "$work/expected.y4m" || fail "$name: the output differs from the Linux build's"

  about=$(cd "$folder" && wine ./varkel.exe --version | tr -d '\r') || fail "$name: varkel.exe --version failed"
  [[ $about == "varkel $version"$'\n'"module "*"VarkelReduceBy2.dll: "* ]] \
    || fail "$name: --version does not name $version and the module: $about"
  record=$(echo "$version.0" | cut -d. -f1-4 | sed 's/\./, /g')
  LC_ALL=C grep -aPq "$(utf16_pattern "FileVersion")\\x00\\x00(\\x00\\x00)?$(utf16_pattern "$record")" \
    "$folder/VarkelReduceBy2.dll" || fail "$name: the module's version record is not $record"

  for dll in "${dlls[@]}"; do
    rm -rf "$work/without"
    cp -r "$folder" "$work/without"
    rm "$work/without/$dll"
    if (cd "$work/without" && wine ./varkel.exe run --quiet -i "$work/in.y4m" -o "$work/without.y4m" "$script") \
      2>/dev/null; then
      fail "$name: varkel.exe ran without $dll, so it came from elsewhere or is not needed"
    fi
  done
  echo "test-windows-package: $name: run from \"$folder\" matches Linux; each of ${dlls[*]} needed"
done

if [ "$failures" -ne 0 ]; then
  echo "test-windows-package: $failures checks failed" >&2
  exit 1
fi
