#include "BIO_Gfx.h"
#include "GLO_Exception.h"

#include <gtest/gtest.h>

namespace {

bio::ImgDef_t Def(std::uint8_t bpp, std::int16_t rows, std::int16_t columns, std::uint8_t orientation = 0) {
  bio::ImgDef_t d;
  d.bitsPerPixel = bpp;
  d.rows = rows;
  d.columns = columns;
  d.orientation = orientation;
  d.rowBytes = static_cast<std::uint16_t>(((bpp * columns + 31) / 32) * 4);
  return d;
}

TEST(Gfx, Sizes) {
  std::size_t image = 0, table = 0;
  bio::GfxImageSizes(Def(4, 16, 16), &image, &table);
  EXPECT_EQ(image, 128u);
  EXPECT_EQ(table, 64u);
  bio::GfxImageSizes(Def(32, 10, 10), &image, &table);
  EXPECT_EQ(image, 400u);
  EXPECT_EQ(table, 12u);
}

TEST(Gfx, PaletteImageSwapsNibblesAndRowOrder) {
  // A 4-bit bitmap of 2 rows x 4 pixels: stored bottom-up, high nibble first.
  bio::BitmapInfoHeader_t dib;
  dib.width = 4;
  dib.height = 2;
  dib.bitCount = 4;
  const std::uint8_t pixels[8] = {0x12, 0x34, 0, 0,   // bottom row: 1 2 3 4
                                  0x56, 0x78, 0, 0};  // top row: 5 6 7 8
  const std::uint32_t palette[2] = {0x00112233, 0x00AABBCC};
  const bio::ImgDef_t def = Def(4, 2, 4);
  std::uint8_t unit[8], table[64];
  bio::GfxFromDib(def, unit, table, dib, pixels, palette, 2);
  const std::uint8_t expected[8] = {0x65, 0x87, 0, 0, 0x21, 0x43, 0, 0};
  EXPECT_EQ(std::vector<std::uint8_t>(unit, unit + 8), std::vector<std::uint8_t>(expected, expected + 8));
  EXPECT_EQ(table[0], 0x11);  // red first
  EXPECT_EQ(table[1], 0x22);
  EXPECT_EQ(table[2], 0x33);
  EXPECT_EQ(table[4], 0xAA);
  EXPECT_EQ(table[8], 0);  // entries beyond the bitmap's stay 0
}

TEST(Gfx, DirectColourWithMasks) {
  bio::BitmapInfoHeader_t dib;
  dib.width = 1;
  dib.height = 1;
  dib.bitCount = 24;
  const std::uint8_t pixel[4] = {0x00, 0x80, 0xFF, 0};  // blue, green, red
  const std::uint8_t masks565[12] = {0x00, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0, 0, 0};
  std::uint8_t table[12];
  std::copy(masks565, masks565 + 12, table);
  std::uint8_t unit[4];
  bio::GfxFromDib(Def(16, 1, 1), unit, table, dib, pixel, nullptr, 0);
  EXPECT_EQ(unit[0] | (unit[1] << 8), 0xFC00);
  EXPECT_EQ(std::vector<std::uint8_t>(table, table + 12), std::vector<std::uint8_t>(12, 0));

  const std::uint8_t masks888[12] = {0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0};
  std::copy(masks888, masks888 + 12, table);
  bio::GfxFromDib(Def(32, 1, 1), unit, table, dib, pixel, nullptr, 0);
  EXPECT_EQ(unit[0] | (unit[1] << 8) | (unit[2] << 16), 0xFF8000);

  std::uint8_t zeroMasks[12] = {};  // no bits: nothing to place, and no endless search
  bio::GfxFromDib(Def(32, 1, 1), unit, zeroMasks, dib, pixel, nullptr, 0);
  EXPECT_EQ(unit[0] | unit[1] | unit[2] | unit[3], 0);
}

TEST(Gfx, TooManyColourEntriesAssert) {
  bio::BitmapInfoHeader_t dib;
  dib.width = 1;
  dib.height = 1;
  dib.bitCount = 1;
  const std::uint8_t pixels[4] = {};
  const std::vector<std::uint32_t> palette(16);
  std::uint8_t unit[4], table[8];
  EXPECT_THROW(bio::GfxFromDib(Def(1, 1, 1), unit, table, dib, pixels, palette.data(), 16), glo::Assert_t);
}

}  // namespace
