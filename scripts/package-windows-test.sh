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
#  - the HTML manuals list the options of the programs' --help and speak of
#    COM ports and Ctrl-Break, not of Linux devices or signals;
#  - the installed pellomar-run.exe flashes the demo from the installed
#    examples into the simulated unit (pellomar-unit, a Linux program, from
#    the test build) over 127.0.0.1, verified byte for byte;
#  - the Start-menu entry starts the desktop tool when the package has it
#    (--user-folder), and there is none when it has not; its first start
#    makes Documents\Pellomar from the examples; the operator's edited
#    settings file there survives the update byte for byte, and the entry
#    started after the update reads it (the automatic run it configures
#    flashes a second unit on its COM7);
#  - the programs have their application manifest (common controls 6, the
#    supported Windows versions, asInvoker, per-monitor DPI awareness);
#  - the setup program and the uninstaller have the tool's icon; the
#    uninstall entry has the version's major and minor, help and about;
#  - the older setup run over this version refuses (/S: exit status 1638)
#    and changes nothing;
#  - the silent uninstall leaves no file of ours and no registry entry (the
#    uninstaller's temporary copy goes at the next start of Windows, which
#    the test makes), and the operator's own folder as it was; an install
#    with /D= into folders that did not exist removes the ones it made, and
#    no other, on uninstall.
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
unit7_pid=""
cleanup() {
    local pid
    for pid in "$unit_pid" "$unit7_pid"; do
        if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
            kill -TERM "$pid" 2>/dev/null
            wait "$pid" 2>/dev/null || true
        fi
    done
    wineserver -k >/dev/null 2>&1 || true
    rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
# No window but the desktop tool's, on a virtual display of its own
# (start_entry): the silent modes need none.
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

# The simulated unit on 127.0.0.1, for the whole test: the installed runner
# and the desktop tool's automatic run flash it.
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

instdir=$WINEPREFIX/drive_c/Program\ Files/Pellomar
startmenu=$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start\ Menu/Programs
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Pellomar'
# The uninstall entry as NAME=VALUE lines.
uninstall_entry() {
    wine_run reg query "$key" 2>/dev/null | tr -d '\r' |
        sed -n 's/^    \([A-Za-z]*\)    REG_[A-Z_]*    \(.*\)$/\1=\2/p'
}
entry_value() { uninstall_entry | sed -n "s/^$1=//p"; }
# The images of an icon file, or of a program's first icon group, as
# "WIDTHxHEIGHTxBITS SHA256" lines.
icon_images() {
    local ico=$1
    if [[ "$1" == *.exe ]]; then
        rm -rf "$tmp/icons" && mkdir "$tmp/icons"
        wrestool -x -t 14 "$1" -o "$tmp/icons" 2>/dev/null || return 1
        ico=$(find "$tmp/icons" -name '*.ico' | sort | head -n 1)
        [ -n "$ico" ] || return 1
    fi
    python3 - "$ico" <<'EOF'
import hashlib, struct, sys
data = open(sys.argv[1], "rb").read()
count = struct.unpack_from("<H", data, 4)[0]
lines = []
for i in range(count):
    w, h, _, _, _, bits, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
    lines.append("%dx%dx%d %s" % (w or 256, h or 256, bits, hashlib.sha256(data[offset:offset + size]).hexdigest()))
print("\n".join(sorted(lines)))
EOF
}
tool_icon=$root/src/ui-win32/pellomar.ico
has_tool_icon() {
    local got
    got=$(icon_images "$1") && [ -n "$got" ] && [ "$got" = "$(icon_images "$tool_icon")" ] ||
        { echo "  $1: icons $got" >&2; return 1; }
}

# The desktop tool's Start-menu entry as the shell link holds it:
# target=, workdir= and arguments= lines.
startmenu_entry() {
    python3 - "$startmenu/Pellomar.lnk" <<'EOF'
import struct, sys
data = open(sys.argv[1], "rb").read()
flags = struct.unpack_from("<I", data, 20)[0]
pos = 76  # the header
target = ""
if flags & 0x1:  # HasLinkTargetIDList
    pos += 2 + struct.unpack_from("<H", data, pos)[0]
if flags & 0x2:  # HasLinkInfo: the local path of the target
    size, header = struct.unpack_from("<II", data, pos)
    info = data[pos:pos + size]
    if struct.unpack_from("<I", info, 8)[0] & 1:
        if header >= 0x24:
            start = end = struct.unpack_from("<I", info, 28)[0]
            while info[end:end + 2] != b"\0\0":
                end += 2
            target = info[start:end].decode("utf-16-le")
        else:
            start = struct.unpack_from("<I", info, 16)[0]
            target = info[start:info.index(b"\0", start)].decode("latin-1")
    pos += size
fields = {}
for bit in (0x4, 0x8, 0x10, 0x20, 0x40):  # name, relative path, working folder, arguments, icon
    text = ""
    if flags & bit:
        count = struct.unpack_from("<H", data, pos)[0]
        width = 2 if flags & 0x80 else 1
        text = data[pos + 2:pos + 2 + count * width].decode("utf-16-le" if width == 2 else "latin-1")
        pos += 2 + count * width
    fields[bit] = text
print("target=" + target.split("\0")[0])
print("workdir=" + fields[0x10].split("\0")[0])
print("arguments=" + fields[0x20].split("\0")[0])
EOF
}
startmenu_field() { startmenu_entry | sed -n "s/^$1=//p"; }
# A Windows path of the prefix (C:\...) as a Linux one.
unix_path() { printf '%s' "$WINEPREFIX/drive_c/${1:3}" | tr '\\' /; }
# Starts the Start-menu entry (its program, folder and arguments) on a
# virtual display of its own.
start_entry() {
    local target workdir
    target=$(startmenu_field target)
    workdir=$(startmenu_field workdir)
    [ -n "$target" ] || { echo "  the entry names no program" >&2; return 1; }
    # shellcheck disable=SC2046
    (cd "$(unix_path "$workdir")" && timeout 300 xvfb-run -a -s "-screen 0 1024x768x24" \
        "$runner" "$(unix_path "$target")" $(startmenu_field arguments))
}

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

mine=""
if [ "$desktop" = 1 ]; then
    echo "== the Start-menu entry's first start ($old_version)"
    docs=$WINEPREFIX/drive_c/users/$(id -un)/Documents
    mine=$docs/Pellomar
    documents_of_the_prefix() { [ -d "$docs" ] && [ ! -L "$docs" ]; }
    check "the prefix's Documents is a folder of its own, not a link to the machine's home" \
        documents_of_the_prefix
    entry_takes_user_folder() { [ "$(startmenu_field arguments)" = --user-folder ]; }
    check "the Start menu's Pellomar starts the desktop tool with --user-folder" entry_takes_user_folder
    # The sample settings search COM 1 to 14, which the prefix names
    # without devices: a box for each. The folder is made before any
    # window, so once it is there the tool is ended.
    first_start() {
        start_entry >"$tmp/first.out" 2>&1 &
        local pid=$! made=1
        for _ in $(seq 600); do
            [ -f "$mine/LoaderDefault.ini" ] && { made=0; break; }
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        wineserver -k >/dev/null 2>&1 || true
        wait "$pid" 2>/dev/null || true
        [ "$made" = 0 ] || { echo "  no $mine:" >&2; cat "$tmp/first.out" >&2; return 1; }
    }
    check "the entry's first start makes Documents\\Pellomar" first_start
    # The examples as they are, the user's file among them.
    made_from_examples() {
        local f
        diff <(files_in "$instdir/examples") <(files_in "$mine") || return 1
        for f in $(files_in "$mine"); do cmp "$mine/$f" "$instdir/examples/$f" || return 1; done
    }
    check "Documents\\Pellomar holds a copy of the examples" made_from_examples
    # The operator's settings: the unit on COM7, and an automatic run of a
    # script and an image of the operator's, which shows below that the
    # tool reads this file.
    sed -e 's/^ComPort =.*/ComPort = 7/' -e 's/^AutoScript =.*/AutoScript = my-flash.sld/' \
        -e 's/^RunMode =.*/RunMode = AUTOMATIC/' "$mine/LoaderDefault.ini" >"$tmp/edited.ini"
    printf '_TC "^M"\r\n_LF my-image.bin\r\n_LA 30000\r\n_LV 1.00\r\n_LP 1\r\n_LD\r\n_WP\r\n_FI\r\n' \
        >"$tmp/my-flash.sld"
    head -c 20000 "$reference_image" >"$tmp/my-image.bin"
    cp "$tmp/edited.ini" "$mine/LoaderDefault.ini"
    cp "$tmp/my-flash.sld" "$mine/my-flash.sld"
    cp "$tmp/my-image.bin" "$mine/my-image.bin"
    files_in "$mine" >"$tmp/mine.list"
    three_settings_edited() { [ "$(diff "$tmp/edited.ini" "$instdir/examples/LoaderDefault.ini" | grep -c '^<')" = 3 ]; }
    check "the operator's LoaderDefault.ini differs from the sample in ComPort, AutoScript and RunMode" \
        three_settings_edited
fi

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
if [ "$desktop" = 1 ]; then
    settings_survive() {
        cmp "$mine/LoaderDefault.ini" "$tmp/edited.ini" && cmp "$mine/my-flash.sld" "$tmp/my-flash.sld" &&
            diff "$tmp/mine.list" <(files_in "$mine")
    }
    check "the operator's Documents\\Pellomar, edited settings file included, is as it was" settings_survive
fi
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
links_and_version() {
    local major minor manual=pellomar-run.html
    IFS=. read -r major minor _ <<<"$PELLOMAR_VERSION"
    [ "$desktop" = 1 ] && manual=pellomar.html
    entry_is VersionMajor "$(printf '0x%x' "$major")" && entry_is VersionMinor "$(printf '0x%x' "$minor")" &&
        entry_is HelpLink "C:\Program Files\Pellomar\doc\\$manual" &&
        entry_is URLInfoAbout 'C:\Program Files\Pellomar\README.txt' &&
        [ -f "$instdir/doc/$manual" ] && [ -f "$instdir/README.txt" ]
}
check "the uninstall entry has the major and minor version, help (the manual) and about (the read-me)" \
    links_and_version
check "the setup program has the tool's icon" has_tool_icon "$setup"
check "the uninstaller has the tool's icon" has_tool_icon "$instdir/uninstall.exe"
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
# The application manifest (resource 1 of type 24) of each program.
has_manifest() {
    local xml
    xml=$(wrestool -x --raw -t 24 -n 1 "$1") || return 1
    grep -q 'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' <<<"$xml" &&
        grep -q '<requestedExecutionLevel level="asInvoker"' <<<"$xml" &&
        grep -q 'supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"' <<<"$xml" &&
        grep -q '<dpiAwareness [^>]*>PerMonitorV2, PerMonitor</dpiAwareness>' <<<"$xml" &&
        grep -q '<dpiAware [^>]*>true/pm</dpiAware>' <<<"$xml" ||
        { echo "  $1's manifest:" >&2; echo "$xml" >&2; return 1; }
}
for p in $PELLOMAR_PROGRAMS; do
    check "$p.exe's manifest: common controls 6, Windows 10 and 11, asInvoker, per-monitor DPI" \
        has_manifest "$instdir/$p.exe"
done

echo "== the manuals"
# Each program's --help, through the prefix, against its page as Windows
# has it; the HTML pages speak of Windows' ports and ways of stopping.
mkdir "$tmp/bin"
for p in $PELLOMAR_PROGRAMS; do
    printf '#!/bin/sh\n"%s" "%s" "$@" | tr -d "\\r"\n' "$runner" "$instdir/$p.exe" >"$tmp/bin/$p"
    chmod +x "$tmp/bin/$p"
done
page_of() { case "$1" in pellomar) echo "$root/src/ui/pellomar.1" ;; *) echo "$root/src/cli/$1.1" ;; esac; }
for p in $PELLOMAR_PROGRAMS; do
    check "doc\\$p.html lists exactly the options of $p.exe --help" \
        env PELLOMAR_PAGE_SYSTEM=windows bash "$root/tests/packaging/man_options_test.sh" "$tmp/bin/$p" "$(page_of "$p")"
