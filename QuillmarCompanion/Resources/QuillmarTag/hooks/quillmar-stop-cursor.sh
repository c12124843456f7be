#!/bin/sh
# Quillmar stop hook for Cursor: quillmar-stop.sh for a Cursor session, then Cursor's empty
# answer.
here=$(dirname "$0")
[ -f "$here/quillmar-stop.sh" ] && sh "$here/quillmar-stop.sh" cursor
printf '{}\n'
exit 0
