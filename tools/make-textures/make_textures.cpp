// make-textures: writes the demo's seven texture files into one folder.
//
// Every picture is procedural with fixed seeds, so two runs write the same bytes.
// DXT blocks come from libsquish, PNG from libpng, JPEG from libjpeg-turbo and the
// glyphs from FreeType. Nothing here depends on the project's own libraries.

#include <ft2build.h>
#include FT_FREETYPE_H
#include <jpeglib.h>
#include <png.h>
#include <squish.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct Image {
    int width = 0, height = 0, components = 0;
    std::vector<uint8_t> pixels;

    Image(int w, int h, int c) : width(w), height(h), components(c), pixels(size_t(w) * h * c) {}
    uint8_t* at(int x, int y) { return &pixels[(size_t(y) * width + x) * components]; }
};

uint8_t to_byte(double v) { return uint8_t(std::clamp(v + 0.5, 0.0, 255.0)); }

double smooth(double t) { return t * t * (3.0 - 2.0 * t); }

// ---------------------------------------------------------------- noise

uint32_t hash(int x, int y, uint32_t seed)
{
    uint32_t h = uint32_t(x) * 0x8da6b343u ^ uint32_t(y) * 0xd8163841u ^ seed * 0xcb1ab31fu;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return h;
}

double random01(int x, int y, uint32_t seed) { return (hash(x, y, seed) & 0xffffff) / double(0x1000000); }

// Value noise on a lattice that repeats every `period` cells, so textures tile.
double value_noise(double x, double y, int period, uint32_t seed)
{
    int x0 = int(std::floor(x)), y0 = int(std::floor(y));
    double fx = smooth(x - x0), fy = smooth(y - y0);
    auto lattice = [&](int i, int j) {
        return random01(((i % period) + period) % period, ((j % period) + period) % period, seed);
    };
    double a = lattice(x0, y0), b = lattice(x0 + 1, y0);
    double c = lattice(x0, y0 + 1), d = lattice(x0 + 1, y0 + 1);
    return (a + (b - a) * fx) * (1 - fy) + (c + (d - c) * fx) * fy;
}

// Fractal sum in 0..1; (x, y) in texels of a side-`side` texture, `cells` lattice cells across.
double fbm(double x, double y, int side, int cells, int octaves, uint32_t seed)
{
    double sum = 0, amplitude = 0.5, norm = 0;
    for (int o = 0; o < octaves; ++o) {
        double scale = double(cells << o) / side;
        sum += amplitude * value_noise(x * scale, y * scale, cells << o, seed + o * 101);
        norm += amplitude;
        amplitude *= 0.5;
    }
    return sum / norm;
}

// ---------------------------------------------------------------- writers

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

bool write_png(const std::string& path, const Image& image)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    int type = image.components == 1 ? PNG_COLOR_TYPE_GRAY
             : image.components == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGBA;
    png_set_IHDR(png, info, image.width, image.height, 8, type, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // No time or gamma chunk: the bytes must not depend on the clock, and a gAMA
    // chunk would make the loader re-map the heights.
    png_write_info(png, info);
    for (int y = 0; y < image.height; ++y)
        png_write_row(png, image.pixels.data() + size_t(y) * image.width * image.components);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0;
}

bool write_jpeg(const std::string& path, const Image& image, int quality)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, f);
    cinfo.image_width = image.width;
    cinfo.image_height = image.height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    cinfo.dct_method = JDCT_ISLOW;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(image.pixels.data() + size_t(cinfo.next_scanline) * image.width * 3);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return std::fclose(f) == 0;
}

// Next smaller level by a 2 x 2 box filter with rounding.
Image halve(const Image& src)
{
    Image dst(std::max(1, src.width / 2), std::max(1, src.height / 2), src.components);
    for (int y = 0; y < dst.height; ++y)
        for (int x = 0; x < dst.width; ++x) {
            int x0 = std::min(2 * x, src.width - 1), x1 = std::min(2 * x + 1, src.width - 1);
            int y0 = std::min(2 * y, src.height - 1), y1 = std::min(2 * y + 1, src.height - 1);
            const Image& s = src;
            for (int c = 0; c < src.components; ++c) {
                int sum = s.pixels[(size_t(y0) * s.width + x0) * s.components + c]
                        + s.pixels[(size_t(y0) * s.width + x1) * s.components + c]
                        + s.pixels[(size_t(y1) * s.width + x0) * s.components + c]
                        + s.pixels[(size_t(y1) * s.width + x1) * s.components + c];
                dst.at(x, y)[c] = uint8_t((sum + 2) / 4);
            }
        }
    return dst;
}

