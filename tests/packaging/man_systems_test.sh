#!/usr/bin/env bash
# Each system's manual pages speak of that system: on Windows COM ports,
# Ctrl-C and Ctrl-Break and the folders of an installed Pellomar, never a
# Linux device, a COM number mapped to one or a signal (PELLOMAR_COM<n> names
# a network port there, nothing else); elsewhere nothing of Windows' own. Each PAGE is read as each system reads it (help_options.sh).
#   man_systems_test.sh PAGE...
set -euo pipefail
# shellcheck source=tests/packaging/help_options.sh
source "$(dirname "${BASH_SOURCE[0]}")/help_options.sh"

status=0
# The page's words as a reader sees them (requests, escapes and comments
# left out).
words() {
    PELLOMAR_PAGE_SYSTEM=$1 page_for_system "$2" | grep -v '^\.\\"' |
        sed -e 's/\\-/-/g' -e 's/\\e/\\/g' -e 's/\\f[BIRP]//g' -e 's/^\.[A-Z][A-Z]* //'
}
for page in "$@"; do
    windows=$(words windows "$page")
    linux=$(words linux "$page")
    for word in /dev/ ttyUSB SIGTERM SIGHUP /usr/; do
        if grep -qF -- "$word" <<<"$windows"; then
            echo "$page: the Windows text names $word" >&2
            status=1
        fi
    done
    for word in Ctrl-Break Documents '\Pellomar' '--user-folder'; do
        if grep -qF -- "$word" <<<"$linux"; then
            echo "$page: the Linux text names $word" >&2
            status=1
        fi
    done
    grep -qE 'COM[0-9n]' <<<"$windows" || { echo "$page: the Windows text names no COM port" >&2; status=1; }
    if grep -qF Ctrl-C <<<"$linux" && ! grep -qF Ctrl-Break <<<"$windows"; then
        echo "$page: the Windows text stops with Ctrl-C but not with Ctrl-Break" >&2
        status=1
    fi
done
[ "$status" -eq 0 ] && echo "each system's text of $*: its own ports and ways of stopping"
exit "$status"
