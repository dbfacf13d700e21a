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

namespace {

using Bytes = std::vector<std::uint8_t>;

// One unit image and the bitmap it must become, written by hand from the
// layouts: unit pixels from the least significant bit, bitmap rows bottom-up
// with the first pixel in the high bits.
struct GoldenCase {
  const char* name;
  std::uint8_t bpp, orientation;
  std::int16_t rows, columns;
  std::uint16_t rowBytes;
  Bytes unitPixels;
  Bytes unitTable;  // palette (red, green, blue, 0) or three masks
  std::int32_t width, height;
  std::uint16_t bitCount;
  Bytes dibPixels;
  Bytes dibTableHead;  // the first entries (blue, green, red, 0); the rest are 0
  bool roundTrip;
};

Bytes Palette(std::size_t entries, Bytes head) {
  head.resize(entries * 4, 0);
  return head;
}

const Bytes kMasks565 = {0x00, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0, 0, 0};
const Bytes kMasks888 = {0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0};
// A 4-bit image of 2 rows, 3 columns: 1 2 3 over 4 5 6.
const Bytes k4Bit = {0x21, 0x03, 0, 0, 0x54, 0x06, 0, 0};
const Bytes k4BitTable = {0x10, 0x20, 0x30, 0};

const GoldenCase kGolden[] = {
    {"upright", 4, 0, 2, 3, 4, k4Bit, k4BitTable, 3, 2, 4, {0x45, 0x60, 0, 0, 0x12, 0x30, 0, 0}, {0x30, 0x20, 0x10, 0}, true},
    {"turned1", 4, 1, 2, 3, 4, k4Bit, k4BitTable, 2, 3, 4, {0x14, 0, 0, 0, 0x25, 0, 0, 0, 0x36, 0, 0, 0}, {0x30, 0x20, 0x10, 0}, true},
    {"turned2", 4, 2, 2, 3, 4, k4Bit, k4BitTable, 3, 2, 4, {0x32, 0x10, 0, 0, 0x65, 0x40, 0, 0}, {0x30, 0x20, 0x10, 0}, true},
    {"turned3", 4, 3, 2, 3, 4, k4Bit, k4BitTable, 2, 3, 4, {0x63, 0, 0, 0, 0x52, 0, 0, 0, 0x41, 0, 0, 0}, {0x30, 0x20, 0x10, 0}, true},
    // 1 and 2 bits widen to a 4-bit bitmap with 16 entries; it can be sent back.
    {"1bit", 1, 0, 1, 3, 4, {0x05, 0, 0, 0}, {0xFF, 0xFE, 0xFD, 0, 1, 2, 3, 0}, 3, 1, 4, {0x10, 0x10, 0, 0}, {0xFD, 0xFE, 0xFF, 0, 3, 2, 1, 0}, true},
    {"2bit", 2, 0, 1, 4, 4, {0x27, 0, 0, 0}, {9, 8, 7, 0}, 4, 1, 4, {0x31, 0x20, 0, 0}, {7, 8, 9, 0}, true},
    {"8bit", 8, 0, 2, 2, 4, {0x11, 0x22, 0, 0, 0x33, 0x44, 0, 0}, {0xAB, 0xCD, 0xEF, 0}, 2, 2, 8, {0x33, 0x44, 0, 0, 0x11, 0x22, 0, 0}, {0xEF, 0xCD, 0xAB, 0}, true},
    // 3 bits cross a word at pixel 10; read and written whole.
    {"3bit", 3, 0, 1, 11, 8, {0, 0, 0, 0x40, 0x01, 0, 0, 0}, {}, 11, 1, 4, {0, 0, 0, 0, 0, 0x50, 0, 0}, {}, true},
    // 5 bits: a bitmap pixel may run into the next byte.
    {"5bit", 5, 0, 1, 3, 4, {0x75, 0x7C, 0, 0}, {}, 3, 1, 5, {0xA8, 0xFE, 0, 0}, {}, true},
    {"16bit", 16, 0, 1, 2, 4, {0x00, 0xFC, 0x1F, 0x00}, kMasks565, 2, 1, 24, {0x00, 0x80, 0xF8, 0xF8, 0x00, 0x00, 0, 0}, {}, true},
    // Above 16 bits the masks still apply instead of an all-black bitmap.
    {"32bit", 32, 0, 1, 1, 4, {0x01, 0x80, 0xFF, 0x00}, kMasks888, 1, 1, 24, {0x01, 0x80, 0xFF, 0}, {}, true},
    {"24bit", 24, 0, 1, 2, 8, {0x33, 0x22, 0x11, 0x66, 0x55, 0x44, 0, 0}, kMasks888, 2, 1, 24, {0x33, 0x22, 0x11, 0x66, 0x55, 0x44, 0, 0}, {}, true},
    {"empty", 4, 0, 0, 5, 4, {}, k4BitTable, 5, 0, 4, {}, {0x30, 0x20, 0x10, 0}, false},
};

class GfxGolden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(GfxGolden, ToDibAndBack) {
  const GoldenCase& c = GetParam();
  bio::ImgDef_t def;
  def.bitsPerPixel = c.bpp;
  def.orientation = c.orientation;
  def.rows = c.rows;
  def.columns = c.columns;
  def.rowBytes = c.rowBytes;
  def.opaque0 = 0x5A;
  Bytes unitTable = c.unitTable;
  std::size_t unitTableBytes = 0;
  bio::GfxImageSizes(def, nullptr, &unitTableBytes);
  unitTable.resize(unitTableBytes, 0);

