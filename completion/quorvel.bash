# Bash completion for quorvel. Commands and options are read from the program's own --help, so
# the completion follows whatever the installed program offers; adapter names come from
# `quorvel adapters`; the rest completes as files.

# Reads `PROGRAM [COMMAND...] --help` and prints one line per item: "command NAME", or
# "option NAME TYPE" where TYPE is the value's type as the help shows it (TEXT, INT,
# TEXT:{bin,hex}, ...) and empty for a flag. An option's names and its type are separated by one
# space in the help; the description follows after two or more.
_quorvel_help_items() {
    local line section= names rest type name
    while IFS= read -r line; do
        if [[ $line =~ ^([A-Za-z][^:]*):$ ]]; then
            section=${BASH_REMATCH[1]}
        elif [[ $section == Subcommands && $line =~ ^\ \ ([a-z0-9][a-z0-9-]*)( |$) ]]; then
            printf 'command %s\n' "${BASH_REMATCH[1]}"
        elif [[ $line =~ ^\ \ (-[^ ]+)(.*)$ ]]; then
            names=${BASH_REMATCH[1]}
            rest=${BASH_REMATCH[2]}
            type=
            if [[ $rest =~ ^\ ([^ ]+) ]]; then
                type=${BASH_REMATCH[1]}
            fi
            names=${names%%\[*}  # --simulate[=OPTIONS]
            for name in ${names//,/ }; do
                printf 'option %s %s\n' "$name" "$type"
            done
        fi
    done < <("$@" --help 2>/dev/null)
}

# The adapter names that `PROGRAM adapters` lists (the second of its tab-separated columns).
_quorvel_adapter_names() {
    local position name description
    while IFS=$'\t' read -r position name description; do
        [[ -n $name ]] && printf '%s\n' "$name"
    done < <("$1" adapters 2>/dev/null)
}

# Fills the caller's `commands` and `option_types` with what `PROGRAM PATH... --help` offers.
_quorvel_load_level() {
    local kind name type
    commands=()
    option_types=()
    while read -r kind name type; do
        if [[ $kind == command ]]; then
            commands+=("$name")
        else
            option_types[$name]=$type
        fi
    done < <(_quorvel_help_items "$@")
}

_quorvel() {
    local program=${COMP_WORDS[0]}
    local cword=$COMP_CWORD
    local cur=${COMP_WORDS[cword]}
    local prev=
    # Bash splits "--adapter=NAME" at "=": complete NAME as the value of --adapter.
    if [[ $cur == = ]]; then
        prev=${COMP_WORDS[cword - 1]}
        cur=
    elif ((cword >= 2)) && [[ ${COMP_WORDS[cword - 1]} == = ]]; then
        prev=${COMP_WORDS[cword - 2]}
    elif ((cword >= 1)); then
        prev=${COMP_WORDS[cword - 1]}
    fi

    # Walk the words before the cursor: commands deepen the path, option values are skipped.
    local -a path=() commands=()
    local -A option_types=()
    local positionals=0 i word type
    _quorvel_load_level "$program"
    for ((i = 1; i < cword; i++)); do
        word=${COMP_WORDS[i]}
        if [[ $word == = ]]; then
            continue
        elif [[ $word == -* ]]; then
            # An option that takes a value consumes the next word (unless given as --opt=value).
            if [[ -n ${option_types[$word]:-} && ${COMP_WORDS[i + 1]:-} != = ]] && ((i + 1 < cword)); then
                ((i++))
            elif [[ ${COMP_WORDS[i + 1]:-} == = ]]; then
                ((i += 2))
            fi
        elif ((positionals == 0)) && [[ " ${commands[*]} " == *" $word "* ]]; then
            path+=("$word")
            _quorvel_load_level "$program" "${path[@]}"
        else
            ((positionals++))
        fi
    done

    COMPREPLY=()
    # The value of an option.
    if [[ $prev == -* && -n ${option_types[$prev]+set} && -n ${option_types[$prev]} ]]; then
        type=${option_types[$prev]}
        case $prev in
            --adapter)
                COMPREPLY=($(compgen -W "sim $(_quorvel_adapter_names "$program")" -- "$cur"))
                return
                ;;
            --slave)
                COMPREPLY=($(compgen -W "all" -- "$cur"))
                return
                ;;
            *-dir)
                compopt -o filenames 2>/dev/null
                COMPREPLY=($(compgen -d -- "$cur"))
                return
                ;;
        esac
        if [[ $type =~ \{([^}]*)\} ]]; then  # a choice: TEXT:{bin,hex}
            COMPREPLY=($(compgen -W "${BASH_REMATCH[1]//,/ }" -- "$cur"))
        elif [[ $type == TEXT* ]]; then
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -f -- "$cur"))
        fi
        return
    fi

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "${!option_types[*]}" -- "$cur"))
        return
    fi
    if ((positionals == 0 && ${#commands[@]} > 0)); then
        COMPREPLY=($(compgen -W "${commands[*]}" -- "$cur"))
        return
    fi
    # `quorvel simulate IFACE`: the interface is one of the machine's adapters.
    if [[ ${path[*]} == simulate ]] && ((positionals == 0)); then
        COMPREPLY=($(compgen -W "$(_quorvel_adapter_names "$program")" -- "$cur"))
        return
    fi
    compopt -o filenames 2>/dev/null
    COMPREPLY=($(compgen -f -- "$cur"))
}

complete -F _quorvel quorvel
