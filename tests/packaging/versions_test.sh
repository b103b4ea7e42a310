#!/usr/bin/env bash
# One release, one version: the Debian changelog's newest entry carries the
# package version, and every program's --version the tool's version text
# (the package version's major and minor number, the minor in two digits;
# the build refuses a text that does not belong to the version).
#   versions_test.sh VERSION VERSION_TEXT CHANGELOG PROGRAM...
set -euo pipefail
version=$1
text=$2
changelog=$3
shift 3

status=0
newest=$(sed -n '1s/^pellomar (\([^)]*\)).*/\1/p' "$changelog")
if [ "$newest" != "$version" ]; then
    echo "$changelog: the newest entry is '$newest', the package version $version" >&2
    status=1
fi
for program in "$@"; do
    name=$(basename "$program")
    got=$("$program" --version)
    if [ "$got" != "$name $text" ]; then
        echo "$name --version: '$got', expected '$name $text'" >&2
        status=1
    fi
done
[ "$status" -eq 0 ] && echo "package version $version, version text $text: changelog and $# programs agree"
exit "$status"
