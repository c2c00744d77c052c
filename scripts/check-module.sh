#!/usr/bin/env bash
# Static checks of a Windows build of the module, as a host's loader and a
# user's file properties see it: the entry point as its only export, imports
# from system DLLs alone (no compiler runtime to carry beside it), on 32-bit
# a SafeSEH handler table and no "no SEH" flag, and the version record.
#   scripts/check-module.sh "0, 1, 1, 0" VarkelReduceBy2.dll...
set -euo pipefail
version=$1
shift
readobj=llvm-readobj-14
failures=0
fail() {
  echo "check-module: $*" >&2
  failures=$((failures + 1))
}

for dll in "$@"; do
  headers=$("$readobj" --file-headers --coff-load-config "$dll")
  if grep -q 'Machine: IMAGE_FILE_MACHINE_I386' <<<"$headers"; then
    entry=_AvisynthPluginInit2@4
    bits=32
  else
    entry=AvisynthPluginInit2
    bits=64
  fi

  # The export table lists its unused ordinal slots with no name and RVA 0.
  exports=$("$readobj" --coff-exports "$dll" | awk '/Name:/ { name = $2 } /RVA:/ && $2 != "0x0" { print name }')
  [ "$exports" = "$entry" ] || fail "$dll exports $(echo $exports), not $entry alone"

  imports=$("$readobj" --coff-imports "$dll" | awk '/^  Name:/ { print tolower($2) }' | sort -u)
  for import in $imports; do
    case $import in
      kernel32.dll | msvcrt.dll | ntdll.dll) ;;
      *) fail "$dll imports from $import, which is no system DLL" ;;
    esac
  done

  if [ $bits = 32 ]; then
    grep -q 'IMAGE_DLL_CHARACTERISTICS_NO_SEH' <<<"$headers" && fail "$dll is marked as having no exception handlers"
    count=$(awk '/SEHandlerCount:/ { print $2 }' <<<"$headers")
    table=$(awk '/SEHandlerTable:/ { print $2 }' <<<"$headers")
    [ -n "$count" ] && [ "$count" -gt 0 ] && [ "$table" != "0x0" ] || fail "$dll has no SafeSEH handler table"
  fi

  # The version record: each key followed by its value, in UTF-16.
  record=$(strings -el "$dll" | tr '\n' '|')
  for pair in "FileDescription|VarkelReduceBy2 (fast reduce by 2)" "InternalName|VarkelReduceBy2" \
    "OriginalFilename|VarkelReduceBy2.dll" "ProductName|VarkelReduceBy2" "FileVersion|$version" \
    "ProductVersion|$version"; do
    [[ $record == *"|$pair|"* ]] || fail "$dll: the version record lacks ${pair/|/ = }"
  done
  [ $failures -eq 0 ] && echo "check-module: $dll ($bits-bit) exports $entry alone, imports $(echo $imports)"
done
exit $((failures != 0))
