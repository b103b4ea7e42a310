# A scratch folder and a simulated unit in the background, both gone when the
# sourcing script ends, however it ends. Sourced by demo.sh and try-gui.sh:
#   scratch_begin NAME     sets $work; put the unit's pid in $unit_pid

scratch_cleanup() {
    if [ -n "${unit_pid:-}" ] && kill -0 "$unit_pid" 2>/dev/null; then
        kill -TERM "$unit_pid" 2>/dev/null
        wait "$unit_pid" 2>/dev/null
    fi
    rm -rf "$work"
}

scratch_begin() {
    work=$(mktemp -d "${TMPDIR:-/tmp}/pellomar-$1.XXXXXX") || exit 2
    unit_pid=""
    trap scratch_cleanup EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
}
