#!/usr/bin/env bash
# The desktop tool's manual page names every PELLOMAR_ environment variable
# that its sources read, and no other (its two options are checked against
# its --help by man_options_test.sh).
#   man_environment_test.sh PAGE SOURCE_DIR...
# The page as PELLOMAR_PAGE_SYSTEM reads it (help_options.sh).
set -euo pipefail
# shellcheck source=tests/packaging/help_options.sh
source "$(dirname "${BASH_SOURCE[0]}")/help_options.sh"
page=$1
shift

sources=()
for dir in "$@"; do sources+=("$dir"/*.cpp); done
code_vars=$(cat "${sources[@]}" | grep -oE '"PELLOMAR_[A-Z_]*[A-Z]' | tr -d '"' | sort -u)
page_vars=$(page_for_system "$page" |
    awk '/^\.SH / { inside = ($2 == "ENVIRONMENT") } inside && item { print; item = 0 } /^\.TP/ { item = 1 }' |
    grep -oE 'PELLOMAR_[A-Z_]*[A-Z]' | sort -u)

if [ -z "$code_vars" ]; then
    echo "no PELLOMAR_ variable found in $*: the search is broken" >&2
    exit 1
fi
if [ "$code_vars" != "$page_vars" ]; then
    echo "$page: ENVIRONMENT names" $page_vars "but the sources read" $code_vars >&2
    exit 1
fi
echo "$page: ENVIRONMENT names" $code_vars
