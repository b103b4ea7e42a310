#!/usr/bin/env bash
# Builds the Debian packages into build/package/:
#   pellomar_VERSION_ARCH.deb      the desktop tool
#   pellomar-cli_VERSION_ARCH.deb  pellomar-run and pellomar-unit
# A Release build, in build/package/build, of what the packages hold and
# nothing else. Installs the Debian packages it needs first. Prints the paths
# of the packages.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=$root/build/package
build=$out/build

# shellcheck source=scripts/packages.sh
source "$root/scripts/packages.sh"
ensure_packages "${BUILD_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}"

# Debian's hardening flags, as its own packages are built (the debugging
# information is stripped from the packages anyway, so it is not made).
buildflag() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1" | sed 's/\(^\| \)-g\( \|$\)/\1/'; }
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPELLOMAR_TESTS=OFF -DPELLOMAR_GUI=ON \
    -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
    -DCMAKE_CXX_FLAGS="$(buildflag CPPFLAGS) $(buildflag CXXFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(buildflag LDFLAGS)" >&2
cmake --build "$build" -j"$jobs" --target package_files >&2
rm -f "$out"/*.deb
(cd "$build" && cpack -G DEB -B "$out" >&2)
rm -rf "$out/_CPack_Packages"
ls "$out"/*.deb