void put32(std::vector<uint8_t>& out, size_t offset, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out[offset + i] = uint8_t(v >> (8 * i));
}

// A DDS file with the whole mip chain of `image` (RGB or RGBA) as DXT1 or DXT5 blocks.
bool write_dds(const std::string& path, const Image& image, bool dxt5)
{
    const int flags = (dxt5 ? squish::kDxt5 : squish::kDxt1) | squish::kColourClusterFit;
    const int blockBytes = dxt5 ? 16 : 8;
    std::vector<Image> levels{image};
    while (levels.back().width > 1 || levels.back().height > 1) levels.push_back(halve(levels.back()));

    std::vector<uint8_t> out(128, 0);
    std::memcpy(out.data(), "DDS ", 4);
    put32(out, 4, 124);                                    // header size
    put32(out, 8, 0x1 | 0x2 | 0x4 | 0x1000 | 0x20000 | 0x80000);  // caps, height, width, pixel format, mip count, linear size
    put32(out, 12, uint32_t(image.height));
    put32(out, 16, uint32_t(image.width));
    put32(out, 20, uint32_t(((image.width + 3) / 4) * ((image.height + 3) / 4) * blockBytes));
    put32(out, 28, uint32_t(levels.size()));
    put32(out, 76, 32);                                    // pixel format size
    put32(out, 80, 0x4);                                   // four-character code present
    std::memcpy(&out[84], dxt5 ? "DXT5" : "DXT1", 4);
    put32(out, 108, 0x1000 | 0x8 | 0x400000);              // texture, complex, mipmap

    for (const Image& level : levels) {
        Image rgba(level.width, level.height, 4);
        for (size_t i = 0; i < size_t(level.width) * level.height; ++i) {
            for (int c = 0; c < 3; ++c) rgba.pixels[i * 4 + c] = level.pixels[i * level.components + c];
            rgba.pixels[i * 4 + 3] = level.components == 4 ? level.pixels[i * 4 + 3] : 255;
        }
        size_t size = size_t(squish::GetStorageRequirements(level.width, level.height, flags));
        size_t at = out.size();
        out.resize(at + size);
        squish::CompressImage(rgba.pixels.data(), level.width, level.height, &out[at], flags);
    }
    return write_file(path, out);
}

// ---------------------------------------------------------------- brick wall

// Running-bond courses: 8 bricks across, 16 courses down a 512-texel wall.
void make_brick(Image& colour, Image& height)
{
    const int side = colour.width;
    const int brickW = side / 8, brickH = side / 16, mortar = side / 96 + 2;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            int course = y / brickH;
            int shifted = (x + (course & 1) * brickW / 2) % side;
            int column = shifted / brickW;
            double lx = shifted % brickW + 0.5, ly = y % brickH + 0.5;
            // Distance into the brick from its nearest edge; the mortar lies below 0.
            double edge = std::min({lx - mortar * 0.5, brickW - mortar * 0.5 - lx,
                                    ly - mortar * 0.5, brickH - mortar * 0.5 - ly});
            double wear = fbm(x, y, side, 64, 3, 11) - 0.5;
            double d = edge + wear * 4.0;

            double grain = fbm(x, y, side, 128, 3, 23);
            double blotch = fbm(x, y, side, 16, 4, 37);
            uint32_t id = uint32_t(course * 131 + column);
            double tone = random01(int(id), 7, 5);
            double hueShift = random01(int(id), 9, 6);
            uint8_t* c = colour.at(x, y);
            double h;
            if (d <= 0) {
                double m = 0.8 + 0.3 * grain;
                c[0] = to_byte(172 * m);
                c[1] = to_byte(164 * m);
                c[2] = to_byte(150 * m);
                h = 40 + 30 * grain + 8 * d / mortar;
            } else {
                double shade = (0.72 + 0.38 * tone) * (0.85 + 0.3 * blotch) * (0.9 + 0.2 * grain);
                double rim = std::min(d / 3.0, 1.0);
                shade *= 0.8 + 0.2 * rim;
                double r = 158 + 30 * hueShift, g = 74 + 22 * hueShift + 10 * tone, b = 52 + 12 * tone;
                // A few darker, burnt bricks.
                if (tone < 0.12) { r *= 0.6; g *= 0.55; b *= 0.6; }
                c[0] = to_byte(r * shade);
                c[1] = to_byte(g * shade);
                c[2] = to_byte(b * shade);
                h = 150 + 60 * smooth(rim) + 28 * (grain - 0.5) + 20 * (blotch - 0.5);
            }
            height.at(x, y)[0] = to_byte(h);
        }
    }
}

