#!/usr/bin/env bash
# Builds the Windows setup program and the portable archive into
# build/package/:
#   pellomar-VERSION-windows-x64-setup.exe   the setup program (NSIS)
#   pellomar-VERSION-windows-x64.zip         the same files, to run from a folder
# The programs come from the mingw-w64 build in build/windows
# (scripts/build-windows.sh, Release), the demo's sample image from a small
# native build in build/package/native. What goes in is laid out first in
# build/package/windows/pellomar-VERSION (packaging/windows/CMakeLists.txt
# says what). Installs the Debian packages it needs first. Prints the paths
# of the two files.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=$root/build/package
win=${WINDOWS_BUILD_DIR:-$root/build/windows}
native=$out/native

# shellcheck source=scripts/packages.sh
source "$root/scripts/packages.sh"
ensure_packages "${BUILD_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}" "${WINDOWS_PACKAGE_PACKAGES[@]}"

WINDOWS_BUILD_DIR=$win "$root/scripts/build-windows.sh" windows_package_files >&2
# shellcheck source=/dev/null
source "$win/windows-package.env"

launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$root" -B "$native" -DCMAKE_BUILD_TYPE=Release -DPELLOMAR_TESTS=OFF -DPELLOMAR_GUI=OFF \
    "${launcher[@]}" >&2
cmake --build "$native" --target demo_image >&2

name=pellomar-$PELLOMAR_VERSION
staging=$out/windows
stage=$staging/$name
rm -rf "$staging"
cmake --install "$win" --component windows --prefix "$stage" >&2
cp "$native/examples/demo.bin" "$stage/examples/demo.bin"
# Stripped here rather than by the install, which would not stop on a
# failure.
for p in $PELLOMAR_PROGRAMS; do
    "$PELLOMAR_STRIP" "$stage/$p.exe"
done

setup=$out/$name-windows-x64-setup.exe
archive=$out/$name-windows-x64.zip
"$root/packaging/windows/make-setup.sh" --version "$PELLOMAR_VERSION" \
    --publisher "$PELLOMAR_PUBLISHER" --copyright "$PELLOMAR_COPYRIGHT" "$stage" "$setup"
rm -f "$archive"
(cd "$staging" && zip -q -r -X "$archive" "$name")
echo "$setup"
echo "$archive"
