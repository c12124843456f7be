# Quillmar terminal marks for zsh, read last by the companion's .zshrc stub.
#
# OSC 133 marks the parts of each command line: A where the prompt starts, B where it ends
# and typing begins, C where the command's output starts, D;<status> when it has finished.
# OSC 7 reports the working folder (percent-encoded) at every prompt.

[[ -o interactive ]] || return 0
(( ${+__quillmar_marks} )) && return 0
typeset -g __quillmar_marks=1
typeset -gi __quillmar_running=0

# The folder as a file URL path: unreserved bytes and "/" as they are, every other byte %XX.
__quillmar_encode() {
    emulate -L zsh
    setopt localoptions no_multibyte
    local text=$1 out= c
    local -i i
    for (( i = 1; i <= ${#text}; i++ )); do
        c=${text[i]}
        if [[ $c == [A-Za-z0-9/._~-] ]]; then
            out+=$c
        else
            out+=%${(l:2::0:)$(( [##16] #c ))}
        fi
    done
    print -rn -- $out
}

__quillmar_precmd() {
    local -i code=$?
    if (( __quillmar_running )); then
        printf '\e]133;D;%d\a' $code
        __quillmar_running=0
    fi
    printf '\e]7;file://%s%s\a' "${HOST:-localhost}" "$(__quillmar_encode "$PWD")"
    printf '\e]133;A\a'
    # A theme may rebuild the prompt at any time: the end mark is put back when it is gone.
    [[ $PS1 == *$'\e]133;B\a'* ]] || PS1=$PS1$'%{\e]133;B\a%}'
}

__quillmar_preexec() {
    printf '\e]133;C\a'
    __quillmar_running=1
}

autoload -Uz add-zsh-hook
add-zsh-hook precmd __quillmar_precmd
add-zsh-hook preexec __quillmar_preexec
