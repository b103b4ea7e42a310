#!/usr/bin/env bash
# Builds the Windows setup program from a staged folder (laid out as
# installed) with makensis. What it installs is exactly what the folder
# holds, and its uninstaller removes exactly that: the file lists are made
# here from the folder.
#
#   make-setup.sh --version V --publisher P --copyright C STAGE OUTFILE
#
# scripts/package-windows.sh calls it.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
version="" publisher="" copyright=""
while [ $# -gt 2 ]; do
    case "$1" in
    --version) version=$2; shift 2 ;;
    --publisher) publisher=$2; shift 2 ;;
    --copyright) copyright=$2; shift 2 ;;
    *) break ;;
    esac
done
[ $# -eq 2 ] && [ -n "$version" ] && [ -n "$publisher" ] && [ -n "$copyright" ] || {
    echo "usage: make-setup.sh --version V --publisher P --copyright C STAGE OUTFILE" >&2
    exit 2
}
stage=$(cd "$1" && pwd)
outfile=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "make-setup.sh: version $version is not N.N.N" >&2; exit 2; }

lists=$(mktemp -d)
trap 'rm -rf "$lists"' EXIT

# Names go into NSIS lines as they are: anything beyond these characters
# (a quote, a $) would need escaping and has no business in the package.
bad=$(cd "$stage" && find . -mindepth 1 | grep -v '^\./[A-Za-z0-9._/-]*$' || true)
[ -z "$bad" ] || { echo "make-setup.sh: names NSIS would misread: $bad" >&2; exit 2; }
[ -e "$stage/uninstall.exe" ] && { echo "make-setup.sh: uninstall.exe is the setup's own name" >&2; exit 2; }

winpath() { printf '%s' "${1//\//\\}"; }
{
    printf 'SetOutPath "$INSTDIR"\n'
    (cd "$stage" && find . -mindepth 1 -type d | sed 's|^\./||' | sort) | while read -r d; do
        printf 'CreateDirectory "$INSTDIR\\%s"\n' "$(winpath "$d")"
    done
    (cd "$stage" && find . -type f | sed 's|^\./||' | sort) | while read -r f; do
        printf 'File "/oname=$INSTDIR\\%s" "%s/%s"\n' "$(winpath "$f")" "$stage" "$f"
    done
} >"$lists/install.nsh"
(cd "$stage" && find . -type f | sed 's|^\./||' | sort) | while read -r f; do
    printf 'Delete "$INSTDIR\\%s"\n' "$(winpath "$f")"
done >"$lists/remove-files.nsh"
# Deepest first, so that a folder is empty when its turn comes.
(cd "$stage" && find . -mindepth 1 -depth -type d | sed 's|^\./||') | while read -r d; do
    printf 'RMDir "$INSTDIR\\%s"\n' "$(winpath "$d")"
done >"$lists/remove-dirs.nsh"
[ -s "$lists/remove-files.nsh" ] || { echo "make-setup.sh: $stage is empty" >&2; exit 2; }

IFS=. read -r major minor _ <<<"$version"
icon=$(cd "$here/../../src/ui-win32" && pwd)/pellomar.ico
rm -f "$outfile"
makensis -V2 -NOCD \
    "-DVERSION=$version" "-DVERSION_MAJOR=$major" "-DVERSION_MINOR=$minor" \
    "-DPUBLISHER=$publisher" "-DCOPYRIGHT=$copyright" "-DICON=$icon" \
    "-DSTAGE=$stage" "-DOUTFILE=$outfile" \
    "-DINSTALL_LIST=$lists/install.nsh" "-DREMOVE_FILES=$lists/remove-files.nsh" \
    "-DREMOVE_DIRS=$lists/remove-dirs.nsh" \
    "$here/pellomar.nsi" >&2
[ -s "$outfile" ] || { echo "make-setup.sh: makensis wrote no $outfile" >&2; exit 1; }
