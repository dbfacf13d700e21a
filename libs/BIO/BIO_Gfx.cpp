#include "BIO_Gfx.h"

#include "BIO_Exception.h"
#include "GLO_Exception.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace bio {

namespace {

constexpr std::uint32_t kBitFields = 3;  // compression: pixels through colour masks

std::uint32_t Load32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

struct Channel_t {
  int shift = 0;
  int width = 0;
};

// A mask without bits contributes nothing (instead of searching forever).
Channel_t ChannelOf(std::uint32_t mask) {
  Channel_t c;
  if (mask == 0) return c;
  c.shift = std::countr_zero(mask);
  c.width = std::bit_width(mask) - c.shift;
  return c;
}

// A channel's value stretched to 8 bits, its bit pattern repeated below
// itself so that full intensity stays full.
std::uint32_t To8Bits(std::uint32_t value, int width) {
  if (width <= 0) return 0;
  if (width >= 8) return value >> (width - 8);
  std::uint32_t r = 0;
  int bits = 0;
  while (bits < 8) {
    r = (r << width) | value;
    bits += width;
  }
  return r >> (bits - 8);
}

std::uint32_t ChannelValue(std::uint32_t pixel, std::uint32_t mask, const Channel_t& c) {
  return To8Bits((pixel & mask) >> c.shift, c.width);
}

// The top `width` bits of an 8-bit field.
std::uint32_t TopBits(std::uint32_t field, int width) {
  if (width <= 0) return 0;
  return width <= 8 ? field >> (8 - width) : field << (width - 8);
}

// Bytes of one bitmap row, padded to 4; a negative width counts as 0.
std::uint64_t DibRowBytes(unsigned bitCount, std::int32_t width) {
  return (std::uint64_t{bitCount} * static_cast<std::uint64_t>(std::max(width, 0)) + 31) / 32 * 4;
}

}  // namespace

BitmapInfoHeader_t BitmapInfoHeader_t::Parse(const std::uint8_t* b) {
  BitmapInfoHeader_t h;
  h.size = Load32(b);
  h.width = static_cast<std::int32_t>(Load32(b + 4));
  h.height = static_cast<std::int32_t>(Load32(b + 8));
  h.planes = static_cast<std::uint16_t>(b[12] | (b[13] << 8));
  h.bitCount = static_cast<std::uint16_t>(b[14] | (b[15] << 8));
  h.compression = Load32(b + 16);
  h.imageSize = Load32(b + 20);
  h.xPelsPerMeter = static_cast<std::int32_t>(Load32(b + 24));
  h.yPelsPerMeter = static_cast<std::int32_t>(Load32(b + 28));
  h.clrUsed = Load32(b + 32);
  h.clrImportant = Load32(b + 36);
  return h;
}

void BitmapInfoHeader_t::Store(std::uint8_t* b) const {
  const std::uint32_t words[] = {size, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                                 static_cast<std::uint32_t>(planes) | static_cast<std::uint32_t>(bitCount) << 16,
                                 compression, imageSize, static_cast<std::uint32_t>(xPelsPerMeter),
                                 static_cast<std::uint32_t>(yPelsPerMeter), clrUsed, clrImportant};
  for (std::uint32_t w : words) {
    for (int k = 0; k < 4; ++k) *b++ = static_cast<std::uint8_t>(w >> (8 * k));
  }
}

void GfxImageSizes(const ImgDef_t& def, std::size_t* imageBytes, std::size_t* colourTableBytes) {
  if (imageBytes) *imageBytes = std::size_t{def.rowBytes} * static_cast<std::size_t>(std::max<int>(def.rows, 0));
  if (colourTableBytes) {
    *colourTableBytes = def.bitsPerPixel <= 8 ? std::size_t{4} << def.bitsPerPixel : std::size_t{12};
  }
}

void DibDimensions(const ImgDef_t& def, std::int32_t& width, std::int32_t& height) {
  const bool swapped = def.orientation == 1 || def.orientation == 3;
  width = swapped ? def.rows : def.columns;
  height = swapped ? def.columns : def.rows;
}

