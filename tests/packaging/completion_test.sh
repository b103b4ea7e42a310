#!/usr/bin/env bash
# The bash completion of pellomar-run: every option of --help, the --answer
# values, the serial devices for --device, .sld files (and folders) for the
# script.
#   completion_test.sh PELLOMAR_RUN COMPLETION_FILE
set -uo pipefail
program=$1
# shellcheck disable=SC1090
source "$2"

complete_words() {
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMPREPLY=()
    _pellomar_run
    printf '%s\n' "${COMPREPLY[@]}" | sort
}

failed=0
expect() {
    local what=$1 want=$2 got=$3
    if [ "$want" != "$got" ]; then
        echo "FAILED: $what: want [$(echo $want)] got [$(echo $got)]" >&2
        failed=1
    else
        echo "ok: $what"
    fi
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# shellcheck source=tests/packaging/help_options.sh
source "$(dirname "${BASH_SOURCE[0]}")/help_options.sh"
help_options=$(help_options "$program")
[ "$(wc -l <<<"$help_options")" -ge 3 ] || { echo "FAILED: too few options in --help" >&2; exit 1; }
offered=$(complete_words pellomar-run -)
expect "every option of --help is offered" "" "$(comm -23 <(echo "$help_options") <(echo "$offered"))"
expect "options by prefix" "--verbose
--version" "$(complete_words pellomar-run --ver)"

expect "--answer values" "cancel
ok" "$(complete_words pellomar-run --answer '')"
expect "--answer by prefix" "ok" "$(complete_words pellomar-run --quiet --answer o)"
expect "--com numbers" "$(seq 1 16 | sort)" "$(complete_words pellomar-run --com '')"
expect "--format values" "github
gnu
json" "$(complete_words pellomar-run --check --format '')"
expect "--format values of --list-ports" "json
text" "$(complete_words pellomar-run --list-ports --format '')"

mkdir -p "$tmp/dev/serial/by-id"
touch "$tmp/dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0" "$tmp/dev/ttyUSB0" "$tmp/dev/ttyUSB1" \
    "$tmp/dev/ttyS0" "$tmp/dev/ttyACM0"
export _PELLOMAR_RUN_DEV=$tmp/dev
expect "--device: by-id names and ttyUSB" "$tmp/dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0
$tmp/dev/ttyUSB0
$tmp/dev/ttyUSB1" "$(complete_words pellomar-run --device '')"
expect "--device by prefix" "$tmp/dev/ttyUSB0
$tmp/dev/ttyUSB1" "$(complete_words pellomar-run --device "$tmp/dev/tty")"
unset _PELLOMAR_RUN_DEV

mkdir -p "$tmp/work/scripts"
touch "$tmp/work/flash.sld" "$tmp/work/BOOT.SLD" "$tmp/work/notes.txt" "$tmp/work/LoaderDefault.ini"
cd "$tmp/work" || exit 1
expect "script: .sld files and folders" "BOOT.SLD
flash.sld
scripts" "$(complete_words pellomar-run --tcp 127.0.0.1 '')"
expect "--settings: any file" "BOOT.SLD
LoaderDefault.ini
flash.sld
notes.txt
scripts" "$(complete_words pellomar-run --settings '')"
expect "--tcp: nothing offered" "" "$(complete_words pellomar-run --tcp '')"
expect "--fail-on: a pattern, nothing offered" "" "$(complete_words pellomar-run --fail-on '')"

exit "$failed"
