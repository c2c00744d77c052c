#!/usr/bin/env bash
# Installs what building the packages and testing them need, beside what
# scripts/setup.sh installs: dpkg-dev (dpkg-shlibdeps for the dependencies),
# lintian, and man to render the installed man page.
set -euo pipefail

bash "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

source "$(dirname "${BASH_SOURCE[0]}")/install-missing.sh"
install_missing setup-package -- dpkg-dev lintian man-db file
