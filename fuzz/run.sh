#!/usr/bin/env bash
# Runs the libFuzzer targets of the fuzz build.
#
#   run.sh replay BIN NAME           runs every committed input of NAME once
#   run.sh test   BIN NAME SECONDS   fuzzes NAME for SECONDS from a fresh copy
#                                    of its corpus, with a fixed seed
#   run.sh fuzz   BIN SECONDS [NAME...]
#                                    fuzzes each NAME (all by default) for
#                                    SECONDS, keeping what it learns in
#                                    BIN/../fuzz-work/NAME between runs
#
# BIN is the fuzz build's bin directory; NAME is host, auxiliary, console or
# drvsetup. A crash, hang, leak or sanitizer report ends the run with a
# failure and leaves the input in BIN/../fuzz-work/artifacts/.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
all_names=(host auxiliary console drvsetup)

usage() { sed -n '2,14p' "$0" >&2; exit 2; }

dictionary() {
    case "$1" in
        host | auxiliary) echo "$here/dictionaries/terminal.dict" ;;
        *) echo "$here/dictionaries/$1.dict" ;;
    esac
}

# The options of every fuzzing run, into the array `opts`; a single input
# that takes 10 seconds is a hang.
set_options() {
    local name=$1 work=$2
    mkdir -p "$work/artifacts"
    opts=(-timeout=10 -rss_limit_mb=2048 -max_len=4096 -print_final_stats=1
          "-dict=$(dictionary "$name")" "-artifact_prefix=$work/artifacts/$name-")
}

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

[ $# -ge 3 ] || usage
mode=$1 bin=$2
work_root="$bin/../fuzz-work"

case "$mode" in
replay)
    name=$3
    mapfile -t inputs < <(find "$here/corpus/$name" -type f | sort)
    [ ${#inputs[@]} -gt 0 ] || { echo "no corpus for $name" >&2; exit 1; }
    "$bin/${name}_fuzzer" "${inputs[@]}"
    ;;
test)
    [ $# -eq 4 ] || usage
    name=$3 seconds=$4
    work="$work_root/test-$name"
    rm -rf "$work"
    mkdir -p "$work/corpus"
    set_options "$name" "$work"
    "$bin/${name}_fuzzer" "${opts[@]}" -seed=1 "-max_total_time=$seconds" \
        "$work/corpus" "$here/corpus/$name"
    ;;
fuzz)
    seconds=$3
    shift 3
    names=("$@")
    [ ${#names[@]} -gt 0 ] || names=("${all_names[@]}")
    failed=()
    for name in "${names[@]}"; do
        work="$work_root/$name"
        mkdir -p "$work/corpus"
        echo "=== $name: $seconds s"
        status=0
        set_options "$name" "$work_root"
        "$bin/${name}_fuzzer" "${opts[@]}" "-max_total_time=$seconds" \
            "$work/corpus" "$here/corpus/$name" >"$work/last.log" 2>&1 || status=$?
        grep -E '^(#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units|==[0-9]+==ERROR|SUMMARY|\*\*\*|Test unit written)' \
            "$work/last.log" || true
        if [ "$status" -ne 0 ]; then
            failed+=("$name")
            echo "!!! $name failed; the input is in $work_root/artifacts/, the log in $work/last.log"
            echo "    reproduce with: $bin/${name}_fuzzer <input>; keep it in $here/corpus/$name/ once fixed"
        fi
    done
    [ ${#failed[@]} -eq 0 ] || { echo "failed: ${failed[*]}"; exit 1; }
    ;;
*)
    usage
    ;;
esac
