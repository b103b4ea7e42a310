#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on) and runs each for SECONDS, one at a time.
#
#   scripts/fuzz.sh SECONDS [TARGET...]     default: every target
#   scripts/fuzz.sh --runs RUNS [TARGET...]  as many runs each, not seconds
#   scripts/fuzz.sh --merge [TARGET...]
#       adds to fuzz/corpus/TARGET the inputs found so far that reach new
#       coverage (libFuzzer's -merge=1), and nothing else
#   scripts/fuzz.sh --speed RUNS [TARGET...]
#       runs/s on one core: RUNS fuzzing runs that start from a copy of the
#       committed seeds (a fixed corpus, a fixed seed), nothing kept
#
# BUILD_DIR chooses the build folder (default: build/fuzz). New inputs and
# crash files go to FUZZ_OUT (default: a folder under /tmp), never into the
# repository; the seeds in fuzz/corpus are only read. A crash file replays
# with: <build>/fuzz/fuzz_<target> <file>; PELLOMAR_FUZZ_VERBOSE=2 in front
# shows the whole run of the two whole-run targets (script, party).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build/fuzz}
out=${FUZZ_OUT:-${TMPDIR:-/tmp}/pellomar-fuzz}
all=(script party settings receive terminal unit check)

usage() {
    echo "usage: scripts/fuzz.sh SECONDS [TARGET...]" >&2
    echo "       scripts/fuzz.sh --runs RUNS [TARGET...]" >&2
    echo "       scripts/fuzz.sh --merge [TARGET...]" >&2
    echo "       scripts/fuzz.sh --speed RUNS [TARGET...]" >&2
    echo "targets: ${all[*]}" >&2
    exit 2
}

mode=seconds
case "${1:-}" in
--speed | --runs | --merge)
    mode=${1#--}
    shift
    ;;
esac
amount=0
if [ $mode != merge ]; then
    if [ $# -lt 1 ] || ! [[ $1 =~ ^[0-9]+$ ]]; then
        usage
    fi
    amount=$1
    shift
fi
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${all[@]}")
for t in "${targets[@]}"; do
    [[ " ${all[*]} " == *" $t "* ]] || { echo "unknown target: $t" >&2; usage; }
done

# shellcheck source=scripts/packages.sh
source "$root/scripts/packages.sh"
ensure_packages "${BUILD_PACKAGES[@]}" "${FUZZ_PACKAGES[@]}"

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPELLOMAR_FUZZ=ON -DPELLOMAR_SANITIZE=ON -DPELLOMAR_GUI=OFF -DPELLOMAR_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target fuzz_all

# Each target runs as one process, so nothing else adds to its corpus
# folders: -reload=0 spares it rereading them every second, which costs a
# tenth of the time with corpora of a thousand inputs and more.
status=0
summary=()
for t in "${targets[@]}"; do
    artifacts=$out/artifacts/$t
    mkdir -p "$artifacts"
    log=$out/$t.log
    dict=()
    [ -f "$root/fuzz/$t.dict" ] && dict=(-dict="$root/fuzz/$t.dict")
    if [ $mode = merge ]; then
        echo "== fuzz_$t: what $out/found/$t adds to fuzz/corpus/$t (log: $log)"
        mkdir -p "$out/found/$t"
        args=(-merge=1 "$root/fuzz/corpus/$t" "$out/found/$t")
    elif [ $mode = speed ]; then
        # A fresh copy each time: the measure must not depend on what an
        # earlier run added.
        corpus=$out/speed/$t
        rm -rf "$corpus"
        mkdir -p "$corpus"
        cp "$root/fuzz/corpus/$t"/* "$corpus"/
        echo "== fuzz_$t: $amount runs from the committed seeds (log: $log)"
        args=(-runs="$amount" -seed=1 -reload=0 -timeout=30 -rss_limit_mb=2048 -print_final_stats=1 "$corpus")
    else
        found=$out/found/$t
        mkdir -p "$found"
        if [ $mode = runs ]; then
            echo "== fuzz_$t for $amount runs (log: $log)"
            limit=(-runs="$amount")
        else
            echo "== fuzz_$t for ${amount}s (log: $log)"
            limit=(-max_total_time="$amount")
        fi
        args=("${limit[@]}" -reload=0 -timeout=30 -rss_limit_mb=2048 -print_final_stats=1 "$found" "$root/fuzz/corpus/$t")
    fi
    start=$(date +%s%N)
    if "$build/fuzz/fuzz_$t" -artifact_prefix="$artifacts/" "${dict[@]}" "${args[@]}" >"$log" 2>&1; then
        result=ok
    else
        result="FAILED (see $log and $artifacts)"
        status=1
    fi
    end=$(date +%s%N)
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    # libFuzzer divides by whole seconds; this is to the millisecond, start
    # and seed corpus included.
    rate=?
    if [ -n "$runs" ] && [ "$end" -gt "$start" ]; then
        rate=$(( runs * 1000000000 / (end - start) ))
    fi
    summary+=("$(printf '%-10s %12s runs  %8s runs/s  %s' "$t" "${runs:-?}" "${rate:-?}" "$result")")
done

echo
printf '%s\n' "${summary[@]}"
exit $status
