#!/usr/bin/env bash
# Builds the Windows setup program and the portable archive
# (scripts/package-windows.sh) and checks them as a Windows user meets them,
# under wine, in a wine prefix made afresh for this run
# (build/windows/package-test/wineprefix, with the tests' guard that keeps
# the machine's serial devices off COM 1 to 64):
#
#  - the archive holds the expected files, and its pellomar-run.exe starts;
#  - an older build of the setup (version 2.1.0, with a file this version
#    no longer has) installs silently, then this one silently over it: the
#    folder holds this version's files and nothing stale, a file of the
#    user's own stays, the list of installed programs shows this version;
#  - the installed files equal the archive's; the programs' version
#    information, the setup's and --version agree with the package version;
#  - the installed pellomar-run.exe flashes the demo from the installed
#    examples into the simulated unit (pellomar-unit, a Linux program, from
#    the test build) over 127.0.0.1, verified byte for byte;
#  - the Start-menu entry starts the desktop tool when the package has it,
#    and there is none when it has not;
#  - the silent uninstall leaves no file of ours and no registry entry (the
#    uninstaller's temporary copy goes at the next start of Windows, which
#    the test makes).
#
# Installs the Debian packages it needs first. Exit status 0 when every check
# passed. The prefix is removed after a passing run and kept after a failing
# one.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
win=${WINDOWS_BUILD_DIR:-$root/build/windows}
unit_build=${BUILD_DIR:-$root/build/test}
old_version=2.1.0

# shellcheck source=scripts/packages.sh
source "$root/scripts/packages.sh"
ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}" \
    "${WINDOWS_PACKAGE_PACKAGES[@]}" "${WINDOWS_PACKAGE_TEST_PACKAGES[@]}"

