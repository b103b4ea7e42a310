#!/usr/bin/env bash
# The demo: flash a sample image into the simulated unit over TCP and check
# it byte for byte.
#
#   scripts/demo.sh                 install what is missing, build Release into
#                                   build/release, run the demo
#   scripts/demo.sh --bin-dir DIR   run the demo with the programs built in DIR,
#                                   or installed in DIR (the bin folder of an
#                                   installed tree: its examples are used)
#   scripts/demo.sh --units N       flash N simulated units at once (half over
#                                   TCP, half on pseudo-terminals; N 2 to 16)
#   scripts/demo.sh --windows       the same with pellomar-run.exe, the Windows
#                                   build (scripts/build-windows.sh), under wine;
#                                   with --units every unit is on TCP
#
# Exit status 0 only when the run succeeded, every unit took the image and
# every flashed image equals the source.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bin_dir=""
units=1
windows=0
while [ $# -gt 0 ]; do
    case "$1" in
    --bin-dir) bin_dir=${2:?--bin-dir needs a folder}; shift 2 ;;
    --windows) windows=1; shift ;;
    --units)
        units=${2:?--units needs a number}
        [[ "$units" =~ ^[0-9]+$ ]] && [ "$units" -ge 2 ] && [ "$units" -le 16 ] ||
            { echo "demo.sh: --units needs a number from 2 to 16" >&2; exit 2; }
        shift 2 ;;
    -h | --help) sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "demo.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done

started=$(date +%s.%N)
say() { printf '== %s\n' "$*" >&2; }

# shellcheck source=scripts/scratch.sh
source "$root/scripts/scratch.sh"
scratch_begin demo

if [ -z "$bin_dir" ]; then
    set -e
    # shellcheck source=scripts/packages.sh
    source "$root/scripts/packages.sh"
    ensure_packages "${BUILD_PACKAGES[@]}"
    say "Building (Release) into build/release"
    set +e
    # The build's output is shown only when it fails.
    { cmake -S "$root" -B "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DPELLOMAR_TESTS=OFF \
        -DPELLOMAR_GUI=OFF &&
        cmake --build "$root/build/release" -j"$(nproc)" --target pellomar-run pellomar-unit demo_image; } \
        >"$work/build.log" 2>&1 || {
        tail -n 40 "$work/build.log" >&2
        echo "DEMO FAILED: the build failed" >&2
        exit 1
    }
    bin_dir=$root/build/release
fi

# The run starts in a scratch folder: the programs' paths must not be relative.
bin_dir=$(cd "$bin_dir" && pwd) || exit 2
if [ -x "$bin_dir/pellomar-run" ]; then
    run=$bin_dir/pellomar-run
    unit=$bin_dir/pellomar-unit
    examples=$bin_dir/../share/doc/pellomar-cli/examples
    image=$examples/demo.bin
else
    run=$bin_dir/src/cli/pellomar-run
    unit=$bin_dir/src/unit/pellomar-unit
    examples=$root/examples
    image=$bin_dir/examples/demo.bin
fi
for f in "$run" "$unit" "$image" "$examples/demo.sld"; do
    [ -e "$f" ] || { echo "demo.sh: $f is missing (build first)" >&2; exit 2; }
done
run=("$run")
if [ "$windows" = 1 ]; then
    say "Building pellomar-run.exe (scripts/build-windows.sh)"
    "$root/scripts/build-windows.sh" pellomar-run >"$work/build-windows.log" 2>&1 || {
        tail -n 40 "$work/build-windows.log" >&2
        echo "DEMO FAILED: the Windows build failed" >&2
        exit 1
    }
    windows_build=${WINDOWS_BUILD_DIR:-$root/build/windows}
    run=("$windows_build/wine-run.sh" "$windows_build/src/cli/pellomar-run.exe")
fi

fail() {
    echo "DEMO FAILED: $*" >&2
    exit 1
}

mkdir "$work/flash" "$work/run"
cp "$image" "$work/run/demo.bin"
cp "$examples/LoaderDefault.ini" "$work/run/LoaderDefault.ini"