// ---------------------------------------------------------------- wooden planks

// Eight planks along s, each cut into boards of varied length, grain along the plank.
void make_wood(Image& colour, Image& height)
{
    const int side = colour.width;
    const int plankW = side / 8;
    struct Knot { double x, y, r; };
    std::vector<Knot> knots;
    for (int i = 0; i < 7; ++i)
        knots.push_back({random01(i, 1, 71) * side, random01(i, 2, 71) * side, 5 + 6 * random01(i, 3, 71)});

    for (int y = 0; y < side; ++y) {
        int plank = y / plankW;
        double py = y % plankW + 0.5;
        int offset = int(random01(plank, 0, 53) * side);
        int boardLen = side / 2;
        for (int x = 0; x < side; ++x) {
            int along = (x + offset) % side;
            int board = along / boardLen;
            double px = along % boardLen + 0.5;
            double seam = std::min({py, plankW - py, px, boardLen - px});
            uint32_t id = uint32_t(plank * 7 + board);

            // Rings of a log seen from the side: stretched noise bent by knots.
            double warp = 0;
            for (const Knot& k : knots) {
                double dx = (x - k.x) / (k.r * 3.0), dy = (y - k.y) / k.r;
                warp += 3.0 * std::exp(-(dx * dx + dy * dy));
            }
            double n = fbm(x * 0.25, y * 4.0, side, 8, 4, 91 + id);
            double ring = 0.5 + 0.5 * std::sin((py * 0.55 + n * 9.0 + warp * 2.5 + random01(int(id), 4, 13) * 6.0));
            double fine = fbm(x, y * 6.0, side, 32, 2, 97);
            double tone = 0.82 + 0.3 * random01(int(id), 5, 17);
            double knotDark = 0;
            for (const Knot& k : knots) {
                double dx = (x - k.x) / k.r, dy = (y - k.y) / (k.r * 0.7);
                knotDark = std::max(knotDark, std::exp(-(dx * dx + dy * dy) * 1.5));
            }
            double shade = tone * (0.78 + 0.22 * ring) * (0.92 + 0.12 * fine) * (1.0 - 0.45 * knotDark);
            double edgeShade = seam < 1.5 ? 0.45 : seam < 3.0 ? 0.8 : 1.0;
            uint8_t* c = colour.at(x, y);
            c[0] = to_byte(182 * shade * edgeShade);
            c[1] = to_byte(122 * shade * edgeShade);
            c[2] = to_byte(70 * shade * edgeShade);

            double h = 170 + 10 * ring + 6 * fine - 14 * knotDark;
            if (seam < 2.5) h = 70 + 40 * std::max(0.0, seam - 0.5);
            height.at(x, y)[0] = to_byte(h);
        }
    }
}

// ---------------------------------------------------------------- lamp metal

