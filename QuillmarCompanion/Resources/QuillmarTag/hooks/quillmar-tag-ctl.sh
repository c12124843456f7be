#!/bin/sh
# The /tag command of Claude Code, Codex and Cursor:
#   quillmar-tag-ctl.sh AGENT [VERB [TEXT]]      (VERB and TEXT may also come as one argument)
# "on", "off", "status", "quiet" and "help" act on this folder's tag flag here; every other
# verb (ask, ping, inbox, remember, case, schedule, run, handoff, fleet) goes to the Quillmar
# companion, and its answer is printed.
umask 077
TAGDIR=${QUILLMAR_TAG_DIR:-$HOME/.claude/quillmar-tag}
GATEWAY=$TAGDIR/gateway.json
FAILED='Quillmar did not answer. Is the Quillmar companion running?'
have() { command -v "$1" >/dev/null 2>&1; }

agent=${1:-claude}
[ $# -gt 0 ] && shift
words=$*
verb=${words%%[ 	]*}
text=${words#"$verb"}
text=${text#"${text%%[! 	]*}"}
verb=$(printf '%s' "${verb:-status}" | tr '[:upper:]' '[:lower:]')

dir=$(pwd -P)
if have sha1sum; then key=$(printf '%s' "$dir" | sha1sum | cut -d' ' -f1)
elif have shasum; then key=$(printf '%s' "$dir" | shasum | cut -d' ' -f1)
else echo "Quillmar needs sha1sum (coreutils) or shasum to tag a folder."; exit 0
fi
FLAG=$TAGDIR/$key.on
tagged() { [ -f "$FLAG" ]; }

case $verb in
  on)
    mkdir -p "$TAGDIR" && chmod 700 "$TAGDIR" && printf '%s\n' "$dir" >"$FLAG" || {
      echo "Could not write the tag flag in $TAGDIR."
      exit 0
    }
    echo "Tagged $dir: tool calls here now ask Quillmar first."
    [ -f "$GATEWAY" ] || echo "The Quillmar companion is not running: tool calls here are denied until it is."
    exit 0 ;;
  off)
    rm -f "$FLAG" "$TAGDIR/$key.quiet" "$TAGDIR/$key.session"
    echo "Untagged $dir: the agent's own prompts decide again."
    exit 0 ;;
  status)
    if tagged; then
      state="Tagged"
      [ -f "$TAGDIR/$key.quiet" ] && state="Tagged (quiet: reads and installs are settled on this computer)"
      echo "$state: $dir"
      [ -f "$GATEWAY" ] && echo "The Quillmar companion is running." ||
        echo "The Quillmar companion is not running: tool calls here are denied until it is."
    else
      echo "Not tagged: $dir"
    fi
    exit 0 ;;
  quiet)
    tagged || { echo "This folder is not tagged. Run /tag on first."; exit 0; }
    if [ "$text" = off ]; then
      rm -f "$TAGDIR/$key.quiet"
      echo "Quiet mode off: every approval goes to your phone."
    else
      : >"$TAGDIR/$key.quiet"
      echo "Quiet mode on: reads and installs your policies would ask about are settled on this computer."
    fi
    exit 0 ;;
  help)
    cat <<'HELP'
/tag on          tag this folder: tool calls ask Quillmar first
/tag off         untag it
/tag status      is this folder tagged, is Quillmar running
/tag quiet [off] settle reads and installs on this computer instead of the phone
/tag ping TEXT   send TEXT to your phone
/tag ask TEXT    send TEXT and wait for the phone's reply
/tag inbox       read the phone's replies
/tag remember TEXT   keep a note for this case
/tag case NAME       rename this case
/tag schedule TEXT   put a task on the case's calendar ("rerun the tests tomorrow 9am")
/tag run JOB         run an installed job in this case
/tag handoff TEXT    start another agent in this case with your brief
/tag fleet           list the workers
HELP
    exit 0 ;;
esac

tagged || { echo "This folder is not tagged. Run /tag on first."; exit 0; }
have jq && have curl && [ -f "$GATEWAY" ] || { echo "$FAILED"; exit 0; }
port=$(jq -r '.port // empty' "$GATEWAY" 2>/dev/null)
token=$(jq -r '.token // empty' "$GATEWAY" 2>/dev/null)
case $port in '' | *[!0-9]*) echo "$FAILED"; exit 0 ;; esac
session='{}'
[ -f "$TAGDIR/$key.session" ] && session=$(jq -c 'if type == "object" then . else {} end' "$TAGDIR/$key.session" 2>/dev/null)
[ -n "$session" ] || session='{}'
reply=$(printf '%s' "$session" |
  jq -c --arg command "$verb" --arg args "$text" --arg cwd "$dir" --arg tool "$agent" \
    '{command: $command, args: $args, cwd: $cwd, _quillmarTool: $tool} + .' 2>/dev/null |
  curl -sS --max-time 605 -H 'Content-Type: application/json' -H @/dev/fd/3 --data-binary @- \
    "http://127.0.0.1:$port/v1/command" 2>/dev/null 3<<HEADER
X-Quillmar-Token: $token
HEADER
)
said=$(printf '%s' "$reply" | jq -r 'if type == "object" and (.text | type) == "string" then .text else empty end' 2>/dev/null)
if [ -n "$said" ]; then printf '%s\n' "$said"; else echo "$FAILED"; fi
exit 0
