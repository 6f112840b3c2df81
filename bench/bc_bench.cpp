// BC4, BC5, BC6H and BC7 decodes of a 2048 x 2048 level: "BC_<kind>_2048/ours" (the
// library's decode to plain pixels), "/pillow" (Pillow's decoder, the only one Debian
// packages) and "/driver" (the GL driver's readback of the same blocks uploaded
// compressed, glGetTexImage into plain pixels).
//
// The blocks are random with every mode visited, as the decoders' tests use. Pillow runs in
// a python3 process of its own: it times Image.open and load of a DDS file of the blocks
// with time.perf_counter, seven times, and its median stands as each iteration's time.
// The driver rows need an X display (Xvfb will do) and skip without one.
//
// "Texture_BC7_2048/ours" uploads a DDS file of a whole BC7 chain from 2048 with
// texture_from_file, against "/floor": the file read into a buffer and the bare
// glCompressedTexImage2D calls of its levels.
#include "image/bc.h"
#include <spotlights/image.h>
#include <spotlights/texture.h>

#include <SDL.h>
#include <SDL_opengl.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Static initialisation registers each row, and the work is done when the rows run. The three rows
// of a kind share one set of blocks, built on first use by blocks_of and kept for the process;
// ours decodes them directly, pillow wraps them in a DDS file for a child process, and driver
// uploads them once and times the readback. The two texture rows share one chain file in the same
// way. GL rows call have_context before any other GL work, and setup such as building blocks stays
// outside the timed loops.
constexpr uint32_t SIDE = 2048;

struct Kind {
    const char* label;
    BcFormat format;
    const char* fourcc;  // the legacy code Pillow reads, or DX10 with `dxgi`
    // Zero means the legacy header of 128 bytes is enough; any other value makes pillow_seconds
    // append the 20-byte DX10 extension.
    uint32_t dxgi;
    GLenum internal, readFormat, readType;
    uint32_t readBytes;  // per texel
};

// pillow finds its cache slot from an entry's position here, and both it and blocks_of keep four
// slots, so a fifth kind needs both arrays enlarged.
const Kind KINDS[] = {
    {"BC4", BC4_UNORM, "ATI1", 0, GL_COMPRESSED_RED_RGTC1, GL_RED, GL_UNSIGNED_BYTE, 1},
    {"BC5", BC5_UNORM, "ATI2", 0, GL_COMPRESSED_RG_RGTC2, GL_RGB, GL_UNSIGNED_BYTE, 3},
    {"BC6H", BC6H_UF16, "DX10", 95, GL_COMPRESSED_RGB_BPTC_UNSIGNED_FLOAT, GL_RGB, GL_UNSIGNED_BYTE, 3},
    {"BC7", BC7_UNORM, "DX10", 98, GL_COMPRESSED_RGBA_BPTC_UNORM, GL_RGBA, GL_UNSIGNED_BYTE, 4},
};

const std::vector<unsigned char>& blocks_of(const Kind& k)
{
    static std::vector<unsigned char> made[4];
    // Any format other than the first three named falls into slot 3, so a new format would share
    // BC7's blocks unless it gets its own case.
    std::vector<unsigned char>& b = made[k.format == BC4_UNORM ? 0 : k.format == BC5_UNORM ? 1 : k.format == BC6H_UF16 ? 2 : 3];
    if (!b.empty()) return b;
    const size_t count = size_t(SIDE / 4) * (SIDE / 4), bytes = bc_block_bytes(k.format);
    b.resize(count * bytes);
    // The fixed seed gives the same blocks on each run, so results from different runs compare the
    // same input.
    std::mt19937 rng(17);
    for (unsigned char& v : b) v = (unsigned char)(rng() >> 24);
    static const uint8_t BC6H_CODES[] = {0, 1, 2, 6, 10, 14, 18, 22, 26, 30, 3, 7, 11, 15};
    for (size_t i = 0; i < count; ++i) {
        unsigned char& first = b[i * bytes];
        if (k.format == BC7_UNORM) {
            const uint32_t mode = uint32_t(i % 8);
            // A BC7 mode is the number of zero bits below the lowest set bit. For mode 3 the mask
            // (2 << 3) - 1 = 15 clears the low four bits and 1 << 3 sets bit 3, leaving 1000
            // there; the upper four bits stay random.
            first = (unsigned char)((first & ~((2u << mode) - 1)) | (1u << mode));
        } else if (k.format == BC6H_UF16) {
            const uint8_t code = BC6H_CODES[i % sizeof BC6H_CODES];
            // Codes 0 and 1 take two bits and the others five, so just that many low bits are
            // replaced. A first byte of 0xFF becomes 0xFD with code 1 and 0xE6 with code 6.
            first = (unsigned char)(code < 2 ? (first & ~3u) | code : (first & ~31u) | code);
        }
    }
    return b;
}

