// Checks a screenshot of the demo the way a person would look at it: lit, with
// spotlight discs far brighter than the ambient areas, 0.13 of the base texture
// where no light reaches, lamps at the lights' projected places and the counter
// in the top-left corner. Where things should be is worked out here from the
// camera and light poses, independently of the scene code.
//
//   shot_check scene SHOT.png TEXTURE_DIR ANIMATION_TIME COUNTER_DIGITS
//   shot_check same A.png B.png
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "image/dxt.h"
#include <spotlights/image.h>

namespace {

// ---------------------------------------------------------------- pictures

struct Picture {
    uint32_t width = 0, height = 0, components = 0;
    std::vector<unsigned char> pixels;  // rows top to bottom

    bool Load(const std::string& path)
    {
        ImageBuffer image;
        int result = load_image_ex(path.c_str(), ImageLoadOptions{}, image);
        if (result == IMAGE_OK && image_kind(image.format) != IMAGE_PLAIN) {
            result = decompress_dxt(image.pixels, image.width, image.height, image.components,
                                    image.format);
        }
        if (result != IMAGE_OK) {
            std::fprintf(stderr, "cannot read %s: %s\n", path.c_str(), image_result_name(result));
            return false;
        }
        width = image.width;
        height = image.height;
        components = image.components;
        // Level 0 only.
        pixels.assign(image.pixels, image.pixels + image.level_bytes());
        return components >= 3;
    }

