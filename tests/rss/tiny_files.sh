#!/usr/bin/env bash
# tiny_files.sh [IMGTOOL]: peak resident memory of `imgtool info` on files of a few hundred
# bytes that declare 16384 x 16384, one or two per format, under the default limits and
# under set limits, beside the program's own baseline (a 1 x 1 file) and a valid 16384 x
# 16384 PNG. Prints a Markdown table. Needs /usr/bin/time and python3; not part of the CI
# run.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
imgtool=$(realpath "${1:-$root/build/bin/imgtool}")
[ -x "$imgtool" ] || { echo "no imgtool at $imgtool (build it, or pass its path)" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (apt-get install time)" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The JPEG files start from the committed seeds, with the frame header's size patched.
python3 - "$work" "$root/fuzz/corpus/jpeg" <<'PY'
import struct, sys, zlib
work, seeds = sys.argv[1], sys.argv[2]
S = 16384

def put(name, data):
    open(f"{work}/{name}", "wb").write(bytes(data))

def tga(w, h):
    return struct.pack("<BBB5xHHHHBB", 0, 0, 2, 0, 0, w, h, 24, 0)

def bmp(w, h):
    return b"BM" + struct.pack("<IHHIIiiHHIIiiII", 54, 0, 0, 54, 40, w, h, 1, 24, 0, 0, 0, 0, 0, 0)

def pcx(w, h):
    b = bytearray(128)
    b[0:4] = bytes([10, 5, 1, 8])
    struct.pack_into("<HHHH", b, 4, 0, 0, w - 1, h - 1)
    b[65] = 3
    struct.pack_into("<HH", b, 66, w, 1)
    return b

def gif(w, h):
    # Two-colour table, then one pixel of LZW data (clear, 0, end) and the trailer.
    return (b"GIF87a" + struct.pack("<HHBBB", w, h, 0x80, 0, 0) + bytes([0, 0, 0, 255, 255, 255]) +
            b"\x2c" + struct.pack("<HHHHB", 0, 0, w, h, 0) + bytes([2, 2, 0x44, 0x01, 0, 0x3b]))

def dds(w, h, fourcc, levels):
    b = bytearray(128)
    b[0:4] = b"DDS "
    struct.pack_into("<IIII", b, 4, 124, 0x000A1007 if levels > 1 else 0x00081007, h, w)
    struct.pack_into("<I", b, 28, levels)
    struct.pack_into("<II4s", b, 76, 32, 4, fourcc)
    return b

def png(w, h, depth, colour, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    channels = 3 if colour == 2 else 1
    data = zlib.compress(b"\0" * ((1 + (w * channels * depth + 7) // 8) * rows), 9)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, colour, 0, 0, 0)) +
            chunk(b"IDAT", data) + chunk(b"IEND", b""))

def jpeg(seed, w, h):
    b = bytearray(open(f"{seeds}/{seed}", "rb").read())
    for i in range(2, len(b) - 9):
        if b[i] == 0xFF and b[i + 1] in (0xC0, 0xC1, 0xC2):
            struct.pack_into(">HH", b, i + 5, h, w)
            return b
    raise SystemExit(f"no frame header in {seed}")

put("baseline_1x1.tga", tga(1, 1) + b"\x80\x80\x80")
put("rgb24.tga", tga(S, S))
put("rgb24.bmp", bmp(S, S))
put("rgb8x3.pcx", pcx(S, S))
put("one_pixel.gif", gif(S, S))
put("dxt1.dds", dds(S, S, b"DXT1", 1))
put("dxt5_mipmaps.dds", dds(S, S, b"DXT5", 15))
put("rgb8_one_row.png", png(S, S, 8, 2, 1))
# Not tiny and not short of data: a whole, valid 1-bit grey image, for what the limits do.
put("valid_grey1.png", png(S, S, 1, 0, S))
put("baseline420.jpg", jpeg("colour420.jpg", S, S))
put("progressive444.jpg", jpeg("progressive444_16384.jpg", S, S))
PY

# run FILE [LIMIT OPTIONS...]: "RESULT PEAK_MB SECONDS"
run() {
    local file=$1
    shift
    local result=IMAGE_OK
    if ! "/usr/bin/time" -f "%M %e" -o "$work/time" "$imgtool" "$@" info "$file" \
            >/dev/null 2>"$work/err"; then
        result=$(grep -o '^IMAGE_[A-Z_]*' "$work/err" | head -1)
        result=${result:-failed}
    fi
    # GNU time puts "Command exited with non-zero status N" first on a failure.
    read -r kib seconds < <(tail -n 1 "$work/time")
    printf '%s %s %s' "$result" "$(awk -v k="$kib" 'BEGIN { printf "%.1f", k / 1024 }')" "$seconds"
}

side_limit=(--max-side 4096)
byte_limit=(--max-bytes $((64 << 20)))
echo "imgtool info, peak RSS in MB (result, seconds); limits: ${side_limit[*]} / ${byte_limit[*]}"
echo
echo "| file | bytes | default limits | ${side_limit[*]} | ${byte_limit[*]} |"
echo "|---|---|---|---|---|"
for f in baseline_1x1.tga rgb24.tga rgb24.bmp rgb8x3.pcx one_pixel.gif dxt1.dds dxt5_mipmaps.dds \
         rgb8_one_row.png valid_grey1.png baseline420.jpg progressive444.jpg; do
    row="| $f | $(stat -c %s "$work/$f")"
    for limits in "" "${side_limit[*]}" "${byte_limit[*]}"; do
        # shellcheck disable=SC2086  # the limit options split on purpose
        read -r result mb seconds <<<"$(run "$work/$f" $limits)"
        row+=" | $mb ($result, ${seconds} s)"
    done
    echo "$row |"
done
