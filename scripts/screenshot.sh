#!/usr/bin/env bash
# Takes the README's pictures: pellomar under Xvfb, connected to the
# simulated unit on a pseudo-terminal as COM1. By default the main window,
# saved a moment after start-up (when the tool has found the unit) to
# docs/main-window.png by the program itself (PELLOMAR_SCREENSHOT). With
# --upload, the script button is pressed with a short upload script as the
# choice, and the main window with the progress window, half-way through
# the upload, goes to docs/upload.png (PELLOMAR_SCREENSHOT_UPLOAD).
#
# With --windows, the same two pictures of pellomar.exe under wine (built
# into build/windows), with the unit on a pseudo-terminal that the build's
# wine prefix maps as COM8: docs/windows-main-window.png and
# docs/windows-upload.png. --dpi N (with --windows) takes them at N DPI
# (120 is 125 % display scaling, 144 is 150 %): the build's wine prefix is
# set to that LogPixels for the picture and put back to 96 after it, so no
# tests may run in that prefix meanwhile.
#
#   scripts/screenshot.sh [--bin-dir DIR] [--windows [--dpi N]] [--upload] [OUTPUT.png]
#
# Needs xvfb-run (package xvfb); builds into build/gui unless --bin-dir.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bin_args=()
bin_dir=""
out=""
upload=0
windows=0
dpi=96
while [ $# -gt 0 ]; do
    case "$1" in
    --bin-dir) bin_dir=${2:?--bin-dir needs a folder}; bin_args=(--bin-dir "$bin_dir"); shift 2 ;;
    --upload) upload=1; shift ;;
    --windows) windows=1; shift ;;
    --dpi) dpi=${2:?--dpi needs a number}; shift 2 ;;
    -h | --help) sed -n '2,21p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) out=$1; shift ;;
    esac
done
prefix=""
[ "$windows" = 1 ] && prefix=windows-
if [ -z "$out" ]; then
    if [ "$upload" = 1 ]; then out=$root/docs/${prefix}upload.png; else out=$root/docs/${prefix}main-window.png; fi