namespace {

// Stored row and column of the bitmap for unit pixel (y, x); one table for
// both directions so that a round trip puts every pixel back.
void DibPosition(const ImgDef_t& def, int y, int x, int& i, int& j) {
  const int rows = def.rows, columns = def.columns;
  switch (def.orientation) {
    case 0: i = rows - 1 - y; j = x; break;
    case 1: i = x; j = y; break;
    case 2: i = y; j = columns - 1 - x; break;
    default: i = columns - 1 - x; j = rows - 1 - y; break;
  }
}

// Unit pixel x of a row: a bit stream from the least significant bit of
// each byte, read whole even where it crosses a 32-bit word; bits beyond
// the row read as 0.
std::uint32_t UnitPixel(const std::uint8_t* row, std::size_t rowBytes, std::size_t x, unsigned bpp) {
  const std::size_t b = x * bpp;
  std::uint64_t bits = 0;
  for (std::size_t k = 0; k < 5 && b / 8 + k < rowBytes; ++k) bits |= std::uint64_t{row[b / 8 + k]} << (8 * k);
  bits >>= b % 8;
  return static_cast<std::uint32_t>(bpp >= 32 ? bits : bits & ((std::uint64_t{1} << bpp) - 1));
}

// Places a unit pixel at bit b of its row, across a 32-bit word where it
// must; nothing is written beyond the row.
void OrUnitPixel(std::uint8_t* row, std::size_t rowBytes, std::size_t b, std::uint32_t v) {
  const std::uint64_t bits = std::uint64_t{v} << (b % 8);
  for (std::size_t k = 0; k < 5 && b / 8 + k < rowBytes; ++k) row[b / 8 + k] |= static_cast<std::uint8_t>(bits >> (8 * k));
}

// A channel of a direct-colour value brought to 8 bits; its low bits stay 0.
std::uint8_t To8(std::uint32_t v, const Channel_t& c) {
  if (c.width == 0) return 0;
  const std::uint32_t value = (v >> c.shift) & static_cast<std::uint32_t>((std::uint64_t{1} << c.width) - 1);
  return static_cast<std::uint8_t>(c.width <= 8 ? value << (8 - c.width) : value >> (c.width - 8));
}

}  // namespace

void GfxDibHeader(const ImgDef_t& def, BitmapInfoHeader_t* header, std::size_t* dibPixelBytes,
                  std::size_t* dibColourTableBytes) {
  const unsigned bpp = def.bitsPerPixel;
  const std::uint16_t bitCount = static_cast<std::uint16_t>(bpp > 8 ? 24 : bpp < 4 ? 4 : bpp);
  std::int32_t width = 0, height = 0;
  DibDimensions(def, width, height);
  width = std::max(width, 0);
  height = std::max(height, 0);
  // Wide rows run past 16 bits (24 bits x 21,846 columns and more): the
  // sizes are worked out in 64 bits and must fit the header's 32-bit field.
  const std::uint64_t pixelBytes = DibRowBytes(bitCount, width) * static_cast<std::uint64_t>(height);
  if (pixelBytes > 0xFFFFFFFFu) throw UnsupportedImage_t(GLO_HERE);
  if (header) {
    *header = BitmapInfoHeader_t{};
    header->width = width;
    header->height = height;
    header->bitCount = bitCount;
    header->imageSize = static_cast<std::uint32_t>(pixelBytes);
  }
  if (dibPixelBytes) *dibPixelBytes = static_cast<std::size_t>(pixelBytes);
  if (dibColourTableBytes) *dibColourTableBytes = bitCount <= 8 ? std::size_t{4} << bitCount : 0;
}

