#!/usr/bin/env bash
# libdir_run.sh WORK_DIR: installs the image library's pkg-config file for a table of
# library folders and prefixes (Debian's multiarch folder under /usr among them) and
# checks that pkg-config names the prefix's include folder and that library folder.
set -euo pipefail
work=$1
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
rm -rf "$work"
mkdir -p "$work"
faults=0
# LIBDIR (as configured) | PREFIX given to cmake --install | the -L pkg-config must print
while IFS='|' read -r libdir prefix want_lib; do
    libdir=${libdir//@W/$work}
    prefix=${prefix//@W/$work}
    want_lib=${want_lib//@W/$work}
    build="$work/build-$(echo "$libdir$prefix" | tr -c 'a-zA-Z0-9\n' _)"
    cmake -S "$here/libdir_project" -B "$build" -DSPOTLIGHTS_SOURCE_DIR="$root" \
        -DCMAKE_INSTALL_LIBDIR="$libdir" >"$build.log" 2>&1 || { cat "$build.log"; exit 1; }
    cmake --install "$build" --prefix "$prefix" >>"$build.log" 2>&1 || { cat "$build.log"; exit 1; }
    pc="$want_lib/pkgconfig/spotlights-image.pc"
    [ -f "$pc" ] || { echo "libdir $libdir, prefix $prefix: no $pc"; faults=1; continue; }
    got=$(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --cflags --libs spotlights-image)
    want="-I$prefix/include -L$want_lib -lspotlights-image"
    if [ "$(echo $got)" != "$want" ]; then
        echo "libdir $libdir, prefix $prefix: '$got', not '$want'"
        faults=1
    fi
done <<TABLE
lib|@W/p1|@W/p1/lib
lib/x86_64-linux-gnu|@W/usr|@W/usr/lib/x86_64-linux-gnu
lib64|@W/opt/spot|@W/opt/spot/lib64
lib/a/b/c|@W/deep|@W/deep/lib/a/b/c
@W/abs/lib|@W/p2|@W/abs/lib
TABLE
[ "$faults" = 0 ] && echo ok
