#!/usr/bin/env bash
# Records the runs of tests/replay/recordings again: each case of cases.txt,
# pellomar-run against pellomar-unit in the case's fault mode, or against
# U-Boot in QEMU (uboot-unit.sh), the transcript (--log) kept as
# recordings/NAME.log. Run it after a change that rightly changes what the
# tool sends; the replay tests then replay the new recordings against the
# tool. The U-Boot cases are left as they are, with a note, where
# qemu-system-arm or u-boot-qemu is not installed.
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

uboot_installed() {
    command -v qemu-system-arm >/dev/null && [ -r "${UBOOT_FIRMWARE:-/usr/lib/u-boot/qemu_arm/u-boot.bin}" ]
}

record_one() {
    local name=$1 link=$2 script=$3
    shift 3
    local work
    work=$(mktemp -d)
    cp "$recordings/$script" "$work/"
    "$make_image" "$work/demo.bin" 307200
    local runArgs=()
    if [ "$link" = uboot ]; then
        # The settings file, then how the case's uboot.srec is made.
        cp "$recordings/$1" "$work/"
        runArgs=(--settings "$1")
        shift
        "$make_image" "$@" "$work/uboot.srec" 65536
        "$here/uboot-unit.sh" >"$work/unit.out" 2>"$work/unit.err" &
    else
        local linkArgs=(--port 0)
        [ "$link" = pty ] && linkArgs=(--no-tcp --pty)
        "$unit" "${linkArgs[@]}" "$@" >"$work/unit.out" 2>"$work/unit.err" &
    fi
    local unitPid=$!
    for _ in $(seq 300); do
        grep -q '^ready$' "$work/unit.out" 2>/dev/null && break
        kill -0 "$unitPid" 2>/dev/null || break
        sleep 0.1
    done
    if ! grep -q '^ready$' "$work/unit.out" 2>/dev/null; then
        echo "$name: the unit did not start: $(cat "$work/unit.err")" >&2
        kill "$unitPid" 2>/dev/null || true
        wait "$unitPid" 2>/dev/null || true
        rm -rf "$work"
        return 1
    fi
    local target
    if [ "$link" = tcp ]; then
        target=(--tcp "127.0.0.1:$(sed -n 's/^tcp 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/unit.out")")
    else
        target=(--device "$(sed -n 's/^pty //p' "$work/unit.out")")
    fi
    local status=0
    (cd "$work" && "$run" "${target[@]}" "${runArgs[@]}" --log run.log "$script" >/dev/null 2>"$work/run.err") \
        || status=$?
    # uboot-unit.sh kills its QEMU when it is stopped.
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
    if [ "$link" = uboot ] && ! uboot_installed; then
        echo "$name: not recorded: qemu-system-arm and u-boot-qemu are not installed; the recording is kept" >&2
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
