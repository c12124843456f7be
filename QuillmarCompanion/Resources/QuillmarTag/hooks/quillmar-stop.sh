#!/bin/sh
# Quillmar Stop hook (Claude Code and Codex; Cursor through quillmar-stop-cursor.sh, which
# passes "cursor"). In a tagged folder it tells the companion that the agent's turn ended, so
# the phone can show where the session left off. It never blocks the agent: any failure is
# silent, and it prints nothing.
umask 077
TAGDIR=${QUILLMAR_TAG_DIR:-$HOME/.claude/quillmar-tag}
GATEWAY=$TAGDIR/gateway.json
have() { command -v "$1" >/dev/null 2>&1; }
have jq && have curl && [ -f "$GATEWAY" ] || exit 0

agent=${1:-}
payload=$(cat)
cwd=$(printf '%s' "$payload" | jq -r 'if type == "object" then (.cwd // .workspace_roots[0]? // empty) else empty end' 2>/dev/null)
[ -n "$cwd" ] || cwd=$(pwd)
resolved=$(cd "$cwd" 2>/dev/null && pwd -P) && cwd=$resolved
if [ -z "$agent" ]; then
  agent=claude
  printf '%s' "$payload" | jq -e 'type == "object" and has("turn_id")' >/dev/null 2>&1 && agent=codex
fi
if have sha1sum; then key=$(printf '%s' "$cwd" | sha1sum | cut -d' ' -f1)
elif have shasum; then key=$(printf '%s' "$cwd" | shasum | cut -d' ' -f1)
else exit 0
fi
[ -f "$TAGDIR/$key.on" ] || exit 0

port=$(jq -r '.port // empty' "$GATEWAY" 2>/dev/null)
token=$(jq -r '.token // empty' "$GATEWAY" 2>/dev/null)
case $port in '' | *[!0-9]*) exit 0 ;; esac
printf '%s' "$payload" | jq -c --arg tool "$agent" --arg cwd "$cwd" \
  '. + {_quillmarTool: $tool, cwd: $cwd} | .session_id //= .conversation_id' 2>/dev/null |
  curl -s --max-time 10 -H 'Content-Type: application/json' -H @/dev/fd/3 --data-binary @- \
    "http://127.0.0.1:$port/v1/stop" >/dev/null 2>&1 3<<HEADER
X-Quillmar-Token: $token
HEADER
exit 0
