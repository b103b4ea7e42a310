#!/usr/bin/env bash
# The option table of a guide page lists exactly the options that its
# program's --help names.
#   guide_options_test.sh PROGRAM PAGE
# The table is the one under the page's "## Options" heading; an option is
# what its first column names (`-q`, `--quiet`).
set -euo pipefail
program=$1
page=$2
name=$(basename "$program")

# shellcheck source=tests/packaging/help_options.sh
source "$(dirname "${BASH_SOURCE[0]}")/help_options.sh"
help_options=$(help_options "$program")
page_options=$(awk '/^## / { inside = ($0 == "## Options") } inside && /^\| `/' "$page" |
    awk -F' \\| ' '{ print $1 }' | grep -oE -- '(^|[ `])--?[a-zA-Z][a-zA-Z-]*' | tr -d ' `|' | sort -u)

if [ "$(wc -l <<<"$help_options")" -lt 3 ] || [ "$(wc -l <<<"$page_options")" -lt 3 ]; then
    echo "too few options to compare: $name --help gave $(wc -l <<<"$help_options")," \
        "the table under \"## Options\" in $page $(wc -l <<<"$page_options"); a layout may have changed" >&2
    exit 1
fi
status=0
missing=$(comm -23 <(echo "$help_options") <(echo "$page_options"))
extra=$(comm -13 <(echo "$help_options") <(echo "$page_options"))
if [ -n "$missing" ]; then
    echo "$page lacks options that $name --help names:" $missing >&2
    status=1
fi
if [ -n "$extra" ]; then
    echo "$page names options that $name --help does not:" $extra >&2
    status=1
fi
[ "$status" -eq 0 ] && echo "$page: $(wc -l <<<"$help_options") options, as $name --help"
exit "$status"
