#!/bin/sh
# Quillmar Tag hook for Cursor (beforeShellExecution, beforeMCPExecution): the same gate as
# quillmar-tag.sh, answering in Cursor's form. Should that script be missing, a tagged call
# cannot be asked about, so it is denied.
here=$(dirname "$0")
if [ -f "$here/quillmar-tag.sh" ]; then
  exec sh "$here/quillmar-tag.sh" cursor
fi
printf '{"continue":true,"permission":"deny","userMessage":"%s","agentMessage":"%s"}\n' \
  'Quillmar unreachable; denying (fail-closed).' 'Quillmar unreachable; denying (fail-closed).'
