#!/usr/bin/env bash
# The Debian packages as a user meets them. Both: the files at their
# architecture's paths, the binaries built for it, the dependencies computed
# from them, lintian without errors (its warnings shown). The one of this
# machine's architecture: installed with dpkg -i, then, from a folder
# outside the source tree and with no plugin path set, varkel, the GStreamer
# element and the man page work from the installed files alone; removed with
# dpkg -r at the end. It installs into /usr, so it runs as root, meant for a
# throwaway machine such as CI's.
#   scripts/test-package.sh DEB...
set -euo pipefail
debs=()
for deb in "$@"; do debs+=("$(realpath "$deb")"); done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "test-package: $*" >&2
  failures=$((failures + 1))
}
native=$(dpkg --print-architecture)

for deb in "${debs[@]}"; do
  arch=$(dpkg-deb -f "$deb" Architecture)
  multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH -a "$arch" 2>/dev/null)
  case $arch in
    amd64) machine='x86-64' ;;
    arm64) machine='ARM aarch64' ;;
    *) machine=$arch ;;
  esac
  expected=(
    "./usr/bin/varkel" "./usr/lib/$multiarch/varkel/VarkelReduceBy2.so"
    "./usr/include/varkel/varkel_host.h" "./usr/share/doc/varkel/README.md" "./usr/share/doc/varkel/LICENSE"
    "./usr/share/doc/varkel/copyright" "./usr/share/doc/varkel/changelog.gz" "./usr/share/man/man1/varkel.1.gz"
    "./usr/lib/$multiarch/gstreamer-1.0/libgstvarkel.so"
  )
  contents=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }')
  for path in "${expected[@]}"; do
    grep -qxF "$path" <<<"$contents" || fail "$arch: $path is not in the package"
  done
  unexpected=$(grep -vxF -f <(printf '%s\n' "${expected[@]}") <<<"$contents" || true)
  [ -z "$unexpected" ] || fail "$arch: unexpected files: $unexpected"
  # dpkg-shlibdeps leaves out, without failing, a library whose package it
  # cannot tell: the element's GStreamer libraries must be among them.
  depends=$(dpkg-deb -f "$deb" Depends)
  for library in libc6 libstdc++6 libglib2.0-0 libgstreamer1.0-0 libgstreamer-plugins-base1.0-0; do
    sed 's/ *([^)]*)//g; s/, */\n/g' <<<"$depends" | grep -qxF "$library" \
      || fail "$arch: the package does not depend on $library: $depends"
  done
  rm -rf "$work/unpacked"
  dpkg-deb -x "$deb" "$work/unpacked"
  while IFS= read -r path; do
    description=$(file -b "$work/unpacked/$path")
    [[ $description == *"$machine"* ]] || fail "$arch: $path is not a $machine binary: $description"
  done < <(grep -E '^\./usr/(bin/|lib/.*\.so$)' <<<"$contents")
  # Errors fail; warnings are shown.
  findings=$(lintian --fail-on error --tag-display-limit 0 "$deb" 2>&1) || fail "$arch: lintian reports errors"
  grep -v 'running with root privileges' <<<"$findings" || true
  echo "test-package: $(basename "$deb"): checked its $(wc -l <<<"$contents") files, their $arch paths, $machine binaries, dependencies and lintian"
done

# The package of this machine's architecture, installed.
installable=""
for deb in "${debs[@]}"; do
  [ "$(dpkg-deb -f "$deb" Architecture)" = "$native" ] && installable=$deb
done
if [ -z "$installable" ]; then
  fail "no package for this machine's architecture ($native) to install"
elif dpkg-query -W -f='${Status}' varkel 2>/dev/null | grep -q 'install ok installed'; then
  fail "varkel is installed on this machine already; the test installs and removes it, so it leaves it be"
