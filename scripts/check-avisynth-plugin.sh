#!/usr/bin/env bash
# Static checks of the AviSynth+ C plugin as a host's loader sees it: both C
# entry points as its only exports, under the names the host looks up; its
# host functions taken from the host process (Linux: left undefined and
# bound at load, so that a host lacking one refuses the file in LoadPlugin;
# Windows: imported from AviSynth.dll by their undecorated names), and
# otherwise only the system's libraries.
#   scripts/check-avisynth-plugin.sh OBJDUMP NM PLUGIN
set -euo pipefail
objdump=$1 nm=$2 plugin=$3
fail() {
  echo "check-avisynth-plugin: $*" >&2
  exit 1
}

if [[ $plugin == *.dll ]]; then
  headers=$("$objdump" -p "$plugin")
  exports=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$headers" | sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p' | tr -d '\r' | sort)
  if grep -q 'pei-i386' <<<"$("$objdump" -f "$plugin")"; then
    expected=$(printf '%s\n' avisynth_c_plugin_init2@4 avisynth_c_plugin_init@4 | sort)
  else
    expected=$(printf '%s\n' avisynth_c_plugin_init avisynth_c_plugin_init2 | sort)
  fi
  imports=$(sed -n 's/^[[:space:]]*DLL Name: *//p' <<<"$headers" | tr -d '\r')
  for dll in $imports; do
    case ${dll,,} in
      kernel32.dll | msvcrt.dll | ntdll.dll | advapi32.dll | avisynth.dll) ;;
      *) fail "$plugin imports $dll, which is neither the host nor one of Windows' own DLLs" ;;
    esac
  done
  # The names imported from the host, from its block of the import table.
  host_imports=$(awk 'tolower($0) ~ /dll name: *avisynth.dll/ { on = 1; next } /DLL Name:/ { on = 0 }
                      on && NF >= 3 && $NF ~ /^avs_/ { print $NF }' <<<"$headers" | tr -d '\r')
  [ -n "$host_imports" ] || fail "$plugin imports nothing from AviSynth.dll"
  if grep -q '@' <<<"$host_imports"; then fail "$plugin imports decorated names: $(grep '@' <<<"$host_imports" | head -3)"; fi
else
  exports=$("$nm" -D --defined-only "$plugin" | awk '{ print $3 }' | sort)
  expected=$(printf '%s\n' avisynth_c_plugin_init avisynth_c_plugin_init2 | sort)
  dynamic=$("$objdump" -p "$plugin")
  # DF_BIND_NOW (8) in FLAGS or DF_1_NOW (1) in FLAGS_1.
  flags=$(awk '$1 == "FLAGS" { print $2 }' <<<"$dynamic") flags_1=$(awk '$1 == "FLAGS_1" { print $2 }' <<<"$dynamic")
  bind_now=
  if (((${flags:-0} & 8) || (${flags_1:-0} & 1))); then bind_now=yes; fi
  [ -n "$bind_now" ] || fail "$plugin is not bound at load (-z now)"
  # Every symbol without a library version is the host's.
  stray=$("$nm" -D --undefined-only "$plugin" | awk '$1 == "U" || $1 == "w" { print $2 }' | grep -v '@' |
          grep -v '^avs_' | grep -Ev '^(_ITM_|__gmon_start__|_Jv_|__cxa_finalize)' || true)
  [ -z "$stray" ] || fail "$plugin leaves undefined what no system library versions: $(echo $stray)"
  host_imports=$("$nm" -D --undefined-only "$plugin" | awk '{ print $2 }' | grep '^avs_' || true)
  [ -n "$host_imports" ] || fail "$plugin takes nothing from the host"
  # Where this machine can load it: a process without the host refuses the
  # file at once, naming a host function, as a host too old for one does.
  if [ "$(uname -m)" = "$(LC_ALL=C readelf -h "$plugin" | sed -n 's/^ *Machine: *//p' | sed 's/Advanced Micro Devices X86-64/x86_64/; s/AArch64/aarch64/')" ]; then
    refusal=$(python3 -c 'import ctypes, sys
try:
    ctypes.CDLL(sys.argv[1])
except OSError as e:
    print(e)' "$plugin")
    [[ $refusal == *"undefined symbol: avs_"* ]] || fail "$plugin loads without a host (${refusal:-no refusal})"
  fi
  imports=$(sed -n 's/^[[:space:]]*NEEDED[[:space:]]*//p' <<<"$dynamic")
  for library in $imports; do
    case $library in
      libc.so.* | libm.so.* | libstdc++.so.* | libgcc_s.so.* | ld-linux*) ;;
      *) fail "$plugin needs $library" ;;
    esac
  done
fi
[ "$exports" = "$expected" ] || fail "$plugin exports $(echo $exports), not $(echo $expected)"
echo "check-avisynth-plugin: $plugin exports $(echo $exports), takes $(echo $host_imports | wc -w) functions from the host, needs $(echo $imports)"
