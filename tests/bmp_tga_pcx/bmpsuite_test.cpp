// Jason Summers' BMP suite as a real-world check of load_bmp: every 8- and 24-bit file
// in g/ reads to the picture of its reference PNG (decoded with stb_image); every other
// file either reads to its reference picture or is refused, and none crashes.
#include "fixture.h"

#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <map>

namespace {

const std::string kSuite = std::string(TESTSUITES_DIR) + "/bmpsuite/";

std::vector<std::string> files_in(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir((kSuite + dir).c_str())) {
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
    static const std::map<std::string, std::vector<std::string>> shared = {
        {"pal8-0", {"pal8"}}, {"pal8os2", {"pal8"}}, {"pal8rle", {"pal8"}},
        {"pal8topdown", {"pal8"}}, {"pal8v4", {"pal8"}}, {"pal8v5", {"pal8"}},
        {"pal8nonsquare", {"pal8nonsquare-e"}}, {"rgb24pal", {"rgb24"}},
        {"pal8offs", {"pal8"}}, {"pal8os2-hs", {"pal8"}}, {"pal8os2-sz", {"pal8"}},
        {"pal8os2sp", {"pal8"}}, {"pal8os2v2", {"pal8"}}, {"pal8os2v2-16", {"pal8"}},
        {"pal8os2v2-40sz", {"pal8"}}, {"pal8os2v2-sz", {"pal8"}},
        {"pal8oversizepal", {"pal8"}}, {"rgb24largepal", {"rgb24"}},
        {"rgb24lprof", {"rgb24"}}, {"rgb24prof", {"rgb24"}},
        {"pal8rlecut", {"pal8rlecut", "pal8rlecut-0", "pal8rlecut-b"}},
        {"pal8rletrns", {"pal8rletrns", "pal8rletrns-0", "pal8rletrns-b"}},
    };
    const std::string base = bmp.substr(0, bmp.size() - 4);
    const auto it = shared.find(base);
    std::vector<std::string> names = it != shared.end() ? it->second
                                                        : std::vector<std::string>{base};
    std::vector<std::string> paths;
    for (const std::string& n : names) {
        const std::string p = kSuite + "reference/" + n + ".png";
        if (FILE* f = std::fopen(p.c_str(), "rb")) {
            std::fclose(f);
            paths.push_back(p);
        }
    }
    return paths;
}

bool matches(const Loaded& r, const std::string& png)
{
    int w = 0, h = 0, n = 0;
    unsigned char* ref = stbi_load(png.c_str(), &w, &h, &n, 3);
    if (!ref) return false;
    const bool same = uint32_t(w) == r.width && uint32_t(h) == r.height &&
                      r.pixels == Bytes(ref, ref + size_t(w) * h * 3);
    stbi_image_free(ref);
    return same;
}

uint32_t bits_of(const std::string& path)
{
    Bytes head(32, 0);
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        const size_t got = std::fread(head.data(), 1, head.size(), f);
        (void)got;
        std::fclose(f);
    }
    const uint32_t header = head[14] | head[15] << 8;
    const size_t at = header == 12 ? 24 : 28;
    return uint32_t(head[at] | head[at + 1] << 8);
}

TEST(BmpSuite, GoodFilesOf8And24BitsMatchTheirReference)
{
    int checked = 0;
    for (const std::string& name : files_in("g")) {
        const std::string path = kSuite + "g/" + name;
        const uint32_t bits = bits_of(path);
        if (bits != 8 && bits != 24) continue;
        SCOPED_TRACE(name);
        const Loaded r = load_with(load_bmp, path);
        ASSERT_EQ(r.result, IMAGE_OK);
        EXPECT_EQ(r.components, 3u);
        const std::vector<std::string> refs = references(name);
        ASSERT_FALSE(refs.empty()) << "no reference picture";
        EXPECT_TRUE(std::any_of(refs.begin(), refs.end(),
                                [&](const std::string& p) { return matches(r, p); }));
        ++checked;
    }
    EXPECT_GT(checked, 0) << "suite not found under " << kSuite;
}

// Files outside the 8- and 24-bit subset of g/: read correctly or refused, never garbage.
// Files with no reference picture (the bad ones) only have to come through safely.
TEST(BmpSuite, OtherFilesReadCorrectlyOrAreRefused)
{
    for (const char* dir : {"g", "q", "b", "x"}) {
        for (const std::string& name : files_in(dir)) {
            const std::string path = kSuite + dir + "/" + name;
            if (std::string(dir) == "g" && (bits_of(path) == 8 || bits_of(path) == 24)) continue;
            SCOPED_TRACE(std::string(dir) + "/" + name);
            const Loaded r = load_with(load_bmp, path);
            if (r.result != IMAGE_OK) {
                EXPECT_FALSE(r.handed_over);
                continue;
            }
            const std::vector<std::string> refs = references(name);
            if (refs.empty()) continue;
            EXPECT_TRUE(std::any_of(refs.begin(), refs.end(),
                                    [&](const std::string& p) { return matches(r, p); }));
        }
    }
}

}  // namespace