void ours(benchmark::State& state, const Kind& k)
{
    const std::vector<unsigned char>& blocks = blocks_of(k);
    // Allocated before the loop, so the rows time decoding and not the allocation.
    std::vector<unsigned char> out(size_t(SIDE) * SIDE * bc_components(k.format));
    for (auto _ : state) {
        const unsigned char* src = blocks.data();
        decode_bc_level(k.format, out.data(), src, SIDE, SIDE);
        benchmark::DoNotOptimize(out.data());
    }
}

// Pillow's median seconds for one open and load of the blocks as a DDS file; 0 without it.
double pillow_seconds(const Kind& k)
{
    char dir[] = "/tmp/bc_bench_XXXXXX";
    if (!mkdtemp(dir)) return 0;
    const std::string path = std::string(dir) + "/blocks.dds";
    std::vector<unsigned char> file(128, 0);
    // Stores a 32-bit value little-endian at a byte offset from the file's start. It holds the
    // vector by reference, so it still works after the resize below.
    auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) file[at + size_t(i)] = (unsigned char)(v >> (8 * i));
    };
    std::memcpy(file.data(), "DDS ", 4);
    put(4, 124);
    put(8, 0x1007);
    put(12, SIDE);
    put(16, SIDE);
    put(76, 32);
    put(80, 4);
    std::memcpy(file.data() + 84, k.fourcc, 4);
    if (k.dxgi) {
        // 4 bytes of magic, 124 of header and 20 of extension make 148, where the blocks then
        // begin.
        file.resize(148, 0);
        put(128, k.dxgi);
        put(132, 3);
        put(140, 1);
    }
    const std::vector<unsigned char>& blocks = blocks_of(k);
    file.insert(file.end(), blocks.begin(), blocks.end());
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
    // Index 3 of seven sorted times is the median, so a slow first run does not move the result.
    // Error output is dropped: if Python or Pillow is missing nothing is printed, the fscanf below
    // fails and the result is 0.
    const std::string command =
        "/usr/bin/python3 -c 'import sys, time\n"
        "from PIL import Image\n"
        "times = []\n"
        "for _ in range(7):\n"
        "    t = time.perf_counter()\n"
        "    Image.open(sys.argv[1]).load()\n"
        "    times.append(time.perf_counter() - t)\n"
        "print(sorted(times)[3])\n' " + path + " 2>/dev/null";
    double seconds = 0;
    if (FILE* p = popen(command.c_str(), "r")) {
        if (std::fscanf(p, "%lf", &seconds) != 1) seconds = 0;
        pclose(p);
    }
    std::system((std::string("rm -rf '") + dir + "'").c_str());
    return seconds;
}