else
  trap 'dpkg -r varkel >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
  # Docker's slimmed images keep dpkg from installing man pages and documents.
  dpkg -i --path-include='/usr/share/man/man1/varkel.1.gz' --path-include='/usr/share/doc/varkel/*' \
    "$installable" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; echo "test-package: dpkg -i failed" >&2; exit 1; }
  multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
  module=/usr/lib/$multiarch/varkel/VarkelReduceBy2.so
  version=$(dpkg-deb -f "$installable" Version)
  cd "$work"
  # A registry of its own, so that GStreamer scans its plugin folders anew.
  clean=(env -u VARKEL_PLUGIN -u GST_PLUGIN_PATH -u GST_PLUGIN_PATH_1_0 -u GST_PLUGIN_SYSTEM_PATH
         -u GST_PLUGIN_SYSTEM_PATH_1_0 -u GST_REGISTRY_1_0 GST_REGISTRY="$work/registry.bin")

  about=$("${clean[@]}" /usr/bin/varkel --version) || fail "varkel --version failed"
  [ "$about" = "varkel $version"$'\n'"module $module: \`VarkelReduceBy2' Fast Interlaced reduce by 2" ] \
    || fail "varkel --version does not name $version and the installed module: $about"
  "${clean[@]}" /usr/bin/varkel demo --out "$work/demo" >"$work/demo.log" 2>&1 || fail "varkel demo failed: $(cat "$work/demo.log")"
  for file in VarkelReduceBy2.y4m VarkelReduceBy2At60.y4m VarkelSelectTopFields.y4m varkel-demo.png; do
    [ -s "$work/demo/$file" ] || fail "varkel demo wrote no $file"
  done
  functions=$("${clean[@]}" /usr/bin/varkel functions) || fail "varkel functions failed"
  for function in VarkelReduceBy2 VarkelReduceBy2At60 VarkelSelectTopFields; do
    grep -q "^  $function " <<<"$functions" || fail "varkel functions does not list $function: $functions"
  done

  inspect=$("${clean[@]}" gst-inspect-1.0 varkelfilter 2>&1) || fail "gst-inspect-1.0 does not find varkelfilter: $inspect"
  grep -qE 'License +MIT/X11' <<<"$inspect" || fail "the element does not declare MIT/X11"
  # GStreamer may name the files through /lib, the same folder on a merged /usr.
  element=$(sed -n 's/^ *Filename  *//p' <<<"$inspect")
  [ -n "$element" ] && [ "$(realpath -m "$element")" = "$(realpath "/usr/lib/$multiarch/gstreamer-1.0/libgstvarkel.so")" ] \
    || fail "gst-inspect-1.0 does not show the installed element but \"$element\""
  default=$(grep -A2 '^  plugin ' <<<"$inspect" | sed -n 's/^ *String. Default: "\(.*\)"$/\1/p')
  [ -n "$default" ] && [ "$(realpath -m "$default")" = "$(realpath "$module")" ] \
    || fail "the element does not default to the installed module but \"$default\""
  "${clean[@]}" gst-launch-1.0 -q videotestsrc num-buffers=3 ! video/x-raw,format=I420,width=320,height=240 \
    ! varkelfilter script='VarkelReduceBy2At60(1)' ! fakesink >"$work/launch.log" 2>&1 \
    || fail "a pipeline through the installed element failed: $(cat "$work/launch.log")"

  # man -l renders the page; --warnings sends groff's complaints to stderr.
  page=$(MANWIDTH=80 man --warnings -l /usr/share/man/man1/varkel.1.gz 2>"$work/man.err" | col -b) \
    || fail "man -l failed"
  [ ! -s "$work/man.err" ] || fail "man -l warns: $(cat "$work/man.err")"
  for heading in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" FILES EXAMPLES; do
    grep -qx "$heading" <<<"$page" || fail "the man page has no $heading section"
  done
  grep -q "varkel - serve field-aware reductions" <<<"$page" || fail "the man page's NAME line is missing"
  grep -q "Varkel $version" <<<"$page" || fail "the man page does not carry version $version"
  [[ $(zcat /usr/share/doc/varkel/changelog.gz | sed -n 1p) == "varkel ($version) "* ]] \
    || fail "the changelog's last entry is not for $version"

  cd /
  dpkg -r varkel >/dev/null 2>&1 || fail "dpkg -r failed"
  for path in /usr/bin/varkel "$module" /usr/share/man/man1/varkel.1.gz; do
    [ ! -e "$path" ] || fail "$path is left after dpkg -r"
  done
  echo "test-package: $(basename "$installable") installed, used from $work and removed"
fi

if [ "$failures" -ne 0 ]; then
  echo "test-package: $failures checks failed" >&2
  exit 1
fi
