/*
 * Computes sizes, colours and hover areas for the skinned windows from plain numbers; nothing is
 * drawn or stored. MeasureLabelBox makes the kind of box that LabelHit tests, while the other
 * functions stand alone.
 */
#include "Skin.h"

namespace setup {

SkinSize_t ScaleForDpi(int width, int height, int dpiX) {
  // Divided as a double, then cut toward zero: 101 wide at 120 dpi is 126.25 and gives 126.
  return {static_cast<int>(width * dpiX / 96.0), static_cast<int>(height * dpiX / 96.0)};
}

int FontPixelHeight(int points, int dpiY) {
  const long long product = static_cast<long long>(points) * dpiY;
  // 36 is half of 72. Negatives are rounded as positives and negated back: 9 points at 100 dpi
  // give 13, -9 give -13.
  return static_cast<int>(product >= 0 ? (product + 36) / 72 : -((-product + 36) / 72));
}

Colour_t LabelColour(int scheme, bool enabled) {
  if (!enabled) return scheme == 0 ? Rgb(145, 145, 145) : Rgb(173, 193, 214);
  switch (scheme) {
    case 0: return Rgb(240, 240, 240);
    case 1: return Rgb(0, 0, 0);
    case 2: return Rgb(161, 172, 180);
    case 3: return Rgb(112, 112, 112);
    default: return Rgb(42, 63, 85);
  }
}

Colour_t CheckboxColour(int scheme, bool enabled) {
  if (!enabled) return Rgb(173, 193, 214);
  switch (scheme) {
    case 0: return Rgb(240, 240, 240);
    case 1: return Rgb(0, 0, 0);
    default: return Rgb(42, 63, 85);
  }
}

TextBox_t MeasureLabelBox(unsigned format, int clientRight, int clientTop, int textWidth, int textHeight) {
  TextBox_t box;
  box.top = clientTop;
  box.bottom = textHeight;
  if (format == (DT_CENTER | DT_WORDBREAK)) {
    // An odd pixel goes to the box: width 201 with text 100 gives 50 to 151.
    box.left = (clientRight - textWidth) / 2;
    box.right = clientRight - box.left;
  } else if (format == (DT_RIGHT | DT_WORDBREAK)) {
    box.left = clientRight - textWidth;
    box.right = clientRight;
  } else {
    box.left = 0;
    box.right = textWidth;
  }
  return box;
}

bool LabelHit(const TextBox_t& box, int x, int y) {
  return box.left < x && x < box.right && box.top <= y && y < box.bottom;
}

bool CheckboxHit(int textWidth, int textHeight, int x, int y) {
  return 0 <= x && x < textWidth && 0 <= y && y < textHeight;
}

}  // namespace setup
