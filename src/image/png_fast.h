// The pieces of our own PNG decoder (png_decode_fast, png_fast.cpp), shared by its files:
// the chunk walk (png_fast_chunks.cpp), rows to output pixels (png_fast_rows.cpp) and
// inflate (png_fast_inflate.cpp). Nothing outside the decoder includes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

struct inflate_state;

namespace png_fast {

inline uint32_t be32(const unsigned char* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

inline uint16_t be16(const unsigned char* p) { return uint16_t(p[0] << 8 | p[1]); }

inline bool chunk_is(const unsigned char* type, const char* name) { return std::memcmp(type, name, 4) == 0; }

// ---- the chunk walk -------------------------------------------------------------------

struct Facts {
    uint32_t width = 0, height = 0;
    int bitDepth = 0, colourType = 0;
    bool interlaced = false;
    const unsigned char* palette = nullptr;
    unsigned paletteEntries = 0;
    const unsigned char* trns = nullptr;
    unsigned trnsLength = 0;
    bool gammaKnown = true;  // false: libpng's gamma rests on checks only it makes
    bool hasGamma = false;   // a gamma libpng corrects for
    uint32_t gamma = 0;
    size_t firstIdat = 0;  // offset of the first IDAT chunk's length field
    uint64_t idatBytes = 0;
    unsigned idatChunks = 0;
};

// libpng's reading of gAMA, sRGB, cHRM and iCCP, chunk by chunk before PLTE and IDAT
// (libpng ignores them later), every outcome its own checks could reach followed.
class ColourSpace {
public:
    void chunk(const unsigned char* type, const unsigned char* data, uint32_t length);
    // The gamma png_get_gAMA reports, 0 for one libpng makes no correction for; false
    // when the outcomes differ.
    bool gamma(uint32_t& gamma) const;

private:
    struct State {
        bool invalid = false, haveGamma = false, fromGama = false, fromSrgb = false, haveIntent = false,
             fromChrm = false;
        uint32_t gamma = 0;
        bool operator==(const State& o) const;
    };
    static constexpr unsigned MAX_OUTCOMES = 16;
    void keep(const State& s);
    static void set_srgb(State& s, unsigned intent);

    State m_next[MAX_OUTCOMES];
    unsigned m_count = 1;
    bool m_overflow = false;
};

unsigned channels_of(int colourType);
uint64_t row_bytes(uint64_t width, int bitDepth, int colourType);

// The seven Adam7 passes: first column and row, column and row steps.
inline constexpr unsigned ADAM7_PASSES[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                               {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

inline uint32_t pass_extent(uint32_t size, unsigned first, unsigned step)
{
    return size > first ? (size - first + step - 1) / step : 0;
}

uint64_t filtered_bytes(const Facts& f);

// Walks every chunk up to IEND. False for anything the fast path leaves to libpng.
bool read_chunks(const unsigned char* d, size_t size, Facts& f);

// ---- rows to output pixels ------------------------------------------------------------

enum class Convert {
    COPY,      // 8-bit RGB or RGBA as it stands: unfiltered straight into the output
    LUT,       // palette or grey up to 8 bits: one table entry per sample
    GA8,       // grey and alpha
    COLOUR8,   // RGB or RGBA with a gamma table
    RGB8_KEY,  // RGB with a tRNS colour, to RGBA
    HIGH16,    // 16-bit samples: the high byte, grey widened, a tRNS key compared in full
    KEEP16,    // 16-bit samples kept, in the machine's byte order, grey widened, a tRNS key to alpha
};

struct Plan {
    Convert kind = Convert::COPY;
    unsigned components = 3;  // out
    unsigned sampleBytes = 1; // out: 2 when 16-bit samples are kept
    unsigned bpp = 1;         // filter stride
    uint64_t rowbytes = 0;    // filtered row, without the filter byte
    bool gamma = false;
    bool plainGrey = false;     // 8-bit grey, no tRNS, no gamma: bytes tripled
    bool smallPalette = false;  // 8-bit indices into at most 16 entries
    unsigned char table[256];
    uint32_t lut[256];  // LUT entries, R G B A in memory order
};

// Whether libpng corrects a file gamma for the 2.2 screen.
bool gamma_corrects(uint32_t fileGamma);

// `keep16`: a 16-bit file keeps its samples and, as libpng without gamma handling, ignores gAMA.
bool make_plan(const Facts& f, bool keep16, Plan& plan);
void convert_row(const Plan& plan, const Facts& f, const unsigned char* src, unsigned char* dst, uint32_t width);

// ---- inflate --------------------------------------------------------------------------

// The IDAT chunks as one stream, read a chunk at a time; stays on the last one.
struct IdatCursor {
    const unsigned char* file;
    size_t at;  // the current chunk's length field
    const unsigned char* data() const { return file + at + 8; }
    uint32_t length() const { return be32(file + at); }
    bool next()
    {
        const size_t after = at + size_t(length()) + 12;
        if (!chunk_is(file + after + 4, "IDAT")) return false;  // read_chunks saw IEND follow
        at = after;
        return true;
    }
};

// The zlib header: deflate, no preset dictionary. A window smaller than 32 KiB is only
// taken when the whole stream fits in it, since libdeflate and ISA-L do not enforce it.
// `fixedCodes` tells whether the first block uses the fixed Huffman codes.
bool zlib_header_ok(const unsigned char* file, const Facts& f, uint64_t outBytes, bool& fixedCodes);

// Inflates the whole stream into `out` (exactly `n` bytes) with libdeflate.
bool inflate_deflate(const unsigned char* file, const Facts& f, unsigned char* out, size_t n);

// A batch of rows ISA-L inflates before they are unfiltered.
constexpr size_t ISAL_BATCH_BYTES = 128 << 10;

// ISA-L over the IDAT chunks, `out` filled a range at a time.
class IsalStream {
public:
    IsalStream(const unsigned char* file, const Facts& f) : m_cursor{file, f.firstIdat}, m_idatBytes(f.idatBytes) {}
    ~IsalStream();

    bool start();
    // Fills exactly [out, out + n).
    bool fill(unsigned char* out, size_t n);
    // After the last row: the stream must end, its Adler-32 verified, with no more output.
    bool finish();

private:
    void feed();
    bool step();

    IdatCursor m_cursor;
    uint64_t m_idatBytes;
    inflate_state* m_state = nullptr;
    unsigned char* m_stage = nullptr;  // short chunks joined
    size_t m_stageBytes = 0;
};

}  // namespace png_fast
