#!/usr/bin/env bash
# Builds the Windows programs and tests (scripts/build-windows.sh) and runs
# the tests under wine with ctest, in a throw-away wine prefix inside the
# build folder. No display is needed. Extra arguments go to ctest.
#
#   scripts/test-windows.sh                  all Windows tests, then pellomar-run.exe
#                                            on the wire (tests/integration/wine_run_test)
#   scripts/test-windows.sh -L contract      only these (arguments go to ctest)
#
# COM ports: the prefix maps COM7 to a link that the tests' device helper
# (tests/contract/far_ends.py) points at its pseudo-terminals; docs/windows.md.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${WINDOWS_BUILD_DIR:-$root/build/windows}

"$root/scripts/build-windows.sh"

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

jobs=$(nproc 2>/dev/null || echo 2)
ctest --test-dir "$build" --output-on-failure -j"$jobs" "$@"

# pellomar-run.exe on the wire: a Linux test program drives it under wine
# against pellomar-unit (a Linux program) on loopback TCP and on a pty that
# the prefix maps to a COM port. It needs the Linux build of scripts/test.sh
# (LINUX_BUILD_DIR, default build/test), made here when it is not there.
if [ "$#" -eq 0 ] && [ "${WINE_RUN_TEST:-1}" != 0 ]; then
    linux=${LINUX_BUILD_DIR:-${BUILD_DIR:-$root/build/test}}
    source "$root/scripts/packages.sh"
    ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
    if [ ! -f "$linux/CMakeCache.txt" ]; then
        QT_QPA_PLATFORM=offscreen cmake -S "$root" -B "$linux" -DCMAKE_BUILD_TYPE=Debug -DPELLOMAR_SANITIZE=ON >/dev/null
    fi
    QT_QPA_PLATFORM=offscreen cmake --build "$linux" -j"$jobs" --target wine_run_test >/dev/null
    PELLOMAR_WINDOWS_BUILD="$build" QT_QPA_PLATFORM=offscreen "$linux/tests/integration/wine_run_test"
fi