void pillow(benchmark::State& state, const Kind& k)
{
    // -1 means not measured yet. The benchmark library may call this function several times while
    // it settles the iteration count, and the cache keeps Python from being started for each call;
    // a failure is kept as 0 and not retried.
    static double seconds[4] = {-1, -1, -1, -1};
    // Valid only while k refers to an element of KINDS itself; a copy would give a meaningless
    // index.
    double& s = seconds[&k - KINDS];
    if (s < 0) s = pillow_seconds(k);
    if (s <= 0) {
        state.SkipWithError("python3 with Pillow is not installed");
        return;
    }
    // The loop does no work: it reports the stored median, which counts because the row is
    // registered with UseManualTime.
    for (auto _ : state) state.SetIterationTime(s);
}

// A GL context of our own when no case has made one current yet.
bool have_context()
{
    if (SDL_GL_GetCurrentContext()) return true;
    // Tried once, and a failure is remembered too. The window and context are left alive, since
    // later GL rows find the context current through the check above.
    static const bool ok = [] {
        if (SDL_Init(SDL_INIT_VIDEO) != 0) return false;
        SDL_Window* w = SDL_CreateWindow("bc_bench", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        return w && SDL_GL_CreateContext(w) != nullptr;
    }();
    return ok;
}

using CompressedTexImage2D = void (*)(GLenum, GLint, GLenum, GLsizei, GLsizei, GLint, GLsizei, const void*);

void driver(benchmark::State& state, const Kind& k)
{
    if (!have_context()) {
        state.SkipWithError("no GL context (needs an X display)");
        return;
    }
    const auto upload = reinterpret_cast<CompressedTexImage2D>(SDL_GL_GetProcAddress("glCompressedTexImage2D"));
    const std::vector<unsigned char>& blocks = blocks_of(k);
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    // Uploaded once, outside the timing; the loop measures the readback alone.
    upload(GL_TEXTURE_2D, 0, k.internal, SIDE, SIDE, 0, GLsizei(blocks.size()), blocks.data());
    if (glGetError() != GL_NO_ERROR) {
        state.SkipWithError("the driver refused the blocks");
        glDeleteTextures(1, &name);
        return;
    }
    std::vector<unsigned char> out(size_t(SIDE) * SIDE * k.readBytes);
    // Packs rows without padding, as the size of out assumes. At 2048 even 3-byte texels give rows
    // of 6144 bytes, a multiple of the default 4, so this matters when SIDE changes.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    for (auto _ : state) {
        glGetTexImage(GL_TEXTURE_2D, 0, k.readFormat, k.readType, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    glDeleteTextures(1, &name);
}

// A DX10 DDS file of the whole BC7 chain from SIDE, random blocks; its path.
const std::string& bc7_chain_file()
{
    static const std::string path = [] {
        // Static because the exit handler below reads it long after this initialiser has returned.
        static char dir[] = "/tmp/bc_bench_chain_XXXXXX";
        if (!mkdtemp(dir)) return std::string();
        const std::string file = std::string(dir) + "/bc7_chain.dds";
        std::vector<unsigned char> b(148, 0);
        auto put = [&](size_t at, uint32_t v) {
            for (int i = 0; i < 4; ++i) b[at + size_t(i)] = (unsigned char)(v >> (8 * i));
        };
        std::memcpy(b.data(), "DDS ", 4);
        put(4, 124);
        put(8, 0x21007);
        put(12, SIDE);
        put(16, SIDE);
        // Levels from 2048 down to 1: 2048 is 2 to the 11th, so 12. This must change together with
        // SIDE.
        put(28, 12);
        put(76, 32);
        put(80, 4);
        std::memcpy(b.data() + 84, "DX10", 4);
        put(128, 98);
        put(132, 3);
        put(140, 1);
        std::mt19937 rng(23);
        for (uint32_t side = SIDE;; side /= 2) {
            // Rounds up to whole blocks, so the levels of side 2 and 1 still take one 16-byte
            // block each.
            const size_t blocks = size_t((side + 3) / 4) * ((side + 3) / 4);
            for (size_t k = 0; k < blocks * 16; ++k) b.push_back((unsigned char)(rng() >> 24));
            // Without this stop the side would halve to 0 and the loop would never end.
            if (side == 1) break;
        }
        FILE* f = std::fopen(file.c_str(), "wb");
        if (!f) return std::string();
        std::fwrite(b.data(), 1, b.size(), f);
        std::fclose(f);
        // Removed at exit rather than after use, because both texture rows read the file.
        std::atexit([] { std::system((std::string("rm -rf '") + dir + "'").c_str()); });
        return file;
    }();
    return path;
}

void texture_ours(benchmark::State& state)
{
    if (!have_context() || bc7_chain_file().empty()) {
        state.SkipWithError("no GL context (needs an X display)");
        return;
    }
    for (auto _ : state) {
        TextureInfo info;
        GLuint name = texture_from_file(bc7_chain_file().c_str(), TextureOptions(), &info);
        // Waits for the driver, so that work it has put off is counted in this iteration;
        // texture_floor does the same.
        glFinish();
        // An uncompressed result would be different work from the floor's, so the row fails
        // instead of reporting a time.
        if (name == 0 || !info.compressed) {
            state.SkipWithError("the upload failed or was not compressed");
            return;
        }
        glDeleteTextures(1, &name);
    }
}

void texture_floor(benchmark::State& state)
{
    if (!have_context() || bc7_chain_file().empty()) {
        state.SkipWithError("no GL context (needs an X display)");
        return;
    }
    const auto upload = reinterpret_cast<CompressedTexImage2D>(SDL_GL_GetProcAddress("glCompressedTexImage2D"));
    // Kept across iterations, so after the first one the read reuses memory already allocated.
    std::vector<unsigned char> buffer;
    for (auto _ : state) {
        FILE* f = std::fopen(bc7_chain_file().c_str(), "rb");
        std::fseek(f, 0, SEEK_END);
        buffer.resize(size_t(std::ftell(f)));
        std::fseek(f, 0, SEEK_SET);
        if (std::fread(buffer.data(), 1, buffer.size(), f) != buffer.size()) state.SkipWithError("short read");
        std::fclose(f);
        GLuint name = 0;
        glGenTextures(1, &name);
        glBindTexture(GL_TEXTURE_2D, name);
        // Skips the header bc7_chain_file writes. The levels follow without gaps, so the loop must
        // compute the same sizes as the writer: level 0 takes 512 x 512 x 16 = 4194304 bytes and
        // level 1 starts right after it.
        const unsigned char* blocks = buffer.data() + 148;
        for (GLint level = 0, side = GLint(SIDE);; ++level, side /= 2) {
            const GLsizei bytes = GLsizei(((side + 3) / 4) * ((side + 3) / 4) * 16);
            upload(GL_TEXTURE_2D, level, GL_COMPRESSED_RGBA_BPTC_UNORM, side, side, 0, bytes, blocks);
            blocks += bytes;
            if (side == 1) break;
        }
        glFinish();
        glDeleteTextures(1, &name);
    }
}

const bool REGISTERED = [] {
    benchmark::RegisterBenchmark("Texture_BC7_2048/ours", texture_ours)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Texture_BC7_2048/floor", texture_floor)->Unit(benchmark::kMillisecond);
    // The lambdas below keep a reference to k and run after this loop has ended; that holds
    // because k names an element of the static KINDS, not a local copy.
    for (const Kind& k : KINDS) {
        const std::string label = std::string("BC_") + k.label + "_" + std::to_string(SIDE);
        benchmark::RegisterBenchmark((label + "/ours").c_str(), [&k](benchmark::State& s) { ours(s, k); })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((label + "/pillow").c_str(), [&k](benchmark::State& s) { pillow(s, k); })
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime();
        benchmark::RegisterBenchmark((label + "/driver").c_str(), [&k](benchmark::State& s) { driver(s, k); })
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace
