#!/bin/sh
# Quillmar Tag hook: per-folder opt-in plus the phone approval bridge.
#
# Claude Code and Codex run this before each tool call (PreToolUse); Cursor runs it through
# quillmar-tag-cursor.sh, which passes "cursor" as the first argument. What it does:
#   - folder not tagged: prints nothing and exits 0, so the agent's own flow decides. Nothing
#     is sent and nothing is logged.
#   - folder tagged: posts the hook payload to the Quillmar companion's tag gateway on
#     127.0.0.1 and waits for the answer (a person on the phone, or a policy), then hands
#     "allow" or "deny" back in the agent's own reply form.
#   - folder tagged but the companion cannot be asked (no discovery file, gateway down, jq or
#     curl missing, a reply it cannot read, or the wait ran out): DENIES. A tagged folder
#     never falls back to an allow or to silence.
#
# A folder is tagged when ~/.claude/quillmar-tag/<sha1 of its path>.on exists, the path with
# links resolved; quillmar-tag-ctl.sh (the /tag command) writes it. The gateway's port and
# token are read from ~/.claude/quillmar-tag/gateway.json, which the companion writes when it
# starts (readable by you alone). The token goes to curl through a file descriptor, never on
# a command line. The log line of a tagged call holds only the time, the event, the tool's
# name and the decision: never the command or a file's contents.

umask 077
TAGDIR=${QUILLMAR_TAG_DIR:-$HOME/.claude/quillmar-tag}
LOG=${QUILLMAR_TAG_LOG:-$TAGDIR/tag-log.jsonl}
GATEWAY=$TAGDIR/gateway.json
MAXBYTES=${QUILLMAR_TAG_LOG_MAX_BYTES:-5242880}
UNREACHABLE='Quillmar unreachable; denying (fail-closed).'
have() { command -v "$1" >/dev/null 2>&1; }

agent=${1:-}
payload=$(cat)

# The folder: the payload's "cwd" (Cursor: its first workspace root), else where we run.
cwd=
if have jq; then
  cwd=$(printf '%s' "$payload" | jq -r 'if type == "object" then (.cwd // .workspace_roots[0]? // empty) else empty end' 2>/dev/null)
  if [ -z "$agent" ] && printf '%s' "$payload" | jq -e 'type == "object" and has("turn_id")' >/dev/null 2>&1; then
    agent=codex
  fi
fi
[ -n "$cwd" ] || cwd=$(pwd)
resolved=$(cd "$cwd" 2>/dev/null && pwd -P) && cwd=$resolved
[ -n "$agent" ] || agent=claude

# The tag test.
sha1() {
  if have sha1sum; then printf '%s' "$1" | sha1sum | cut -d' ' -f1
  elif have shasum; then printf '%s' "$1" | shasum | cut -d' ' -f1
  fi
}
key=$(sha1 "$cwd")
tagged=0
if [ -n "$key" ]; then
  [ -f "$TAGDIR/$key.on" ] && tagged=1
else
  # No SHA-1 tool: a flag names its folder inside.
  for flag in "$TAGDIR"/*.on; do
    [ -f "$flag" ] && [ "$(cat "$flag")" = "$cwd" ] && tagged=1 && key=$(basename "$flag" .on)
  done
fi
[ "$tagged" = 1 ] || exit 0

mode=normal
[ -f "$TAGDIR/$key.quiet" ] && mode=quiet

log() {
  [ -n "$LOG" ] || return 0
  size=$(wc -c 2>/dev/null <"$LOG" || echo 0)
  [ "$size" -gt "$MAXBYTES" ] 2>/dev/null && mv -f "$LOG" "$LOG.1" 2>/dev/null
  tool=$(printf '%s' "$payload" | jq -r '(.tool_name | strings) // (.hook_event_name | strings) // "tool"' 2>/dev/null)
  event=$(printf '%s' "$payload" | jq -r '(.hook_event_name | strings) // "PreToolUse"' 2>/dev/null)
  jq -cn --arg ts "$(date -u +%Y-%m-%dT%H:%M:%SZ)" --arg event "${event:-PreToolUse}" --arg tool "${tool:-tool}" \
    --arg decision "$1" '{ts: $ts, event: $event, tool: $tool, decision: $decision}' >>"$LOG" 2>/dev/null
}

# Prints the decision in the agent's own form and ends.
answer() {
  decision=$1 reason=$2
  if have jq; then
    log "$decision"
    if [ "$agent" = cursor ]; then
      if [ "$decision" = allow ]; then
        jq -cn '{continue: true, permission: "allow"}'
      else
        jq -cn --arg r "$reason" '{continue: true, permission: "deny", userMessage: $r, agentMessage: $r}'
      fi
    else
      jq -cn --arg d "$decision" --arg r "$reason" \
        '{hookSpecificOutput: {hookEventName: "PreToolUse", permissionDecision: $d, permissionDecisionReason: $r}}'
    fi
  elif [ "$agent" = cursor ]; then
    printf '{"continue":true,"permission":"deny","userMessage":"%s","agentMessage":"%s"}\n' "$UNREACHABLE" "$UNREACHABLE"
  else
    printf '{"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"deny","permissionDecisionReason":"%s"}}\n' "$UNREACHABLE"
  fi
  exit 0
}

have jq && have curl && [ -f "$GATEWAY" ] || answer deny "$UNREACHABLE"
port=$(jq -r '.port // empty' "$GATEWAY" 2>/dev/null)
token=$(jq -r '.token // empty' "$GATEWAY" 2>/dev/null)
case $port in '' | *[!0-9]*) answer deny "$UNREACHABLE" ;; esac

# The payload as the gateway reads it: which agent, the mode, the resolved folder, and for
# Cursor the shell command as a tool call.
body=$(printf '%s' "$payload" | jq -c --arg tool "$agent" --arg mode "$mode" --arg cwd "$cwd" '
  . + {_quillmarTool: $tool, _quillmarMode: $mode, cwd: $cwd}
  | if $tool == "cursor" then
      .tool_name //= (if .hook_event_name == "beforeMCPExecution" then "MCP" else "Shell" end)
      | .tool_input //= {command: (.command // "")}
      | .session_id //= .conversation_id
    else . end' 2>/dev/null) || answer deny "$UNREACHABLE"
[ -n "$body" ] || answer deny "$UNREACHABLE"

# 605 s: a little longer than the gateway's own 600-second hold, so its deny comes first.
reply=$(printf '%s' "$body" | curl -sS --max-time 605 -H 'Content-Type: application/json' -H @/dev/fd/3 \
  --data-binary @- "http://127.0.0.1:$port/v1/hook" 2>/dev/null 3<<HEADER
X-Quillmar-Token: $token
HEADER
)
decision=$(printf '%s' "$reply" | jq -r 'if type == "object" then .decision // empty else empty end' 2>/dev/null)
reason=$(printf '%s' "$reply" | jq -r 'if type == "object" then .reason // empty else empty end' 2>/dev/null)
case $decision in
  allow) answer allow "Approved from Quillmar" ;;
  deny) answer deny "${reason:-Denied from Quillmar}" ;;
  *) answer deny "$UNREACHABLE" ;;
esac