// Brushed steel with a grid of louvred slots and a rivet at each corner.
void make_vent(Image& image)
{
    const int side = image.width;
    const int cell = side / 4;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            double brush = fbm(x * 0.05, y * 3.0, side, 16, 3, 131);
            double v = 150 + 50 * brush;
            double cx = x % cell + 0.5, cy = y % cell + 0.5;
            // Slots: five horizontal openings per cell, dark inside with a lit lower lip.
            double margin = cell * 0.16;
            if (cx > margin && cx < cell - margin && cy > margin && cy < cell - margin) {
                double slot = std::fmod(cy - margin, (cell - 2 * margin) / 5.0) / ((cell - 2 * margin) / 5.0);
                if (slot < 0.55) v = 30 + 40 * slot;
                else if (slot < 0.7) v = 215;
            }
            // Frame shading at the cell edges.
            double edge = std::min({cx, cell - cx, cy, cell - cy});
            if (edge < 2) v *= 0.6;
            double rx = std::min(cx, cell - cx) - 6, ry = std::min(cy, cell - cy) - 6;
            double rivet = rx * rx + ry * ry;
            if (rivet < 6.0) v = 120 + 120 * (1.0 - rivet / 6.0);
            uint8_t* c = image.at(x, y);
            c[0] = to_byte(v * 0.95);
            c[1] = to_byte(v * 0.98);
            c[2] = to_byte(v * 1.05);
        }
    }
}

// ---------------------------------------------------------------- corona

// A warm glow: bright core, soft halo, faint rays, black at the border (it is added).
void make_corona(Image& image)
{
    const int side = image.width;
    const double centre = side / 2.0;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            double dx = (x + 0.5 - centre) / centre, dy = (y + 0.5 - centre) / centre;
            double r = std::sqrt(dx * dx + dy * dy);
            double angle = std::atan2(dy, dx);
            double rays = 0.5 + 0.5 * std::cos(angle * 8.0);
            double fade = std::max(0.0, 1.0 - r);
            fade *= fade;
            double glow = std::exp(-r * r * 28.0) + 0.45 * std::exp(-r * r * 5.0) + 0.12 * rays * fade;
            glow *= std::max(0.0, 1.0 - r * r);
            uint8_t* c = image.at(x, y);
            c[0] = to_byte(255 * std::min(1.0, glow * 1.05));
            c[1] = to_byte(255 * std::min(1.0, glow * 0.92));
            c[2] = to_byte(255 * std::min(1.0, glow * 0.72));
        }
    }
}

// ---------------------------------------------------------------- font

