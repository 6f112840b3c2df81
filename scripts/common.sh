# Shared by scripts/demo and scripts/test: Debian packages and the build.
# Sourced, not run.

# What building and running the demo needs (Xvfb for the no-display screenshot; the X
# core fonts for SDL's message box; file for CPack's Debian packages).
DEMO_PACKAGES="build-essential cmake pkg-config
  libsdl2-dev libgl-dev libglu1-mesa-dev libx11-dev libgl1-mesa-dri
  libpng-dev libjpeg62-turbo-dev libdeflate-dev libisal-dev libzstd-dev
  libsquish-dev libfreetype-dev fonts-dejavu-core
  xvfb xauth xfonts-base file"

# What the tests, sanitizers, fuzzers and benchmarks add: peers and reference decoders,
# GoogleTest and Google Benchmark, clang with libFuzzer, and the tools the end-to-end
# scripts drive the demo with, the GL loaders and window systems the texture header must
# fit beside; groff and man render the manual pages, time measures peak memory,
# lintian checks the Debian packages.
TEST_PACKAGES="$DEMO_PACKAGES
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libglew-dev libepoxy-dev libglfw3-dev libegl-dev
  libgif-dev giflib-tools libstb-dev libsoil-dev libspng-dev libjpeg-turbo-progs libturbojpeg0-dev libdevil-dev
  imagemagick python3 python3-pil libnvtt-bin
  x11-utils xdotool mesa-utils valgrind apitrace groff-base man-db time lintian"

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}

# ensure_packages LIST: installs what is missing when run as root (with or without sudo);
# otherwise names the commands to run as root, and the sudo form, and stops.
ensure_packages() {
    local missing=""
    for p in $1; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
    done
    [ -z "$missing" ] && return 0
    if [ "$(id -u)" = 0 ]; then
        echo "Installing:$missing"
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq && apt-get install -y -qq --no-install-recommends $missing
    else
        echo "Missing Debian packages. As root, run:"
        echo "  apt-get update && apt-get install -y --no-install-recommends$missing"
        echo "then run $0 again; or run sudo $0, which does both and then goes on as you."
        exit 1
    fi
}

# Under sudo, only the packages need root: build and run as the user who asked, so the
# build tree stays theirs and the demo opens on their display.
drop_root_after_setup() {
    if [ "$(id -u)" = 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ] &&
        command -v sudo >/dev/null; then
        exec sudo -u "$SUDO_USER" \
            --preserve-env=DISPLAY,WAYLAND_DISPLAY,XAUTHORITY,XDG_RUNTIME_DIR "$0" "$@"
    fi
}

# configure_and_build DIR [cmake options...]; BUILD_TARGET narrows what is built, JOBS
# (default: every processor) bounds the build.
configure_and_build() {
    local dir=$1; shift
    mkdir -p "$(dirname "$dir")"
    cmake -S "$ROOT" -B "$dir" "$@" >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; return 1; }
    cmake --build "$dir" -j "$JOBS" ${BUILD_TARGET:+--target "$BUILD_TARGET"}
}
