#!/bin/bash
# End-to-end checks of the demo program under an X server (run inside tests/support/xvfb.sh):
# start and orderly close, the keyboard's close and full-screen paths, the
# options, the missing-extension message box, its failure and unattended runs
# without it, termination signals, the screenshot of a run closed early or sent to
# a FIFO that stops reading, an OpenGL 1.x driver, and textures beyond the demo's
# limits.
# usage: app.sh CASE PATH/TO/demo
set -u

CASE=$1
DEMO=$(readlink -f "$2")
BIN=$(dirname "$DEMO")
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
PID=""
# In a sanitizer build: the system's GL driver and D-Bus libraries leak at exit
# and their code is unloaded by then. The project's own leaks are the unit
# tests' business, which run the whole lifecycle on the fake GL.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"

fail() {
    echo "FAIL ($CASE): $*" >&2
    [ -s "$WORK/err" ] && { echo "--- demo stderr:" >&2; cat "$WORK/err" >&2; }
    [ -n "$PID" ] && kill "$PID" 2>/dev/null
    exit 1
}

# The demo runs from bin/ so that its "..\Textures\" paths reach the build's textures.
# A background job of a script ignores SIGQUIT; the demo gets it as from a terminal.
start() {
    (cd "$BIN" && exec env --default-signal=HUP,QUIT "$DEMO" "$@") >"$WORK/out" 2>"$WORK/err" &
    PID=$!
}

# As start, with SIGHUP and SIGQUIT ignored, as nohup leaves them.
start_ignoring_hup_quit() {
    (cd "$BIN" && trap '' HUP QUIT && exec "$DEMO" "$@") >"$WORK/out" 2>"$WORK/err" &
    PID=$!
}

alive() { kill -0 "$PID" 2>/dev/null; }

# Geometry "WxH+X+Y" of a top-level window by its title, once it is mapped.
window_geometry() {
    xwininfo -root -tree 2>/dev/null | grep -F "\"$1\":" | grep -oE '[0-9]+x[0-9]+\+-?[0-9]+\+-?[0-9]+' | head -1
}

# Generous: a loaded CI machine running every e2e test at once starts the demo slowly.
wait_window() {
    local title=$1
    for _ in $(seq 1 600); do
        [ -n "$(window_geometry "$title")" ] && return 0
        alive || fail "the demo ended before its window \"$title\" appeared"
        sleep 0.1
    done
    fail "no window \"$title\" after 60 s"
}

# Waits for the demo to end; its exit status in STATUS.
wait_exit() {
    for _ in $(seq 1 ${1:-300}); do
        if ! alive; then
            wait "$PID"
            STATUS=$?
            PID=""
            return 0
        fi
        sleep 0.1
    done
    fail "the demo is still running"
}

expect_status() {
    [ "$STATUS" -eq "$1" ] || fail "exit status $STATUS, expected $1"
}

frames_drawn() {
    sed -n 's/^frames drawn: //p' "$WORK/out"
}

key() {
    xdotool key --delay 50 "$@"
    sleep 0.5
}

# The driver hides the texture combiners, so the demo shows its message box.
hide_combiners() {
    export MESA_EXTENSION_OVERRIDE="-GL_ARB_texture_env_dot3 -GL_ARB_texture_env_crossbar -GL_NV_texture_env_combine4"
}

