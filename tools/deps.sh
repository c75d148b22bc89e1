#!/usr/bin/env bash
# Checks that the tools and libraries a make target needs are present, and
# only those: `build` (also `demo` and `package`) needs the compiler, CMake
# and the libraries; `demo` adds tmux; `test` adds what the tests run
# (tmux, python3, groff, lintian, systemd-analyze, systemd-nspawn,
# dpkg-shlibdeps) and clang-format for the formatting check; `clang` is
# `test` with clang as the compiler; `lint` adds clang-tidy. As root it
# installs what is missing with apt-get; otherwise it prints the exact
# install line and fails.
#
#   tools/deps.sh [build|demo|test|clang|lint|package]     (default: test)
set -euo pipefail

target=${1:-test}
case "$target" in
    build | demo | test | clang | lint | package) ;;
    *)
        echo "tools/deps.sh: unknown target '$target' (build, demo, test, clang, lint or package)" >&2
        exit 2
        ;;
esac

need=()
have_cmd() { command -v "$1" >/dev/null 2>&1; }
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

# The build. Its tests are configured with it (all but the package's build),
# so GoogleTest is part of it.
have_cmd cmake || need+=(cmake)
have_cmd ninja || need+=(ninja-build)
have_cmd g++ || need+=(g++)
have_cmd pkg-config || need+=(pkg-config)
have_pkg libevdev-dev || need+=(libevdev-dev)
if [ "$target" != package ]; then
    have_pkg libgtest-dev || need+=(libgtest-dev)
    have_pkg libgmock-dev || need+=(libgmock-dev)
fi

case "$target" in
    demo)
        have_cmd tmux || need+=(tmux)
        ;;
    package)
        have_cmd dpkg-shlibdeps || need+=(dpkg-dev)
        ;;
    test | clang)
        if [ "$target" = clang ]; then
            have_cmd clang++ || need+=(clang)
        fi
        have_cmd tmux || need+=(tmux)
        have_cmd python3 || need+=(python3)
        have_cmd groff || need+=(groff-base)
        have_cmd dpkg-shlibdeps || need+=(dpkg-dev)
        have_cmd lintian || need+=(lintian)
        have_cmd systemd-analyze || need+=(systemd)
        # The service tests boot systemd in a container (tests/service/).
        have_cmd systemd-nspawn || need+=(systemd-container)
        have_cmd clang-format || need+=(clang-format)
        ;;
    lint)
        have_cmd clang-tidy || need+=(clang-tidy)
        ;;
esac

[ ${#need[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ] && have_cmd apt-get; then
    echo "installing: ${need[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${need[@]}"
else
    echo "missing packages for make $target; install them with:" >&2
    echo "  sudo apt-get install ${need[*]}" >&2
    exit 1
fi
