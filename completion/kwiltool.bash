# bash completion for kwiltool: its commands, each command's options, and
# files where an option or operand takes one.

# COMPREPLY from what compgen prints, a line for each: names with blanks
# stay whole, and nothing is expanded as a pattern.
_kwiltool_reply()
{
    local line
    COMPREPLY=()
    while IFS= read -r line; do
        COMPREPLY+=("$line")
    done < <(compgen "$@")
}

_kwiltool()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD-1]}
    # bash cuts "--output=name" at the '=': the value is completed as after
    # "--output name".
    if [[ $cur == = ]]; then
        cur=""
    elif [[ $prev == = ]]; then
        prev=${COMP_WORDS[COMP_CWORD-2]}
    fi
    local command="" i first=0
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
        -*) ;;
        *) command=${COMP_WORDS[i]}; first=$i; break ;;
        esac
    done

    if [[ -z $command ]]; then
        if [[ $cur == -* ]]; then
            _kwiltool_reply -W '--help --version' -- "$cur"
        else
            _kwiltool_reply -W 'pack check list unpack recover help' -- "$cur"
        fi
        return
    fi

    local options
    case $command in
    pack)
        case $prev in
        -o | --output)
            _kwiltool_reply -f -X '!*.kwl' -- "$cur"
            local outputs=("${COMPREPLY[@]}")
            _kwiltool_reply -d -- "$cur"
            COMPREPLY=("${outputs[@]}" "${COMPREPLY[@]}")
            return
            ;;
        -l | --level) _kwiltool_reply -W '0 1 2 3 4 5 6 7 8 9' -- "$cur"; return ;;
        -C | --directory) _kwiltool_reply -d -- "$cur"; return ;;
        --name | --note | -T | --threads) COMPREPLY=(); return ;;
        esac
        options='--output --directory --recursive --name --note --level --fast --best --stdout --force --threads --keep --verbose --help --version'
        ;;
    check)
        options='--quiet --json --help --version'
        ;;
    list)
        options='--json --help --version'
        ;;
    unpack)
        case $prev in
        -C | --directory) _kwiltool_reply -d -- "$cur"; return ;;
        -o | --output) _kwiltool_reply -f -- "$cur"; return ;;
        esac
        options='--directory --stdout --output --force --quiet --verbose --help --version'
        ;;
    recover)
        case $prev in
        -C | --directory) _kwiltool_reply -d -- "$cur"; return ;;
        -o | --output) _kwiltool_reply -f -- "$cur"; return ;;
        --name) COMPREPLY=(); return ;;
        esac
        options='--directory --stdout --output --name --force --verbose --help --version'
        ;;
    help)
        # One command at most.
        COMPREPLY=()
        if ((COMP_CWORD == first + 1)); then
            _kwiltool_reply -W 'pack check list unpack recover' -- "$cur"
        fi
        return
        ;;
    *)
        COMPREPLY=()
        return
        ;;
    esac

    if [[ $cur == -* ]]; then
        _kwiltool_reply -W "$options" -- "$cur"
    elif [[ $command == pack ]]; then
        _kwiltool_reply -f -- "$cur"
    else
        # Containers, and directories on the way to them.
        _kwiltool_reply -f -X '!*.[kK][wW][lL]' -- "$cur"
        local containers=("${COMPREPLY[@]}")
        _kwiltool_reply -d -- "$cur"
        COMPREPLY=("${containers[@]}" "${COMPREPLY[@]}")
    fi
}

complete -o filenames -F _kwiltool kwiltool
