# bash completion for pellomar-run

_pellomar_run()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=
    [ "$COMP_CWORD" -gt 0 ] && prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()

    case $prev in
    --answer)
        mapfile -t COMPREPLY < <(compgen -W 'ok cancel' -- "$cur")
        return
        ;;
    --format)
        # --check and --list-ports each have their forms.
        local forms='gnu github json'
        [[ " ${COMP_WORDS[*]} " == *" --list-ports "* ]] && forms='text json'
        mapfile -t COMPREPLY < <(compgen -W "$forms" -- "$cur")
        return
        ;;
    --device)
        # _PELLOMAR_RUN_DEV moves the device folder, for the tests.
        local d dev=${_PELLOMAR_RUN_DEV:-/dev}
        for d in "$dev"/serial/by-id/* "$dev"/ttyUSB*; do
            [ -e "$d" ] && [[ $d == "$cur"* ]] && COMPREPLY+=("$d")
        done
        # Other devices (a pseudo-terminal, a link to one) by their path.
        if [ ${#COMPREPLY[@]} -eq 0 ]; then
            compopt -o filenames 2>/dev/null || :
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        fi
        return
        ;;
    --com)
        mapfile -t COMPREPLY < <(compgen -W '1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16' -- "$cur")
        return
        ;;
    --baud)
        mapfile -t COMPREPLY < <(compgen -W '1200 2400 4800 9600 19200 38400 57600 115200' -- "$cur")
        return
        ;;
    --tcp | --fail-on)
        return
        ;;
    --settings | --log | --units | --report | --events | --junit)
        compopt -o filenames 2>/dev/null || :
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        return
        ;;
    esac

    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W '--tcp --com --device --baud --settings --answer --log
            -q --quiet --verbose --check --format --units --report --events --junit --fail-on --list-ports -h --help --version' -- "$cur")
        return
    fi

    # Scripts: .sld files, and folders to reach them.
    compopt -o filenames 2>/dev/null || :
    local f
    while IFS= read -r f; do
        if [ -d "$f" ] || [[ $f == *.[sS][lL][dD] ]]; then
            COMPREPLY+=("$f")
        fi
    done < <(compgen -f -- "$cur")
}
complete -F _pellomar_run pellomar-run
