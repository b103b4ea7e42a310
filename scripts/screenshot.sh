#!/usr/bin/env bash
# Takes the README's picture of the main window: pellomar under Xvfb,
# connected to the simulated unit on a pseudo-terminal as COM1, saved a
# moment after start-up (when the tool has found the unit) to
# docs/main-window.png by the program itself (PELLOMAR_SCREENSHOT).
#
#   scripts/screenshot.sh [--bin-dir DIR] [OUTPUT.png]
#
# Needs xvfb-run (package xvfb); builds into build/gui unless --bin-dir.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bin_args=()
out=$root/docs/main-window.png
while [ $# -gt 0 ]; do
    case "$1" in
    --bin-dir) bin_args=(--bin-dir "${2:?--bin-dir needs a folder}"); shift 2 ;;
    -h | --help) sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) out=$1; shift ;;
    esac
done
command -v xvfb-run >/dev/null || { echo "screenshot.sh: xvfb-run is missing (apt-get install xvfb)" >&2; exit 2; }
case "$out" in /*) ;; *) out=$PWD/$out ;; esac
mkdir -p "$(dirname "$out")"

# try-gui.sh does the unit, the folder and the cleanup; the program saves
# the window and ends by itself.
export PELLOMAR_SCREENSHOT=$out
export PELLOMAR_SCREENSHOT_DELAY=${PELLOMAR_SCREENSHOT_DELAY:-1500}
export QT_QPA_PLATFORM=xcb
xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" "$root/scripts/try-gui.sh" "${bin_args[@]}" || exit 1
[ -s "$out" ] || { echo "screenshot.sh: no picture was written" >&2; exit 1; }
echo "Wrote $out" >&2