# Waits for a unit's "ready" and prints the line that names its endpoint.
endpoint() { # OUT ERR PID PATTERN
    local line=""
    for _ in $(seq 100); do
        line=$(sed -n "$4" "$1")
        [ -n "$line" ] && { echo "$line"; return 0; }
        kill -0 "$3" 2>/dev/null || fail "pellomar-unit did not start: $(cat "$2")"
        sleep 0.1
    done
    fail "pellomar-unit printed no endpoint"
}

if [ "$units" -gt 1 ]; then
    # Several simulated units: the first half on free loopback ports, the
    # rest on pseudo-terminals; one pellomar-run flashes them all at once.
    : >"$work/units.txt"
    for n in $(seq "$units"); do
        name=unit$n
        mkdir "$work/flash-$name"
        if [ "$windows" = 1 ] || [ "$n" -le $(((units + 1) / 2)) ]; then
            "$unit" --port 0 --flash-dir "$work/flash-$name" >"$work/$name.out" 2>"$work/$name.err" &
            unit_pids+=($!)
            port=$(endpoint "$work/$name.out" "$work/$name.err" $! 's/^tcp 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p') || exit 1
            echo "$name tcp:127.0.0.1:$port" >>"$work/units.txt"
        else
            "$unit" --no-tcp --pty --flash-dir "$work/flash-$name" >"$work/$name.out" 2>"$work/$name.err" &
            unit_pids+=($!)
            pty=$(endpoint "$work/$name.out" "$work/$name.err" $! 's/^pty \(.*\)$/\1/p') || exit 1
            echo "$name device:$pty" >>"$work/units.txt"
        fi
    done
    say "Units:"
    sed 's/^/     /' "$work/units.txt" >&2
    say "pellomar-run --units units.txt --log logs/ --report run.json examples/demo.sld"
    mkdir "$work/run/logs"
    (cd "$work/run" && "${run[@]}" --units "$work/units.txt" --log logs/ --report run.json "$examples/demo.sld")
    status=$?
    [ "$status" -eq 0 ] || fail "pellomar-run ended with exit status $status"
    for n in $(seq "$units"); do
        flashed=$work/flash-unit$n/image-10000.bin
        [ -f "$flashed" ] || fail "unit$n wrote no image"
        cmp -s "$flashed" "$work/run/demo.bin" || fail "the image flashed into unit$n differs from demo.bin"
        grep -q '^image 10000 307200 ok$' "$work/unit$n.out" || fail "unit$n did not report the image as good"
    done
    [ -s "$work/run/run.json" ] || fail "no report written"
    elapsed=$(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
    echo "DEMO PASSED: $units units flashed at once (307200 bytes each), every image verified byte for byte (${elapsed} s)"
    exit 0
fi

# The simulated unit on a free loopback port.
say "Starting the simulated unit"
"$unit" --port 0 --flash-dir "$work/flash" >"$work/unit.out" 2>"$work/unit.err" &
unit_pid=$!
port=""
for _ in $(seq 100); do
    port=$(sed -n 's/^tcp 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p' "$work/unit.out")
    [ -n "$port" ] && break
    kill -0 "$unit_pid" 2>/dev/null || fail "pellomar-unit did not start: $(cat "$work/unit.err")"
    sleep 0.1
done
[ -n "$port" ] || fail "pellomar-unit printed no port"
say "Unit listening on 127.0.0.1:$port"

say "pellomar-run --tcp 127.0.0.1:$port examples/demo.sld"
(cd "$work/run" && "${run[@]}" --tcp "127.0.0.1:$port" "$examples/demo.sld")
status=$?
[ "$status" -eq 0 ] || fail "pellomar-run ended with exit status $status"

flashed=$work/flash/image-10000.bin
[ -f "$flashed" ] || fail "the unit wrote no image"
cmp -s "$flashed" "$work/run/demo.bin" || fail "the flashed image differs from demo.bin"
grep -q '^image 10000 307200 ok$' "$work/unit.out" || fail "the unit did not report the image as good"

kill -TERM "$unit_pid" 2>/dev/null
wait "$unit_pid" 2>/dev/null
unit_pid=""

elapsed=$(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
echo "DEMO PASSED: 307200 bytes flashed over TCP$([ "$windows" = 1 ] && echo " by pellomar-run.exe under wine") and verified byte for byte (${elapsed} s)"
