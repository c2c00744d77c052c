#!/usr/bin/env bash
# Puts a Windows build's zip together: varkel.exe, VarkelReduceBy2.dll and
# every DLL they import, directly or through another, that the build's bin/
# folder or the compiler's library folders hold (what is found in neither is
# the system's), with LICENSE, zimg's licence (linked into varkel.exe) as
# LICENSE-zimg.txt, and README-windows.txt.
#   scripts/package-windows.sh WINDOWS_BUILD DIST_DIR
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "$1")
mkdir -p "$2"
dist=$(realpath "$2")
# Written by the build: the zip's name, then the compiler's library folders.
{
  read -r name
  mapfile -t runtime_folders
} <"$build/package-windows.txt"

search=("$build/bin")
for dir in "${runtime_folders[@]}"; do
  [ -d "$dir" ] && search+=("$dir")
done

# The file of that name (Windows matches names case-blind) in the first
# folder searched that has one.
find_dll() {
  local dir found
  for dir in "${search[@]}"; do
    found=$(find "$dir" -maxdepth 1 -type f -iname "$1" -print -quit)
    [ -n "$found" ] && { echo "$found"; return 0; }
  done
  return 1
}

imports() { objdump -p "$1" | sed -n 's/^[[:space:]]*DLL Name: *//p' | tr -d '\r'; }

# The DLLs the given files need, directly or through one another: those the
# folders searched hold (their paths) in $needed, the system's (names) in
# $system.
needed_dlls() {
  local files=("$@") dll key path i
  local -A seen=()
  needed=() system=()
  for path in "$@"; do seen[$(basename "${path,,}")]=1; done
  for ((i = 0; i < ${#files[@]}; i++)); do
    while IFS= read -r dll; do
      key=${dll,,}
      [ -n "${seen[$key]:-}" ] && continue
      seen[$key]=1
      # The host's own library, which every host has beside itself.
      if [ "$key" = avisynth.dll ]; then
        system+=("$dll")
      elif path=$(find_dll "$dll"); then
        files+=("$path")
        needed+=("$path")
      else
        system+=("$dll")
      fi
    done < <(imports "${files[$i]}")
  done
}

programs=("$build/bin/varkel.exe" "$build/bin/VarkelReduceBy2.dll")
# The VapourSynth plugin goes beside them; it imports system DLLs only. So
# does the AviSynth+ C plugin, but for the host's AviSynth.dll, which the
# host has (the build's is the test host's, and stays out).
if [ -f "$build/bin/varkel.dll" ]; then programs+=("$build/bin/varkel.dll"); fi
if [ -f "$build/bin/VarkelAvs.dll" ]; then programs+=("$build/bin/VarkelAvs.dll"); fi
needed_dlls "${programs[1]}"
module_needs=()
for path in "${needed[@]}"; do module_needs+=("$(basename "$path")"); done
needed_dlls "${programs[@]}"
runtime=("${needed[@]}")

runtime_lines=""
for path in "${runtime[@]}"; do
  runtime_lines+=$(printf '  %-19s  a run-time library they need' "$(basename "$path")")$'\n'
done
# A host loads the module from its own folder; Windows looks for the DLLs
# the module imports beside the host's program, in the system's folders and
# on PATH, not beside the module.
if [ ${#module_needs[@]} -gt 0 ]; then
  host_note="VarkelReduceBy2.dll needs ${module_needs[*]} from this folder too: put them beside the host's program or in a folder on PATH, where Windows looks for the DLLs a plugin needs."
else
  host_note="VarkelReduceBy2.dll needs no other DLL of this folder."
fi
host_note=$(fmt -w 72 <<<"$host_note")$'\n'

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/$name"
cp "${programs[@]}" "${runtime[@]}" "$stage/$name/"
# Text files with Windows line endings, which every Windows editor shows.
sed 's/\r*$/\r/' "$source_dir/LICENSE" >"$stage/$name/LICENSE"
sed 's/\r*$/\r/' "$build/zimg/COPYING" >"$stage/$name/LICENSE-zimg.txt"
# Debian's mingw runtime DLLs carry DWARF debugging sections, ten times
# their code; files without such sections are left as linked.
for path in "${programs[@]}" "${runtime[@]}"; do
  file="$stage/$name/$(basename "$path")"
  if objdump -h "$file" | grep -q ' \.debug_'; then strip --strip-debug "$file"; fi
done
bits=${name##*-win}
awk -v version="${name#varkel-}" -v bits="$bits" -v runtime="$runtime_lines" -v host="$host_note" '
  function lines(text,   n, i, line) { n = split(text, line, "\n"); for (i = 1; i < n; i++) print line[i] "\r" }
  BEGIN { sub(/-win[0-9]+$/, "", version) }
  /^@RUNTIME_LINES@$/ { lines(runtime); next }
  /^@HOST_NOTE@$/ { lines(host); next }
  { gsub(/@VERSION@/, version); gsub(/@BITS@/, bits); print $0 "\r" }
' "$source_dir/doc/README-windows.txt.in" >"$stage/$name/README-windows.txt"
rm -f "$dist/$name.zip"
(cd "$stage" && cmake -E tar cf "$dist/$name.zip" --format=zip "$name")
echo "package-windows: $dist/$name.zip: $(cd "$stage/$name" && ls | tr '\n' ' ')(system DLLs left out: ${system[*]})"
