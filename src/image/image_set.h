// The images of a texture container (DDS, KTX, KTX2) as one buffer: its faces or array
// layers, each with its mip chain, blocks or plain pixels, as the load's options ask.
//
// A container describes what it stores and where each level of each image lies; this
// sizes the buffer under the thread's limits before allocating, copies the levels (a file
// that ends early leaves the rest zero, with a warning), completes a DXT chain stored
// short of 1 x 1 as the DDS loader does, and decodes the kinds a caller must ask for.
#pragma once

#include "image/byte_reader.h"
#include "image/decode.h"

#include <cstddef>
#include <cstdint>

// Plain pixels as stored: bytes per pixel and the stored byte of each delivered channel
// (-1: none, red's value of 0). Rows are padded to `rowAlign` bytes (1: unpadded).
struct StoredPixels {
    uint32_t bytes = 4;
    // Bytes of a stored sample: 1 (unsigned byte), 2 (half float) or 4 (float); offsets
    // count samples then. Float data comes as floats when IMAGE_SAMPLES_FLOAT is asked for,
    // else clamped to 0..1 and scaled to 255, truncated, as BC6H is.
    uint32_t sample = 1;
    uint32_t components = 4;  // delivered: 1, 3 or 4
    int8_t offset[4] = {0, 1, 2, 3};
    uint32_t rowAlign = 1;
};

struct ImageSet {
    const char* name = "";    // "DDS", "KTX", "KTX2", for messages
    uint32_t kind = 0;        // IMAGE_PLAIN or a block kind
    StoredPixels plain;       // for IMAGE_PLAIN
    bool srgb = false;
    uint32_t blockComponents = 0;  // what blocks decode to, when not the kind's own (DXT1 with alpha)
    uint32_t width = 0, height = 0;
    uint32_t levels = 1;      // levels stored per image
    uint32_t layers = 1;      // array layers
    uint32_t faces = 1;       // 1, or 6 for a cube map
    // Level data: where level `level` of face `face` of layer `layer` starts in `data`;
    // a level runs for stored_level_bytes() bytes.
    ByteReader data;
    // A file load's file, whose blocks past `data` are copied from it straight to the output.
    FileBytes* file = nullptr;
    const void* context = nullptr;
    uint64_t (*levelAt)(const ImageSet& set, uint32_t layer, uint32_t face, uint32_t level) = nullptr;
    // Held besides the output while delivering (the file, inflated levels).
    uint64_t otherBytes = 0;
};

// Bytes of one stored level of `set` with sides w x h (plain rows padded as stored).
uint64_t stored_level_bytes(const ImageSet& set, uint32_t w, uint32_t h);

// Bytes of one level of a block kind; 0 for IMAGE_PLAIN.
uint64_t block_level_bytes(uint32_t kind, uint32_t w, uint32_t h);

// Bytes of one image of blocks in a delivered buffer: its chain with `chain`, else its
// first level, which for DXT with sides of whole blocks is width x height, as DDS gives.
uint64_t image_block_bytes(uint32_t kind, uint32_t width, uint32_t height, bool chain);

// The most array layers a container may hold.
constexpr uint32_t IMAGE_SET_MAX_LAYERS = 2048;

// Checks the sides and sizes the output of `in`'s options against the limits, with
// set.otherBytes held beside it, and fills the out-parameters an info call gives; nothing
// is allocated. IMAGE_OK, or the refusal with its reason.
int plan_image_set(const ImageSet& set, const ImageInput& in, uint32_t& width, uint32_t& height,
                   uint32_t& components, uint32_t& format);

// plan_image_set, then (unless an info call) allocates and fills the output.
int deliver_image_set(const ImageSet& set, const ImageInput& in, unsigned char*& pixels,
                      uint32_t& width, uint32_t& height, uint32_t& components, uint32_t& format);
