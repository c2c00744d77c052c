#!/usr/bin/env bash
# The Debian packages as a user meets them, split as Debian splits such
# software: varkel (the tool and its module), gstreamer1.0-varkel (the
# element), varkel-dev (the header and a pkg-config file) and, where it is
# built, vapoursynth-varkel, and avisynth-varkel. Every package: its files at its architecture's
# paths, binaries built for it, the dependencies computed from them (and
# what they pull in: the tool no GStreamer), lintian clean. Those of this
# machine's architecture: each installed alone with dpkg -i, with only the
# packages it depends on, used from a folder outside the source tree with no
# plugin path set, and removed with dpkg -r before the next. It installs into
# /usr, so it runs as root, meant for a throwaway machine such as CI's.
#   scripts/test-package.sh DEB...
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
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
ours=(varkel gstreamer1.0-varkel varkel-dev vapoursynth-varkel avisynth-varkel)

# The package names of a Depends (or Recommends) field, one a line.
names_of() { sed 's/ *([^)]*)//g; s/ *|[^,]*//g; s/, */\n/g' <<<"$1" | sed '/^$/d'; }

# What a package's dependencies pull in, recursively, as apt would resolve
# them from this machine's package lists (installed or not).
# Ours are left out: they are in no package list, and checked on their own.
pulled_in() {
  local names
  names=$(names_of "$1" | grep -vxF -f <(printf '%s\n' "${ours[@]}") || true)
  [ -z "$names" ] && return 0
  # shellcheck disable=SC2046
  apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks --no-replaces \
    --no-enhances $(sed "s/\$/:$2/" <<<"$names") 2>/dev/null | sed -n 's/^\([^ <][^ ]*\)$/\1/p' | sed 's/:.*//' \
    | sort -u || true
}