    const unsigned char* At(uint32_t x, uint32_t y) const
    {
        return &pixels[(size_t(y) * width + x) * components];
    }
    double Luma(uint32_t x, uint32_t y) const
    {
        const unsigned char* p = At(x, y);
        return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
    }
    // Mean luminance of a box, clipped to the picture.
    double BoxLuma(int cx, int cy, int radius) const
    {
        double sum = 0.0;
        int n = 0;
        for (int y = cy - radius; y <= cy + radius; ++y) {
            for (int x = cx - radius; x <= cx + radius; ++x) {
                if (x < 0 || y < 0 || x >= int(width) || y >= int(height)) continue;
                sum += Luma(uint32_t(x), uint32_t(y));
                ++n;
            }
        }
        return n ? sum / n : 0.0;
    }
    // Mean luminance of a box of texels around texture coordinate (s, t), repeated.
    double TexLuma(double s, double t, int radius) const
    {
        const int cx = int(std::floor((s - std::floor(s)) * width));
        const int cy = int(std::floor((t - std::floor(t)) * height));
        double sum = 0.0;
        int n = 0;
        for (int y = cy - radius; y <= cy + radius; ++y) {
            for (int x = cx - radius; x <= cx + radius; ++x) {
                sum += Luma(uint32_t((x + int(width)) % int(width)),
                            uint32_t((y + int(height)) % int(height)));
                ++n;
            }
        }
        return sum / n;
    }
};

// ---------------------------------------------------------------- math

struct Vec {
    double x, y, z;
};
Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec operator*(double s, Vec v) { return {s * v.x, s * v.y, s * v.z}; }
double dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Column-major 4 x 4, as GL keeps it.
struct Mat {
    double m[16];
};

Mat identity()
{
    Mat r = {};
    r.m[0] = r.m[5] = r.m[10] = r.m[15] = 1.0;
    return r;
}

Mat mul(const Mat& a, const Mat& b)
{
    Mat r = {};
    for (int c = 0; c < 4; ++c)
        for (int row = 0; row < 4; ++row)
            for (int k = 0; k < 4; ++k) r.m[c * 4 + row] += a.m[k * 4 + row] * b.m[c * 4 + k];
    return r;
}

Mat rotation(double degrees, Vec axis)
{
    const double a = degrees * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
    const double x = axis.x, y = axis.y, z = axis.z;
    Mat r = identity();
    r.m[0] = x * x * (1 - c) + c;
    r.m[1] = y * x * (1 - c) + z * s;
    r.m[2] = x * z * (1 - c) - y * s;
    r.m[4] = x * y * (1 - c) - z * s;
    r.m[5] = y * y * (1 - c) + c;
    r.m[6] = y * z * (1 - c) + x * s;
    r.m[8] = x * z * (1 - c) + y * s;
    r.m[9] = y * z * (1 - c) - x * s;
    r.m[10] = z * z * (1 - c) + c;
    return r;
}

Mat scaling(Vec s)
{
    Mat r = identity();
    r.m[0] = s.x;
    r.m[5] = s.y;
    r.m[10] = s.z;
    return r;
}

Mat translation(Vec t)
{
    Mat r = identity();
    r.m[12] = t.x;
    r.m[13] = t.y;
    r.m[14] = t.z;
    return r;
}

Mat perspective(double fovy, double aspect, double zNear, double zFar)
{
    const double f = 1.0 / std::tan(fovy * M_PI / 360.0);
    Mat r = {};
    r.m[0] = f / aspect;
    r.m[5] = f;
    r.m[10] = (zFar + zNear) / (zNear - zFar);
    r.m[11] = -1.0;
    r.m[14] = 2.0 * zFar * zNear / (zNear - zFar);
    return r;
}

// (x, y, z, w) of M (p, 1).
void transform(const Mat& m, Vec p, double out[4])
{
    for (int row = 0; row < 4; ++row) {
        out[row] = m.m[row] * p.x + m.m[4 + row] * p.y + m.m[8 + row] * p.z + m.m[12 + row];
    }
}

Vec row_of(const Mat& m, int row) { return {m.m[row], m.m[4 + row], m.m[8 + row]}; }

// ---------------------------------------------------------------- the scene

// The camera as the demo starts it; nothing moves it without input.
const Vec CAMERA = {384, 257, -383};
const double CAM_PITCH = 30, CAM_YAW = -48;
constexpr double HALF = 512;

struct Light {
    Vec position;
    Vec r0, r1, r2;  // rows of its rotation: light space x', y', z'
};

void light_poses(float t, Light out[2])
{
    const float pos[2][3] = {
        {420.0f * std::cos(t), 0.0f, 420.0f * std::sin(t)},
        {420.0f * std::sin(2.0f * t), 420.0f * std::cos(0.53f * t), 420.0f * std::cos(0.73f * t)},
    };
    const float angles[2][2] = {{61.0f * t, 50.0f * t}, {42.0f * t, 54.0f * t}};
    for (int i = 0; i < 2; ++i) {
        const Mat r = mul(rotation(angles[i][0], {1, 0, 0}), rotation(angles[i][1], {0, 1, 0}));
        out[i] = {{pos[i][0], pos[i][1], pos[i][2]}, row_of(r, 0), row_of(r, 1), row_of(r, 2)};
    }
}

// Where a world ray from the camera meets the room, with the surface's texture
// coordinates (same frames as the room builder).
struct Hit {
    Vec point;
    bool wood;
    double s, t;
};

Hit cast(Vec dir)
{
    double best = 1e30;
    int axis = 0;
    double sign = 1;
    const double d[3] = {dir.x, dir.y, dir.z};
    const double o[3] = {CAMERA.x, CAMERA.y, CAMERA.z};
    for (int a = 0; a < 3; ++a) {
        if (d[a] == 0) continue;
        const double plane = d[a] > 0 ? HALF : -HALF;
        const double k = (plane - o[a]) / d[a];
        if (k > 0 && k < best) {
            best = k;
            axis = a;
            sign = d[a] > 0 ? 1 : -1;
        }
    }
    const Vec p = CAMERA + best * dir;
    Hit hit = {p, axis == 1, 0, 0};
    const double u = (p.x + HALF) / 1024, v = (p.y + HALF) / 1024, w = (p.z + HALF) / 1024;
    if (axis == 1) {  // floor: t grows towards -z; ceiling: towards +z
        hit.s = u;
        hit.t = sign < 0 ? 1 - w : w;
    } else if (axis == 2) {  // walls z = +-512: s along +x (z = 512) or -x
        hit.s = sign > 0 ? u : 1 - u;
        hit.t = 1 - v;
    } else {  // walls x = +-512: s along -z (x = 512) or +z
        hit.s = sign > 0 ? 1 - w : w;
        hit.t = 1 - v;
    }
    return hit;
}

// How far a world point lies inside the cone of the light's spot pattern: below 1
// inside the disc, above 1 outside; a huge value behind the front mask.
double spot_radius(const Light& light, Vec p)
{
    const Vec d = p - light.position;
    const double zs = dot(light.r2, d);
    if (zs < 60.0) return 1e9;
    const double f = 1.0 / std::tan(50.0 * M_PI / 180.0);
    const double xs = dot(light.r0, d), ys = dot(light.r1, d);
    return std::sqrt(xs * xs + ys * ys) * f / zs;  // 1 at the disc's rim
}

struct Scene {
    Mat view, projection, clip, inverseRotation;
    Light lights[2];
    uint32_t width, height;

