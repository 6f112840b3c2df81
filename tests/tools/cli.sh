#!/bin/bash
# cli.sh tool PROGRAM MANPAGE VERSION YEAR: --help exits 0, --version names the project's
#     version, a wrong command line exits 64 with the reason, the usage line and a
#     pointer to --help on stderr, and the manual page (its header giving the release's
#     year and version) renders without warnings and names every option --help lists,
#     as README.md does.
# cli.sh write-failures MAKE_TEXTURES: a file or folder make-textures cannot write is
#     named with the system's reason, and the files it can write are still written.
# cli.sh install BUILD_DIR WORK_DIR VERSION: the install puts the programs, the
#     launcher and the manual pages where the README says, and the launcher starts the
#     installed demo, also through symbolic links, which names it as it was started.
set -u
MODE=$1
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

fail() {
    echo "FAIL ($MODE ${2:-}): $1" >&2
    exit 1
}

# Runs "$@", leaving the exit status in STATUS and the output in $WORK/out, $WORK/err.
run() {
    "$@" >"$WORK/out" 2>"$WORK/err"
    STATUS=$?
}

case "$MODE" in
tool)
    program=$2 page=$3 version=$4 year=$5
    name=$(basename "$program")
    run "$program" --help
    [ "$STATUS" = 0 ] || fail "--help exits $STATUS" "$name"
    [ -s "$WORK/out" ] || fail "--help prints nothing on stdout" "$name"
    options=$(grep -oE -- '--[a-z][a-z-]*' "$WORK/out" | sort -u)
    [ -n "$options" ] || fail "--help lists no option" "$name"
    run "$program" --version
    [ "$STATUS" = 0 ] || fail "--version exits $STATUS" "$name"
    grep -qx "$name (spotlights) $version" "$WORK/out" || fail "--version printed: $(cat "$WORK/out")" "$name"
    # After an argument the program takes, --version still answers alone.
    case "$name" in
    imgtool) first=info ;;
    make-textures) first=folder ;;
    *) first=--window ;;
    esac
    run "$program" "$first" --version
    [ "$STATUS" = 0 ] && grep -qx "$name (spotlights) $version" "$WORK/out" ||
        fail "'$first --version' exits $STATUS and prints: $(cat "$WORK/out" "$WORK/err")" "$name"
    usage=$("$program" --help | head -1)
    # Wrong command lines, each word quoted as a shell would take it.
    bad=("--no-such-option" "--no-such-option x y z")
    case "$name" in
    imgtool) bad+=("" "info" "frobnicate x" "raw" "raw a b" "convert a" "convert a b.jpg"
                   "--max-side 0 info a" "--max-bytes" "info ''" "info a ''" "raw ''"
                   "convert '' b.png" "convert a ''" "convert a b.png --resize 0 1 cubic") ;;
    make-textures) bad+=("" "''" "a b" "a --no-such-option") ;;
    demo) bad+=("--frames" "--frames 0" "--fixed-dt x" "extra" "--screenshot a.jpg") ;;
    esac
    for args in "${bad[@]}"; do
        eval "words=($args)"
        run "$program" "${words[@]}"
        [ "$STATUS" = 64 ] || fail "'$args' exits $STATUS, not 64" "$name"
        # What went wrong, the usage line and where to read more: not the whole help.
        { head -1 "$WORK/err" | grep -q "^$name: ."; } &&
            [ "$(sed -n 2p "$WORK/err")" = "$usage" ] &&
            [ "$(sed -n '3,$p' "$WORK/err")" = "Try '$name --help' for more information." ] ||
            fail "stderr for '$args' is not the reason, the usage line and the pointer to --help: $(cat "$WORK/err")" "$name"
        [ -s "$WORK/out" ] && fail "'$args' printed on stdout" "$name"
    done
    [[ "$usage" == "usage: $name "* ]] || fail "--help does not start with the usage line: $usage" "$name"
    # The page names the project's version, in the source tree as in the build, and its
    # header the release's year beside it.
    source_page=$(dirname "$0")/../../docs/man/$(basename "$page")
    for p in "$page" "$source_page"; do
        grep -qE "^\.TH [^ ]+ 1 \"$year\" \"spotlights $version\" " "$p" ||
            fail "$p's header does not give $year and version $version: $(head -1 "$p")" "$name"
        LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$p" 2>/dev/null | tail -1 | grep -q "spotlights $version " ||
            fail "$p does not name version $version: $(man -l "$p" 2>/dev/null | tail -1)" "$name"
    done
    # Unhyphenated and without formatting, so every option stands whole.
    LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -rHY=0 -P-cbou "$page" >"$WORK/page" 2>"$WORK/warnings"
    [ -s "$WORK/warnings" ] && fail "the manual page warns: $(cat "$WORK/warnings")" "$name"
    grep -q "EXIT STATUS" "$WORK/page" || fail "the manual page has no EXIT STATUS" "$name"
    readme=$(dirname "$0")/../../README.md
    for option in $options; do
        grep -qF -- "$option" "$WORK/page" || fail "the manual page does not name $option" "$name"
        grep -qE -- "(^|[^a-z-])$option([^a-z-]|\$)" "$readme" || fail "README.md does not name $option" "$name"
    done
    ;;
