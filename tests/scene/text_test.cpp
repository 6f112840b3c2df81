// Overlay text: the matrices it loads even for nothing, the font cell each byte is
// drawn from and where each character lands, line feeds included.
#include <gtest/gtest.h>

#include "support/gl_log.h"
#include "scene/text.h"

namespace {

using scenetest::Draw;
using scenetest::logged_draws;

class TextTest : public ::testing::Test {
protected:
    void SetUp() override { fakegl::reset(); }
};

// Screen coordinates through the projection: (0, 0) top-left, (1, 1) bottom-right.
TEST_F(TextTest, EmptyTextStillLoadsTheOverlayMatrices)
{
    // Leaves a translation in the modelview matrix, so the identity check below proves that
    // draw_text replaced it even with no characters to draw.
    glMatrixMode(GL_MODELVIEW);
    glTranslatef(5, 6, 7);
    draw_text("", 0.5f, 0.5f, 0.1f, 0.1f);
    EXPECT_TRUE(logged_draws().empty());
    EXPECT_EQ(fakegl::matrix_mode(), GLenum(GL_PROJECTION));
    const std::vector<float> identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    EXPECT_EQ(fakegl::matrix(GL_MODELVIEW), identity);
    const std::vector<float> p = fakegl::matrix(GL_PROJECTION);
    // The expected mapping is ndcX = 2x - 1 and ndcY = 1 - 2y, with y flipped because text runs
    // downwards. The point (0.5, 0.25) gives (0, 0.5), which also catches a swap of the axes.
    struct {
        float x, y, ndcX, ndcY;
    } corners[] = {{0, 0, -1, 1}, {1, 1, 1, -1}, {1, 0, 1, 1}, {0.5f, 0.25f, 0, 0.5f}};
    for (const auto& c : corners) {
        EXPECT_NEAR(p[0] * c.x + p[4] * c.y + p[12], c.ndcX, 1e-6);
        EXPECT_NEAR(p[1] * c.x + p[5] * c.y + p[13], c.ndcY, 1e-6);
        EXPECT_NEAR(p[3] * c.x + p[7] * c.y + p[15], 1.0, 1e-6);
    }
    // z = 0 stays inside the clip volume.
    EXPECT_NEAR(p[14], 0.0, 1e-6);
}

struct Glyph {
    float s0, t0, x, y;  // cell corner, screen corner
};

struct TextCase {
    const char* what;
    const char* text;
    float x, y, w, h;
    std::vector<Glyph> glyphs;
};

// The font is a 16 by 16 grid of cells, 0.0625 wide and high: s0 is (byte % 16) / 16 and t0 is
// (byte / 16) / 16. 'A' is 65 = 4 * 16 + 1, giving (0.0625, 0.25). Bytes 200 and 255 would be
// negative where char is signed, so they check that the index is taken unsigned.
const TextCase TEXTS[] = {
    {"A from column 1, row 4", "A", 0.1f, 0.2f, 0.03f, 0.04f, {{0.0625f, 0.25f, 0.1f, 0.2f}}},
    {"byte 200 from row 12, column 8", "\xc8", 0, 0, 0.5f, 0.5f, {{0.5f, 0.75f, 0, 0}}},
    {"line feed returns to the line start", "12\n3", 0.02f, 0.02f, 0.03f, 0.03f,
     {{0.0625f, 0.1875f, 0.02f, 0.02f}, {0.125f, 0.1875f, 0.05f, 0.02f},
      {0.1875f, 0.1875f, 0.02f, 0.05f}}},
    {"space, tab and carriage return are drawn from their cells", " \t\r", 0, 0, 0.1f, 0.1f,
     {{0.0f, 0.125f, 0, 0}, {0.5625f, 0.0f, 0.1f, 0}, {0.8125f, 0.0f, 0.2f, 0}}},
    {"byte 255 in the last cell", "\xff", 0, 0, 0.1f, 0.1f, {{0.9375f, 0.9375f, 0, 0}}},
};

TEST_F(TextTest, CellsAndPlaces)
{
    for (const TextCase& c : TEXTS) {
        SCOPED_TRACE(c.what);
        // Draws pile up in the log, so without this the count below would include those of earlier
        // cases.
        fakegl::clear_log();
        draw_text(c.text, c.x, c.y, c.w, c.h);
        const std::vector<Draw> draws = logged_draws();
        // A line feed adds no draw, so "12\n3" yields three; a fatal check here also keeps the
        // indexing into glyphs in range.
        ASSERT_EQ(draws.size(), c.glyphs.size());
        for (size_t i = 0; i < draws.size(); ++i) {
            const Glyph& g = c.glyphs[i];
            const std::vector<scenetest::Vertex>& v = draws[i].vertices;
            EXPECT_EQ(draws[i].mode, "GL_QUADS");
            ASSERT_EQ(v.size(), 4u);
            // The four arrays list the corners in drawing order: top-left, top-right,
            // bottom-right, bottom-left. Texture and screen corners must follow the same order or
            // the glyph would appear turned or mirrored.
            const float s[4] = {g.s0, g.s0 + 0.0625f, g.s0 + 0.0625f, g.s0};
            const float t[4] = {g.t0, g.t0, g.t0 + 0.0625f, g.t0 + 0.0625f};
            const float x[4] = {g.x, g.x + c.w, g.x + c.w, g.x};
            const float y[4] = {g.y, g.y, g.y + c.h, g.y + c.h};
            for (int k = 0; k < 4; ++k) {
                SCOPED_TRACE(testing::Message() << "glyph " << i << " corner " << k);
                EXPECT_NEAR(v[k].tex[0], s[k], 1e-6);
                EXPECT_NEAR(v[k].tex[1], t[k], 1e-6);
                EXPECT_NEAR(v[k].pos[0], x[k], 1e-6);
                EXPECT_NEAR(v[k].pos[1], y[k], 1e-6);
            }
        }
    }
}

TEST_F(TextTest, ThreeCharactersSpanThreeCellsEdgeToEdge)
{
    draw_text("123", 0.02f, 0.02f, 0.03f, 0.03f);
    const std::vector<Draw> draws = logged_draws();
    ASSERT_EQ(draws.size(), 3u);
    EXPECT_NEAR(draws[0].vertices[0].pos[0], 0.02f, 1e-6);
    // Corner 1 of the last quad is its right edge: 0.02 + 3 * 0.03 = 0.11.
    EXPECT_NEAR(draws[2].vertices[1].pos[0], 0.11f, 1e-6);
    for (size_t i = 1; i < draws.size(); ++i) {
        // Neighbouring quads share an edge, with no gap or overlap between the characters.
        EXPECT_FLOAT_EQ(draws[i].vertices[0].pos[0], draws[i - 1].vertices[1].pos[0]);
    }
}

}  // namespace