void GfxToDib(const ImgDef_t& def, const std::uint8_t* unitPixels, const std::uint8_t* unitColourTable,
              const BitmapInfoHeader_t& header, std::uint8_t* dibPixels, std::uint8_t* dibColourTable) {
  const unsigned bpp = def.bitsPerPixel;
  Channel_t red, green, blue;
  if (bpp > 8) {
    red = ChannelOf(Load32(unitColourTable));
    green = ChannelOf(Load32(unitColourTable + 4));
    blue = ChannelOf(Load32(unitColourTable + 8));
  }
  // Every write below stays inside the header's image size only when the
  // header is the one GfxDibHeader makes for this definition.
  BitmapInfoHeader_t expected;
  GfxDibHeader(def, &expected, nullptr, nullptr);
  glo::Assert(header.width == expected.width && header.height == expected.height &&
                  header.bitCount == expected.bitCount && header.imageSize == expected.imageSize,
              GLO_HERE);
  if (header.imageSize != 0) std::memset(dibPixels, 0, header.imageSize);
  const unsigned bitCount = header.bitCount;
  const std::uint64_t rowSize = DibRowBytes(bitCount, header.width);
  for (int y = 0; y < def.rows; ++y) {
    const std::uint8_t* unitRow = unitPixels + static_cast<std::size_t>(y) * def.rowBytes;
    for (int x = 0; x < def.columns; ++x) {
      const std::uint32_t v = UnitPixel(unitRow, def.rowBytes, static_cast<std::size_t>(x), bpp);
      int i = 0, j = 0;
      DibPosition(def, y, x, i, j);
      std::uint8_t* dibRow = dibPixels + static_cast<std::size_t>(i) * rowSize;
      if (bpp <= 8) {
        // Most significant bits first; 3, 5, 6 and 7 bits may reach into the next byte.
        const std::size_t bit = static_cast<std::size_t>(j) * bitCount;
        const std::uint32_t window = v << (16 - bitCount - bit % 8);
        dibRow[bit / 8] |= static_cast<std::uint8_t>(window >> 8);
        if (bit % 8 + bitCount > 8) dibRow[bit / 8 + 1] |= static_cast<std::uint8_t>(window);
      } else {
        std::uint8_t* p = dibRow + 3 * static_cast<std::size_t>(j);
        p[0] = To8(v, blue);
        p[1] = To8(v, green);
        p[2] = To8(v, red);
      }
    }
  }
  if (bpp > 8) return;
  std::memset(dibColourTable, 0, std::size_t{4} << bpp);
  for (std::size_t k = 0; k < (std::size_t{1} << bpp); ++k) {
    dibColourTable[4 * k] = unitColourTable[4 * k + 2];
    dibColourTable[4 * k + 1] = unitColourTable[4 * k + 1];
    dibColourTable[4 * k + 2] = unitColourTable[4 * k];
    dibColourTable[4 * k + 3] = 0;
  }
}