# A run directory DIR/bin with a copy of the demo, whose ../Textures holds the
# build's textures, with NAME replaced by FILE, or missing when FILE is empty. The
# copy's own folder is DIR/bin, so the build's textures cannot stand in.
texture_dir() {
    local dir=$1 name=$2 file=$3
    mkdir -p "$dir/bin" "$dir/Textures"
    cp "$DEMO" "$dir/bin/demo"
    for t in "$BIN"/../Textures/*; do
        [ "$(basename "$t")" = "$name" ] || ln -s "$(readlink -f "$t")" "$dir/Textures/"
    done
    [ -z "$file" ] || cp "$file" "$dir/Textures/$name"
}

# The window is up and a few frames are drawn before any key is sent.
start_and_settle() {
    start "$@"
    wait_window OpenGL
    sleep 1.5
    alive || fail "the demo ended on its own"
}

case "$CASE" in
usage)
    "$DEMO" --help >"$WORK/out" 2>&1
    STATUS=$?
    expect_status 0
    for option in --window --frames --fixed-dt --screenshot --benchmark --help --version \
                  Escape Alt+Enter Space; do
        grep -q -- "$option" "$WORK/out" || fail "--help does not list $option"
    done
    "$DEMO" --version >"$WORK/out" 2>&1
    STATUS=$?
    expect_status 0
    grep -qx "demo (spotlights) [0-9][0-9.]*" "$WORK/out" || fail "--version printed: $(cat "$WORK/out")"
    # Given --frames, a bad value wrongly accepted ends the run instead of hanging it.
    for args in "--bogus" "--frames" "--frames 0" "--fixed-dt x" "--frames 1 --fixed-dt 1e-10" \
                "--frames 1 --fixed-dt 0.0000009" "extra" "--frames 1 --screenshot $WORK/s.jpg"; do
        # shellcheck disable=SC2086
        "$DEMO" $args >/dev/null 2>"$WORK/err"
        STATUS=$?
        expect_status 64
        grep -q "usage:" "$WORK/err" || fail "no usage on stderr for: $args"
    done
    # No X server to reach: the demo says so and fails instead of drawing unseen.
    DISPLAY=:65000 "$DEMO" --window --frames 3 >/dev/null 2>"$WORK/err"
    STATUS=$?
    expect_status 1
    grep -q "cannot start SDL video" "$WORK/err" || fail "no reason given for the missing display"
    grep -q "xvfb-run -a" "$WORK/err" || fail "no hint of how to run without a display"
    [ -e "$WORK/s.jpg" ] && fail "a screenshot with a .jpg name was written"
    ;;
frames)
    # Full screen, as with no options, closed in order after 60 frames; every
    # frame leaves GL without an error.
    DEMO_CHECK_GL_ERRORS=1 start --frames 60 --benchmark
    wait_exit 600
    expect_status 0
    [ "$(frames_drawn)" = 60 ] || fail "frames drawn: $(frames_drawn), expected 60"
    for line in "seconds:" "mean frame time:" "median frame time:" "frames per second:" \
                "start-up time:"; do
        grep -q "^$line" "$WORK/out" || fail "benchmark output lacks \"$line\""
    done
    grep -q "GL error" "$WORK/err" && fail "GL errors reported"
    ;;
no-textures)
    # A copy of the demo where no ../Textures exists, seen from the working
    # directory or from its own folder: nothing loads, each file is named once on
    # stderr, frames draw on.
    mkdir -p "$WORK/empty/bin"
    cp "$DEMO" "$WORK/empty/bin/demo"
    (cd "$WORK/empty/bin" && DEMO_CHECK_GL_ERRORS=1 exec ./demo --frames 20 --benchmark) \
        >"$WORK/out" 2>"$WORK/err"
    STATUS=$?
    expect_status 0
    [ "$(frames_drawn)" = 20 ] || fail "frames drawn: $(frames_drawn), expected 20"
    for t in font2.dds Corona2.png metalvent2.jpg Wood.dds WoodBump.png QuarnBrick.dds \
             QuarnBrickBump.png; do
        [ "$(grep -c "^demo: cannot load texture \.\./Textures/$t: ." "$WORK/err")" = 1 ] ||
            fail "$t is not named once on stderr"
    done
    [ "$(grep -c "cannot load texture" "$WORK/err")" = 7 ] || fail "more than seven texture lines"
    ;;
anywhere)
    # Started from a folder with no ../Textures, the demo finds the build's
    # textures beside its own folder and draws what a run from bin/ draws.
    mkdir -p "$WORK/elsewhere/deeper"
    start --window --frames 8 --fixed-dt 0.02 --screenshot "$WORK/bin.png"
    wait_exit 600
    expect_status 0
    (cd "$WORK/elsewhere/deeper" && exec "$DEMO" --window --frames 8 --fixed-dt 0.02 \
        --screenshot shot.png) >"$WORK/out" 2>"$WORK/err"
    STATUS=$?
    expect_status 0
    grep -q "cannot load texture" "$WORK/err" && fail "a texture was not found"
    diff=$(compare -metric AE "$WORK/bin.png" "$WORK/elsewhere/deeper/shot.png" null: 2>&1)
    [ "$diff" = 0 ] || fail "the picture from elsewhere differs from bin/'s in $diff pixels"
    # One file of the working directory's ../Textures that does not decode is
    # named with its reason; the others still come from there.
    texture_dir "$WORK/broken" Wood.dds /dev/null
    (cd "$WORK/broken/bin" && exec ./demo --window --frames 2) >"$WORK/out" 2>"$WORK/err"
    STATUS=$?
    expect_status 0
    grep -q "^demo: cannot load texture \.\./Textures/Wood.dds: ." "$WORK/err" ||
        fail "the broken Wood.dds is not named"
    [ "$(grep -c "cannot load texture" "$WORK/err")" = 1 ] || fail "other textures failed too"
    ;;
screenshot)
    # Two runs with a fixed frame time draw the same last frame.
    for run in a b; do
        start --window --frames 8 --fixed-dt 0.02 --screenshot "$WORK/$run.png"
        wait_exit 600
        expect_status 0
        [ -s "$WORK/$run.png" ] || fail "no screenshot written"
    done
    size=$(identify -format '%w %h' "$WORK/a.png") || fail "the screenshot is not an image"
    [ "$size" = "1024 768" ] || fail "screenshot size $size"
    spread=$(identify -format '%[fx:standard_deviation>0.01]' "$WORK/a.png")
    [ "$spread" = 1 ] || fail "the screenshot is one flat colour"
    diff=$(compare -metric AE "$WORK/a.png" "$WORK/b.png" null: 2>&1)
    [ "$diff" = 0 ] || fail "two runs with --fixed-dt differ in $diff pixels"
    # Top-down: the white frame-rate counter is in the top-left corner, and the
    # same place at the bottom is dark.
    top=$(convert "$WORK/a.png" -crop 70x30+18+13 +repage -colorspace gray -format '%[fx:maxima>0.7]' info:)
    bottom=$(convert "$WORK/a.png" -crop 70x30+18+725 +repage -colorspace gray -format '%[fx:maxima>0.7]' info:)
    [ "$top" = 1 ] && [ "$bottom" = 0 ] || fail "no counter at the top left: the screenshot is not top-down"
    # The longest name a folder takes is a valid target.
    long="$WORK/$(printf 'l%.0s' $(seq 1 250)).png"
    start --window --frames 2 --screenshot "$long"
    wait_exit 600
    expect_status 0
    [ "$(identify -format '%w' "$long")" = 1024 ] || fail "no screenshot under a 254-byte name"
    [ "$(ls -A "$WORK" | grep -c '^\.')" = 0 ] || fail "a temporary file was left behind"
    # A FIFO nobody reads fails the screenshot at once, with the system's reason.
    mkfifo "$WORK/unread.png"
    start --window --frames 2 --screenshot "$WORK/unread.png"
    wait_exit 600
    expect_status 1
    grep -q "cannot write $WORK/unread.png: No such device or address" "$WORK/err" ||
        fail "no reason for the FIFO without a reader"
    # A FIFO whose reader takes a little and then reads no more fails the screenshot
    # with a reason instead of holding the demo at exit (after a second) or ending it
    # by SIGPIPE (when the reader is gone).
    for reader in stops:"nothing was taken for a second" leaves:"Broken pipe"; do
        rm -f "$WORK/stalled.png" "$WORK/reading"
        mkfifo "$WORK/stalled.png"
        python3 -c '
import os, sys, time
fd = os.open(sys.argv[1], os.O_RDONLY | os.O_NONBLOCK)
open(sys.argv[2], "w").close()
got = 0
while got < 1000:
    try:
        got += len(os.read(fd, 1000 - got))
    except BlockingIOError:
        pass
    time.sleep(0.01)
if sys.argv[3] == "stops":
    time.sleep(600)' "$WORK/stalled.png" "$WORK/reading" "${reader%%:*}" &
        READER=$!
        for _ in $(seq 1 100); do [ -e "$WORK/reading" ] && break; sleep 0.1; done
        start --window --frames 2 --screenshot "$WORK/stalled.png"
        wait_exit 300
        kill "$READER" 2>/dev/null
        wait "$READER" 2>/dev/null
        expect_status 1
        grep -q "cannot write $WORK/stalled.png: ${reader#*:}" "$WORK/err" ||
            fail "no reason when the FIFO's reader ${reader%%:*}"
    done
    # A device that refuses the bytes (a copy of /dev/full, which only root can
    # make) fails the run, with the system's reason, and is still there afterwards.
    if mknod "$WORK/full.png" c 1 7 2>/dev/null; then
        start --window --frames 2 --screenshot "$WORK/full.png"
        wait_exit 600
        expect_status 1
        grep -q "cannot write $WORK/full.png: No space left on device" "$WORK/err" ||
            fail "no message with the reason for the failed write"
        [ -c "$WORK/full.png" ] || fail "the failed screenshot removed the device node"
    fi
    ;;
escape)
    # Full screen: the first Escape closes.
    start_and_settle --benchmark
    key Escape
    wait_exit
    expect_status 0
    [ "$(frames_drawn)" -gt 0 ] || fail "no frame was drawn"
    ;;
alt-enter)
    # Alt+Enter leaves full screen with mouse look on: the first Escape then
    # frees the mouse, the second closes.
    start_and_settle --benchmark
    key alt+Return
    alive || fail "Alt+Enter ended the demo"
    key Escape
    alive || fail "Escape after Alt+Enter closed instead of freeing the mouse"
    key Escape
    wait_exit
    expect_status 0
    ;;
window-click)
    # A window with a free mouse: a click captures it, Escape frees it again,
    # the next Escape closes.
    start_and_settle --window --benchmark
    xdotool mousemove 300 300 click 1
    sleep 0.5
    # Mouse look puts the cursor back at the window's centre after a move.
    xdotool mousemove 600 450
    sleep 0.5
    location=$(xdotool getmouselocation --shell | grep -E '^[XY]=' | tr '\n' ' ')
    [ "$location" = "X=512 Y=384 " ] || fail "the cursor was not re-centred: $location"
    key Escape
    alive || fail "Escape after the capturing click closed instead of freeing the mouse"
    key Escape
    wait_exit
    expect_status 0
    ;;
missing-extensions)
    export MESA_EXTENSION_OVERRIDE="-GL_ARB_texture_env_dot3 -GL_ARB_texture_env_crossbar -GL_NV_texture_env_combine4"
    # What the driver offers under this override, from a compatibility context
    # like the demo's. (Some Mesa versions cannot hide these two and drop other
    # extensions from the string instead, so the expected lists are worked out
    # from what the driver really reports.)
    glxinfo >"$WORK/glxinfo" 2>/dev/null || fail "glxinfo failed"
    extensions=$(awk '/^OpenGL extensions:/{f=1; next} f && /^$/{exit} f' "$WORK/glxinfo" | tr -s ' ,' '\n\n')
    version=$(sed -n 's/^OpenGL version string: \([0-9]*\)\.\([0-9]*\).*/\1\2/p' "$WORK/glxinfo")
    has() { grep -qx "$1" <<<"$extensions"; }
    supported=""
    missing=""
    line() { if [ "$1" = 1 ]; then supported+="$2"$'\n'; else missing+="$2"$'\n'; fi; }
    line "$(has GL_ARB_texture_env_dot3 && echo 1)" GL_ARB_texture_env_dot3
    line "$( (has GL_ARB_texture_env_crossbar || has GL_NV_texture_env_combine4) && echo 1)" \
        GL_ARB_texture_env_crossbar/GL_NV_texture_env_combine4
    # 3D textures are core from OpenGL 1.2 on.
    line "$( (has GL_EXT_texture3D || [ "${version:-0}" -ge 12 ]) && echo 1)" GL_EXT_texture3D
    line "$(has GL_EXT_texture_edge_clamp && echo 1)" GL_EXT_texture_edge_clamp
    case "$missing" in
    GL_ARB_texture_env_dot3$'\n'GL_ARB_texture_env_crossbar/GL_NV_texture_env_combine4$'\n'*) ;;
    *) fail "the override did not hide the combiner extensions; missing: $missing" ;;
    esac
    [[ "$supported" == *GL_EXT_texture3D* ]] || fail "3D textures should stay supported"
    {
        printf 'Missing extensions\n\n'
        printf 'The following required OpenGL extensions are supported:\n\n%s' "$supported"
        printf '\nToo bad, these required OpenGL extension aren'"'"'t supported by the graphic card and driver you'"'"'re using:\n\n%s' "$missing"
        printf '\nThis application will now exit.\n'
    } >"$WORK/want"

    start --benchmark
    wait_window "Missing extensions"
    # The driver may add warnings of its own around the message.
    python3 -c 'import sys; sys.exit(open(sys.argv[1]).read() not in open(sys.argv[2]).read())' \
        "$WORK/want" "$WORK/err" || {
        diff "$WORK/want" "$WORK/err" >&2
        fail "the message on stderr is not the expected one"
    }
    sleep 0.5
    alive || fail "the demo ended before the box was dismissed"
    # The box's OK button sits centred near its bottom edge.
    geometry=$(window_geometry "Missing extensions")
    w=${geometry%%x*}; rest=${geometry#*x}; h=${rest%%+*}; rest=${rest#*+}
    x=${rest%%+*}; y=${rest#*+}
    xdotool mousemove $((x + w / 2)) $((y + h - 20)) click 1
    wait_exit
    expect_status 0
    [ "$(frames_drawn)" = 0 ] || fail "frames were drawn: $(frames_drawn)"
    ;;
signals)
    # SIGTERM, SIGHUP (the terminal closed) or SIGQUIT while drawing closes in
    # order, as a close request does: figures printed, screenshot written.
    for signal in TERM HUP QUIT; do
        rm -f "$WORK/shot.png"
        start_and_settle --window --benchmark --screenshot "$WORK/shot.png"
        kill -"$signal" "$PID"
        wait_exit
        expect_status 0
        [ "$(frames_drawn)" -gt 0 ] || fail "no frame was drawn before SIG$signal"
        [ -s "$WORK/shot.png" ] || fail "no screenshot after SIG$signal"
    done
    # Ignored when the demo started (nohup), SIGHUP and SIGQUIT stay ignored.
    start_ignoring_hup_quit --window --benchmark
    wait_window OpenGL
    kill -HUP "$PID"
    kill -QUIT "$PID"
    sleep 1
    alive || fail "SIGHUP or SIGQUIT ended a demo that started with them ignored"
    kill -TERM "$PID"
    wait_exit
    expect_status 0
    # While the message box waits for its OK, any of these signals closes the box
    # and the demo as OK would.
    hide_combiners
    for signal in TERM INT HUP QUIT; do
        start --window --benchmark
        wait_window "Missing extensions"
        sleep 0.5
        alive || fail "the demo ended before the box was dismissed"
        kill -"$signal" "$PID"
        wait_exit 50
        expect_status 0
        [ "$(frames_drawn)" = 0 ] || fail "frames were drawn after SIG$signal: $(frames_drawn)"
        [ -z "$(window_geometry "Missing extensions")" ] || fail "the box outlived SIG$signal"
    done
    ;;
early-close)
    # Closed before the frame count by Escape or by any of the four signals, a run
    # still writes the last frame it drew and ends with 0.
    for close in Escape TERM INT HUP QUIT; do
        rm -f "$WORK/shot.png"
        start_and_settle --window --frames 1000000 --benchmark --screenshot "$WORK/shot.png"
        if [ "$close" = Escape ]; then key Escape; else kill -"$close" "$PID"; fi
        wait_exit
        expect_status 0
        [ "$(frames_drawn)" -gt 0 ] || fail "no frame was drawn before $close"
        size=$(identify -format '%w %h' "$WORK/shot.png" 2>/dev/null) ||
            fail "no screenshot after $close"
        [ "$size" = "1024 768" ] || fail "screenshot size $size after $close"
        spread=$(identify -format '%[fx:standard_deviation>0.01]' "$WORK/shot.png")
        [ "$spread" = 1 ] || fail "the screenshot after $close is one flat colour"
    done
    ;;