    Scene(uint32_t w, uint32_t h, float t) : width(w), height(h)
    {
        const Mat rot = mul(rotation(CAM_PITCH, {1, 0, 0}), rotation(CAM_YAW, {0, 1, 0}));
        view = mul(mul(rot, scaling({1, 1, -1})), translation({-CAMERA.x, -CAMERA.y, -CAMERA.z}));
        projection = perspective(75.0, double(w) / double(h), 1.0, 32000.0);
        clip = mul(projection, view);
        light_poses(t, lights);
    }

    // Pixel of a world point, false when behind the camera.
    bool Project(Vec p, double& px, double& py) const
    {
        double c[4];
        transform(clip, p, c);
        if (c[3] <= 1.0) return false;
        px = (c[0] / c[3] * 0.5 + 0.5) * width;
        py = (0.5 - c[1] / c[3] * 0.5) * height;
        return true;
    }

    // World direction through the centre of a pixel.
    Vec Ray(double px, double py) const
    {
        const double ndcX = (px + 0.5) / width * 2 - 1, ndcY = 1 - (py + 0.5) / height * 2;
        // Eye space: x = ndcX * aspect * tan, y = ndcY * tan, z = -1; then into the
        // world with the transpose of the view's rotation (the -1 z scale folded in).
        const double tanHalf = std::tan(75.0 * M_PI / 360.0);
        const Vec eye = {ndcX * tanHalf * width / height, ndcY * tanHalf, -1};
        const Vec r0 = row_of(view, 0), r1 = row_of(view, 1), r2 = row_of(view, 2);
        return {r0.x * eye.x + r1.x * eye.y + r2.x * eye.z,
                r0.y * eye.x + r1.y * eye.y + r2.y * eye.z,
                r0.z * eye.x + r1.z * eye.y + r2.z * eye.z};
    }
};

// ---------------------------------------------------------------- checks

int failures = 0;

void check(bool ok, const char* what, double value, double limit)
{
    std::printf("%-58s %10.3f (limit %.3f) %s\n", what, value, limit, ok ? "ok" : "FAILED");
    if (!ok) ++failures;
}

int check_scene(const char* shotPath, const std::string& textures, float t, int digits)
{
    Picture shot, wood, brick;
    if (!shot.Load(shotPath) || !wood.Load(textures + "/Wood.dds") ||
        !brick.Load(textures + "/QuarnBrick.dds")) {
        return 2;
    }
    const Scene scene(shot.width, shot.height, t);
    const int w = int(shot.width), h = int(shot.height);

    // Lamps and coronas cover a few dozen pixels round the lights' projections,
    // the counter the top-left corner: keep them out of the surface samples.
    double lampX[2] = {-1e9, -1e9}, lampY[2] = {-1e9, -1e9};
    bool lampOnScreen[2] = {false, false};
    for (int i = 0; i < 2; ++i) {
        lampOnScreen[i] = scene.Project(scene.lights[i].position, lampX[i], lampY[i]) &&
                          lampX[i] > 8 && lampY[i] > 8 && lampX[i] < w - 8 && lampY[i] < h - 8;
    }
    auto near_lamp = [&](int x, int y) {
        for (int i = 0; i < 2; ++i) {
            if (std::hypot(x - lampX[i], y - lampY[i]) < 0.09 * h) return true;
        }
        return false;
    };

    double sumAll = 0.0;
    int nAll = 0;
    double sumDark = 0.0, sumDarkBase = 0.0;
    int nDark = 0;
    double sumSpot = 0.0;
    int nSpot = 0;
    for (int y = 4; y < h; y += 6) {
        for (int x = 4; x < w; x += 6) {
            const double luma = shot.Luma(uint32_t(x), uint32_t(y));
            sumAll += luma;
            ++nAll;
            if (near_lamp(x, y) || (x < 0.2 * w && y < 0.1 * h)) continue;
            const Hit hit = cast(scene.Ray(x, y));
            const double r0 = spot_radius(scene.lights[0], hit.point);
            const double r1 = spot_radius(scene.lights[1], hit.point);
            if (r0 > 1.1 && r1 > 1.1) {
                const Picture& base = hit.wood ? wood : brick;
                sumDark += luma;
                sumDarkBase += base.TexLuma(hit.s, hit.t, 2);
                ++nDark;
            } else if (std::min(r0, r1) < 0.25) {
                const double dist = std::min(r0, r1) == r0
                    ? std::sqrt(dot(hit.point - scene.lights[0].position, hit.point - scene.lights[0].position))
                    : std::sqrt(dot(hit.point - scene.lights[1].position, hit.point - scene.lights[1].position));
                if (dist < 700) {
                    sumSpot += luma;
                    ++nSpot;
                }
            }
        }
    }
    const double meanAll = sumAll / nAll;
    check(meanAll > 10.0, "mean luminance of the frame", meanAll, 10.0);

    std::printf("samples: %d unlit, %d spot centres\n", nDark, nSpot);
    check(nDark >= 50, "unlit surface samples found", nDark, 50);
    const double ratio = nDark ? sumDark / sumDarkBase : 0.0;
    check(std::fabs(ratio - 0.13) < 0.025, "unlit surface / base texture", ratio, 0.13);

    if (nSpot >= 20) {
        const double spot = sumSpot / nSpot, dark = nDark ? sumDark / nDark : 1.0;
        check(spot > 3.0 * dark, "spot centre luminance / unlit luminance", spot / dark, 3.0);
    } else {
        check(false, "spot centre samples found", nSpot, 20);
    }

    // Lamp bodies are drawn in white, unlit: far brighter than the ambient room.
    const double darkMean = nDark ? sumDark / nDark : 0.0;
    for (int i = 0; i < 2; ++i) {
        if (!lampOnScreen[i]) {
            std::printf("lamp %d off screen\n", i);
            continue;
        }
        const double lamp = shot.BoxLuma(int(lampX[i]), int(lampY[i]), 2);
        char what[80];
        std::snprintf(what, sizeof what, "lamp %d at (%.0f, %.0f) / unlit luminance", i, lampX[i],
                      lampY[i]);
        check(lamp > 3.0 * darkMean, what, lamp / (darkMean > 0 ? darkMean : 1), 3.0);
    }

    // Counter: white glyph pixels in as many cells from (0.02, 0.02), each 0.03 of
    // the screen, as it has digits; none in the next cell or just below.
    auto white_in = [&](double x0, double y0, double x1, double y1) {
        int n = 0;
        for (int y = int(y0 * h); y < int(y1 * h); ++y) {
            for (int x = int(x0 * w); x < int(x1 * w); ++x) {
                const unsigned char* p = shot.At(uint32_t(x), uint32_t(y));
                if (p[0] > 200 && p[1] > 200 && p[2] > 200) ++n;
            }
        }
        return n;
    };
    // A thin digit of this font covers a few dozen pixels of its 30 x 23 cell.
    constexpr int GLYPH_PIXELS = 12;
    for (int c = 0; c <= digits; ++c) {
        const double x0 = 0.02 + 0.03 * c;
        const int n = white_in(x0, 0.02, x0 + 0.03, 0.05);
        char what[80];
        std::snprintf(what, sizeof what, "white pixels in counter cell %d (%s)", c,
                      c < digits ? "a digit" : "after the text");
        if (c < digits) {
            check(n >= GLYPH_PIXELS, what, n, GLYPH_PIXELS);
        } else {
            check(n < GLYPH_PIXELS / 2, what, n, GLYPH_PIXELS / 2);
        }
    }
    const int below = white_in(0.02, 0.06, 0.02 + 0.03 * digits, 0.09);
    check(below < GLYPH_PIXELS / 2, "white pixels below the counter", below, GLYPH_PIXELS / 2);
    return failures ? 1 : 0;
}

int check_same(const char* a, const char* b)
{
    Picture pa, pb;
    if (!pa.Load(a) || !pb.Load(b)) return 2;
    const bool same = pa.width == pb.width && pa.height == pb.height && pa.pixels == pb.pixels;
    size_t differing = 0;
    if (pa.pixels.size() == pb.pixels.size()) {
        for (size_t i = 0; i < pa.pixels.size(); ++i) differing += pa.pixels[i] != pb.pixels[i];
    }
    std::printf("%s and %s: %s (%zu bytes differ)\n", a, b, same ? "identical" : "DIFFERENT",
                differing);
    return same ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 6 && std::strcmp(argv[1], "scene") == 0) {
        return check_scene(argv[2], argv[3], float(std::atof(argv[4])), std::atoi(argv[5]));
    }
    if (argc == 4 && std::strcmp(argv[1], "same") == 0) return check_same(argv[2], argv[3]);
    std::fprintf(stderr,
                 "usage: shot_check scene SHOT.png TEXTURE_DIR ANIMATION_TIME COUNTER_DIGITS\n"
                 "       shot_check same A.png B.png\n");
    return 2;
}
