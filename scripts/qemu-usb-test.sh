#!/usr/bin/env bash
# A real USB serial driver in the loop, without hardware: QEMU gives a guest
# running Debian's own kernel an emulated FTDI FT232 adapter, which the real
# ftdi_sio driver binds; pellomar-run in the guest lists it, flashes
# pellomar-unit on this side through it by a usb: name and by a kernel name,
# and waits under _WP while the adapter is unplugged and plugged back through
# QEMU's monitor (tests/qemu/usb_serial_test.py tells the steps).
#
#   scripts/qemu-usb-test.sh
#
# BUILD_DIR names the build whose pellomar-run and pellomar-unit run (default
# build/test, built first when they are missing); QEMU_DIR (default
# build/qemu) keeps Debian's kernel package unpacked (never installed: this
# machine's boot is left alone) and the guest's files. The guest has no
# network and no device of this machine; software emulation, no KVM needed.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build/test}
qemu_dir=${QEMU_DIR:-$root/build/qemu}

# shellcheck source=scripts/packages.sh
source "$root/scripts/packages.sh"
ensure_packages "${QEMU_PACKAGES[@]}"

if [ ! -d "$qemu_dir/kernel/boot" ]; then
    kernel_package() { apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-/ { print $2; exit }'; }
    package=$(kernel_package)
    if [ -z "$package" ]; then
        apt-get update -qq
        package=$(kernel_package)
    fi
    mkdir -p "$qemu_dir/download"
    (cd "$qemu_dir/download" && apt-get download -qq "$package" 2>/dev/null)
    rm -rf "$qemu_dir/kernel"
    dpkg-deb -x "$qemu_dir/download/${package}"_*.deb "$qemu_dir/kernel"
    rm -rf "$qemu_dir/download"
fi

if [ ! -x "$build/src/cli/pellomar-run" ] || [ ! -x "$build/src/unit/pellomar-unit" ]; then
    ensure_packages "${BUILD_PACKAGES[@]}"
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DPELLOMAR_SANITIZE=ON >/dev/null
    cmake --build "$build" -j"$(nproc 2>/dev/null || echo 2)" --target pellomar-run pellomar-unit
fi

exec python3 "$root/tests/qemu/usb_serial_test.py" --kernel-dir "$qemu_dir/kernel" --bin-dir "$build" \
    --work "$qemu_dir/work"
