#!/usr/bin/env bash
# Records the runs of tests/replay/recordings again: each case of cases.txt,
# pellomar-run against pellomar-unit in the case's fault mode, the
# transcript (--log) kept as recordings/NAME.log. Run it after a change that
# rightly changes what the tool sends; the replay tests then replay the new
# recordings against the tool.
#
#   tests/replay/record.sh [--bin-dir DIR] [NAME...]
#
# DIR holds this build's programs (default build/test). Without names every
# case is recorded, a few at a time.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
bin=$root/build/test
if [ "${1:-}" = --bin-dir ]; then
    bin=$(cd "$2" && pwd)
    shift 2
fi
unit=$bin/src/unit/pellomar-unit
run=$bin/src/cli/pellomar-run
make_image=$bin/examples/pellomar-make-image
for program in "$unit" "$run" "$make_image"; do
    [ -x "$program" ] || { echo "record.sh: $program is not built" >&2; exit 2; }
done
recordings=$here/recordings

record_one() {
    local name=$1 link=$2 script=$3
    shift 3
    local work
    work=$(mktemp -d)
    cp "$recordings/$script" "$work/"
    "$make_image" "$work/demo.bin" 307200
    local linkArgs=(--port 0)
    [ "$link" = pty ] && linkArgs=(--no-tcp --pty)
    "$unit" "${linkArgs[@]}" "$@" >"$work/unit.out" 2>"$work/unit.err" &
    local unitPid=$!
    for _ in $(seq 100); do
        grep -q '^ready$' "$work/unit.out" 2>/dev/null && break
        sleep 0.1
    done
    local target
    if [ "$link" = pty ]; then
        target=(--device "$(sed -n 's/^pty //p' "$work/unit.out")")
    else
        target=(--tcp "127.0.0.1:$(sed -n 's/^tcp 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/unit.out")")
    fi
    local status=0
    (cd "$work" && "$run" "${target[@]}" --log run.log "$script" >/dev/null 2>"$work/run.err") || status=$?
    kill "$unitPid" 2>/dev/null || true
    wait "$unitPid" 2>/dev/null || true
    cp "$work/run.log" "$recordings/$name.log"
    echo "$name: pellomar-run ${link} exit $status, $(wc -l <"$recordings/$name.log") lines"
    rm -rf "$work"
}

wanted=("$@")
jobs=0
while read -r name link script options; do
    case "$name" in '' | '#'*) continue ;; esac
    if [ ${#wanted[@]} -gt 0 ] && [[ ! " ${wanted[*]} " == *" $name "* ]]; then
        continue
    fi
    # shellcheck disable=SC2086 # the options are words
    record_one "$name" "$link" "$script" $options &
    jobs=$((jobs + 1))
    if [ "$jobs" -ge 4 ]; then
        wait -n
        jobs=$((jobs - 1))
    fi
done <"$recordings/cases.txt"
wait
