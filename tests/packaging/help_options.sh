# shellcheck shell=bash
# The options that a program's --help names: its indented lines that begin
# with an option ("  -q, --quiet  ...", "  --tcp HOST[:PORT]  ..."), one
# name a line, sorted. Sourced by the tests here.
help_options() {
    "$1" --help | grep -E '^ {2,}-' | grep -oE '^ *(-[a-zA-Z], )?--?[a-zA-Z][a-zA-Z-]*' |
        grep -oE -- '--?[a-zA-Z][a-zA-Z-]*' | sort -u
}