// 16 x 16 cells, one per byte value: printable ASCII and Latin-1 160..255, white with
// coverage as alpha. Glyphs sit on one baseline, centred across their cell, inside a
// margin that keeps the small mip levels from mixing neighbouring cells.
bool make_font(Image& image, const char* fontFile)
{
    FT_Library library;
    if (FT_Init_FreeType(&library)) return false;
    FT_Face face;
    if (FT_New_Face(library, fontFile, 0, &face)) {
        std::fprintf(stderr, "make-textures: cannot open font %s\n", fontFile);
        FT_Done_FreeType(library);
        return false;
    }
    const int cell = image.width / 16;
    const int margin = cell / 10;
    // Size the face so that ascender to descender fills the cell inside the margin.
    const int line = int(face->ascender - face->descender);
    const FT_UInt pixelHeight = FT_UInt((cell - 2 * margin) * face->units_per_EM / line);
    // The counter draws a cell 3 % of the screen wide and 3 % high, so on a 4:3 screen
    // a cell is a third wider than tall. A face widened a little fills more of the
    // fixed advance, so digits stand closer together and still look upright there.
    FT_Set_Pixel_Sizes(face, FT_UInt(pixelHeight * 1.15), pixelHeight);
    const int ascender = int(face->size->metrics.ascender >> 6);
    const int baseline = margin + ascender;

    for (size_t i = 0; i < image.pixels.size(); i += 4) {
        image.pixels[i] = image.pixels[i + 1] = image.pixels[i + 2] = 255;
        image.pixels[i + 3] = 0;
    }
    for (int code = 0; code < 256; ++code) {
        bool printable = (code > 32 && code < 127) || code > 160;
        if (!printable) continue;
        if (FT_Load_Char(face, FT_ULong(code), FT_LOAD_RENDER)) continue;
        const FT_Bitmap& bm = face->glyph->bitmap;
        int cellX = (code % 16) * cell, cellY = (code / 16) * cell;
        int left = cellX + (cell - int(bm.width)) / 2;
        int top = cellY + baseline - face->glyph->bitmap_top;
        for (unsigned r = 0; r < bm.rows; ++r) {
            for (unsigned c = 0; c < bm.width; ++c) {
                int x = left + int(c), y = top + int(r);
                if (x < cellX + margin || x >= cellX + cell - margin) continue;
                if (y < cellY + margin || y >= cellY + cell - margin) continue;
                image.at(x, y)[3] = bm.buffer[r * bm.pitch + c];
            }
        }
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    return true;
}

// Runs one writer, naming the file and the system's reason when it fails.
template <typename Write>
bool save(const std::string& path, Write write)
{
    errno = 0;
    if (write(path)) return true;
    std::fprintf(stderr, "make-textures: cannot write %s: %s\n", path.c_str(),
                 errno ? std::strerror(errno) : "the encoder failed");
    return false;
}

// The first line of --help; with a pointer to --help, all a wrong command line gets.
const char USAGE_LINE[] = "usage: make-textures FOLDER\n";

const char USAGE[] =
    "Writes font2.dds, Corona2.png, metalvent2.jpg, Wood.dds, WoodBump.png,\n"
    "QuarnBrick.dds and QuarnBrickBump.png into FOLDER, creating it if needed.\n"
    "  --help     print this text\n"
    "  --version  print the version\n"
    "Exit status: 0 when every file is written, 1 when one is not, 64 for a wrong\n"
    "command line.\n";

constexpr int EXIT_USAGE = 64;  // EX_USAGE

int usage_error(const std::string& message)
{
    std::fprintf(stderr,
                 "make-textures: %s\n%sTry 'make-textures --help' for more information.\n",
                 message.c_str(), USAGE_LINE);
    return EXIT_USAGE;
}

}  // namespace

int main(int argc, char** argv)
{
    // As in the other programs, --help or --version anywhere answers alone.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(USAGE_LINE, stdout);
            std::fputs(USAGE, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::puts("make-textures (spotlights) " SPOTLIGHTS_VERSION);
            return 0;
        }
    }
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] == '-') return usage_error(std::string("unknown option: ") + argv[i]);
    if (argc < 2) return usage_error("no FOLDER given");
    if (argc > 2) return usage_error("one FOLDER only");
    if (!*argv[1]) return usage_error("FOLDER is empty");
    std::error_code error;
    std::filesystem::create_directories(argv[1], error);
    if (error) {
        std::fprintf(stderr, "make-textures: cannot create %s: %s\n", argv[1],
                     error.message().c_str());
        return 1;
    }
    const std::string dir = std::string(argv[1]) + "/";
    bool ok = true;

    Image brick(512, 512, 3), brickHeight(512, 512, 1);
    make_brick(brick, brickHeight);
    ok &= save(dir + "QuarnBrick.dds", [&](const std::string& p) { return write_dds(p, brick, false); });
    ok &= save(dir + "QuarnBrickBump.png", [&](const std::string& p) { return write_png(p, brickHeight); });

    Image wood(512, 512, 3), woodHeight(512, 512, 1);
    make_wood(wood, woodHeight);
    ok &= save(dir + "Wood.dds", [&](const std::string& p) { return write_dds(p, wood, false); });
    ok &= save(dir + "WoodBump.png", [&](const std::string& p) { return write_png(p, woodHeight); });

    Image vent(256, 256, 3);
    make_vent(vent);
    ok &= save(dir + "metalvent2.jpg", [&](const std::string& p) { return write_jpeg(p, vent, 92); });

    Image corona(128, 128, 3);
    make_corona(corona);
    ok &= save(dir + "Corona2.png", [&](const std::string& p) { return write_png(p, corona); });

    Image font(512, 512, 4);
    if (make_font(font, FONT_FILE))
        ok &= save(dir + "font2.dds", [&](const std::string& p) { return write_dds(p, font, true); });
    else
        ok = false;
    return ok ? 0 : 1;
}
