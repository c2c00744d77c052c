#!/usr/bin/env bash
# Static checks of the VapourSynth plugin as a core's loader sees it: the
# entry point VapourSynthPluginInit2 as its only export (undecorated on
# 32-bit Windows too, where the core looks for that name first) and, for a
# Windows DLL, imports from Windows' own DLLs alone, so that it loads from
# any folder with nothing beside it.
#   scripts/check-vapoursynth-plugin.sh OBJDUMP NM PLUGIN
set -euo pipefail
objdump=$1 nm=$2 plugin=$3
entry=VapourSynthPluginInit2
fail() {
  echo "check-vapoursynth-plugin: $*" >&2
  exit 1
}

if [[ $plugin == *.dll ]]; then
  headers=$("$objdump" -p "$plugin")
  exports=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$headers" | sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p' | tr -d '\r')
  imports=$(sed -n 's/^[[:space:]]*DLL Name: *//p' <<<"$headers" | tr -d '\r')
  for dll in $imports; do
    case ${dll,,} in
      kernel32.dll | msvcrt.dll | ntdll.dll | advapi32.dll) ;;
      *) fail "$plugin imports $dll, which is not one of Windows' own DLLs" ;;
    esac
  done
else
  exports=$("$nm" -D --defined-only "$plugin" | awk '{ print $3 }')
  imports=$("$objdump" -p "$plugin" | sed -n 's/^[[:space:]]*NEEDED[[:space:]]*//p')
fi
[ "$exports" = "$entry" ] || fail "$plugin exports $(echo $exports), not $entry alone"
echo "check-vapoursynth-plugin: $plugin exports $entry alone, imports $(echo $imports)"
