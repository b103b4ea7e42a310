# shellcheck shell=bash
# The options that a program's --help names: its indented lines that begin
# with an option ("  -q, --quiet  ...", "  --tcp HOST[:PORT]  ..."), one
# name a line, sorted. Sourced by the tests here.
help_options() {
    "$1" --help | grep -E '^ {2,}-' | grep -oE '^ *(-[a-zA-Z], )?--?[a-zA-Z][a-zA-Z-]*' |
        grep -oE -- '--?[a-zA-Z][a-zA-Z-]*' | sort -u
}

# A manual page as one system reads it: the text of its
# ".if \n[windows] \{\" blocks on Windows, of its ".if !\n[windows] \{\"
# blocks elsewhere (PELLOMAR_PAGE_SYSTEM: windows, or linux when unset),
# without the block lines themselves.
page_for_system() {
    local windows=0
    [ "${PELLOMAR_PAGE_SYSTEM:-linux}" = windows ] && windows=1
    awk -v windows="$windows" '
        /^\.if !?\\n\[windows\] \\\{\\$/ { inside = 1; keep = (index($0, "!") ? !windows : windows); next }
        inside && /^\.\\\}$/ { inside = 0; next }
        inside && !keep { next }
        # One-line forms: ".if \n[windows] TEXT" and ".if !\n[windows] TEXT".
        /^\.if !?\\n\[windows\] / {
            mine = (index($0, "!") == 5 ? !windows : windows)
            if (mine) { sub(/^\.if !?\\n\[windows\] /, ""); print }
            next
        }
        { print }' "$1"
}

# Says which options PAGE lacks or names beyond PROGRAM's --help, given both
# lists (sorted, one a line); returns 1 when they differ.
same_options() {
    local name=$1 page=$2 help=$3 listed=$4 missing extra status=0
    missing=$(comm -23 <(echo "$help") <(echo "$listed"))
    extra=$(comm -13 <(echo "$help") <(echo "$listed"))
    if [ -n "$missing" ]; then
        echo "$page lacks options that $name --help names:" $missing >&2
        status=1
    fi
    if [ -n "$extra" ]; then
        echo "$page names options that $name --help does not:" $extra >&2
        status=1
    fi
    return "$status"
}
