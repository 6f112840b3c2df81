#!/usr/bin/env bash
# run.sh cmake|pkgconfig BUILD_DIR WORK_DIR
# Installs the build into a fresh prefix, then builds a small outside project against the
# installed image library (through find_package or pkg-config) with GL, SDL and X11
# headers made unusable, decodes a file of every format with it from its path and from
# memory, and compiles the README's example.
set -euo pipefail
how=$1 build=$2 work=$3
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
rm -rf "$work"
mkdir -p "$work"
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log"

# The installed headers name no GL, SDL or X11 header, so they fit any GL loader.
if grep -rnE '#[[:space:]]*include[[:space:]]*[<"](GL|SDL2?|X11)/' "$prefix/include"; then
    echo "installed headers include GL, SDL or X11 headers"
    exit 1
fi
poison="$here/poison"
case "$how" in
cmake)
    # As on a machine without OpenGL: the image component, asked for by name or not,
    # needs none of it; the texture component then is not found.
    for components in "COMPONENTS;image" ""; do
        rm -rf "$work/consumer"
        cmake -S "$here/project" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" \
            -DCMAKE_DISABLE_FIND_PACKAGE_OpenGL=ON -DSPOTLIGHTS_COMPONENTS="$components" \
            -DCMAKE_CXX_FLAGS="-I$poison" >"$work/configure.log" ||
            { cat "$work/configure.log"; exit 1; }
    done
    if cmake -S "$here/project" -B "$work/consumer-texture" -DCMAKE_PREFIX_PATH="$prefix" \
        -DCMAKE_DISABLE_FIND_PACKAGE_OpenGL=ON -DSPOTLIGHTS_COMPONENTS="COMPONENTS;texture" \
        >"$work/configure-texture.log" 2>&1; then
        echo "the texture component was found without OpenGL"
        exit 1
    fi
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
corpus="$root/fuzz/corpus"
"$consumer" "$root/tests/data/pngsuite/png/basn2c08.png" 32 32 "$textures/QuarnBrick.dds" 512 512 \
    "$textures/font2.dds" 512 512 "$textures/metalvent2.jpg" 256 256 \
    "$root/tests/data/bmpsuite/g/rgb24.bmp" 127 64 "$corpus/tga/rgba32_rle_30x6.tga" 30 6 \
    "$corpus/pcx/rgb_3x2.pcx" 3 2 "$corpus/gif/im_offset_transparent_13x5_on_20x9.gif" 20 9 \
    "$corpus/dds/bgra32_4x4_chain.dds" 4 4

# The README's example compiles as it stands.
awk '/^## /{section=$0} section=="## Using the image library" && /^```$/{code=0}
     code{print} section=="## Using the image library" && /^```cpp$/{code=1}' "$root/README.md" \
    >"$work/readme_example.cpp"
case "$how" in
cmake) c++ -std=c++17 -I"$poison" -I"$prefix/include" -c "$work/readme_example.cpp" -o "$work/readme_example.o" ;;
pkgconfig) c++ -std=c++17 -I"$poison" "$work/readme_example.cpp" -o "$work/readme_example" $flags ;;
esac
