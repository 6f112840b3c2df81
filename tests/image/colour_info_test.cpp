// What files say of their colours: PNG sRGB, gAMA and iCCP chunks and JPEG ICC_PROFILE
// markers in files Pillow and ImageMagick write, against Pillow's reading of them; DDS DX10
// sRGB formats; profiles in pieces, profiles that do not inflate; the same through a load,
// which changes no pixel.
#include "support/external_tools.h"
#include "support/fixture.h"
#include "support/scratch.h"

#include <spotlights/image.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Runs a Pillow script with the output path as sys.argv[1]; false when Pillow fails.
bool pillow_write(const std::string& python, const std::string& script, const std::string& out)
{
    const std::string command = python + " -c '" + script + "' " + out + " 2>/dev/null";
    return std::system(command.c_str()) == 0;
}

// An ICC profile of `size` bytes whose 'desc' tag (v4 'mluc', UTF-16) says `description`.
Bytes profile_named(const std::string& description, size_t size)
{
    Bytes p(size, 0);
    std::memcpy(&p[36], "acsp", 4);
    auto be = [&](size_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k) p[at + k] = uint8_t(v >> (24 - 8 * k));
    };
    be(0, uint32_t(size));
    be(128, 1);
    std::memcpy(&p[132], "desc", 4);
    be(136, 144);
    be(140, uint32_t(28 + 2 * description.size()));
    std::memcpy(&p[144], "mluc", 4);
    be(152, 1);
    be(156, 12);
    p[160] = 'e', p[161] = 'n', p[162] = 'U', p[163] = 'S';
    be(164, uint32_t(2 * description.size()));
    be(168, 28);
    for (size_t k = 0; k < description.size(); ++k) p[144 + 28 + 2 * k + 1] = uint8_t(description[k]);
    for (size_t k = 1000; k < size; ++k) p[k] = uint8_t(k * 7);
    return p;
}

struct Expected {
    bool srgb, hasGamma;
    double gamma;
    bool hasProfile;
    Bytes profile;   // empty: not compared
};

void expect_colour(const Bytes& file, const Expected& e, const std::string& name)
{
    for (bool keep : {false, true}) {
        ImageColour colour;
        ASSERT_EQ(image_colour_info_memory(file.data(), file.size(), keep, colour), IMAGE_OK)
            << name << ": " << image_failure_reason();
        EXPECT_EQ(colour.srgb, e.srgb) << name;
        EXPECT_EQ(colour.has_gamma, e.hasGamma) << name;
        EXPECT_DOUBLE_EQ(colour.gamma, e.gamma) << name;
        EXPECT_EQ(colour.has_icc_profile, e.hasProfile) << name;
        if (!keep || !e.hasProfile) {
            EXPECT_EQ(colour.icc_profile, nullptr) << name;
        } else if (!e.profile.empty()) {
            ASSERT_EQ(colour.icc_profile_size, e.profile.size()) << name;
            EXPECT_EQ(0, std::memcmp(colour.icc_profile, e.profile.data(), e.profile.size())) << name;
        }
    }
    // A load gives the same, and the same pixels as without it.
    ImageColour colour;
    ImageLoadOptions options;
    options.colour = &colour;
    options.icc_profile = true;
    ImageBuffer with, without;
    ASSERT_EQ(load_image_memory(file.data(), file.size(), options, with), IMAGE_OK) << name;
    ASSERT_EQ(load_image_memory(file.data(), file.size(), ImageLoadOptions{}, without), IMAGE_OK) << name;
    EXPECT_EQ(colour.srgb, e.srgb) << name;
    EXPECT_EQ(colour.has_gamma, e.hasGamma) << name;
    EXPECT_EQ(colour.has_icc_profile, e.hasProfile) << name;
    EXPECT_EQ(colour.icc_profile != nullptr, e.hasProfile && !e.profile.empty()) << name;
    ASSERT_EQ(with.level_bytes(), without.level_bytes());
    if (image_kind(with.format) == IMAGE_PLAIN) {
        EXPECT_EQ(0, std::memcmp(with.pixels, without.pixels, with.level_bytes())) << name;
    }
}

