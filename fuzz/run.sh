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
#   run.sh campaign BIN EXECUTIONS SECONDS [NAME...]
#                                    fuzzes every NAME at once, one core each,
#                                    until they have run EXECUTIONS together
#                                    or SECONDS have passed; a target that
#                                    fails is started again from its corpus,
#                                    so one finding does not end the
#                                    campaign; prints executions, rate,
#                                    coverage and failures per target
#   run.sh replay-campaign BIN CAMPAIGN_BIN [NAME...]
#                                    runs every input a campaign kept once
#                                    with the targets in BIN
#   run.sh merge  BIN CAMPAIGN_BIN NAME...
#                                    adds to fuzz/corpus/NAME the inputs of
#                                    the campaign that reach code the
#                                    committed corpus does not
#
# A campaign runs from CAMPAIGN_BIN (the fast build) and keeps its work in
# CAMPAIGN_BIN/../fuzz-work/campaign/.
# BIN is the fuzz build's bin directory; NAME is host, auxiliary, console or
# drvsetup. A crash, hang, leak or sanitizer report ends the run with a
# failure and leaves the input in BIN/../fuzz-work/artifacts/.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
all_names=(host auxiliary console drvsetup)

# The targets named, into the array `names`; all of them when none is.
pick_names() {
    names=("$@")
    [ ${#names[@]} -gt 0 ] || names=("${all_names[@]}")
}

usage() { sed -n '2,32p' "$0" >&2; exit 2; }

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

# One target's share of a campaign: fuzz until the time is up or the
# campaign is stopped (WORK/stop), starting again after a failure. Each
# part's log and exit status are kept in WORK/NAME/, the failing inputs in
# WORK/artifacts/, the seconds spent in WORK/NAME/seconds.
campaign_one() {
    local name=$1 work=$2 seconds=$3 start deadline part=0 status left
    local dir="$work/$name"
    mkdir -p "$dir/corpus"
    rm -f "$dir"/part-* "$dir/seconds"
    start=$(date +%s)
    deadline=$((start + seconds))
    set_options "$name" "$work"
    while left=$((deadline - $(date +%s))); [ "$left" -gt 0 ] && [ ! -e "$work/stop" ]; do
        part=$((part + 1))
        status=0
        "$bin/${name}_fuzzer" "${opts[@]}" "-max_total_time=$left" \
            "$dir/corpus" "$here/corpus/$name" >"$dir/part-$part.log" 2>&1 &
        echo $! >"$dir/pid"
        wait $! || status=$?
        # A part ended by the stop is no failure.
        [ ! -e "$work/stop" ] || status=0
        echo "$status" >"$dir/part-$part.status"
    done
    rm -f "$dir/pid"
    echo $(($(date +%s) - start)) >"$dir/seconds"
}

# The executions a target has run so far: its finished parts' totals and the
# last count its running part printed.
executions_so_far() {
    local dir=$1
    cat "$dir"/part-*.log 2>/dev/null | awk '
        /^stat::number_of_executed_units:/ { done += $2; last = 0; next }
        /^#[0-9]+/ { last = substr($1, 2) + 0 }
        END { print done + last }'
}

# Waits for the targets; once together they have run EXECUTIONS, stops them
# (libFuzzer ends on SIGINT with its figures printed).
campaign_watch() {
    local work=$1 executions=$2 total name
    shift 2
    while [ -n "$(jobs -rp)" ]; do
        sleep 10
        total=0
        for name in "$@"; do
            total=$((total + $(executions_so_far "$work/$name")))
        done
        if [ "$total" -ge "$executions" ] && [ ! -e "$work/stop" ]; then
            touch "$work/stop"
            for name in "$@"; do
                [ ! -f "$work/$name/pid" ] || kill -INT "$(cat "$work/$name/pid")" 2>/dev/null || true
            done
        fi
    done
    wait
}

# The figures of a campaign from its logs: per target the executions (over
# all its parts), the seconds, the rate, the edges and features covered at
# the end, the corpus kept and the parts that ended in a failure.
campaign_report() {
    local work=$1 name log dir runs seconds total=0 failures last
    shift
    printf '%-10s %12s %8s %8s %7s %8s %7s %9s\n' \
        target executions seconds exec/s edges features corpus failures
    for name in "$@"; do
        dir="$work/$name"
        runs=0 failures=0
        for log in "$dir"/part-*.log; do
            [ -f "$log" ] || continue
            runs=$((runs + $(awk '/^stat::number_of_executed_units:/ {n = $2} END {print n + 0}' "$log")))
            [ "$(cat "${log%.log}.status")" = 0 ] || failures=$((failures + 1))
        done
        seconds=$(cat "$dir/seconds" 2>/dev/null || echo 1)
        last=$(grep -hE '^#[0-9]+.* cov: ' "$dir"/part-*.log | tail -n 1)
        printf '%-10s %12s %8s %8s %7s %8s %7s %9s\n' "$name" "$runs" "$seconds" \
            $((runs / (seconds > 0 ? seconds : 1))) \
            "$(sed -nE 's/.* cov: ([0-9]+) .*/\1/p' <<<"$last")" \
            "$(sed -nE 's/.* ft: ([0-9]+) .*/\1/p' <<<"$last")" \
            "$(find "$dir/corpus" -type f | wc -l)" "$failures"
        total=$((total + runs))
    done
    echo "total executions: $total"
    if compgen -G "$work/artifacts/*" >/dev/null; then
        echo "failing inputs: $work/artifacts/"
    fi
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
    pick_names "$@"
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
campaign)
    [ $# -ge 4 ] || usage
    executions=$3 seconds=$4
    shift 4
    pick_names "$@"
    campaign_work="$work_root/campaign"
    mkdir -p "$campaign_work"
    rm -f "$campaign_work/stop"
    for name in "${names[@]}"; do
        campaign_one "$name" "$campaign_work" "$seconds" &
    done
    campaign_watch "$campaign_work" "$executions" "${names[@]}"
    campaign_report "$campaign_work" "${names[@]}"
    ;;
replay-campaign | merge)
    campaign_work="$3/../fuzz-work/campaign"
    shift 3
    pick_names "$@"
    failed=()
    for name in "${names[@]}"; do
        corpus="$campaign_work/$name/corpus"
        [ -d "$corpus" ] || { echo "no campaign corpus for $name in $corpus" >&2; exit 1; }
        if [ "$mode" = replay-campaign ]; then
            status=0
            "$bin/${name}_fuzzer" -runs=0 -rss_limit_mb=2048 -timeout=10 \
                "-artifact_prefix=$campaign_work/artifacts/$name-replay-" "$corpus" \
                >"$campaign_work/$name/replay.log" 2>&1 || status=$?
            echo "$name: $(find "$corpus" -type f | wc -l) inputs replayed, status $status"
            [ "$status" -eq 0 ] || failed+=("$name")
        else
            before=$(find "$here/corpus/$name" -type f | wc -l)
            "$bin/${name}_fuzzer" -merge=1 -max_len=4096 -rss_limit_mb=2048 -timeout=10 \
                "$here/corpus/$name" "$corpus" >"$campaign_work/$name/merge.log" 2>&1
            after=$(find "$here/corpus/$name" -type f | wc -l)
            echo "$name: $((after - before)) inputs added to fuzz/corpus/$name ($after in all)"
        fi
    done
    [ ${#failed[@]} -eq 0 ] || { echo "failed: ${failed[*]}; see replay.log"; exit 1; }
    ;;
*)
    usage
    ;;
esac