declare -A synopses
for deb in "${debs[@]}"; do
  package=$(dpkg-deb -f "$deb" Package)
  arch=$(dpkg-deb -f "$deb" Architecture)
  version=$(dpkg-deb -f "$deb" Version)
  multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH -a "$arch" 2>/dev/null)
  case $arch in
    amd64) machine='x86-64' ;;
    arm64) machine='ARM aarch64' ;;
    *) machine=$arch ;;
  esac
  docs=("./usr/share/doc/$package/copyright" "./usr/share/doc/$package/changelog.gz")
  # Libraries the package must depend on, and ones it must not pull in.
  case $package in
    varkel)
      expected=("./usr/bin/varkel" "./usr/lib/$multiarch/varkel/VarkelReduceBy2.so" "./usr/share/man/man1/varkel.1.gz"
                "./usr/share/doc/varkel/README.md" "./usr/share/doc/varkel/LICENSE")
      # libzimg2: the field conversion of varkel run.
      required=(libc6 libstdc++6 libzimg2)
      forbidden='^(libgstreamer|libglib|gstreamer1\.0|libvapoursynth|vapoursynth)'
      [ "$(dpkg-deb -f "$deb" Recommends)" = ffmpeg ] || fail "$package: does not recommend ffmpeg"
      ;;
    gstreamer1.0-varkel)
      expected=("./usr/lib/$multiarch/gstreamer-1.0/libgstvarkel.so")
      # libzimg2: the element converts with the frame server's field conversion.
      required=(varkel libc6 libstdc++6 libglib2.0-0 libgstreamer1.0-0 libgstreamer-plugins-base1.0-0 libzimg2)
      forbidden='^(libvapoursynth|vapoursynth)'
      [[ $(dpkg-deb -f "$deb" Depends) == *"varkel (= $version)"* ]] || fail "$package: does not depend on varkel (= $version)"
      ;;
    varkel-dev)
      expected=("./usr/include/varkel/varkel_host.h" "./usr/lib/$multiarch/pkgconfig/varkel.pc")
      required=()
      forbidden='^(libgstreamer|libglib|gstreamer1\.0|libstdc\+\+|libvapoursynth|vapoursynth)'
      # Its pkg-config file names the module the tool's package installs.
      [ "$(dpkg-deb -f "$deb" Recommends)" = varkel ] || fail "$package: does not recommend varkel"
      ;;
    avisynth-varkel)
      # Where AviSynth+ packaged in /usr autoloads: <libdir>/avisynth.
      expected=("./usr/lib/$multiarch/avisynth/VarkelAvs.so")
      required=(libc6 libstdc++6)
      forbidden='^(libgstreamer|libglib|gstreamer1\.0|libvapoursynth|vapoursynth|libzimg)'
      ;;
    vapoursynth-varkel)
      # Its files are its own plugin's; the documents are checked here.
      expected=()
      required=(libc6)
      forbidden='^(libgstreamer|libglib|gstreamer1\.0)'
      ;;
    *)
      fail "$(basename "$deb"): not a package of ours: $package"
      continue
      ;;
  esac
  # Each package says in its own synopsis what it holds.
  synopsis=$(dpkg-deb -f "$deb" Description | head -n 1)
  seen=${synopses[$synopsis]:-$package}
  [ "$seen" = "$package" ] || fail "$package: the synopsis of $seen: $synopsis"
  synopses[$synopsis]=$package
  expected+=("${docs[@]}")
  contents=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }')
  for path in "${expected[@]}"; do
    grep -qxF "$path" <<<"$contents" || fail "$package $arch: $path is not in the package"
  done
  if [ "$package" = vapoursynth-varkel ]; then
    # Where a system-wide core autoloads: the folder plugins beside its
    # library, searched recursively.
    grep -qE "^\./usr/lib/[^/]+/plugins/(.+/)?[^/]+\.so$" <<<"$contents" \
      || fail "$package $arch: no plugin under the VapourSynth core's plugins folder in /usr/lib"
    # Where cores R55 to R73 autoload: <libdir>/vapoursynth, a link to it.
    dpkg-deb -c "$deb" | grep -qE " \./usr/lib/$multiarch/vapoursynth/libvarkel\.so -> \.\./plugins/varkel/libvarkel\.so$" \
      || fail "$package $arch: no link to the plugin in /usr/lib/$multiarch/vapoursynth"
  else
    unexpected=$(grep -vxF -f <(printf '%s\n' "${expected[@]}") <<<"$contents" || true)
    [ -z "$unexpected" ] || fail "$package $arch: unexpected files: $unexpected"
  fi
  # dpkg-shlibdeps leaves out, without failing, a library whose package it
  # cannot tell: the ones needed must be among them.
  depends=$(dpkg-deb -f "$deb" Depends)
  for library in "${required[@]}"; do
    names_of "$depends" | grep -qxF "$library" || fail "$package $arch: does not depend on $library: $depends"
  done
  if [ "$arch" = "$native" ]; then
    pulled=$(pulled_in "$depends" "$arch")
    bad=$(grep -E "$forbidden" <<<"$pulled" || true)
    [ -z "$bad" ] || fail "$package: pulls in $(tr '\n' ' ' <<<"$bad")"
    echo "test-package: $package pulls in $(grep -c . <<<"$pulled" || true) packages: $(tr '\n' ' ' <<<"$pulled")"
  fi
  rm -rf "$work/unpacked"
  dpkg-deb -x "$deb" "$work/unpacked"
  # A link stands for the binary it names, which is checked itself, inside
  # the package.
  while IFS= read -r path; do
    if [ -L "$work/unpacked/$path" ]; then
      target=$(realpath -m "$work/unpacked/$path")
      [[ $target == "$work/unpacked/"* && -f $target ]] || fail "$package $arch: $path links outside the package"
      continue
    fi
    description=$(file -b "$work/unpacked/$path")
    [[ $description == *"$machine"* ]] || fail "$package $arch: $path is not a $machine binary: $description"
  done < <(grep -E '^\./usr/(bin/|lib/.*\.so$)' <<<"$contents" || true)
  # Clean: no error and no warning (the rest is shown).
  findings=$(lintian --fail-on error,warning --tag-display-limit 0 "$deb" 2>&1) || fail "$package $arch: lintian: $findings"
  grep -v 'running with root privileges' <<<"$findings" || true
  echo "test-package: $(basename "$deb"): checked its $(wc -l <<<"$contents") files, their $arch paths, $machine binaries, dependencies and lintian"