TEST(ColourInfo, PillowAndImageMagickFiles)
{
    const std::string python = pillow_python();
    if (python.empty()) GTEST_SKIP() << "python3 with Pillow (python3-pil) is not installed";
    const std::string profileFile = scratch::path("profile.icc");
    // Pillow's built-in profiles: "sRGB built-in" and "Lab identity built-in".
    const std::string builtIn =
        "import sys\nfrom PIL import Image, ImageCms, PngImagePlugin\n"
        "srgb = ImageCms.ImageCmsProfile(ImageCms.createProfile(\"sRGB\")).tobytes()\n"
        "lab = ImageCms.ImageCmsProfile(ImageCms.createProfile(\"LAB\")).tobytes()\n"
        "im = Image.new(\"RGB\", (9, 5), (200, 30, 90))\n";
    const Bytes big = profile_named("sRGB IEC61966-2.1", 150000);
    ASSERT_TRUE(scratch::write_file(profileFile, big));
    struct Case {
        const char* name;
        const char* suffix;
        std::string script;   // writes sys.argv[1]; `srgb`, `lab` and `big` are profiles
        Expected expected;
        const char* profile;  // "srgb", "lab", "big" or ""
    };
    const std::string readBig = "big = open(\"" + profileFile + "\", \"rb\").read()\n";
    const Case CASES[] = {
        {"png sRGB chunk", ".png",
         "info = PngImagePlugin.PngInfo()\ninfo.add(b\"sRGB\", b\"\\x00\")\n"
         "im.save(sys.argv[1], pnginfo=info)\n",
         {true, false, 0, false, {}}, ""},
        {"png sRGB profile", ".png", "im.save(sys.argv[1], icc_profile=srgb)\n", {true, false, 0, true, {}}, "srgb"},
        {"png Lab profile", ".png", "im.save(sys.argv[1], icc_profile=lab)\n", {false, false, 0, true, {}}, "lab"},
        {"jpeg sRGB profile", ".jpg", "im.save(sys.argv[1], icc_profile=srgb)\n", {true, false, 0, true, {}}, "srgb"},
        {"jpeg Lab profile", ".jpg", "im.save(sys.argv[1], icc_profile=lab)\n", {false, false, 0, true, {}}, "lab"},
        // Three APP2 markers.
        {"jpeg profile in pieces", ".jpg", readBig + "im.save(sys.argv[1], icc_profile=big)\n",
         {true, false, 0, true, {}}, "big"},
        {"png big profile", ".png", readBig + "im.save(sys.argv[1], icc_profile=big)\n", {true, false, 0, true, {}}, "big"},
        {"plain jpeg", ".jpg", "im.save(sys.argv[1])\n", {false, false, 0, false, {}}, ""},
    };
    for (const Case& c : CASES) {
        const std::string out = scratch::path(std::string("colour") + c.suffix);
        const std::string dump = "\nopen(sys.argv[1] + \".icc\", \"wb\").write(" +
                                 std::string(*c.profile ? c.profile : "b\"\"") + ")\n";
        ASSERT_TRUE(pillow_write(python, builtIn + c.script + dump, out)) << c.name;
        Expected e = c.expected;
        e.profile = scratch::read_file(out + ".icc");
        EXPECT_EQ(e.profile.empty(), !e.hasProfile) << c.name;
        expect_colour(scratch::read_file(out), e, c.name);
    }

    // ImageMagick writes gAMA (and cHRM) into its PNGs; the PngSuite's g* files carry others.
    const std::string convert = convert_tool();
    if (!convert.empty()) {
        const std::string out = scratch::path("magick.png");
        ASSERT_EQ(std::system((convert + " -size 7x3 xc:teal " + out).c_str()), 0);
        expect_colour(scratch::read_file(out), {false, true, 0.45455, false, {}}, "ImageMagick PNG");
    }
    const std::string suite = std::string(TESTSUITES_DIR) + "/pngsuite/png/";
    expect_colour(scratch::read_file(suite + "g25n2c08.png"), {false, true, 2.5, false, {}}, "g25n2c08");
    expect_colour(scratch::read_file(suite + "g03n0g16.png"), {false, true, 0.35, false, {}}, "g03n0g16");
    // The suite's basic files say gamma 1.
    expect_colour(scratch::read_file(suite + "basn2c08.png"), {false, true, 1.0, false, {}}, "basn2c08");
}

