#!/usr/bin/env bash
# Figures of the desktop tool on Windows, under wine on a virtual display
# (figures only, nothing fails on a time): the size of pellomar.exe, the
# time from the top of its main() to the main window on the screen and from
# starting the process to its end at that moment, the peak working set after
# start-up, and the peak working set of an automatic run that uploads the
# 300 KiB demo image to pellomar-unit on a pseudo-terminal mapped as COM8.
#
#   scripts/bench-windows.sh [--repeat N]      (start-ups: median of N, default 5)
#
# Builds pellomar.exe (Release) into build/windows and pellomar-unit into
# build/release.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${WINDOWS_BUILD_DIR:-$root/build/windows}
release=$root/build/release
repeat=5
while [ $# -gt 0 ]; do
    case "$1" in
    --repeat) repeat=${2:?--repeat needs a number}; shift 2 ;;
    -h | --help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "bench-windows.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done

# shellcheck source=scripts/packages.sh
source "$root/scripts/packages.sh"
if [ -z "${PELLOMAR_XVFB_DISPLAY:-}" ]; then
    ensure_packages "${WINDOWS_PACKAGES[@]}"
    exec xvfb-run -a -s "-screen 0 1024x768x24" env PELLOMAR_XVFB_DISPLAY=xvfb "$0" "$@"
fi

WINDOWS_BUILD_TYPE=Release "$root/scripts/build-windows.sh" pellomar >/dev/null
cmake -S "$root" -B "$release" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$release" -j2 --target pellomar-unit demo_image >/dev/null
exe=$build/src/ui-win32/pellomar.exe
run=$build/wine-run.sh

work=$(mktemp -d)
unit_pid=""
trap '[ -n "$unit_pid" ] && kill "$unit_pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
# One program first: the prefix is made and wine's services are up.
"$run" cmd /c exit >/dev/null 2>&1 || true

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "pellomar.exe figures, $(date -u +%Y-%m-%d), $(nproc) cores, $(wine --version 2>/dev/null); load before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| Figure | Measured |"
echo "|---|---|"
size=$(stat -c %s "$exe")
stripped=$(x86_64-w64-mingw32-strip -o "$work/stripped.exe" "$exe" && stat -c %s "$work/stripped.exe")
echo "| \`pellomar.exe\` size (Release, static) | $size bytes ($((size / 1024)) KiB); stripped $stripped bytes ($((stripped / 1024)) KiB) |"

# Start-up without a port search: the window as soon as the settings are read.
mkdir -p "$work/start"
{ for _ in $(seq 24); do echo -; done; echo "NoSearch = TRUE"; } >"$work/start/LoaderDefault.ini"
shown=() peaks=() walls=()
for _ in $(seq "$repeat"); do
    begin=$(date +%s%N)
    line=$(cd "$work/start" && PELLOMAR_EXIT_WHEN_SHOWN=1 "$run" "$exe" 2>&1 | grep 'main window shown after' || true)
    end=$(date +%s%N)
    [ -n "$line" ] || { echo "bench-windows.sh: the main window was not shown" >&2; exit 1; }
    shown+=("$(sed -E 's/.*after ([0-9.]+) ms.*/\1/' <<<"$line")")
    peaks+=("$(sed -E 's/.*working set ([0-9]+) KiB.*/\1/' <<<"$line")")
    walls+=("$(((end - begin) / 1000000))")
done
echo "| start to main window shown (no port search), from the top of main() | $(printf '%s\n' "${shown[@]}" | median) ms |"
echo "| start to main window shown, from starting the process under wine to its end | $(printf '%s\n' "${walls[@]}" | median) ms |"
echo "| peak working set after start-up | $(printf '%s\n' "${peaks[@]}" | median) KiB |"

# An automatic run: search-free start on COM8, the demo image uploaded.
mkdir -p "$work/auto" "$work/flash"
cp "$release/examples/demo.bin" "$work/auto/"
printf '%s\n' '_TC "^M"' '_LF demo.bin' '_LA 10000' '_LV 1.00' '_LP 1' '_LD' '_WP' '_FI' >"$work/auto/auto.sld"
{ echo "ComPort = COM8"; for _ in 2 3 4 5; do echo -; done; echo "AutoScript = auto.sld"; echo -; echo "RunMode = AUTOMATIC"; } \
    >"$work/auto/LoaderDefault.ini"
"$release/src/unit/pellomar-unit" --no-tcp --pty --link "$build/wine-ports/com8" --flash-dir "$work/flash" \
    >"$work/unit.out" 2>&1 &
unit_pid=$!
for _ in $(seq 100); do grep -q '^ready' "$work/unit.out" && break; sleep 0.05; done
begin=$(date +%s%N)
line=$(cd "$work/auto" && PELLOMAR_REPORT_MEMORY=1 "$run" "$exe" 2>&1 | grep 'peak working set' || true)
end=$(date +%s%N)
kill "$unit_pid" 2>/dev/null || true
unit_pid=""
flashed=$(stat -c %s "$work/flash/image-10000.bin" 2>/dev/null || echo 0)
echo "| peak working set of an automatic run uploading $(stat -c %s "$work/auto/demo.bin") bytes over COM8 | $(sed -E 's/.*working set ([0-9]+) KiB.*/\1/' <<<"$line") KiB ($(sed -E 's/^(exit status [0-9]+).*/\1/' <<<"$line"), $flashed bytes flashed, $(((end - begin) / 1000000)) ms) |"
echo
echo "Load after: $(cut -d' ' -f1-3 /proc/loadavg)"
