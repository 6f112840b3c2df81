#!/bin/bash
# End-to-end checks of the demo's picture under an X server (run inside tests/support/xvfb.sh):
# screenshots at several animation times judged by shot_check, two identical
# runs, 500 frames without a GL error, and a short run under memcheck.
# usage: scene.sh CASE PATH/TO/demo PATH/TO/shot_check TEXTURE_DIR [FRAMES]
set -u

CASE=$1
DEMO=$(readlink -f "$2")
CHECK=$(readlink -f "$3")
TEXTURES=$(readlink -f "$4")
FRAMES=${5:-100}
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
BIN=$(dirname "$DEMO")
# Screenshots are kept for a look afterwards; one folder per case.
OUT=$(dirname "$CHECK")/e2e_scene_out/$CASE
mkdir -p "$OUT"
DT=0.02

fail() {
    echo "FAIL ($CASE): $*" >&2
    [ -s "$OUT/err" ] && { echo "--- demo stderr:" >&2; tail -40 "$OUT/err" >&2; }
    exit 1
}

# The demo runs from bin/ so that its "..\Textures\" paths reach the build's textures.
run_demo() {
    (cd "$BIN" && exec "$@") >"$OUT/out" 2>"$OUT/err"
}

# The first frame's time is 0; each later one adds the fixed step.
animation_time() { awk -v n="$1" -v dt="$DT" 'BEGIN { printf "%.6f", (n - 1) * dt }'; }

case "$CASE" in
picture-*)
    run_demo "$DEMO" --window --fixed-dt $DT --frames "$FRAMES" --screenshot "$OUT/shot.png" ||
        fail "the demo exited with status $?"
    # The first frame's rate is not a number, so its counter reads "0"; at a fixed
    # 0.02 s every later one reads "50".
    digits=2
    [ "$FRAMES" -eq 1 ] && digits=1
    "$CHECK" scene "$OUT/shot.png" "$TEXTURES" "$(animation_time "$FRAMES")" $digits ||
        fail "the picture is wrong"
    ;;
repeatable)
    for run in 1 2; do
        run_demo "$DEMO" --window --fixed-dt $DT --frames "$FRAMES" --screenshot "$OUT/run$run.png" ||
            fail "run $run exited with status $?"
    done
    "$CHECK" same "$OUT/run1.png" "$OUT/run2.png" || fail "two runs with the same options differ"
    ;;
gl-errors)
    DEMO_CHECK_GL_ERRORS=1 run_demo "$DEMO" --window --fixed-dt $DT --frames "$FRAMES" ||
        fail "a frame left a GL error (exit status $?)"
    ;;
memcheck)
    # One thread in llvmpipe keeps valgrind's run short and its reports in order;
    # the driver is unloaded before the leak check, so keep its symbols to match it.
    LP_NUM_THREADS=0 run_demo valgrind --tool=memcheck --error-exitcode=3 --leak-check=full \
        --errors-for-leak-kinds=definite --show-leak-kinds=definite --keep-debuginfo=yes \
        --suppressions="$HERE/memcheck.supp" --num-callers=30 \
        "$DEMO" --window --fixed-dt $DT --frames "$FRAMES"
    status=$?
    grep -E "ERROR SUMMARY|definitely lost|Invalid" "$OUT/err" | head -20
    [ $status -eq 0 ] || fail "memcheck found errors (status $status)"
    ;;
*)
    echo "unknown case $CASE" >&2
    exit 2
    ;;
esac
echo "ok ($CASE)"
