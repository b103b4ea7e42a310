#!/bin/sh
# Runs a Windows program in a wine prefix whose screen is at DPI (its
# LogPixels, as Windows' display scaling sets it: 120 for 125 %, 144 for
# 150 %). The prefix's wine server is ended first, so that every process
# of the run reads the value.
#   at_dpi.sh DPI PREFIX RUNNER PROGRAM ARGS...
set -e
dpi=$1
prefix=$2
runner=$3
shift 3
# The first use makes the prefix. A setting that did not take is tried
# once more with a fresh server, and then said, with wine's own words.
set_dpi() {
    "$runner" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >"$prefix.reg.out" 2>&1
}
if ! set_dpi; then
    WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true
    WINEPREFIX=$prefix wineserver -w >/dev/null 2>&1 || true
    if ! set_dpi; then
        echo "at_dpi: cannot set LogPixels to $dpi in $prefix:" >&2
        cat "$prefix.reg.out" >&2
        exit 1
    fi
fi
WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true
WINEPREFIX=$prefix wineserver -w >/dev/null 2>&1 || true
exec "$runner" "$@"
