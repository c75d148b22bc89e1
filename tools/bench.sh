#!/usr/bin/env bash
# make bench: the terminal's speed and footprint, each figure against a peer
# measured in the same run. Prints one table and writes build/bench.json.
#
#   BUILD=dir     the build directory (default: build)
#   BENCH_ARGS    extra arguments for touchpanel_bench, e.g. --quick
#
# The peers need socat and the hot paths Google Benchmark. As root the
# missing packages are installed with apt-get; otherwise the exact install
# line is printed and the bench stops.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${BUILD:-build}

need=()
have_cmd() { command -v "$1" >/dev/null 2>&1; }
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
have_cmd socat || need+=(socat)
have_pkg libbenchmark-dev || need+=(libbenchmark-dev)

if [ ${#need[@]} -gt 0 ]; then
    if [ "$(id -u)" -eq 0 ] && have_cmd apt-get; then
        echo "installing: ${need[*]}"
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq
        apt-get install -y -qq --no-install-recommends "${need[@]}"
    else
        echo "make bench needs packages; install them with:" >&2
        echo "  sudo apt-get install ${need[*]}" >&2
        exit 1
    fi
fi

# Configure again so a Google Benchmark installed just now is found.
cmake -S . -B "$BUILD" >/dev/null
cmake --build "$BUILD" --target touchpanel touchpanel_bench

# shellcheck disable=SC2086 # BENCH_ARGS is a list of arguments
exec "$BUILD/bench/touchpanel_bench" --bin "$BUILD/bin" --json "$BUILD/bench.json" ${BENCH_ARGS:-}
