// The file formats the library reads, one row each: everything the entry points know of a
// format. load_image, load_image_memory, image_info*, the per-format loaders, the stream
// check and imgtool's help all read this table; a new format is a row here and a decoder.
#pragma once

#include "image/colour_info.h"
#include "image/decode.h"
#include "image/info_walk.h"

#include <cstddef>
#include <cstdint>

using FormatTest = bool (*)(const ByteReader& bytes);

struct ImageFormat {
    const char* name;         // as reasons and help name it: "PNG"
    const char* suffixes[5];  // lower case, with the dot; the unused ones null
    // The content test that names the format, for memory and whole files; rows are tried
    // in table order, so a format without a signature (TGA) stands last.
    FormatTest signature;
    // The test of a stream's first STREAM_HEAD_BYTES before the rest is read, where it must
    // differ from `signature`; null: `signature`.
    FormatTest streamHead;
    // What a load by suffix or by the per-format loader says of bytes `signature` refuses;
    // null where the decoder judges them itself (it reads files the signature would not
    // name, or the format has none).
    const char* notThisFormat;
    ImageDecoder decode;
    // The header reader for image_info*: stops where the output would be allocated.
    ImageDecoder info;
    // A file load reads this many bytes first and the decoder the rest (DDS: its headers,
    // the DX10 one too, whose blocks then go from the file straight to the output); 0: the
    // whole file.
    uint32_t headerBytes;
    // The decoder never looks past `headerBytes` and the byte limit's worth of data, so a
    // longer file is cut there instead of refused.
    bool cutAtLimit;
    // The loader sets the caller's pointer to null before it opens the file.
    bool clearsPixels;
    // What the file says of its colours; null for formats that say nothing.
    ColourReader colour = nullptr;
    // What image_info reads of a file for `info`: the walk over its header records, or
    // without one its first `infoBytes` bytes; with neither, the whole file.
    InfoWalk infoWalk = nullptr;
    uint32_t infoBytes = 0;
};

// Every format, in the order their signatures are tried.
extern const ImageFormat IMAGE_FORMATS[];
extern const size_t IMAGE_FORMAT_COUNT;

// The row whose suffix the path ends with (the text after the last '.', case ignored), or null.
const ImageFormat* image_format_by_suffix(const char* path);
// The first row whose signature the bytes hold, or null.
const ImageFormat* image_format_by_content(const ByteReader& bytes);
// The row of a decoder, or null.
const ImageFormat* image_format_of(ImageDecoder decode);

// IMAGE_OK when a stream's first bytes pass some row's stream test, else the refusal with
// its reason (a StreamHeadCheck).
int image_stream_head_check(const ByteReader& head);
// The refusal of bytes no row names.
int image_not_an_image(const ByteReader& bytes);

// What a file load reads of a file for `format`, 0 for all of it (FileBytes::open's most).
uint64_t image_format_file_bytes(const ImageFormat& format);
