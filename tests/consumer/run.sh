#!/usr/bin/env bash
# run.sh cmake|pkgconfig BUILD_DIR WORK_DIR
# Installs the build into a fresh prefix, then builds a small outside project against the
# installed image library (through find_package or pkg-config) with GL, SDL and X11
# headers made unusable, and decodes a PNG and a DDS file with it.
set -euo pipefail
how=$1 build=$2 work=$3
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
rm -rf "$work"
mkdir -p "$work"
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log"

# The installed headers name no GL, SDL or X11 header; the texture library's names GL's.
if grep -rnE '#[[:space:]]*include[[:space:]]*[<"](GL|SDL2?|X11)/' "$prefix/include" |
    grep -vE '/spotlights/texture\.h:[0-9]+:#include <GL/gl\.h>$'; then
    echo "installed headers include GL, SDL or X11 headers"
    exit 1
fi
poison="$here/poison"
case "$how" in
cmake)
    cmake -S "$here/project" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" \
        -DCMAKE_CXX_FLAGS="-I$poison" >"$work/configure.log" || { cat "$work/configure.log"; exit 1; }
    cmake --build "$work/consumer" >"$work/build.log" || { cat "$work/build.log"; exit 1; }
    consumer="$work/consumer/consumer"
    ;;
pkgconfig)
    export PKG_CONFIG_PATH="$(dirname "$(find "$prefix" -name spotlights-image.pc)")"
    flags=$(pkg-config --cflags --libs spotlights-image)
    consumer="$work/consumer-pc"
    c++ -std=c++17 -I"$poison" "$here/project/main.cpp" -o "$consumer" $flags
    ;;
*)
    echo "usage: run.sh cmake|pkgconfig BUILD_DIR WORK_DIR"
    exit 2
    ;;
esac
textures=$(find "$prefix" -type d -name Textures | head -n 1)
"$consumer" "$root/tests/data/pngsuite/png/basn2c08.png" 32 32 "$textures/QuarnBrick.dds" 512 512 \
    "$textures/font2.dds" 512 512
