#!/usr/bin/env bash
# Takes the README's pictures: pellomar under Xvfb, connected to the
# simulated unit on a pseudo-terminal as COM1. By default the main window,
# saved a moment after start-up (when the tool has found the unit) to
# docs/main-window.png by the program itself (PELLOMAR_SCREENSHOT). With
# --upload, the script button is pressed with a short upload script as the
# choice, and the main window with the progress window, half-way through
# the upload, goes to docs/upload.png (PELLOMAR_SCREENSHOT_UPLOAD).
#
#   scripts/screenshot.sh [--bin-dir DIR] [--upload] [OUTPUT.png]
#
# Needs xvfb-run (package xvfb); builds into build/gui unless --bin-dir.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bin_args=()
out=""
upload=0
while [ $# -gt 0 ]; do
    case "$1" in
    --bin-dir) bin_args=(--bin-dir "${2:?--bin-dir needs a folder}"); shift 2 ;;
    --upload) upload=1; shift ;;
    -h | --help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) out=$1; shift ;;
    esac
done
if [ -z "$out" ]; then
    if [ "$upload" = 1 ]; then out=$root/docs/upload.png; else out=$root/docs/main-window.png; fi
fi
command -v xvfb-run >/dev/null || { echo "screenshot.sh: xvfb-run is missing (apt-get install xvfb)" >&2; exit 2; }
case "$out" in /*) ;; *) out=$PWD/$out ;; esac
mkdir -p "$(dirname "$out")"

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
