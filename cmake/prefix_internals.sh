#!/bin/sh
# prefix_internals.sh OUT_DIR ARCHIVE...
# Writes OUT_DIR/NAME.a for each ARCHIVE: its members linked into one relocatable object
# in which every hidden symbol (the library's internals; of our own names only the public
# API has default visibility) carries the prefix spotlights_, defined or referenced, in
# all the archives given alike, since they call into each other. So a program that links
# them meets none of their internal names.
set -eu
out=$1
shift
work=$out/objects
rm -rf "$work"
mkdir -p "$work"
for archive in "$@"; do
    ld -r -o "$work/$(basename "$archive" .a).o" --whole-archive "$archive"
done
readelf -sW "$work"/*.o |
    awk '$6 == "HIDDEN" && $7 != "UND" && ($5 == "GLOBAL" || $5 == "WEAK" || $5 == "UNIQUE") { print $8 }' |
    sort -u | awk '{ print $1, "spotlights_" $1 }' >"$work/renames"
for archive in "$@"; do
    name=$(basename "$archive" .a)
    objcopy --redefine-syms="$work/renames" "$work/$name.o"
    rm -f "$out/$name.a"
    ar rcsD "$out/$name.a" "$work/$name.o"
done