// A DDS file with a DX10 header naming `dxgi` over one 4 x 4 block or texels.
Bytes dx10_dds(uint32_t dxgi, bool blocks)
{
    Bytes b(4 + 124 + 20, 0);
    std::memcpy(&b[0], "DDS ", 4);
    put32(b, 4, 124);
    put32(b, 8, 0x1007);
    put32(b, 12, 4);
    put32(b, 16, 4);
    put32(b, 4 + 72, 32);
    put32(b, 4 + 76, 0x4);
    std::memcpy(&b[4 + 80], "DX10", 4);
    put32(b, 128, dxgi);
    put32(b, 132, 3);
    put32(b, 140, 1);
    b.resize(b.size() + (blocks ? 8 : 64), 0x5A);
    return b;
}

TEST(ColourInfo, DdsSrgbFormatsAndFilesThatSayNothing)
{
    struct Case {
        const char* name;
        Bytes file;
        bool srgb;
    };
    const Case CASES[] = {
        {"BC1_UNORM_SRGB", dx10_dds(72, true), true},
        {"BC1_UNORM", dx10_dds(71, true), false},
        {"R8G8B8A8_UNORM_SRGB", dx10_dds(29, false), true},
        {"R8G8B8A8_UNORM", dx10_dds(28, false), false},
    };
    for (const Case& c : CASES) expect_colour(c.file, {c.srgb, false, 0, false, {}}, c.name);
    const Bytes bmp = scratch::read_file(std::string(TESTSUITES_DIR) + "/bmpsuite/g/rgb24.bmp");
    ASSERT_FALSE(bmp.empty());
    expect_colour(bmp, {false, false, 0, false, {}}, "BMP");
}

TEST(ColourInfo, DamagedProfilesAndRefusals)
{
    // A PNG whose iCCP data does not inflate: a profile is there, its bytes are not.
    const Bytes good = scratch::read_file(std::string(TESTSUITES_DIR) + "/pngsuite/png/basn2c08.png");
    ASSERT_GT(good.size(), 33u);
    Bytes file(good.begin(), good.begin() + 33);
    const Bytes chunk = {0, 0, 0, 9, 'i', 'C', 'C', 'P', 'x', 0, 0, 0x78, 0x9C, 1, 2, 3, 4, 0, 0, 0, 0};
    append(file, chunk);
    file.insert(file.end(), good.begin() + 33, good.end());
    ImageColour colour;
    ASSERT_EQ(image_colour_info_memory(file.data(), file.size(), true, colour), IMAGE_OK);
    EXPECT_TRUE(colour.has_icc_profile);
    EXPECT_EQ(colour.icc_profile, nullptr);
    EXPECT_FALSE(colour.srgb);

    // Refusals leave the value as it was.
    colour.srgb = true;
    const Bytes junk = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    EXPECT_EQ(image_colour_info_memory(junk.data(), junk.size(), false, colour), IMAGE_UNSUPPORTED);
    EXPECT_EQ(image_colour_info_memory(nullptr, 3, false, colour), IMAGE_UNSUPPORTED);
    EXPECT_EQ(image_colour_info("/no/such/file.png", false, colour), IMAGE_CANNOT_OPEN);
    EXPECT_TRUE(colour.srgb);
    // A load that fails leaves it too.
    ImageLoadOptions options;
    options.colour = &colour;
    ImageBuffer image;
    EXPECT_NE(load_image_memory(junk.data(), junk.size(), options, image), IMAGE_OK);
    EXPECT_TRUE(colour.srgb);
}

}  // namespace
