#!/usr/bin/env bash
# Try the desktop tool without hardware: starts the simulated unit on a
# pseudo-terminal, makes it COM1, and opens pellomar in a scratch folder with
# a sample settings file, the demo script and a sample image. The tool finds
# the unit at start-up; "Open script file to read and upload" then offers
# demo.sld. Everything is removed when pellomar ends.
#
#   scripts/try-gui.sh                 build (into build/gui) if needed, then run
#   scripts/try-gui.sh --bin-dir DIR   use the programs built in DIR
#
# Extra environment: UNIT_ARGS adds options to pellomar-unit (e.g. "--baud 38400").
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bin_dir=""
while [ $# -gt 0 ]; do
    case "$1" in
    --bin-dir) bin_dir=${2:?--bin-dir needs a folder}; shift 2 ;;
    -h | --help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "try-gui.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done

if [ -z "$bin_dir" ]; then
    bin_dir=$root/build/gui
    cmake -S "$root" -B "$bin_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELLOMAR_TESTS=OFF >/dev/null || exit 2
    targets=(pellomar pellomar-unit)
    grep -q '^demo_image:' <(cmake --build "$bin_dir" --target help 2>/dev/null | sed 's/^\.\.\. //') \
        && targets+=(demo_image)
    cmake --build "$bin_dir" -j"$(nproc 2>/dev/null || echo 2)" --target "${targets[@]}" >/dev/null || exit 2
fi
gui=$bin_dir/src/ui/pellomar
unit=$bin_dir/src/unit/pellomar-unit
for f in "$gui" "$unit"; do
    [ -x "$f" ] || { echo "try-gui.sh: $f is missing (build first)" >&2; exit 2; }
done

# shellcheck source=scripts/scratch.sh
source "$root/scripts/scratch.sh"
scratch_begin gui

# The scratch folder: settings with COM1 as the port to try first, the demo
# script and an image for it.
if [ -f "$root/examples/LoaderDefault.ini" ]; then
    sed -e 's/^ComPort *=.*/ComPort = 1/' -e 's/^ScriptDir *=.*/ScriptDir = ./' \
        "$root/examples/LoaderDefault.ini" >"$work/LoaderDefault.ini"
else
    printf '%s\n' 'ComPort = 1' 'Baud = 38400' 'DataBits = 8' 'Parity = 0' 'StopBits = 1' \
        'AutoScript =' 'ScriptDir = .' 'RunMode = manual' >"$work/LoaderDefault.ini"
fi
cp "$root/examples/demo.sld" "$work/" 2>/dev/null || printf '%s\n' \
    '_TC "^M"' '_LF demo.bin' '_LA 10000' '_LV 1.00' '_LP 1' '_LD' '_WP' '_FI' >"$work/demo.sld"
if [ -f "$bin_dir/examples/demo.bin" ]; then
    cp "$bin_dir/examples/demo.bin" "$work/"
else
    head -c 65536 /dev/urandom >"$work/demo.bin"
fi
mkdir -p "$work/flash"

# shellcheck disable=SC2086  # UNIT_ARGS is a list of options
"$unit" --no-tcp --pty --flash-dir "$work/flash" ${UNIT_ARGS:-} >"$work/unit.out" 2>"$work/unit.err" &
unit_pid=$!
pty=""
for _ in $(seq 100); do
    pty=$(awk '/^pty /{print $2; exit}' "$work/unit.out")
    [ -n "$pty" ] && break
    kill -0 "$unit_pid" 2>/dev/null || break
    sleep 0.05
done
if [ -z "$pty" ]; then
    echo "try-gui.sh: pellomar-unit did not start:" >&2
    cat "$work/unit.err" >&2
    exit 1
fi
echo "Simulated unit on $pty (COM1); scratch folder $work" >&2
echo "Flashed images land in $work/flash while the tool runs." >&2

cd "$work" || exit 2
PELLOMAR_COM1=$pty "$gui"
status=$?
if compgen -G "$work/flash/*.bin" >/dev/null; then
    echo "Images the unit took:" >&2
    ls -l "$work/flash" >&2
fi
exit "$status"
