#!/usr/bin/env bash
# Cross-builds the Windows programs and tests with mingw-w64 into
# build/windows (WINDOWS_BUILD_DIR), statically linked: an .exe needs no DLL
# beside it. Installs the Debian packages it needs first.
#
#   scripts/build-windows.sh              Release build of everything
#   scripts/build-windows.sh TARGET...    only these targets
#
# The tests run under wine: scripts/test-windows.sh.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${WINDOWS_BUILD_DIR:-$root/build/windows}

# shellcheck source=scripts/packages.sh
source "$root/scripts/packages.sh"
ensure_packages cmake make "${WINDOWS_PACKAGES[@]}"

launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE="${WINDOWS_BUILD_TYPE:-Release}" "${launcher[@]}" >/dev/null
targets=()
for t in "$@"; do
    targets+=(--target "$t")
done
cmake --build "$build" -j"$jobs" "${targets[@]}"
