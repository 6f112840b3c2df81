// Overlay text: one textured quad per byte from a 16 x 16 cell font, fixed pitch.
// Only the line feed is interpreted; every other byte, spaces and tabs included,
// is drawn from its cell.
#include "scene/text.h"

#include "gl/extensions.h"

namespace {

constexpr float CELL = 1.0f / 16.0f;  // 0.0625 of the font texture per cell

}  // namespace

void draw_text(const char* text, float x, float y, float charWidth, float charHeight)
{
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // (0, 0) top-left, (1, 1) bottom-right.
    glOrtho(0.0, 1.0, 1.0, 0.0, 1.0, -1.0);
    if (!text) return;

    const float lineStart = x;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        const unsigned c = *p;
        if (c == 10) {
            x = lineStart;
            y += charHeight;
            continue;
        }
        const float s0 = float(c % 16) * CELL;
        const float t0 = float(c / 16) * CELL;
        const float s1 = s0 + CELL;
        const float t1 = t0 + CELL;
        glBegin(GL_QUADS);
        glTexCoord2f(s0, t0);
        glVertex2f(x, y);
        glTexCoord2f(s1, t0);
        glVertex2f(x + charWidth, y);
        glTexCoord2f(s1, t1);
        glVertex2f(x + charWidth, y + charHeight);
        glTexCoord2f(s0, t1);
        glVertex2f(x, y + charHeight);
        glEnd();
        x += charWidth;
    }
}