void GfxFromDib(const ImgDef_t& def, std::uint8_t* unitPixels, std::uint8_t* unitColourTable,
                const BitmapInfoHeader_t& dib, const std::uint8_t* dibPixels, const std::uint32_t* dibColourTable,
                std::size_t dibColourEntries) {
  const unsigned bpp = def.bitsPerPixel;
  Channel_t red, green, blue;
  if (bpp > 8) {
    red = ChannelOf(Load32(unitColourTable));
    green = ChannelOf(Load32(unitColourTable + 4));
    blue = ChannelOf(Load32(unitColourTable + 8));
  }
  // The bitmap's own channels: its bit-field masks, else 5-5-5 at 16 bits
  // and 8-8-8 above.
  std::uint32_t sourceMasks[3] = {0xFF0000, 0x00FF00, 0x0000FF};
  if (dib.bitCount == 16) sourceMasks[0] = 0x7C00, sourceMasks[1] = 0x03E0, sourceMasks[2] = 0x001F;
  if (dib.compression == kBitFields && (dib.bitCount == 16 || dib.bitCount == 32) && dibColourEntries >= 3) {
    for (int k = 0; k < 3; ++k) sourceMasks[k] = dibColourTable[k];
  }
  const Channel_t sourceRed = ChannelOf(sourceMasks[0]), sourceGreen = ChannelOf(sourceMasks[1]),
                  sourceBlue = ChannelOf(sourceMasks[2]);
  std::size_t imageBytes = 0;
  GfxImageSizes(def, &imageBytes, nullptr);
  if (imageBytes != 0) std::memset(unitPixels, 0, imageBytes);

  std::int32_t dibWidth = 0, dibHeight = 0;
  DibDimensions(def, dibWidth, dibHeight);
  const unsigned bitCount = dib.bitCount;
  const std::size_t dibRowSize = ((static_cast<std::size_t>(dibWidth) * bitCount + 31) / 8) & ~std::size_t{3};
  const int rows = def.rows, columns = def.columns;
  const bool topDown = dib.height < 0;  // rows stored from the top
  for (int y = 0; y < rows; ++y) {
    std::uint8_t* unitRow = unitPixels + static_cast<std::size_t>(y) * def.rowBytes;
    for (int x = 0; x < columns; ++x) {
      int i = 0, j = 0;
      DibPosition(def, y, x, i, j);
      if (topDown) i = dibHeight - 1 - i;
      const std::uint8_t* dibRow = dibPixels + static_cast<std::size_t>(i) * dibRowSize;
      const std::size_t b = static_cast<std::size_t>(x) * bpp;
      if (bpp <= 8) {
        if (bitCount == 0 || bitCount > 8) continue;  // no pixel bits to read
        // Most significant bits first, across a byte where the pixel does.
        const std::size_t bit = static_cast<std::size_t>(j) * bitCount;
        const std::size_t end = bit % 8 + bitCount;
        std::uint32_t window = std::uint32_t{dibRow[bit / 8]} << 8;
        if (end > 8) window |= dibRow[bit / 8 + 1];
        const std::uint32_t v = (window >> (16 - end)) & ((1u << bitCount) - 1);
        OrUnitPixel(unitRow, def.rowBytes, b, v);
      } else {
        std::uint32_t s;
        if (bitCount == 24) {
          const std::uint8_t* p = dibRow + 3 * static_cast<std::size_t>(j);
          s = p[0] | (p[1] << 8) | (static_cast<std::uint32_t>(p[2]) << 16);
        } else if (bitCount == 16) {
          const std::uint8_t* p = dibRow + 2 * static_cast<std::size_t>(j);
          s = p[0] | (p[1] << 8);
        } else if (bitCount == 32) {
          s = Load32(dibRow + 4 * static_cast<std::size_t>(j));
        } else {
          continue;  // no direct colour in so few bits
        }
        const std::uint32_t v = TopBits(ChannelValue(s, sourceMasks[0], sourceRed), red.width) << red.shift |
                          TopBits(ChannelValue(s, sourceMasks[1], sourceGreen), green.width) << green.shift |
                          TopBits(ChannelValue(s, sourceMasks[2], sourceBlue), blue.width) << blue.shift;
        OrUnitPixel(unitRow, def.rowBytes, b, v);
      }
    }
  }
  if (bpp > 8) {
    std::memset(unitColourTable, 0, 12);
    return;
  }
  const std::size_t tableBytes = std::size_t{4} << bpp;
  std::memset(unitColourTable, 0, tableBytes);
  // A 1- to 3-bit unit image comes back as a 4-bit bitmap with 16 entries;
  // its own bit count bounds what it may carry.
  const bool fits = dibColourEntries <= tableBytes || (bitCount <= 8 && dibColourEntries <= (std::size_t{1} << bitCount));
  glo::Assert(fits, GLO_HERE);
  const std::size_t n = std::min(dibColourEntries, std::size_t{1} << bpp);
  for (std::size_t k = 0; k < n; ++k) {
    const std::uint32_t q = dibColourTable[k];  // blue, green, red, reserved
    unitColourTable[4 * k] = static_cast<std::uint8_t>(q >> 16);
    unitColourTable[4 * k + 1] = static_cast<std::uint8_t>(q >> 8);
    unitColourTable[4 * k + 2] = static_cast<std::uint8_t>(q);
    unitColourTable[4 * k + 3] = 0;
  }
}

}  // namespace bio
