#!/usr/bin/env bash
# `make lint`: clang-tidy with the checks of .clang-tidy over every source
# file the build compiles (its compile_commands.json). Prints each finding
# once and fails when there is any.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
jobs=${JOBS:-8}
tidy=$(command -v run-clang-tidy-14 || command -v run-clang-tidy || true)
if [ -z "$tidy" ]; then
    echo "make lint: clang-tidy is missing; install it with:" >&2
    echo "  sudo apt-get install clang-tidy" >&2
    exit 1
fi
if [ ! -f "$build/compile_commands.json" ]; then
    echo "make lint: no $build/compile_commands.json; run make build first" >&2
    exit 1
fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# Only the project's own files: not the build folders' generated sources.
"$tidy" -p "$build" -j "$jobs" -quiet "^$PWD/(common|touchpanel|pop|pointd|drvsetup|tools|bench|fuzz|tests)/" \
    >"$log" 2>&1 || true
findings=$(sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -E '^/.*: (warning|error): ' | sed "s|^$PWD/||" | sort -u || true)
if [ -n "$findings" ]; then
    echo "$findings"
    echo "make lint: $(echo "$findings" | wc -l) finding(s)" >&2
    exit 1
fi
if grep -q -E 'Error while processing|error: ' "$log"; then
    cat "$log" >&2
    exit 1
fi
echo "make lint: clean"