unattended)
    # A driver without GL_EXT_texture_edge_clamp (this Mesa drops others with it).
    # Given --frames, nobody is there to click the box: the message goes to stderr and
    # the run fails at once. Without it the box waits, as before.
    export MESA_EXTENSION_OVERRIDE="-GL_EXT_texture_edge_clamp"
    start --window --frames 5 --benchmark
    wait_exit 100
    [ "$STATUS" -ne 0 ] || fail "a run with required extensions missing exits 0"
    grep -q "^Missing extensions$" "$WORK/err" && grep -q "^GL_EXT_texture_edge_clamp$" "$WORK/err" &&
        grep -q "^This application will now exit.$" "$WORK/err" || fail "the message is not on stderr"
    [ "$(frames_drawn)" = 0 ] || fail "frames were drawn: $(frames_drawn)"
    start --window --benchmark
    wait_window "Missing extensions"
    sleep 0.5
    alive || fail "without --frames the demo ended before the box was dismissed"
    kill -TERM "$PID"
    wait_exit 50
    expect_status 0
    ;;
box-process)
    # SDL shows the box from a process of its own. Sent to that process, SIGTERM
    # or SIGINT closes the box, and the demo goes on as after OK.
    hide_combiners
    box_process() {
        wait_window "Missing extensions"
        BOX=$(pgrep -P "$PID" | head -1)
        [ -n "$BOX" ] || fail "the box has no process of its own"
    }
    # Gone, or a zombie nobody reaps.
    gone() { ! ps -o stat= -p "$1" 2>/dev/null | grep -qv Z; }
    for signal in TERM INT; do
        start --window --benchmark
        box_process
        kill -"$signal" "$BOX"
        wait_exit 100
        expect_status 0
        [ "$(frames_drawn)" = 0 ] || fail "frames were drawn: $(frames_drawn)"
        grep -q "could not be shown" "$WORK/err" && fail "a box closed by SIG$signal counts as a failure"
        [ -z "$(window_geometry "Missing extensions")" ] || fail "the box outlived SIG$signal"
    done
    # The demo killed outright takes the box with it.
    start --window --benchmark
    box_process
    kill -KILL "$PID"
    wait_exit
    for _ in $(seq 1 100); do
        gone "$BOX" && [ -z "$(window_geometry "Missing extensions")" ] && break
        sleep 0.1
    done
    gone "$BOX" || { kill -KILL "$BOX"; fail "the box's process outlived the demo"; }
    [ -z "$(window_geometry "Missing extensions")" ] || fail "the box outlived the demo"
    ;;
