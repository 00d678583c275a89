# bash completion for kwiltool: its commands, each command's options, and
# files where an option or operand takes one.

_kwiltool()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD-1]}
    local command="" i
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
        -*) ;;
        *) command=${COMP_WORDS[i]}; break ;;
        esac
    done

    if [[ -z $command ]]; then
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W '--help --version' -- "$cur"))
        else
            COMPREPLY=($(compgen -W 'pack check list unpack help' -- "$cur"))
        fi
        return
    fi

    local options
    case $command in
    pack)
        case $prev in
        -o | --output) COMPREPLY=($(compgen -f -X '!*.kwl' -- "$cur") $(compgen -d -- "$cur")); return ;;
        -l | --level) COMPREPLY=($(compgen -W '0 1 2 3 4 5 6 7 8 9' -- "$cur")); return ;;
        -C | --directory) COMPREPLY=($(compgen -d -- "$cur")); return ;;
        --name | --note | -T | --threads) return ;;
        esac
        options='--output --directory --recursive --name --note --level --fast --best --stdout --force --threads --keep --verbose --help --version'
        ;;
    check)
        options='--quiet --help --version'
        ;;
    list)
        options='--help --version'
        ;;
    unpack)
        case $prev in
        -C | --directory) COMPREPLY=($(compgen -d -- "$cur")); return ;;
        -o | --output) COMPREPLY=($(compgen -f -- "$cur")); return ;;
        esac
        options='--directory --stdout --output --force --quiet --verbose --help --version'
        ;;
    help)
        COMPREPLY=($(compgen -W 'pack check list unpack' -- "$cur"))
        return
        ;;
    *)
        return
        ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
    elif [[ $command == pack ]]; then
        COMPREPLY=($(compgen -f -- "$cur"))
    else
        # Containers, and directories on the way to them.
        COMPREPLY=($(compgen -f -X '!*.[kK][wW][lL]' -- "$cur") $(compgen -d -- "$cur"))
    fi
}

complete -o filenames -F _kwiltool kwiltool
