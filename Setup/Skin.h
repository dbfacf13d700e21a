// The arithmetic of the skinned windows, apart from any toolkit: the skin's
// size at the display's resolution, the text colours, the font height and
// the box on which a label's text counts as hovered.
#pragma once

#include <cstdint>

namespace setup {

using Colour_t = std::uint32_t;  // 0x00BBGGRR
constexpr Colour_t Rgb(unsigned r, unsigned g, unsigned b) { return r | (g << 8) | (b << 16); }

// Text formats the labels understand.
enum : unsigned { DT_LEFT = 0x00, DT_CENTER = 0x01, DT_RIGHT = 0x02, DT_WORDBREAK = 0x10, DT_NOCLIP = 0x100 };

struct SkinSize_t {
  int cx = 0;
  int cy = 0;
  bool operator==(const SkinSize_t&) const = default;
};

// width × dpi / 96 and height × dpi / 96, truncated; the horizontal
// resolution scales both.
SkinSize_t ScaleForDpi(int width, int height, int dpiX);
// The pixel height of a font of so many points: points × dpiY / 72, rounded
// half away from zero.
int FontPixelHeight(int points, int dpiY);

Colour_t LabelColour(int scheme, bool enabled);
Colour_t CheckboxColour(int scheme, bool enabled);

struct TextBox_t {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  bool operator==(const TextBox_t&) const = default;
};

// The label's text box in a client area of width clientRight, for the text's
// one-line extent: centred for DT_CENTER|DT_WORDBREAK, right-aligned for
// DT_RIGHT|DT_WORDBREAK, else from the left.
TextBox_t MeasureLabelBox(unsigned format, int clientRight, int clientTop, int textWidth, int textHeight);
// The left edge is outside, the top edge inside.
bool LabelHit(const TextBox_t& box, int x, int y);
// From the check mark's corner over the text's size.
bool CheckboxHit(int textWidth, int textHeight, int x, int y);

}  // namespace setup
