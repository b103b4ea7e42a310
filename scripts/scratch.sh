# A scratch folder and simulated units in the background, all gone when the
# sourcing script ends, however it ends. Sourced by demo.sh and try-gui.sh:
#   scratch_begin NAME     sets $work; put the unit's pid in $unit_pid (more
#                          units: their pids in the array unit_pids)

scratch_cleanup() {
    local pid
    for pid in ${unit_pid:-} ${unit_pids[@]+"${unit_pids[@]}"}; do
        if kill -0 "$pid" 2>/dev/null; then
            kill -TERM "$pid" 2>/dev/null
            wait "$pid" 2>/dev/null
        fi
    done
    rm -rf "$work"
}

scratch_begin() {
    work=$(mktemp -d "${TMPDIR:-/tmp}/pellomar-$1.XXXXXX") || exit 2
    unit_pid=""
    unit_pids=()
    trap scratch_cleanup EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
}
