# Debian packages the project needs, and a helper that installs the missing
# ones. Sourced by the other scripts.

BUILD_PACKAGES=(cmake make g++ qt6-base-dev qt6-serialport-dev libcli11-dev nlohmann-json3-dev)
# python3 validates the reports and the events (python3-jsonschema) and
# plays a loader of the tests' own (tests/integration/verdict_unit.py); the
# JUnit report is checked against its XML schema (xmllint) and read back as
# CI systems read it (python3-junitparser). ser2net exports pseudo-terminals
# as network serial ports (raw and RFC 2217) for the tests of rfc2217:// and
# socket:// ports. The labgrid driver (contrib/labgrid) runs in Debian's
# labgrid (python3-labgrid) through its pytest plugin (python3-pytest), with
# its environment file read by python3-yaml.
TEST_PACKAGES=(libgtest-dev libgmock-dev qt6-qpa-plugins socat python3 python3-jsonschema libxml2-utils
    python3-junitparser ser2net python3-labgrid python3-pytest python3-yaml)
# libFuzzer and the sanitizer runtimes for clang.
FUZZ_PACKAGES=(clang libclang-rt-14-dev)
# A real USB serial driver in a guest (scripts/qemu-usb-test.sh): QEMU with
# software emulation, and a static shell for the guest's own small
# initramfs. Debian's kernel package it fetches with apt-get download.
QEMU_PACKAGES=(qemu-system-x86 busybox-static)
# A real boot loader as the unit (scripts/uboot-test.sh): Debian's U-Boot
# for QEMU's virt board, in QEMU's 32-bit Arm emulation.
UBOOT_PACKAGES=(qemu-system-arm u-boot-qemu)
# The Windows build (cross compiler, GoogleTest sources) and its tests
# under wine; python3 plays the far ends of the Windows contract tests;
# the desktop tool's windows draw on a virtual display (xvfb-run, which
# needs xauth) in wine's own fonts; the runs in other languages' code pages
# start wine in locales compiled from Debian's locale sources (locales).
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix googletest wine wine64 python3 xvfb xauth fonts-wine locales)
# The Windows setup program (NSIS), the portable archive, and the manual
# pages as HTML.
WINDOWS_PACKAGE_PACKAGES=(nsis zip mandoc)
# Its check (scripts/package-windows-test.sh) reads the archive back.
WINDOWS_PACKAGE_TEST_PACKAGES=(unzip icoutils)
# CPack's Debian packages: dpkg-shlibdeps computes the dependencies, file
# finds the programs among the installed files.
PACKAGE_PACKAGES=(dpkg-dev file)
# The checks of the packages (scripts/package-test.sh); the installed labgrid
# driver is loaded in Debian's labgrid.
PACKAGE_TEST_PACKAGES=(lintian desktop-file-utils appstream python3-labgrid)

ensure_packages() {
    local missing=() p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing Debian packages: ${missing[*]}" >&2
        echo "Install them (as root: apt-get install ${missing[*]}) and run this again." >&2
        exit 2
    fi
    echo "Installing: ${missing[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
    for p in "${missing[@]}"; do
        [ "$p" = ser2net ] && quiet_system_ser2net
    done
    return 0
}

# Debian's ser2net starts a service that exports the machine's own serial
# ports (/etc/ser2net.yaml: /dev/ttyS0 on TCP port 2000 and on), one of them
# the console here. The tests start ser2net with their own configuration on
# ports of their own; the service they did not ask for is stopped and kept
# from starting again. A ser2net that was installed before is left alone.
quiet_system_ser2net() {
    if command -v systemctl >/dev/null 2>&1 && [ -d /run/systemd/system ]; then
        systemctl disable --now ser2net.service >/dev/null 2>&1 || :
    elif [ -x /etc/init.d/ser2net ]; then
        /etc/init.d/ser2net stop >/dev/null 2>&1 || :
        update-rc.d ser2net disable >/dev/null 2>&1 || :
    fi
}
