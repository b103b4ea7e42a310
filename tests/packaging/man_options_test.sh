#!/usr/bin/env bash
# A manual page lists exactly the options that its program's --help names,
# and carries the program's version.
#   man_options_test.sh PROGRAM PAGE
# The page as PELLOMAR_PAGE_SYSTEM reads it (help_options.sh).
set -euo pipefail
program=$1
page=$2
name=$(basename "$program")

# shellcheck source=tests/packaging/help_options.sh
source "$(dirname "${BASH_SOURCE[0]}")/help_options.sh"
help_options=$(help_options "$program")
# Option items of the page: the first line of each .TP item under OPTIONS.
page_options=$(page_for_system "$page" |
    awk '/^\.SH / { inside = ($2 == "OPTIONS") } inside && item { print; item = 0 } /^\.TP/ { item = 1 }' |
    sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' | grep -oE -- '(^|[ "])--?[a-zA-Z][a-zA-Z-]*' | tr -d ' "' | sort -u)

status=0
if [ "$(wc -l <<<"$help_options")" -lt 3 ]; then
    echo "$name --help: found too few options to compare, the help's layout may have changed:" >&2
    echo "$help_options" >&2
    exit 1
fi
same_options "$name" "$page" "$help_options" "$page_options" || status=1

version=$("$program" --version | awk '{ print $NF }')
if ! page_for_system "$page" | grep -q "^\.TH .*\"Pellomar $version\""; then
    echo "$page: its .TH line does not carry version $version" >&2
    status=1
fi
[ "$status" -eq 0 ] && echo "$page: $(wc -l <<<"$help_options") options, version $version, as $name --help"
exit "$status"
