#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test. Installs the Debian packages it needs first.
#
#   scripts/test.sh                  all tests
#   scripts/test.sh -L engine        only tests with a label (passed to ctest)
#
# BUILD_DIR chooses the build folder (default: build/test). The fuzz targets
# need clang: a second build (FUZZ_BUILD_DIR, default build/test-fuzz) runs
# each for FUZZ_SECONDS (default 20; 0 skips them) after the other tests.
# Before them scripts/package-test.sh builds the Debian packages and checks
# them (PACKAGE_TEST=0 skips it), and scripts/package-windows-test.sh the
# Windows setup program and archive under wine (WINDOWS_PACKAGE_TEST=0 skips
# it); before those scripts/qemu-usb-test.sh runs pellomar-run in a QEMU
# guest on the kernel's real ftdi_sio driver (QEMU_TEST=0 skips it; so do
# ctest arguments), scripts/uboot-test.sh runs the U-Boot recordings' cases
# against U-Boot itself in QEMU (UBOOT_TEST=0 skips it; so do ctest
# arguments), and scripts/test-windows.sh cross-builds the Windows
# programs and tests into build/windows and runs the tests under wine
# (WINDOWS_TEST=0 skips it, and the Windows package test with it).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build/test}

# shellcheck source=scripts/packages.sh
source "$root/scripts/packages.sh"
ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"

# Test discovery runs the test programs while building: no display there.
export QT_QPA_PLATFORM=offscreen
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DPELLOMAR_SANITIZE=ON
cmake --build "$build" -j"$jobs"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build" --output-on-failure -j"$jobs" "$@"

if [ "${QEMU_TEST:-1}" != 0 ] && [ "$#" -eq 0 ]; then
    BUILD_DIR=$build "$root/scripts/qemu-usb-test.sh"
fi

if [ "${UBOOT_TEST:-1}" != 0 ] && [ "$#" -eq 0 ]; then
    BUILD_DIR=$build "$root/scripts/uboot-test.sh"
fi

if [ "${WINDOWS_TEST:-1}" != 0 ]; then
    "$root/scripts/test-windows.sh" "$@"
fi

if [ "${PACKAGE_TEST:-1}" != 0 ]; then
    "$root/scripts/package-test.sh"
fi

if [ "${WINDOWS_TEST:-1}" != 0 ] && [ "${WINDOWS_PACKAGE_TEST:-1}" != 0 ]; then
    BUILD_DIR=$build "$root/scripts/package-windows-test.sh"
fi

fuzz_seconds=${FUZZ_SECONDS:-20}
if [ "$fuzz_seconds" != 0 ]; then
    ensure_packages "${FUZZ_PACKAGES[@]}"
    fuzz_build=${FUZZ_BUILD_DIR:-$root/build/test-fuzz}
    CC=clang CXX=clang++ cmake -S "$root" -B "$fuzz_build" -DPELLOMAR_FUZZ=ON -DPELLOMAR_SANITIZE=ON \
        -DPELLOMAR_GUI=OFF -DPELLOMAR_TESTS=OFF -DPELLOMAR_FUZZ_SECONDS="$fuzz_seconds"
    cmake --build "$fuzz_build" -j"$jobs" --target fuzz_all
    ctest --test-dir "$fuzz_build/fuzz" --output-on-failure -j"$jobs" "$@"
fi
