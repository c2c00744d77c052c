// Captions in the demo picture: a 5x7 bitmap font of the characters that
// function calls, numbers and short phrases need, drawn without any font
// library.
#pragma once

#include <cstdint>
#include <string_view>

#include "demo/png_writer.h"

namespace varkel {

// A character cell: the glyph's five columns and one of space, its seven
// rows and one of space below, times the scale.
constexpr int kGlyphCellWidth = 6;
constexpr int kGlyphCellHeight = 8;

struct Rgb {
  uint8_t r, g, b;
};

// The width `text` takes at `scale`.
int TextWidth(std::string_view text, int scale);

// Draws `text` with its top left corner at (x, y); a character the font
// lacks is drawn as a box. What falls outside the image is left out.
void DrawText(RgbImage& image, int x, int y, std::string_view text, int scale, Rgb colour);

}  // namespace varkel
