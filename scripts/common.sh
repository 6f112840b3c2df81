# Shared by scripts/demo and scripts/test: Debian packages and the build.
# Sourced, not run.

# Everything the build, the demo, the tests, the fuzzers and the benchmarks use.
PACKAGES="build-essential cmake pkg-config clang libclang-rt-14-dev
  libsdl2-dev libgl-dev libglu1-mesa-dev libx11-dev libgl1-mesa-dri
  libpng-dev libjpeg62-turbo-dev libjpeg-turbo-progs libgif-dev giflib-tools
  libsquish-dev libstb-dev libspng-dev libfreetype-dev fonts-dejavu-core
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth xdotool mesa-utils imagemagick valgrind apitrace"

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
JOBS=$(nproc 2>/dev/null || echo 2)

# Installs what is missing when run as root; otherwise names the one command to run.
ensure_packages() {
    local missing=""
    for p in $PACKAGES; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
    done
    [ -z "$missing" ] && return 0
    if [ "$(id -u)" = 0 ]; then
        echo "Installing:$missing"
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq && apt-get install -y -qq --no-install-recommends $missing
    else
        echo "Missing Debian packages. Run:"
        echo "  sudo apt-get install -y$missing"
        exit 1
    fi
}

# Under sudo, only the packages need root: build and run as the user who asked, so the
# build tree stays theirs and the demo opens on their display.
drop_root_after_setup() {
    if [ "$(id -u)" = 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
        exec sudo -u "$SUDO_USER" \
            --preserve-env=DISPLAY,WAYLAND_DISPLAY,XAUTHORITY,XDG_RUNTIME_DIR "$0" "$@"
    fi
}

# configure_and_build DIR [cmake options...]; BUILD_TARGET narrows what is built.
configure_and_build() {
    local dir=$1; shift
    cmake -S "$ROOT" -B "$dir" "$@" >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; return 1; }
    cmake --build "$dir" -j "$JOBS" ${BUILD_TARGET:+--target "$BUILD_TARGET"}
}