done

# The packages of this machine's architecture, by name.
declare -A native_deb=()
for deb in "${debs[@]}"; do
  [ "$(dpkg-deb -f "$deb" Architecture)" = "$native" ] && native_deb[$(dpkg-deb -f "$deb" Package)]=$deb
done
for package in varkel gstreamer1.0-varkel varkel-dev; do
  [ -n "${native_deb[$package]:-}" ] || fail "no $package package for this machine's architecture ($native)"
done
for package in "${ours[@]}"; do
  if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    fail "$package is installed on this machine already; the test installs and removes it, so it installs nothing"
    installing_blocked=1
  fi
done

remove_ours() {
  for package in "${ours[@]}"; do dpkg --purge "$package" >/dev/null 2>&1 || true; done
}

# Installs the given packages of ours, in order, with dpkg -i (Docker's
# slimmed images keep dpkg from installing man pages and documents
# otherwise).
install_debs() {
  local files=() package
  for package in "$@"; do files+=("${native_deb[$package]}"); done
  dpkg -i --path-include='/usr/share/man/man1/varkel.1.gz' --path-include='/usr/share/doc/*varkel*/*' \
    "${files[@]}" >"$work/dpkg.log" 2>&1
}

# Removes them, and checks that nothing of theirs is left.
remove_debs() {
  local package path
  for package in "$@"; do
    local files
    files=$(dpkg -L "$package" 2>/dev/null | while IFS= read -r path; do [ -f "$path" ] && echo "$path"; done || true)
    dpkg -r "$package" >/dev/null 2>&1 || fail "dpkg -r $package failed"
    while IFS= read -r path; do
      [ -z "$path" ] || [ ! -e "$path" ] || fail "$path is left after dpkg -r $package"
    done <<<"$files"
  done
}

multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
module=/usr/lib/$multiarch/varkel/VarkelReduceBy2.so
# A registry of its own, so that GStreamer scans its plugin folders anew.
clean=(env -u VARKEL_PLUGIN -u GST_PLUGIN_PATH -u GST_PLUGIN_PATH_1_0 -u GST_PLUGIN_SYSTEM_PATH
       -u GST_PLUGIN_SYSTEM_PATH_1_0 -u GST_REGISTRY_1_0 -u PKG_CONFIG_PATH GST_REGISTRY="$work/registry.bin")

check_tool() {
  local version about functions
  version=$(dpkg-deb -f "${native_deb[varkel]}" Version)
  about=$("${clean[@]}" /usr/bin/varkel --version) || fail "varkel --version failed"
  [ "$about" = "varkel $version"$'\n'"module $module: \`VarkelReduceBy2' Fast Interlaced reduce by 2" ] \
    || fail "varkel --version does not name $version and the installed module: $about"
  "${clean[@]}" /usr/bin/varkel demo --out "$work/demo" >"$work/demo.log" 2>&1 || fail "varkel demo failed: $(cat "$work/demo.log")"
  for file in VarkelReduceBy2.y4m VarkelReduceBy2At60.y4m VarkelSelectTopFields.y4m source.y4m varkel-demo.png; do
    [ -s "$work/demo/$file" ] || fail "varkel demo wrote no $file"
  done
  functions=$("${clean[@]}" /usr/bin/varkel functions) || fail "varkel functions failed"
  for function in VarkelReduceBy2 VarkelReduceBy2At60 VarkelSelectTopFields; do
    grep -q "^  $function(" <<<"$functions" || fail "varkel functions does not list $function: $functions"
  done
  # man -l renders the page; --warnings sends groff's complaints to stderr.
  local page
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
  # The tool alone brings no GStreamer element.
  [ ! -e "/usr/lib/$multiarch/gstreamer-1.0/libgstvarkel.so" ] || fail "the element is installed with the tool alone"
}

check_element() {
  local inspect element default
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
}

