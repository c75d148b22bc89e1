#!/usr/bin/env bash
# Checks that the tools and libraries the build and the tests need are present.
# As root it installs what is missing with apt-get; otherwise it prints the
# exact install line and fails.
set -euo pipefail

need=()
have_cmd() { command -v "$1" >/dev/null 2>&1; }
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

have_cmd cmake   || need+=(cmake)
have_cmd ninja   || need+=(ninja-build)
have_cmd g++     || need+=(g++)
have_cmd tmux    || need+=(tmux)
have_cmd python3 || need+=(python3)
have_pkg libgtest-dev || need+=(libgtest-dev)
have_pkg libgmock-dev || need+=(libgmock-dev)
have_pkg libevdev-dev || need+=(libevdev-dev)
have_cmd pkg-config || need+=(pkg-config)
have_cmd groff || need+=(groff-base)
have_cmd dpkg-shlibdeps || need+=(dpkg-dev)
have_cmd lintian || need+=(lintian)
have_cmd systemd-analyze || need+=(systemd)
have_cmd clang-tidy || need+=(clang-tidy)

[ ${#need[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ] && have_cmd apt-get; then
    echo "installing: ${need[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${need[@]}"
else
    echo "missing packages; install them with:" >&2
    echo "  sudo apt-get install ${need[*]}" >&2
    exit 1
fi