gl-1.x)
    # A driver that offers only OpenGL 1.3 or 1.1 (the demo needs 1.2's
    # features through extensions): the demo starts and draws what it draws on
    # the full driver.
    start --window --frames 8 --fixed-dt 0.02 --screenshot "$WORK/full.png"
    wait_exit 600
    expect_status 0
    for version in 1.3 1.1; do
        export MESA_GL_VERSION_OVERRIDE=$version
        glxinfo 2>/dev/null | grep -q "^OpenGL version string: $version " ||
            fail "the driver ignores MESA_GL_VERSION_OVERRIDE=$version"
        DEMO_CHECK_GL_ERRORS=1 start --window --frames 8 --fixed-dt 0.02 --benchmark \
            --screenshot "$WORK/gl$version.png"
        wait_exit 600
        expect_status 0
        [ "$(frames_drawn)" = 8 ] || fail "GL $version: frames drawn: $(frames_drawn), expected 8"
        diff=$(compare -metric AE "$WORK/full.png" "$WORK/gl$version.png" null: 2>&1)
        [ "$diff" = 0 ] || fail "GL $version: the frame differs from the full driver's in $diff pixels"
    done
    unset MESA_GL_VERSION_OVERRIDE
    ;;
huge-texture)
    # A texture file that claims 16384 x 16384 is refused before it costs
    # memory: the demo's peak RSS is that of a run with the file missing, and
    # the room still draws.
    # A grey PNG height map, 260 KB of zeros, in place of the wood's bump map.
    python3 - "$WORK/huge.png" <<'PY' || fail "cannot make the PNG"
