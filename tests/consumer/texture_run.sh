#!/usr/bin/env bash
# texture_run.sh cmake|pkgconfig|readme|features BUILD_DIR WORK_DIR (on an X display)
# Installs the build into a fresh prefix and builds, against the installed texture library,
# either the outside project of texture_project/ (through find_package or pkg-config),
# which uploads a table of files and reads them back (or, for features, its program of
# options, cube maps and the background loader), or the README's example, which must draw
# its texture.
set -euo pipefail
how=$1 build=$2 work=$3
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
rm -rf "$work"
mkdir -p "$work"
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log"
export PKG_CONFIG_PATH="$(dirname "$(find "$prefix" -name spotlights-texture.pc)")"
textures=$(find "$prefix" -type d -name Textures | head -n 1)
png="$root/tests/data/pngsuite/png"
case "$how" in
cmake)
    cmake -S "$here/texture_project" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" \
        >"$work/configure.log" || { cat "$work/configure.log"; exit 1; }
    cmake --build "$work/consumer" >"$work/build.log" || { cat "$work/build.log"; exit 1; }
    consumer="$work/consumer/texture_consumer"
    ;;
pkgconfig)
    consumer="$work/texture_consumer"
    c++ -std=c++17 "$here/texture_project/main.cpp" -o "$consumer" \
        $(pkg-config --cflags --libs spotlights-texture sdl2)
    ;;
features)
    cmake -S "$here/texture_project" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" \
        >"$work/configure.log" || { cat "$work/configure.log"; exit 1; }
    cmake --build "$work/consumer" --target texture_features >"$work/build.log" ||
        { cat "$work/build.log"; exit 1; }
    mkdir -p "$work/files"
    exec "$work/consumer/texture_features" "$work/files" "$textures" "$png"
    ;;
readme)
    # The first C++ block after the README's "Using the texture library" heading.
    awk '/^## Using the texture library/ {on = 1} on && /^```cpp/ {code = 1; next}
         code && /^```/ {exit} code {print}' "$root/README.md" >"$work/example.cpp"
    test -s "$work/example.cpp" || { echo "no example in README.md"; exit 1; }
    c++ -std=c++17 "$work/example.cpp" -o "$work/example" \
        $(pkg-config --cflags --libs spotlights-texture sdl2)
    cd "$work"
    "$work/example" "$textures/Wood.dds"
    exit
    ;;
*)
    echo "usage: texture_run.sh cmake|pkgconfig|readme|features BUILD_DIR WORK_DIR"
    exit 2
    ;;
esac
"$consumer" "$textures/Wood.dds" "$textures/font2.dds" "$textures/Corona2.png" \
    "$textures/metalvent2.jpg" "$textures/QuarnBrickBump.png" "$png/basn2c08.png" \
    "$png/basn6a08.png" "$png/s39i3p04.png"