check_dev() {
  local cflags module_path
  cflags=$("${clean[@]}" pkg-config --cflags varkel | xargs) || fail "pkg-config does not find varkel"
  [ "$cflags" = "-I/usr/include/varkel" ] || fail "pkg-config --cflags varkel says \"$cflags\""
  module_path=$("${clean[@]}" pkg-config --variable=module varkel)
  [ "$module_path" = "$module" ] || fail "pkg-config names the module \"$module_path\", not $module"
  printf '#include <varkel_host.h>\nint main() { return sizeof(VideoInfo) == 0; }\n' >"$work/host.cpp"
  # shellcheck disable=SC2086
  c++ -std=c++20 -fsyntax-only $cflags "$work/host.cpp" 2>"$work/cc.log" \
    || fail "the installed header does not compile alone: $(cat "$work/cc.log")"
}

if [ -z "${installing_blocked:-}" ] && [ -n "${native_deb[varkel]:-}" ]; then
  trap 'remove_ours; rm -rf "$work"' EXIT
  cd "$work"

  # The tool alone.
  install_debs varkel || { cat "$work/dpkg.log" >&2; fail "dpkg -i varkel failed"; }
  check_tool
  remove_debs varkel
  echo "test-package: varkel installed alone, used from $work and removed"

  # The element needs the tool: dpkg refuses it alone.
  if [ -n "${native_deb[gstreamer1.0-varkel]:-}" ]; then
    if install_debs gstreamer1.0-varkel; then
      fail "dpkg -i installed gstreamer1.0-varkel without varkel"
    else
      grep -q "depends on varkel" "$work/dpkg.log" || fail "dpkg -i gstreamer1.0-varkel alone failed otherwise: $(cat "$work/dpkg.log")"
    fi
    remove_ours
    install_debs varkel gstreamer1.0-varkel || { cat "$work/dpkg.log" >&2; fail "dpkg -i varkel gstreamer1.0-varkel failed"; }
    check_element
    remove_debs gstreamer1.0-varkel varkel
    echo "test-package: gstreamer1.0-varkel installed with varkel, used and removed"
  fi

  # The AviSynth+ plugin needs nothing of ours: installed alone, it lies in
  # the host's autoload folder and takes its functions from the host alone.
  if [ -n "${native_deb[avisynth-varkel]:-}" ]; then
    install_debs avisynth-varkel || { cat "$work/dpkg.log" >&2; fail "dpkg -i avisynth-varkel failed"; }
    [ ! -e /usr/bin/varkel ] || fail "avisynth-varkel brought the tool"
    bash "$here/check-avisynth-plugin.sh" objdump nm "/usr/lib/$multiarch/avisynth/VarkelAvs.so" >/dev/null \
      || fail "the installed AviSynth+ plugin fails its checks"
    remove_debs avisynth-varkel
    echo "test-package: avisynth-varkel installed alone, checked and removed"
  fi

  # The header needs nothing.
  if [ -n "${native_deb[varkel-dev]:-}" ]; then
    install_debs varkel-dev || { cat "$work/dpkg.log" >&2; fail "dpkg -i varkel-dev failed"; }
    [ ! -e /usr/bin/varkel ] || fail "varkel-dev brought the tool"
    check_dev
    remove_debs varkel-dev
    echo "test-package: varkel-dev installed alone, used and removed"
  fi

  # The VapourSynth plugin, with what it depends on of ours.
  if [ -n "${native_deb[vapoursynth-varkel]:-}" ]; then
    needs=(vapoursynth-varkel)
    names_of "$(dpkg-deb -f "${native_deb[vapoursynth-varkel]}" Depends)" | grep -qxF varkel && needs=(varkel "${needs[@]}")
    install_debs "${needs[@]}" || { cat "$work/dpkg.log" >&2; fail "dpkg -i ${needs[*]} failed"; }
    remove_debs vapoursynth-varkel
    [ ${#needs[@]} -eq 1 ] || remove_debs varkel
    if [ ${#needs[@]} -eq 1 ]; then
      echo "test-package: vapoursynth-varkel installed alone and removed"
    else
      echo "test-package: vapoursynth-varkel installed with varkel and removed"
    fi
  fi
  cd /
fi

if [ "$failures" -ne 0 ]; then
  echo "test-package: $failures checks failed" >&2
  exit 1
fi