mapfile -t made < <("$root/scripts/package-windows.sh")
[ ${#made[@]} -eq 2 ] || { echo "package-windows-test: expected two files, got: ${made[*]}" >&2; exit 1; }
setup=${made[0]}
archive=${made[1]}
# shellcheck source=/dev/null
source "$win/windows-package.env"
name=pellomar-$PELLOMAR_VERSION
desktop=0
[[ " $PELLOMAR_PROGRAMS " == *" pellomar "* ]] && desktop=1

# The simulated unit, a Linux program, from the test build.
if [ ! -f "$unit_build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$unit_build" -DCMAKE_BUILD_TYPE=Debug -DPELLOMAR_SANITIZE=ON >/dev/null
fi
cmake --build "$unit_build" --target pellomar-unit demo_image >/dev/null
unit=$unit_build/src/unit/pellomar-unit
reference_image=$unit_build/examples/demo.bin

# What the package must hold, said here and not taken from the package.
expected=(README.txt copyright.txt doc/pellomar-run.html examples/LoaderDefault.ini examples/demo.bin
    examples/demo.sld pellomar-run.exe)
if [ "$desktop" = 1 ]; then
    expected+=(doc/pellomar.html pellomar.exe)
fi
expected_list=$(printf '%s\n' "${expected[@]}" | sort)

tmp=$(mktemp -d "${TMPDIR:-/tmp}/pellomar-winpkg.XXXXXX")
runner=$win/package-test/wine-run.sh
export WINEPREFIX=$win/package-test/wineprefix
export WINEDEBUG=-all
unit_pid=""
cleanup() {
    if [ -n "$unit_pid" ] && kill -0 "$unit_pid" 2>/dev/null; then
        kill -TERM "$unit_pid" 2>/dev/null
        wait "$unit_pid" 2>/dev/null || true
    fi
    wineserver -k >/dev/null 2>&1 || true
    rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
# No window of any kind: the silent modes need none.
unset DISPLAY WAYLAND_DISPLAY

failed=0
check() {
    local what=$1
    shift
    if "$@"; then
        echo "ok: $what"
    else
        echo "FAILED: $what"
        failed=1
    fi
}
# A Windows program in the package test's prefix, bounded in time.
wine_run() { timeout 300 "$runner" "$@"; }
# Waits until every program in the prefix has ended (an uninstaller goes on
# in its copy after the one started has returned).
wine_settle() { timeout 120 wineserver -w; }

files_in() { (cd "$1" && find . -type f | sed 's|^\./||' | sort); }

echo "== $(basename "$archive")"
unzip -q "$archive" -d "$tmp/portable"
unzip -Z1 "$archive" | grep -v '/$' | sort
archive_holds_expected() {
    [ "$(ls "$tmp/portable")" = "$name" ] &&
        diff <(echo "$expected_list") <(files_in "$tmp/portable/$name")
}
check "the archive holds $name/ with the programs, examples, manuals and read-me" archive_holds_expected
same_image() { cmp "$tmp/portable/$name/examples/demo.bin" "$reference_image"; }
check "the archive's demo.bin is the demo's sample image" same_image
crlf_text() {
    local f
    for f in README.txt copyright.txt; do
        # Every line ends in CR LF.
        [ "$(grep -c $'\r$' "$tmp/portable/$name/$f")" = "$(wc -l <"$tmp/portable/$name/$f")" ] || return 1
    done
}
check "README.txt and copyright.txt have Windows line ends" crlf_text

# The prefix is made afresh; making it takes the first wine start.
rm -rf "$WINEPREFIX" "$WINEPREFIX.lock"
portable_version() {
    [ "$(wine_run "$tmp/portable/$name/pellomar-run.exe" --version | tr -d '\r')" = \
        "pellomar-run $PELLOMAR_VERSION_TEXT" ]
}
check "the archive's pellomar-run.exe --version prints pellomar-run $PELLOMAR_VERSION_TEXT" portable_version

instdir=$WINEPREFIX/drive_c/Program\ Files/Pellomar
startmenu=$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start\ Menu/Programs
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Pellomar'
# The uninstall entry as NAME=VALUE lines.
uninstall_entry() {
    wine_run reg query "$key" 2>/dev/null | tr -d '\r' |
        sed -n 's/^    \([A-Za-z]*\)    REG_[A-Z_]*    \(.*\)$/\1=\2/p'
}
entry_value() { uninstall_entry | sed -n "s/^$1=//p"; }

echo "== an older build ($old_version) installed silently"
# The same files but one that this version no longer has.
old_stage=$tmp/old/pellomar-$old_version
mkdir -p "$tmp/old"
cp -a "$tmp/portable/$name" "$old_stage"
printf 'manual of an older version\r\n' >"$old_stage/doc/pellomar-run.txt"
"$root/packaging/windows/make-setup.sh" --version "$old_version" --publisher "$PELLOMAR_PUBLISHER" \
    --copyright "$PELLOMAR_COPYRIGHT" "$old_stage" "$tmp/old/pellomar-$old_version-windows-x64-setup.exe"
old_install() { wine_run "$tmp/old/pellomar-$old_version-windows-x64-setup.exe" /S && wine_settle; }
check "the older setup /S ends with exit status 0" old_install
old_installed() {
    [ "$(entry_value DisplayVersion)" = "$old_version" ] && [ -f "$instdir/doc/pellomar-run.txt" ]
}
check "the older version is installed, with its own file" old_installed
# A file of the user's own beside the installed examples.
printf '_TC "^M"\r\n_FI\r\n' >"$instdir/examples/my-unit.sld"

echo "== $(basename "$setup") /S over it"
new_install() { wine_run "$setup" /S && wine_settle; }
check "the setup /S ends with exit status 0" new_install
echo "Installed:"
files_in "$instdir" | sed 's/^/  /'
exactly_this_version() {
    diff <(printf '%s\n' "$expected_list" uninstall.exe examples/my-unit.sld | sort) <(files_in "$instdir")
}
check "the folder holds this version's files, the uninstaller and the user's file, nothing stale" \
    exactly_this_version
same_as_archive() {
    local f
    for f in "${expected[@]}"; do
        cmp "$instdir/$f" "$tmp/portable/$name/$f" || return 1
    done
}
check "every installed file equals the archive's" same_as_archive
echo "Uninstall entry:"
uninstall_entry | sed 's/^/  /'
entry_is() {
    local got
    got=$(entry_value "$1")
    [ "$got" = "$2" ] || { echo "  $1: '$got', expected '$2'" >&2; return 1; }
}
listed() {
    entry_is DisplayName Pellomar &&
        entry_is DisplayVersion "$PELLOMAR_VERSION" &&
        entry_is Publisher "$PELLOMAR_PUBLISHER" &&
        entry_is InstallLocation 'C:\Program Files\Pellomar' &&
        entry_is UninstallString '"C:\Program Files\Pellomar\uninstall.exe"' &&
        entry_is QuietUninstallString '"C:\Program Files\Pellomar\uninstall.exe" /S'
}
check "listed among the installed programs: name, version, publisher, uninstaller" listed
size_listed() {
    # NSIS counts the folder's files in whole KiB.
    local bytes kib listed
    bytes=$(find "$instdir" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
    kib=$((bytes / 1024))
    listed=$(($(entry_value EstimatedSize)))
    [ "$listed" -ge $((kib - 1)) ] && [ "$listed" -le $((kib + 1)) ] ||
        { echo "  EstimatedSize $listed KiB, the folder holds $kib KiB" >&2; return 1; }
}
check "the listed size is the installed size" size_listed

echo "== versions"
installed_version() {
    [ "$(wine_run "$instdir/pellomar-run.exe" --version | tr -d '\r')" = "pellomar-run $PELLOMAR_VERSION_TEXT" ]
}
check "installed pellomar-run.exe --version prints pellomar-run $PELLOMAR_VERSION_TEXT" installed_version
text_belongs_to_version() {
    local major minor
    IFS=. read -r major minor _ <<<"$PELLOMAR_VERSION"
    [ "$PELLOMAR_VERSION_TEXT" = "$(printf '%d.%02d' "$major" "$minor")" ]
}
check "the version text $PELLOMAR_VERSION_TEXT is the package version $PELLOMAR_VERSION's major and minor" \
    text_belongs_to_version
# windres reads the version information back out of a built program.
version_info() {
    local rc commas
    rc=$(x86_64-w64-mingw32-windres -i "$1" -O rc) || return 1
    commas=$(echo "$PELLOMAR_VERSION" | sed 's/\./, /g')
    grep -q "^ FILEVERSION $commas, 0$" <<<"$rc" &&
        grep -q "^ PRODUCTVERSION $commas, 0$" <<<"$rc" &&
        grep -q "VALUE \"ProductName\", \"Pellomar\"" <<<"$rc" &&
        grep -q "VALUE \"ProductVersion\", \"$PELLOMAR_VERSION\"" <<<"$rc" &&
        grep -q "VALUE \"FileVersion\", \"$PELLOMAR_VERSION\"" <<<"$rc" &&
        grep -q "VALUE \"CompanyName\", \"$PELLOMAR_PUBLISHER\"" <<<"$rc" &&
        grep -q "VALUE \"FileDescription\", \"$2\"" <<<"$rc" ||
        { echo "  $1:" >&2; grep VALUE <<<"$rc" >&2; return 1; }
}
check "pellomar-run.exe's version information: $PELLOMAR_VERSION" \
    version_info "$instdir/pellomar-run.exe" "Pellomar script runner"
if [ "$desktop" = 1 ]; then
    check "pellomar.exe's version information: $PELLOMAR_VERSION" version_info "$instdir/pellomar.exe" "Pellomar"
fi
check "the setup program's version information: $PELLOMAR_VERSION" version_info "$setup" "Pellomar setup"

echo "== the demo from the installed examples"
mkdir "$tmp/flash"
"$unit" --port 0 --flash-dir "$tmp/flash" >"$tmp/unit.out" 2>"$tmp/unit.err" &
unit_pid=$!
port=""
for _ in $(seq 100); do
    port=$(sed -n 's/^tcp 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p' "$tmp/unit.out")
    [ -n "$port" ] && break
    kill -0 "$unit_pid" 2>/dev/null || break
    sleep 0.1
done
demo_runs() {
    [ -n "$port" ] || { echo "  pellomar-unit did not start: $(cat "$tmp/unit.err")" >&2; return 1; }
    echo "  pellomar-run.exe --tcp 127.0.0.1:$port demo.sld (in C:\\Program Files\\Pellomar\\examples)"
    (cd "$instdir/examples" && wine_run ../pellomar-run.exe --tcp "127.0.0.1:$port" demo.sld) >"$tmp/run.out" 2>&1
    local status=$?
    tr -d '\r' <"$tmp/run.out" | grep -v 'upload [0-9]*%' | sed 's/^/  /'
    [ "$status" -eq 0 ] || {
        echo "  exit status $status; the unit said:" >&2
        tail -n 20 "$tmp/unit.out" "$tmp/unit.err" | sed 's/^/  /' >&2
        return 1
    }
}
check "the installed pellomar-run.exe runs the installed demo.sld to its end" demo_runs
flashed_as_installed() {
    cmp "$tmp/flash/image-10000.bin" "$instdir/examples/demo.bin" &&
        cmp "$tmp/flash/image-10000.bin" "$reference_image" &&
        grep -q '^image 10000 307200 ok$' "$tmp/unit.out"
}
check "the unit holds the installed demo.bin, byte for byte" flashed_as_installed
kill -TERM "$unit_pid" 2>/dev/null
wait "$unit_pid" 2>/dev/null || true
unit_pid=""

echo "== Start menu"
shortcut="$startmenu/Pellomar.lnk"
if [ "$desktop" = 1 ]; then
    # A shell link names its target in the local code page or in UTF-16.
    shortcut_to_desktop_tool() {
        [ -f "$shortcut" ] &&
            python3 - "$shortcut" <<'EOF'
import sys
data = open(sys.argv[1], "rb").read()
target = r"C:\Program Files\Pellomar\pellomar.exe"
sys.exit(0 if target.encode("ascii") in data or target.encode("utf-16-le") in data else 1)
EOF
    }
    check "the Start menu's Pellomar starts C:\\Program Files\\Pellomar\\pellomar.exe" shortcut_to_desktop_tool
    check "the uninstall entry shows the desktop tool's icon" entry_is DisplayIcon 'C:\Program Files\Pellomar\pellomar.exe'
else
    no_shortcut() { [ -z "$(find "$startmenu" -iname '*pellomar*')" ]; }
    check "no Start-menu entry without the desktop tool" no_shortcut
fi

echo "== silent uninstall"
uninstall() { wine_run "$instdir/uninstall.exe" /S && wine_settle; }
check "uninstall.exe /S ends with exit status 0" uninstall
only_users_file_left() { [ "$(files_in "$instdir")" = examples/my-unit.sld ]; }
check "the user's own file is all that is left in the folder" only_users_file_left
rm -rf "$instdir"
no_entry() { ! wine_run reg query "$key" >/dev/null 2>&1; }
check "the uninstall entry is gone" no_entry
# The uninstaller ran from a copy in the temporary folder, which Windows
# removes at its next start: restart, then look everywhere.
wine_run wineboot -r >/dev/null 2>&1 || true
wine_settle || true
nothing_of_ours() {
    local left
    left=$(find "$WINEPREFIX/drive_c" -iname '*pellomar*' -o -iname '~nsu*' -o -iname 'un.exe')
    [ -z "$left" ] || { echo "  left: $left" >&2; return 1; }
    ! grep -il pellomar "$WINEPREFIX"/*.reg
}
check "after a restart no file of ours and no registry entry naming Pellomar is left" nothing_of_ours

if [ "$failed" -ne 0 ]; then
    echo "WINDOWS PACKAGE TEST FAILED (the wine prefix stays in $WINEPREFIX)" >&2
    exit 1
fi
rm -rf "$WINEPREFIX" "$WINEPREFIX.lock"
echo "WINDOWS PACKAGE TEST PASSED"
