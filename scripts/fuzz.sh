#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on) and runs each for SECONDS, one at a time.
#
#   scripts/fuzz.sh SECONDS [TARGET...]     default: every target
#
# BUILD_DIR chooses the build folder (default: build/fuzz). New inputs and
# crash files go to FUZZ_OUT (default: a folder under /tmp), never into the
# repository; the seeds in fuzz/corpus are only read. A crash file replays
# with: <build>/fuzz/fuzz_<target> <file>
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build/fuzz}
out=${FUZZ_OUT:-${TMPDIR:-/tmp}/pellomar-fuzz}

if [ $# -lt 1 ] || ! [[ $1 =~ ^[0-9]+$ ]]; then
    echo "usage: scripts/fuzz.sh SECONDS [TARGET...]" >&2
    exit 2
fi
seconds=$1
shift
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(script settings receive terminal unit check)

# shellcheck source=scripts/packages.sh
source "$root/scripts/packages.sh"
ensure_packages "${BUILD_PACKAGES[@]}" "${FUZZ_PACKAGES[@]}"

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPELLOMAR_FUZZ=ON -DPELLOMAR_SANITIZE=ON -DPELLOMAR_GUI=OFF -DPELLOMAR_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target fuzz_all

status=0
summary=()
for t in "${targets[@]}"; do
    found=$out/found/$t
    artifacts=$out/artifacts/$t
    mkdir -p "$found" "$artifacts"
    log=$out/$t.log
    dict=()
    [ -f "$root/fuzz/$t.dict" ] && dict=(-dict="$root/fuzz/$t.dict")
    echo "== fuzz_$t for ${seconds}s (log: $log)"
    if "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -workers=1 \
        -print_final_stats=1 -artifact_prefix="$artifacts/" "${dict[@]}" "$found" "$root/fuzz/corpus/$t" \
        >"$log" 2>&1; then
        result=ok
    else
        result="FAILED (see $log and $artifacts)"
        status=1
    fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    summary+=("$(printf '%-10s %12s executions  %s' "$t" "${runs:-?}" "$result")")
done

echo
printf '%s\n' "${summary[@]}"
exit $status