  bio::BitmapInfoHeader_t header;
  std::size_t pixelBytes = 0, tableBytes = 0;
  bio::GfxDibHeader(def, &header, &pixelBytes, &tableBytes);
  EXPECT_EQ(header.width, c.width);
  EXPECT_EQ(header.height, c.height);
  EXPECT_EQ(header.bitCount, c.bitCount);
  EXPECT_EQ(header.imageSize, c.dibPixels.size());
  EXPECT_EQ(pixelBytes, c.dibPixels.size());
  const std::size_t expectedTable = c.bitCount <= 8 ? std::size_t{4} << c.bitCount : 0;
  ASSERT_EQ(tableBytes, expectedTable);

  Bytes dibPixels(pixelBytes, 0xEE), dibTable(tableBytes, 0);
  bio::GfxToDib(def, c.unitPixels.data(), unitTable.data(), header, dibPixels.data(), dibTable.data());
  EXPECT_EQ(dibPixels, c.dibPixels);
  EXPECT_EQ(dibTable, Palette(tableBytes / 4, c.dibTableHead));

  if (!c.roundTrip) return;
  std::vector<std::uint32_t> entries(tableBytes / 4);
  for (std::size_t k = 0; k < entries.size(); ++k) {
    entries[k] = dibTable[4 * k] | dibTable[4 * k + 1] << 8 | static_cast<std::uint32_t>(dibTable[4 * k + 2]) << 16;
  }
  Bytes back(c.unitPixels.size(), 0xEE), backTable = unitTable;
  bio::GfxFromDib(def, back.data(), backTable.data(), header, dibPixels.data(), entries.data(), entries.size());
  EXPECT_EQ(back, c.unitPixels);
  EXPECT_EQ(backTable, c.bpp > 8 ? Bytes(12, 0) : unitTable);
}

INSTANTIATE_TEST_SUITE_P(Cases, GfxGolden, ::testing::ValuesIn(kGolden),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Gfx, RowsBeyond16BitsOfBytes) {
  // 24 bits x 23,042 columns: 69,128 bytes a bitmap row, which 16 bits
  // would have cut to 3,592. The unit row holds the first two pixels.
  bio::ImgDef_t def;
  def.bitsPerPixel = 24;
  def.rows = 2;
  def.columns = 23042;
  def.rowBytes = 6;
  bio::BitmapInfoHeader_t header;
  std::size_t pixelBytes = 0;
  bio::GfxDibHeader(def, &header, &pixelBytes, nullptr);
  EXPECT_EQ(pixelBytes, 2u * 69128u);
  EXPECT_EQ(header.imageSize, 2u * 69128u);
  const Bytes unit = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  Bytes dib(pixelBytes, 0xEE);
  bio::GfxToDib(def, unit.data(), kMasks888.data(), header, dib.data(), nullptr);
  // The unit's first row is the bitmap's last.
  EXPECT_EQ(Bytes(dib.begin() + 69128, dib.begin() + 69128 + 7), (Bytes{1, 2, 3, 4, 5, 6, 0}));
  EXPECT_EQ(Bytes(dib.begin(), dib.begin() + 7), (Bytes{7, 8, 9, 10, 11, 12, 0}));
  EXPECT_EQ(dib.back(), 0);

  // A header that is not the definition's is never written through.
  bio::BitmapInfoHeader_t narrow = header;
  narrow.imageSize = 3592;
  EXPECT_THROW(bio::GfxToDib(def, unit.data(), kMasks888.data(), narrow, dib.data(), nullptr), glo::Assert_t);
}

TEST(Gfx, HeaderBytes) {
  bio::ImgDef_t def;
  def.bitsPerPixel = 4;
  def.orientation = 1;
  def.rows = 10;
  def.columns = 20;
  def.rowBytes = 12;
  bio::BitmapInfoHeader_t header;
  bio::GfxDibHeader(def, &header, nullptr, nullptr);
  Bytes bytes(40);
  header.Store(bytes.data());
  // 10 wide, 20 high, 4 bits, rows of 8 bytes.
  const Bytes expected = {40, 0, 0, 0, 10, 0, 0, 0, 20, 0, 0, 0, 1, 0, 4, 0, 0, 0, 0, 0,
                          160, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(bio::BitmapInfoHeader_t::Parse(bytes.data()).imageSize, 160u);

  def.rows = -3;  // never a size from a negative count
  std::size_t pixelBytes = 1;
  bio::GfxDibHeader(def, &header, &pixelBytes, nullptr);
  EXPECT_EQ(pixelBytes, 0u);
  EXPECT_EQ(header.width, 0);
}

}  // namespace
