// Jason Summers' BMP suite as a real-world check of load_bmp: every file in g/ reads to
// the picture of its reference PNG (decoded with stb_image); of q/, the files a careful
// reader reads match their reference and the rest are refused; b/ and x/ never crash.
#include "support/fixture.h"

#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

namespace {

const std::string SUITE = std::string(TESTSUITES_DIR) + "/bmpsuite/";

std::vector<std::string> files_in(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir((SUITE + dir).c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".bmp") == 0) names.push_back(n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Reference pictures by file name; files the suite renders like another share its PNG,
// and some have several accepted renderings of pixels the file leaves undefined.
std::vector<std::string> references(const std::string& bmp)
{
    static const std::vector<std::string> undefined_pixels = {"", "-0", "-b"};
    static const std::map<std::string, std::vector<std::string>> shared = {
        {"pal1wb", {"pal1"}}, {"pal4rle", {"pal4"}},
        {"pal8-0", {"pal8"}}, {"pal8os2", {"pal8"}}, {"pal8rle", {"pal8"}},
        {"pal8topdown", {"pal8"}}, {"pal8v4", {"pal8"}}, {"pal8v5", {"pal8"}},
        {"pal8nonsquare", {"pal8nonsquare-e"}}, {"rgb24pal", {"rgb24"}},
        {"rgb16bfdef", {"rgb16"}}, {"rgb16-565pal", {"rgb16-565"}},
        {"rgb32", {"rgb24"}}, {"rgb32bf", {"rgb24"}}, {"rgb32bfdef", {"rgb24"}},
        {"pal8offs", {"pal8"}}, {"pal8os2-hs", {"pal8"}}, {"pal8os2-sz", {"pal8"}},
        {"pal8os2sp", {"pal8"}}, {"pal8os2v2", {"pal8"}}, {"pal8os2v2-16", {"pal8"}},
        {"pal8os2v2-40sz", {"pal8"}}, {"pal8os2v2-sz", {"pal8"}},
        {"pal8oversizepal", {"pal8"}}, {"rgb24largepal", {"rgb24"}},
        {"rgb24lprof", {"rgb24"}}, {"rgb24prof", {"rgb24"}},
        // The fourth byte of a 32-bit file without an alpha mask is unused.
        {"rgb32fakealpha", {"rgb24"}}, {"rgb32-xbgr", {"rgb24"}}, {"rgb32h52", {"rgb24"}},
        {"rgba32-1", {"rgba32"}}, {"rgba32-2", {"rgba32"}}, {"rgba32abf", {"rgba32"}},
        {"rgba32h56", {"rgba32"}},
    };
    const std::string base = bmp.substr(0, bmp.size() - 4);
    std::vector<std::string> names;
    if (const auto it = shared.find(base); it != shared.end()) {
        names = it->second;
    } else if (base.find("rlecut") != std::string::npos ||
               base.find("rletrns") != std::string::npos) {
        for (const std::string& v : undefined_pixels) names.push_back(base + v);
    } else {
        names = {base};
    }
    std::vector<std::string> paths;
    for (const std::string& n : names) {
        const std::string p = SUITE + "reference/" + n + ".png";
        if (FILE* f = std::fopen(p.c_str(), "rb")) {
            std::fclose(f);
            paths.push_back(p);
        }
    }
    return paths;
}

// Compares every delivered component. Where the reference is fully transparent only alpha
// counts: the suite stores black there, whatever colour the file holds under it.
bool matches(const Loaded& r, const std::string& png)
{
    int w = 0, h = 0, n = 0;
    unsigned char* ref = stbi_load(png.c_str(), &w, &h, &n, 4);
    if (!ref) return false;
    bool same = uint32_t(w) == r.width && uint32_t(h) == r.height;
    const uint32_t c = r.components;
    for (size_t i = 0; same && i < size_t(w) * h; ++i) {
        const unsigned char* want = ref + 4 * i;
        const unsigned char* got = r.pixels.data() + c * i;
        if (c == 4 && got[3] != want[3]) same = false;
        else if (want[3] != 0 && std::memcmp(got, want, 3) != 0) same = false;
    }
    stbi_image_free(ref);
    return same;
}

bool matches_a_reference(const Loaded& r, const std::string& name)
{
    const std::vector<std::string> refs = references(name);
    return std::any_of(refs.begin(), refs.end(),
                       [&](const std::string& p) { return matches(r, p); });
}

// 32-bit files with an alpha mask deliver RGBA; every other file RGB.
uint32_t components_of(const std::string& name)
{
    return name.rfind("rgba32", 0) == 0 ? 4 : 3;
}

TEST(BmpSuite, EveryGoodFileMatchesItsReference)
{
    int checked = 0;
    for (const std::string& name : files_in("g")) {
        SCOPED_TRACE(name);
        const Loaded r = load_with(load_bmp, SUITE + "g/" + name);
        ASSERT_EQ(r.result, IMAGE_OK);
        EXPECT_EQ(r.components, 3u);
        ASSERT_FALSE(references(name).empty()) << "no reference picture";
        EXPECT_TRUE(matches_a_reference(r, name));
        ++checked;
    }
    EXPECT_EQ(checked, 27) << "suite not found whole under " << SUITE;
}

// q/ holds files whose reading is a matter of judgement. Refused: OS/2 Huffman and RLE24
// coding, embedded JPEG and PNG, 64-bit pixels. Everything else reads; where the suite has
// a reference, to its picture.
TEST(BmpSuite, QuestionableFilesReadOrAreRefusedCleanly)
{
    const std::set<std::string> refused = {"pal1huffmsb.bmp", "rgb24jpeg.bmp", "rgb24png.bmp",
                                           "rgb24rle24.bmp", "rgba64.bmp"};
    // Read, but not to the suite's picture. Fields are scaled as g/'s references scale 5- and
    // 6-bit ones, rounding v * 255 / (2^n - 1), and fields wider than 8 bits give their top
    // 8 bits; the references of these round 10-bit fields (3103, 1010102) or repeat the top
    // bits of 5- and 6-bit ones (61754).
    const std::set<std::string> differs = {"rgb16-3103.bmp", "rgba32-1010102.bmp",
                                           "rgba32-61754.bmp"};
    int read = 0, total = 0;
    for (const std::string& name : files_in("q")) {
        SCOPED_TRACE(name);
        ++total;
        const Loaded r = load_with(load_bmp, SUITE + "q/" + name);
        if (refused.count(name)) {
            EXPECT_EQ(r.result, IMAGE_UNSUPPORTED);
            EXPECT_FALSE(r.handedOver);
            continue;
        }
        ASSERT_EQ(r.result, IMAGE_OK);
        ++read;
        EXPECT_EQ(r.components, components_of(name));
        if (!references(name).empty()) {
            EXPECT_EQ(matches_a_reference(r, name), differs.count(name) == 0);
        }
    }
    std::printf("bmpsuite q/: %d of %d files read\n", read, total);
    EXPECT_EQ(total, 43);
}

// The broken files and the ones outside the format's definition: refused with no buffer
// handed over, or read safely (the sanitizer build sees every byte of the result).
TEST(BmpSuite, BadFilesAreRefusedOrReadSafely)
{
    for (const char* dir : {"b", "x"}) {
        for (const std::string& name : files_in(dir)) {
            SCOPED_TRACE(std::string(dir) + "/" + name);
            const Loaded r = load_with(load_bmp, SUITE + dir + "/" + name);
            if (r.result != IMAGE_OK) {
                EXPECT_FALSE(r.handedOver);
            }
        }
    }
}

}  // namespace