import struct, sys, zlib
side = 16384
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
z = zlib.compressobj(9)
row = bytes(side + 1)
data = b''.join(z.compress(row) for _ in range(side)) + z.flush()
with open(sys.argv[1], 'wb') as f:
    f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', side, side, 8, 0, 0, 0, 0))
            + chunk(b'IDAT', data) + chunk(b'IEND', b''))
PY
    # A 128-byte DDS header, DXT1 without its 128 MiB of blocks, for the wood.
    {
        printf 'DDS \x7c\0\0\0\x07\x10\x08\0\0\x40\0\0\0\x40\0\0\0\0\0\x08'
        head -c 52 /dev/zero
        printf '\x20\0\0\0\x04\0\0\0DXT1'
        head -c 40 /dev/zero
    } >"$WORK/huge.dds"
    [ "$(stat -c %s "$WORK/huge.dds")" = 128 ] || fail "the DDS header is not 128 bytes"
    # Peak RSS in kB of a run of 20 frames from DIR/bin, in PEAK.
    peak_rss() {
        (cd "$1/bin" && exec python3 -c '
import os, subprocess, sys
child = subprocess.Popen(sys.argv[1:])
_, status, usage = os.wait4(child.pid, 0)
print("peak rss:", usage.ru_maxrss)
sys.exit(os.waitstatus_to_exitcode(status))' ./demo --window --frames 20 --benchmark) \
            >"$WORK/out" 2>"$WORK/err"
        STATUS=$?
        expect_status 0
        [ "$(frames_drawn)" = 20 ] || fail "frames drawn: $(frames_drawn), expected 20"
        PEAK=$(sed -n 's/^peak rss: //p' "$WORK/out")
    }
    for replaced in Wood.dds:huge.dds WoodBump.png:huge.png; do
        name=${replaced%%:*}
        texture_dir "$WORK/missing-$name" "$name" ""
        texture_dir "$WORK/huge-$name" "$name" "$WORK/${replaced#*:}"
        peak_rss "$WORK/missing-$name"
        missing=$PEAK
        peak_rss "$WORK/huge-$name"
        huge=$PEAK
        grep -q "^demo: cannot load texture \.\./Textures/$name: .*limit" "$WORK/err" ||
            fail "the refusal of $name is not named with its reason"
        echo "peak RSS with $name missing: $missing kB; claiming 16384 x 16384: $huge kB"
        [ "$huge" -le $((missing + 8192)) ] ||
            fail "$name claiming 16384 x 16384 costs $((huge - missing)) kB more than a missing file"
    done
    ;;
stream-textures)
    # Textures that are FIFOs. Without a writer one is refused after a short wait and
    # the room draws without it.
    texture_dir "$WORK/nowriter" WoodBump.png ""
    mkfifo "$WORK/nowriter/Textures/WoodBump.png"
    (cd "$WORK/nowriter/bin" && exec "$DEMO" --window --frames 5 --benchmark) \
        >"$WORK/out" 2>"$WORK/err" &
    PID=$!
    wait_exit 600
    expect_status 0
    [ "$(frames_drawn)" = 5 ] || fail "frames drawn: $(frames_drawn), expected 5"
    grep -q "^demo: cannot load texture \.\./Textures/WoodBump.png: FIFO without a writer" \
        "$WORK/err" || fail "the FIFO without a writer is not named with its reason"
    # A writer that sends nothing, or a PNG that trickles in and never ends: SIGTERM
    # ends the demo waiting on it at once, in order and without drawing.
    printf '\x89PNG\r\n\x1a\n' >"$WORK/signature"
    for feed in silent trickle; do
        texture_dir "$WORK/$feed" WoodBump.png ""
        mkfifo "$WORK/$feed/Textures/WoodBump.png"
        if [ "$feed" = silent ]; then
            sleep 600 >"$WORK/$feed/Textures/WoodBump.png" &
        else
            { cat "$WORK/signature"; while sleep 0.05; do printf '\0\0\0\0'; done; } \
                >"$WORK/$feed/Textures/WoodBump.png" 2>/dev/null &
        fi
        WRITER=$!
        (cd "$WORK/$feed/bin" && exec "$DEMO" --window --benchmark) >"$WORK/out" 2>"$WORK/err" &
        PID=$!
        wait_window OpenGL
        sleep 1.5
        alive || { kill "$WRITER"; fail "the demo did not wait on the $feed FIFO"; }
        sent=$(date +%s%N)
        kill -TERM "$PID"
        wait_exit 100
        took=$(( ($(date +%s%N) - sent) / 1000000 ))
        kill "$WRITER" 2>/dev/null
        wait "$WRITER" 2>/dev/null
        echo "$feed FIFO: the demo ended $took ms after SIGTERM"
        expect_status 0
        [ "$(frames_drawn)" = 0 ] || fail "frames were drawn: $(frames_drawn)"
        # Generous for a loaded machine; the wait itself looks every 50 ms.
        [ "$took" -le 3000 ] || fail "the demo took $took ms to end after SIGTERM"
    done
    ;;
box-fails)
    # The X server has no font SDL's box can use, so the box cannot be shown:
    # the message and SDL's reason go to stderr, and the demo ends as after OK.
    hide_combiners
    start --window --benchmark
    wait_exit
    expect_status 0
    [ "$(frames_drawn)" = 0 ] || fail "frames were drawn: $(frames_drawn)"
    message=$(grep -n "^This application will now exit.$" "$WORK/err" | cut -d: -f1)
    reason=$(grep -n "^demo: the message box could not be shown: ." "$WORK/err" | cut -d: -f1)
    [ -n "$message" ] || fail "the message is not on stderr"
    [ -n "$reason" ] || fail "no reason why the box could not be shown"
    [ "$reason" -gt "$message" ] || fail "the reason comes before the message"
    ;;
*)
    fail "unknown case"
    ;;
esac
echo "ok ($CASE)"
