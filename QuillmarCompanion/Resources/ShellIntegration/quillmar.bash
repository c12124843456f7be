# Quillmar terminal marks for bash, the twin of quillmar.zsh for a user who sources it from
# their own .bashrc; the companion only copies it.
#
# OSC 133 marks the parts of each command line: A where the prompt starts, B where it ends
# and typing begins, C where the command's output starts, D;<status> when it has finished.
# OSC 7 reports the working folder (percent-encoded) at every prompt.

[[ $- == *i* ]] || return 0
[[ -n ${__quillmar_marks-} ]] && return 0
__quillmar_marks=1
__quillmar_seen=

# The folder as a file URL path: unreserved bytes and "/" as they are, every other byte %XX.
__quillmar_encode() {
    local LC_ALL=C text=$1 out= c i
    for (( i = 0; i < ${#text}; i++ )); do
        c=${text:i:1}
        case $c in
            [A-Za-z0-9/._~-]) out+=$c ;;
            *) printf -v c '%%%02X' "'$c"; out+=$c ;;
        esac
    done
    printf '%s' "$out"
}

__quillmar_prompt() {
    local code=$?
    # A new history number means a command line was read since the last prompt.
    if [[ -n $__quillmar_seen && $HISTCMD != "$__quillmar_seen" ]]; then
        printf '\e]133;D;%d\a' "$code"
    fi
    __quillmar_seen=$HISTCMD
    printf '\e]7;file://%s%s\a' "${HOSTNAME:-localhost}" "$(__quillmar_encode "$PWD")"
    printf '\e]133;A\a'
    [[ $PS1 == *'\e]133;B\a'* ]] || PS1=$PS1'\[\e]133;B\a\]'
    return $code
}

# PS0 is printed after a command line is read and before it runs (bash 4.4 and later).
PS0=${PS0-}'\e]133;C\a'
PROMPT_COMMAND="__quillmar_prompt${PROMPT_COMMAND:+; $PROMPT_COMMAND}"
