#!/bin/sh
# window-exports.sh NM MODULE EXPORTS NEEDS
# window-exports.sh --check NM PROGRAM NEEDS
# What the window module takes from the program: every symbol it leaves undefined that none of
# the shared libraries it loads defines (those carry a version or are found in them), kept by
# the program's link (EXTERN in the linker script NEEDS) and exported (the dynamic list
# EXPORTS); and the module's own objects of vague linkage (inline functions' static objects,
# templates' static members), which the program exports wherever it has them too, so that both
# use the program's one copy. Each file is written only when it changes.
# With --check, after the program's link: fails naming each symbol of NEEDS the program does not
# export, which the module could not be loaded without.
set -eu
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ "$1" = --check ]; then
    nm=$2 program=$3 needs=$4
    sed 's/^EXTERN("\(.*\)")$/\1/' "$needs" | LC_ALL=C sort -u > "$work/needed"
    "$nm" -D --defined-only --without-symbol-versions "$program" | awk '{ print $NF }' | LC_ALL=C sort -u > "$work/exported"
    LC_ALL=C comm -23 "$work/needed" "$work/exported" > "$work/missing"
    if [ -s "$work/missing" ]; then
        echo "window-exports.sh: $program does not export what the window module needs:" >&2
        cat "$work/missing" >&2
        exit 1
    fi
    exit 0
fi
nm=$1 module=$2 exports=$3 needs=$4

# The shared libraries' symbols.
ldd "$module" | sed -n 's/.*=> \(\/[^ ]*\) .*/\1/p' | while read -r library; do
    "$nm" -D --defined-only --without-symbol-versions "$library"
done | awk '{ print $NF }' | LC_ALL=C sort -u > "$work/shared"

# Undefined without a version: the versioned ones are a shared library's.
"$nm" -D --undefined-only "$module" | awk '$1 == "U" && index($2, "@") == 0 { print $2 }' \
    | LC_ALL=C sort -u > "$work/undefined"
LC_ALL=C comm -23 "$work/undefined" "$work/shared" > "$work/needed"
# Unique globals (u) and weak objects (V).
"$nm" -D --defined-only --without-symbol-versions "$module" | awk '$2 == "u" || $2 == "V" { print $3 }' \
    | LC_ALL=C sort -u > "$work/vague"

{ echo '{'; cat "$work/needed" "$work/vague" | LC_ALL=C sort -u | sed 's/.*/  "&";/'; echo '};'; } > "$work/exports"
sed 's/.*/EXTERN("&")/' "$work/needed" > "$work/needs"
cmp -s "$work/exports" "$exports" || cp "$work/exports" "$exports"
cmp -s "$work/needs" "$needs" || cp "$work/needs" "$needs"
