# Bash completion for quastorn, quastorn-export, quastorn-check and quastorn-search.
# The options come from each program's --help, so that they are always the
# installed program's own; the formats of -F come from the help's line for it.

# Prints the options that the program's --help defines, one a line: the words
# that begin with a hyphen before the description on each line that begins
# with one (a long option without its "=VALUE").
_quastorn_options()
{
    LC_ALL=C "$1" --help 2>/dev/null | LC_ALL=C tr -d '\r' |
        LC_ALL=C sed -n '/^ *-/{s/^ *//;s/  .*//;p;}' |
        LC_ALL=C grep -aoE '(^|[ ,])--?[A-Za-z0-9][-A-Za-z0-9]*' | LC_ALL=C sed 's/^[ ,]*//' | LC_ALL=C sort -u
}

# Prints the formats that the help of quastorn-export names on the line of --format.
_quastorn_formats()
{
    LC_ALL=C "$1" --help 2>/dev/null | LC_ALL=C sed -n 's/^ *-F, --format=FORMAT *//p' |
        LC_ALL=C sed 's/([^)]*)//g; s/,/ /g; s/ or / /g'
}

# Completes the word under the cursor for any of the four programs.
_quastorn()
{
    local program=${COMP_WORDS[0]} cur=${COMP_WORDS[COMP_CWORD]} prev=""
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()
    # --option=VALUE is completed as the option's value: bash splits it into three words where
    # "=" breaks words (as by default), and leaves it one word where it does not.
    if [[ $cur == = ]]; then
        cur=""
    elif [[ $prev == = ]] && ((COMP_CWORD > 1)); then
        prev=${COMP_WORDS[COMP_CWORD - 2]}
    elif [[ $cur == --*=* ]]; then
        prev=${cur%%=*}
        cur=${cur#*=}
    fi
    local values="" kind=""
    case "${program##*/}:$prev" in
    quastorn-export:-F | quastorn-export:--format) values=$(_quastorn_formats "$program") ;;
    quastorn-export:--deleted) values="none logical all" ;;
    quastorn-export:-o | quastorn-export:--output | quastorn:-f | quastorn:-I | quastorn:-B) kind=file ;;
    quastorn-export:-a | quastorn-export:--attachments | quastorn-check:--orphans | quastorn:-p) kind=directory ;;
    quastorn-export:-s | quastorn-export:--select | quastorn-export:--utc-offset | quastorn-export:--board | \
        quastorn-export:--title | quastorn-search:-b | quastorn-search:--board) return 0 ;;
    esac
    if [[ -n $values ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$values" -- "$cur")
    elif [[ $kind == directory ]]; then
        mapfile -t COMPREPLY < <(compgen -d -- "$cur")
    elif [[ $kind == file || $cur != -* ]]; then
        # The message base, the script file or the database: any file.
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    else
        mapfile -t COMPREPLY < <(compgen -W "$(_quastorn_options "$program")" -- "$cur")
    fi
    return 0
}

complete -o filenames -F _quastorn quastorn quastorn-export quastorn-check quastorn-search
