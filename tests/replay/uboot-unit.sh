#!/usr/bin/env bash
# A real boot loader as the unit: Debian's U-Boot for QEMU's "virt" board
# (package u-boot-qemu) in qemu-system-arm, its serial console on a
# pseudo-terminal, with no network device, no disk and nothing of the host's.
# Once U-Boot shows its prompt "=> " (its autoboot countdown stopped by a
# key) it prints, as pellomar-unit does,
#
#   qemu pid PID
#   pty /dev/pts/N
#   ready
#
# and runs until it is stopped (TERM, INT or HUP), when it kills QEMU by its
# PID. It keeps the console open itself, unread: QEMU drops what U-Boot
# writes while no one holds the pseudo-terminal, and notices a new holder
# only on its next poll, so the tool's first carriage return could go
# unanswered for up to a second.
#
#   tests/replay/uboot-unit.sh [--in-loads]
#
# --in-loads leaves U-Boot in its loads, waiting for S-records, as a run
# that stopped in the middle of an upload leaves it.
#
# UBOOT_FIRMWARE chooses another U-Boot (default
# /usr/lib/u-boot/qemu_arm/u-boot.bin). Exit status 2: QEMU or U-Boot is not
# installed; 1: U-Boot did not come to its prompt.
set -euo pipefail

inLoads=false
case "${1:-}" in
'') ;;
--in-loads) inLoads=true ;;
*)
    echo "usage: uboot-unit.sh [--in-loads]" >&2
    exit 2
    ;;
esac
firmware=${UBOOT_FIRMWARE:-/usr/lib/u-boot/qemu_arm/u-boot.bin}
qemu=$(command -v qemu-system-arm || true)
if [ -z "$qemu" ]; then
    echo "uboot-unit.sh: qemu-system-arm is not installed (Debian package qemu-system-arm)" >&2
    exit 2
fi
if [ ! -r "$firmware" ]; then
    echo "uboot-unit.sh: $firmware is not there (Debian package u-boot-qemu)" >&2
    exit 2
fi

work=$(mktemp -d)
qemuPid=
stop() {
    if [ -n "$qemuPid" ]; then
        kill "$qemuPid" 2>/dev/null || true
        wait "$qemuPid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap stop EXIT
trap 'exit 0' TERM INT HUP

fail() {
    echo "uboot-unit.sh: $1" >&2
    sed 's/^/qemu: /' "$work/qemu.out" >&2 || true
    exit 1
}

# -nodefaults: no default devices (no network card, disk or monitor); the
# one serial port is the pseudo-terminal.
"$qemu" -M virt -nographic -nodefaults -no-user-config -nic none -bios "$firmware" \
    -chardev pty,id=console -serial chardev:console </dev/null >"$work/qemu.out" 2>&1 &
qemuPid=$!
echo "qemu pid $qemuPid"
# QEMU keeps a core busy while U-Boot polls its console: should this script
# be killed outright, QEMU still goes with the program that started it.
parent=$PPID
(
    while kill -0 "$qemuPid" 2>/dev/null; do
        if ! kill -0 "$parent" 2>/dev/null; then
            kill "$qemuPid" 2>/dev/null
            break
        fi
        sleep 1
    done
) </dev/null >/dev/null 2>&1 &

pty=
for _ in $(seq 200); do
    pty=$(sed -n 's|^char device redirected to \(/dev/pts/[0-9]*\) .*|\1|p' "$work/qemu.out")
    [ -n "$pty" ] && break
    kill -0 "$qemuPid" 2>/dev/null || fail "QEMU ended before it made its pseudo-terminal"
    sleep 0.05
done
[ -n "$pty" ] || fail "QEMU made no pseudo-terminal within 10 s"
exec 3<>"$pty"

seen=
# Reads the console until it has shown TEXT, for at most SECONDS.
read_until() {
    local text=$1 deadline=$((SECONDS + $2)) ch
    while [[ $seen != *"$text"* ]]; do
        [ "$SECONDS" -lt "$deadline" ] || fail "U-Boot did not show \"$text\" within $2 s; it showed: $seen"
        if IFS= read -r -d '' -n 1 -t 1 ch <&3; then
            seen+=$ch
        fi
    done
}

read_until "Hit any key to stop autoboot" 30
printf ' ' >&3
read_until "=> " 10
if $inLoads; then
    printf 'loads\r' >&3
    read_until "## Ready for S-Record download ..." 10
fi
echo "pty $pty"
echo ready
wait "$qemuPid" || true
qemuPid=