done
# On Windows PELLOMAR_COM<n> names a serial port on another machine and
# nothing else: where a page names it, the next line says so.
windows_words() {
    local page text
    for page in "$instdir"/doc/*.html; do
        text=$(sed -e 's/<[^>]*>//g' "$page")
        if grep -qE '/dev/|ttyUSB|SIGTERM|SIGHUP|/usr/' <<<"$text"; then
            echo "  $page:" >&2
            grep -nE '/dev/|ttyUSB|SIGTERM|SIGHUP|/usr/' <<<"$text" >&2
            return 1
        fi
        if grep -A1 'PELLOMAR_COM' <<<"$text" | grep -vE 'PELLOMAR_COM|^--$' | grep -qv 'serial port on another machine'; then
            echo "  $page names PELLOMAR_COM for more than a network port:" >&2
            grep -nA1 'PELLOMAR_COM' <<<"$text" >&2
            return 1
        fi
        grep -qE 'COM[0-9n]' <<<"$text" || { echo "  $page names no COM port" >&2; return 1; }
    done
    grep -q 'Ctrl-Break' <<<"$(sed -e 's/<[^>]*>//g' "$instdir/doc/pellomar-run.html")"
}
check "the HTML manuals name COM ports and Ctrl-Break, no Linux device or signal, PELLOMAR_COM only for a network port" windows_words

echo "== the demo from the installed examples"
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
    # A second unit, on the pseudo-terminal that the prefix maps as COM7.
    mkdir "$tmp/flash-com7"
    "$unit" --no-tcp --link "$win/package-test/wine-ports/com7" --flash-dir "$tmp/flash-com7" \
        >"$tmp/unit7.out" 2>"$tmp/unit7.err" &
    unit7_pid=$!
    for _ in $(seq 100); do
        grep -q '^ready$' "$tmp/unit7.out" && break
        kill -0 "$unit7_pid" 2>/dev/null || break
        sleep 0.1
    done
    entry_reads_the_operators_settings() {
        local status=0
        start_entry >"$tmp/entry.out" 2>&1 || status=$?
        [ "$status" = 0 ] || { echo "  exit status $status:" >&2; tail -n 5 "$tmp/entry.out" "$tmp/unit7.err" >&2; }
        [ "$status" = 0 ] && cmp "$tmp/flash-com7/image-30000.bin" "$tmp/my-image.bin"
    }
    check "the entry after the update runs the operator's settings: automatic, my-image.bin flashed over COM7" \
        entry_reads_the_operators_settings
    kill -TERM "$unit7_pid" 2>/dev/null
    wait "$unit7_pid" 2>/dev/null || true
    unit7_pid=""
    check "the tool wrote nothing into the operator's settings file" cmp "$mine/LoaderDefault.ini" "$tmp/edited.ini"
else
    no_shortcut() { [ -z "$(find "$startmenu" -iname '*pellomar*')" ]; }
    check "no Start-menu entry without the desktop tool" no_shortcut
fi

echo "== the older setup over this version"
# A program's exit status as Windows has it: wine hands a Linux parent only
# its low 8 bits, a batch file's %ERRORLEVEL% the whole of it.
windows_status() {
    local program
    program=$(wine_run winepath -w "$1" | tr -d '\r')
    shift
    printf '@"%s" %s\r\n@echo status %%ERRORLEVEL%%\r\n' "$program" "$*" >"$tmp/status.bat"
    wine_run cmd /c "$(wine_run winepath -w "$tmp/status.bat" | tr -d '\r')" | tr -d '\r' | sed -n 's/^status //p'
}
downgrade_refused() {
    local status
    status=$(windows_status "$tmp/old/pellomar-$old_version-windows-x64-setup.exe" /S)
    wine_settle
    [ "$status" = 1638 ] || { echo "  exit status $status" >&2; return 1; }
}
check "the older setup /S refuses with exit status 1638" downgrade_refused
unchanged_by_downgrade() {
    entry_is DisplayVersion "$PELLOMAR_VERSION" && same_as_archive &&
        [ ! -f "$instdir/doc/pellomar-run.txt" ]
}
check "this version stays installed, every file as it was" unchanged_by_downgrade

echo "== silent uninstall"
uninstall() { wine_run "$instdir/uninstall.exe" /S && wine_settle; }
check "uninstall.exe /S ends with exit status 0" uninstall
only_users_file_left() { [ "$(files_in "$instdir")" = examples/my-unit.sld ]; }
check "the user's own file is all that is left in the folder" only_users_file_left
rm -rf "$instdir"
if [ "$desktop" = 1 ]; then
    check "the operator's Documents\\Pellomar stays, as it was" settings_survive
fi
no_entry() { ! wine_run reg query "$key" >/dev/null 2>&1; }
check "the uninstall entry is gone" no_entry
echo "== /D= into folders that were not there"
# C:\Lab is there with a file of its own; Tools and Vendor are made.
lab=$WINEPREFIX/drive_c/Lab
mkdir -p "$lab"
printf 'mine\r\n' >"$lab/notes.txt"
d_install() {
    wine_run "$setup" /S '/D=C:\Lab\Tools\Vendor\Pellomar' && wine_settle &&
        [ -f "$lab/Tools/Vendor/Pellomar/pellomar-run.exe" ] &&
        entry_is InstallLocation 'C:\Lab\Tools\Vendor\Pellomar'
}
check "setup /S /D=C:\\Lab\\Tools\\Vendor\\Pellomar installs there" d_install
d_uninstall() {
    wine_run "$lab/Tools/Vendor/Pellomar/uninstall.exe" /S && wine_settle &&
        [ ! -e "$lab/Tools" ] && [ "$(files_in "$lab")" = notes.txt ]
}
check "its uninstall removes the Pellomar, Vendor and Tools folders it made and keeps C:\\Lab" d_uninstall
rm -rf "$lab"

# The uninstaller ran from a copy in the temporary folder, which Windows
# removes at its next start: restart, then look everywhere.
wine_run wineboot -r >/dev/null 2>&1 || true
wine_settle || true
nothing_of_ours() {
    local left
    # The operator's own folder stays, as the operator's files do.
    left=$(find "$WINEPREFIX/drive_c" -path "${mine:-/nowhere}" -prune -o \
        \( -iname '*pellomar*' -o -iname '~nsu*' -o -iname 'un.exe' \) -print)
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