fi
command -v xvfb-run >/dev/null || { echo "screenshot.sh: xvfb-run is missing (apt-get install xvfb)" >&2; exit 2; }
case "$out" in /*) ;; *) out=$PWD/$out ;; esac
mkdir -p "$(dirname "$out")"

# A 24-bit BMP as a PNG (what pellomar.exe saves, as the README shows it).
bmp_to_png() {
    python3 - "$1" "$2" <<'PY'
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
offset = struct.unpack_from("<I", data, 10)[0]
width, height = struct.unpack_from("<ii", data, 18)
stride = (width * 3 + 3) & ~3
rows = []
for y in range(abs(height)):
    at = offset + (abs(height) - 1 - y if height > 0 else y) * stride
    bgr = data[at:at + width * 3]
    rgb = bytearray(width * 3)
    rgb[0::3], rgb[1::3], rgb[2::3] = bgr[2::3], bgr[1::3], bgr[0::3]
    rows.append(b"\0" + bytes(rgb))
def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
header = struct.pack(">IIBBBBB", width, abs(height), 8, 2, 0, 0, 0)
with open(sys.argv[2], "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(b"".join(rows), 9))
            + chunk(b"IEND", b""))
PY
}

# pellomar.exe under wine, the unit's pseudo-terminal as the prefix's COM8.
windows_picture() {
    local build=${WINDOWS_BUILD_DIR:-$root/build/windows}
    "$root/scripts/build-windows.sh" pellomar >/dev/null || exit 2
    local bin=$bin_dir
    if [ -z "$bin" ]; then
        bin=$root/build/gui
        cmake -S "$root" -B "$bin" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELLOMAR_TESTS=OFF >/dev/null || exit 2
        cmake --build "$bin" -j"$(nproc 2>/dev/null || echo 2)" --target pellomar-unit demo_image >/dev/null || exit 2
    fi
    local unit=$bin/src/unit/pellomar-unit
    [ -x "$unit" ] || { echo "screenshot.sh: $unit is missing (build first)" >&2; exit 2; }
    work=$(mktemp -d) || exit 2
    unit_pid=""
    # The screen's DPI is the prefix's LogPixels, read as wine starts.
    set_dpi() {
        "$build/wine-run.sh" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f \
            >/dev/null 2>&1
        WINEPREFIX=$build/wineprefix wineserver -k >/dev/null 2>&1
        WINEPREFIX=$build/wineprefix wineserver -w >/dev/null 2>&1
    }
    if [ "$dpi" != 96 ]; then
        set_dpi "$dpi"
        trap '[ -n "$unit_pid" ] && kill "$unit_pid" 2>/dev/null; wait 2>/dev/null; set_dpi 96; rm -rf "$work"' EXIT
    else
        trap '[ -n "$unit_pid" ] && kill "$unit_pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
    fi
    printf '%s\n' 'ComPort = COM8' >"$work/LoaderDefault.ini"
    cp "$bin/examples/demo.bin" "$work/" 2>/dev/null || head -c 65536 /dev/urandom >"$work/demo.bin"
    printf '%s\n' '_TC "^M"' '_LF demo.bin' '_LA 10000' '_LV 1.00' '_LP 1' '_LD' '_WP' '_FI' >"$work/upload.sld"
    mkdir -p "$work/flash"
    "$unit" --no-tcp --pty --link "$build/wine-ports/com8" --flash-dir "$work/flash" >"$work/unit.out" 2>&1 &
    unit_pid=$!
    for _ in $(seq 100); do
        grep -q '^ready' "$work/unit.out" && break
        sleep 0.05
    done
    grep -q '^ready' "$work/unit.out" || { echo "screenshot.sh: pellomar-unit did not start" >&2; cat "$work/unit.out" >&2; exit 1; }
    # Paths as wine names them (its drive Z: is the root).
    local bmp=$work/picture.bmp
    local win_bmp="Z:${bmp//\//\\}"
    local win_script="Z:${work//\//\\}\\upload.sld"
    export PELLOMAR_SCREENSHOT_DELAY=${PELLOMAR_SCREENSHOT_DELAY:-2500}
    if [ "$upload" = 1 ]; then
        export PELLOMAR_SCREENSHOT_UPLOAD=$win_bmp PELLOMAR_SCREENSHOT_SCRIPT=$win_script
    else
        export PELLOMAR_SCREENSHOT=$win_bmp
    fi
    (cd "$work" && xvfb-run -a -s "-screen 0 1024x768x24 -dpi $dpi" "$build/wine-run.sh" \
        "$build/src/ui-win32/pellomar.exe") 2>&1 | grep -v '^X connection' >&2
    [ -s "$bmp" ] || { echo "screenshot.sh: no picture was written" >&2; exit 1; }
    bmp_to_png "$bmp" "$out" || exit 1
    echo "Wrote $out" >&2
    exit 0
}

if [ "$windows" = 1 ]; then
    windows_picture
fi

# try-gui.sh does the unit, the folder and the cleanup; the program saves
# the window and ends by itself.
export PELLOMAR_SCREENSHOT_DELAY=${PELLOMAR_SCREENSHOT_DELAY:-1500}
if [ "$upload" = 1 ]; then
    # The upload of the demo image without the demo's message box; the
    # script's file names are read in the scratch folder that try-gui.sh
    # makes and runs pellomar in.
    script_dir=$(mktemp -d) || exit 2
    trap 'rm -rf "$script_dir"' EXIT
    printf '%s\n' '_TC "^M"' '_LF demo.bin' '_LA 10000' '_LV 1.00' '_LP 1' '_LD' '_WP' '_FI' >"$script_dir/upload.sld"
    export PELLOMAR_SCREENSHOT_UPLOAD=$out
    export PELLOMAR_SCREENSHOT_SCRIPT=$script_dir/upload.sld
else
    export PELLOMAR_SCREENSHOT=$out
fi
export QT_QPA_PLATFORM=xcb
xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" "$root/scripts/try-gui.sh" "${bin_args[@]}" || exit 1
[ -s "$out" ] || { echo "screenshot.sh: no picture was written" >&2; exit 1; }
echo "Wrote $out" >&2
