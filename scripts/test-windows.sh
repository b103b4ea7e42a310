#!/usr/bin/env bash
# Builds the Windows programs and tests (scripts/build-windows.sh) and runs
# the tests under wine with ctest, in a throw-away wine prefix inside the
# build folder, on a virtual display of its own (Xvfb) for the desktop
# tool's windows. Extra arguments go to ctest.
#
#   scripts/test-windows.sh                  all Windows tests, then pellomar-run.exe
#                                            on the wire (tests/integration/wine_run_test)
#   scripts/test-windows.sh -L contract      only the adapter contract
#   scripts/test-windows.sh -L ui            only the desktop tool's
#
# COM ports: the prefix maps COM7 to a link that the tests' device helper
# (tests/contract/far_ends.py) points at its pseudo-terminals, and COM8 to
# the pseudo-terminal of the simulated unit that the desktop tool's tests
# start (pellomar-unit, built for Linux into build/test unless
# PELLOMAR_UNIT_BINARY names one); docs/windows.md.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${WINDOWS_BUILD_DIR:-$root/build/windows}

# shellcheck source=scripts/packages.sh
source "$root/scripts/packages.sh"

# One virtual display for the whole run: every wine program of the run,
# the wine server's own among them, sees the same one.
if [ -z "${PELLOMAR_XVFB_DISPLAY:-}" ]; then
    ensure_packages "${WINDOWS_PACKAGES[@]}"
    exec xvfb-run -a -s "-screen 0 1024x768x24" env PELLOMAR_XVFB_DISPLAY=xvfb "$0" "$@"
fi
export PELLOMAR_XVFB_DISPLAY=$DISPLAY

"$root/scripts/build-windows.sh"

# The simulated unit that the desktop tool's tests flash is a Linux program,
# from the Linux test build (LINUX_BUILD_DIR, else scripts/test.sh's
# BUILD_DIR, else build/test), the one wine_run_test comes from below.
linux_build=${LINUX_BUILD_DIR:-${BUILD_DIR:-$root/build/test}}
unit=${PELLOMAR_UNIT_BINARY:-$linux_build/src/unit/pellomar-unit}
if [ ! -x "$unit" ] && [ -z "${PELLOMAR_UNIT_BINARY:-}" ]; then
    ensure_packages "${BUILD_PACKAGES[@]}"
    cmake -S "$root" -B "$linux_build" -DCMAKE_BUILD_TYPE=Debug -DPELLOMAR_SANITIZE=ON >/dev/null
    cmake --build "$linux_build" -j"$(nproc 2>/dev/null || echo 2)" --target pellomar-unit
fi
export PELLOMAR_UNIT_BINARY=$unit

export WINEPREFIX="$build/wineprefix"
export WINEDEBUG=-all
# Make the prefix once (the runner does it on first use), then keep one wine
# server for the whole run instead of one per test program, and start its
# services with one program before the tests start several at once.
"$build/wine-run.sh" cmd /c exit >/dev/null 2>&1 || true
wineserver -k >/dev/null 2>&1 || true
wineserver -w >/dev/null 2>&1 || true
wineserver -p >/dev/null 2>&1
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
"$build/wine-run.sh" cmd /c exit >/dev/null 2>&1

# The runner's guard: a machine's device behind a COM number the tools may
# open stops every program. A link to /dev/null stands in for a serial
# device (it is never opened: the runner refuses before wine starts).
guard_link=$WINEPREFIX/dosdevices/com63
ln -sfn /dev/null "$guard_link"
guard_status=0
"$build/wine-run.sh" cmd /c exit >/dev/null 2>"$build/guard.err" || guard_status=$?
rm -f "$guard_link"
if [ "$guard_status" -ne 2 ] || ! grep -q 'refusing to run' "$build/guard.err"; then
    echo "test-windows: wine-run.sh ran with COM63 on a device (status $guard_status)" >&2
    exit 1
fi
echo "wine-run.sh refuses a device on COM63: ok"

jobs=$(nproc 2>/dev/null || echo 2)
ctest --test-dir "$build" --output-on-failure -j"$jobs" "$@"

# pellomar-run.exe on the wire: a Linux test program drives it under wine
# against pellomar-unit (a Linux program) on loopback TCP and on a pty that
# the prefix maps to a COM port. It needs the Linux build of scripts/test.sh
# (linux_build above), made here when it is not there.
if [ "$#" -eq 0 ] && [ "${WINE_RUN_TEST:-1}" != 0 ]; then
    ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
    if [ ! -f "$linux_build/CMakeCache.txt" ]; then
        QT_QPA_PLATFORM=offscreen cmake -S "$root" -B "$linux_build" -DCMAKE_BUILD_TYPE=Debug -DPELLOMAR_SANITIZE=ON >/dev/null
    fi
    QT_QPA_PLATFORM=offscreen cmake --build "$linux_build" -j"$jobs" --target wine_run_test >/dev/null
    PELLOMAR_WINDOWS_BUILD="$build" QT_QPA_PLATFORM=offscreen "$linux_build/tests/integration/wine_run_test"
fi
