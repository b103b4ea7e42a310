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
same_options "$name" "$page" "$help_options" "$page_options"
echo "$page: $(wc -l <<<"$help_options") options, as $name --help"
