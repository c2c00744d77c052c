# Sourced by the setup scripts: installs the Debian packages of a list that
# are missing, adding the foreign architectures they come from first.
# Safe to run again: it installs nothing twice.

# install_missing TAG [ARCH ...] -- PACKAGE ...
install_missing() {
  local tag=$1
  shift
  local archs=()
  while [ "$1" != "--" ]; do
    archs+=("$1")
    shift
  done
  shift

  # Read whole before matching: a grep -q that stops early would fail the
  # pipe under pipefail.
  local new_archs=() missing=() arch p status foreign
  foreign=$(dpkg --print-foreign-architectures)
  for arch in "${archs[@]}"; do
    grep -qx "$arch" <<<"$foreign" || new_archs+=("$arch")
  done
  for p in "$@"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [[ $status == *"install ok installed"* ]] || missing+=("$p")
  done
  [ ${#new_archs[@]} -eq 0 ] && [ ${#missing[@]} -eq 0 ] && return 0

  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
      echo "$tag: these packages are missing and installing them needs root: ${missing[*]}" >&2
      return 1
    fi
    sudo=(sudo)
  fi
  export DEBIAN_FRONTEND=noninteractive
  for arch in "${new_archs[@]}"; do
    echo "$tag: adding the $arch architecture" >&2
    "${sudo[@]}" dpkg --add-architecture "$arch"
  done
  # Waits for another install that holds the package lock.
  local apt=("${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600)
  "${apt[@]}" update -qq
  if [ ${#missing[@]} -gt 0 ]; then
    echo "$tag: installing ${missing[*]}" >&2
    "${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
}
