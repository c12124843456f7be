#!/bin/sh
# Quillmar SessionStart hook (Claude Code and Codex). In a tagged folder it notes the agent's
# session (its id and transcript) beside the folder's tag flag, so that a /tag command typed
# in that session reaches the same worker on the phone as its tool calls; it also tells the
# agent that the folder is tagged. In an untagged folder it does nothing.
umask 077
TAGDIR=${QUILLMAR_TAG_DIR:-$HOME/.claude/quillmar-tag}
have() { command -v "$1" >/dev/null 2>&1; }
have jq || exit 0

payload=$(cat)
cwd=$(printf '%s' "$payload" | jq -r 'if type == "object" then .cwd // empty else empty end' 2>/dev/null)
[ -n "$cwd" ] || cwd=$(pwd)
resolved=$(cd "$cwd" 2>/dev/null && pwd -P) && cwd=$resolved
if have sha1sum; then key=$(printf '%s' "$cwd" | sha1sum | cut -d' ' -f1)
elif have shasum; then key=$(printf '%s' "$cwd" | shasum | cut -d' ' -f1)
else exit 0
fi
[ -f "$TAGDIR/$key.on" ] || exit 0

printf '%s' "$payload" | jq -c '{session_id, transcript_path} | with_entries(select(.value | type == "string"))' \
  >"$TAGDIR/$key.session" 2>/dev/null
echo "This folder is tagged for Quillmar: tool calls here are approved from the user's phone or the Quillmar companion."
exit 0