write-failures)
    program=$2
    mkdir -p "$WORK/tex/Wood.dds"
    run "$program" "$WORK/tex"
    [ "$STATUS" = 1 ] || fail "a folder in the way of Wood.dds: exit $STATUS, not 1"
    [ "$(cat "$WORK/err")" = "make-textures: cannot write $WORK/tex/Wood.dds: Is a directory" ] ||
        fail "stderr: $(cat "$WORK/err")"
    [ -s "$WORK/tex/QuarnBrick.dds" ] && [ -s "$WORK/tex/font2.dds" ] ||
        fail "the other files were not written"
    touch "$WORK/file"
    run "$program" "$WORK/file/sub"
    [ "$STATUS" = 1 ] || fail "a folder under a file: exit $STATUS, not 1"
    [ "$(cat "$WORK/err")" = "make-textures: cannot create $WORK/file/sub: Not a directory" ] ||
        fail "stderr: $(cat "$WORK/err")"
    ;;
install)
    build=$2 prefix=$3/prefix version=$4
    rm -rf "$3"
    cmake --install "$build" --prefix "$prefix" >"$WORK/install.log" 2>&1 ||
        { cat "$WORK/install.log"; fail "cmake --install failed"; }
    for f in bin/imgtool bin/make-textures bin/spotlights-demo share/man/man1/imgtool.1 \
             share/man/man1/make-textures.1 share/man/man1/spotlights-demo.1; do
        [ -e "$prefix/$f" ] || fail "$f is not installed"
    done
    for page in "$prefix"/share/man/man1/*.1; do
        MANWIDTH=80 man -l "$page" >"$WORK/out" 2>"$WORK/err" || fail "man -l $page failed"
        tail -1 "$WORK/out" | grep -q "spotlights $version " ||
            fail "$page does not name version $version: $(tail -1 "$WORK/out")"
    done
    # Started as installed, through an absolute link, a relative one, and a link to a
    # link (as update-alternatives and ~/bin links do).
    mkdir -p "$WORK/links/deeper"
    ln -s "$prefix/bin/spotlights-demo" "$WORK/links/absolute"
    ln -s "$(realpath --relative-to="$WORK/links" "$prefix/bin/spotlights-demo")" "$WORK/links/relative"
    ln -s ../relative "$WORK/links/deeper/chained"
    for launcher in "$prefix/bin/spotlights-demo" "$WORK/links/absolute" "$WORK/links/relative" \
                    "$WORK/links/deeper/chained"; do
        run "$launcher" --version
        [ "$STATUS" = 0 ] && grep -qx "demo (spotlights) $version" "$WORK/out" ||
            fail "$launcher does not start the installed demo: $(cat "$WORK/out" "$WORK/err")"
    done
    # Its messages name the program as the user started it, the launcher or a link to it.
    for launcher in "$prefix/bin/spotlights-demo" "$WORK/links/deeper/chained"; do
        name=$(basename "$launcher")
        run "$launcher" --help
        [ "$STATUS" = 0 ] && [ "$(head -1 "$WORK/out")" = "usage: $name [options]" ] ||
            fail "--help through $launcher starts: $(head -1 "$WORK/out" "$WORK/err")"
        run "$launcher" --no-such-option
        [ "$STATUS" = 64 ] && head -1 "$WORK/err" | grep -q "^$name: ." &&
            [ "$(sed -n '2,$p' "$WORK/err")" = "usage: $name [options]
Try '$name --help' for more information." ] ||
            fail "a wrong command line through $launcher exits $STATUS with: $(cat "$WORK/err")"
    done
    ;;
*)
    fail "unknown mode"
    ;;
esac
echo "ok ($MODE)"
