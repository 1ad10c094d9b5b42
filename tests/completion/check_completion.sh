#!/usr/bin/env bash
# Sources the bash completion in a bare bash, as bash-completion loads it, and
# compares what it offers for each line of the table below with the programs
# of BUILD_DIR first in PATH.
#
#   tests/completion/check_completion.sh COMPLETION_FILE BUILD_DIR
set -uo pipefail
completion=$(realpath "$1")
PATH="$(realpath "$2"):$PATH"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
touch sample.db SAMPLE.IDX SAMPLE.BBS notes.txt
mkdir attachments archive

# shellcheck source=/dev/null
source "$completion"

status=0
# Each case: the words of the line, the last one under the cursor, then "::" and the offers.
check() {
    local words=() offers=()
    while [[ $1 != "::" ]]; do words+=("$1"); shift; done
    shift
    offers=("$@")
    COMP_WORDS=("${words[@]}")
    COMP_CWORD=$((${#words[@]} - 1))
    COMP_LINE="${words[*]}"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _quastorn
    # Compared as sets: files come in the directory's order, and bash sorts the offers before it shows them.
    local got want
    got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | tr '\n' ' ')
    want=$(printf '%s\n' "${offers[@]}" | LC_ALL=C sort | tr '\n' ' ')
    if [[ $got != "$want" ]]; then
        echo "FAIL: ${words[*]}"
        echo "  expected: $want"
        echo "  got:      $got"
        status=1
    fi
}

for program in quastorn quastorn-export quastorn-check quastorn-search; do
    complete -p "$program" 2>/dev/null | grep -q -- "-F _quastorn" ||
        { echo "FAIL: no completion for $program"; status=1; }
done

check quastorn-export -F ""                 :: jsonl mbox sqlite html
check quastorn-export --format =  ""        :: jsonl mbox sqlite html
check quastorn-export --format = s          :: sqlite
check quastorn-export --format=h            :: html
check quastorn-export -F sqlite -o sa       :: sample.db
check quastorn-export --deleted ""          :: none logical all
check quastorn-export --de                  :: --deleted
check quastorn-export --no-                 :: --no-attachment-data --no-progress
check quastorn-export --pr                  :: --progress
check quastorn-export -a a                  :: attachments archive
check quastorn-export --title ""            ::
check quastorn-export SAM                   :: SAMPLE.BBS SAMPLE.IDX
check quastorn-check --or                   :: --orphans
check quastorn-check --orphans a            :: attachments archive
check quastorn-check --j                    :: --json
check quastorn-search --j                   :: --json
check quastorn-search sa                    :: sample.db
check quastorn -u                           :: -u
check quastorn -D                           :: -D
check quastorn -p a                         :: attachments archive
check quastorn -f n                         :: notes.txt
exit $status
