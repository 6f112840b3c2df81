// Overlay text with a 16 x 16 cell bitmap font: one cell per byte value, row-major
// from the top-left of the font texture. Screen coordinates run from (0, 0) at the
// top-left to (1, 1) at the bottom-right whatever the window's size.
#pragma once

// Loads its own matrices (identity modelview, orthographic projection; matrix mode
// left at GL_PROJECTION) and draws one quad per byte; a line feed returns to x on
// the next line. The caller binds the font, sets blending, depth test and colour.
void draw_text(const char* text, float x, float y, float charWidth, float charHeight);
