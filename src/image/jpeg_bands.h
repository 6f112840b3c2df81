// Baseline JPEG decoded in bands on several threads, where restart markers cut its entropy
// data into pieces that decode on their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

// Decodes the single-scan baseline file `data` (whose header `header` has read) into
// `buffer`, rows of `stride` bytes, in up to `threads` bands, the calling thread taking
// one. Each band starts at a restart marker one row of MCUs above its first row, so that
// the upsampling of its first rows sees what the whole decode sees, and ends a row of MCUs
// below its last. True when every band decoded without a warning, which gives exactly the
// bytes of one decode of the whole file; false (the buffer's contents then undefined) for
// a file without restart markers, with markers missing, out of order or between scans, or
// whose bands would need more than `budget` bytes, each band after the first `bandBytes`
// of libjpeg's memory: the caller decodes it as one.
bool jpeg_decode_in_bands(const unsigned char* data, size_t size, const jpeg_decompress_struct& header,
                          unsigned threads, unsigned char* buffer, size_t stride, uint64_t budget,
                          uint64_t bandBytes);
