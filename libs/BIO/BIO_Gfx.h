// Images between the device's layout (pixels packed from the least
// significant bit, rows from the top, colour table of red-green-blue entries
// or three colour masks) and bottom-up device-independent bitmaps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bio {

// The 16-byte image definition; the opaque bytes travel unchanged.
struct ImgDef_t {
  std::uint8_t opaque0 = 0;
  std::uint8_t bitsPerPixel = 0;  // 1 to 8: palette image; above 8: direct colour
  std::uint8_t orientation = 0;   // 0 to 3
  std::uint8_t opaque3 = 0;
  std::int16_t rows = 0;
  std::int16_t columns = 0;
  std::uint16_t rowBytes = 0;
  std::uint8_t opaque10[6] = {};
};

// The fields of a bitmap's 40-byte information header.
struct BitmapInfoHeader_t {
  std::uint32_t size = 40;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::uint16_t planes = 1;
  std::uint16_t bitCount = 0;
  std::uint32_t compression = 0;
  std::uint32_t imageSize = 0;
  std::int32_t xPelsPerMeter = 0;
  std::int32_t yPelsPerMeter = 0;
  std::uint32_t clrUsed = 0;
  std::uint32_t clrImportant = 0;

  // From the first 40 bytes, little-endian; the caller guarantees 40 bytes.
  static BitmapInfoHeader_t Parse(const std::uint8_t* bytes);
  // The 40 bytes, little-endian.
  void Store(std::uint8_t* bytes) const;
};

// Unit image bytes (row bytes x rows, negative rows counting as 0) and
// colour-table bytes (4 x 2^bpp up to 8 bits per pixel, else 12).
void GfxImageSizes(const ImgDef_t& def, std::size_t* imageBytes, std::size_t* colourTableBytes);

// The bitmap that GfxToDib makes for a definition: its header, pixel bytes
// and colour-table bytes. Direct colour becomes 24 bits, fewer than 4 bits
// become 4. Negative rows or columns count as 0. Each output may be null.
// Sizes are reckoned in 64 bits; pixel bytes beyond the header's 32-bit
// field throw UnsupportedImage_t.
void GfxDibHeader(const ImgDef_t& def, BitmapInfoHeader_t* header, std::size_t* dibPixelBytes,
                  std::size_t* dibColourTableBytes);

// Converts a unit image into a bitmap. `header` comes from GfxDibHeader;
// dibPixels holds its image size, dibColourTable its colour-table size; any
// other header fails an assertion before a byte is written.
// Direct colour up to 32 bits goes through the unit's three masks; pixels
// that cross a 32-bit word are read whole.
void GfxToDib(const ImgDef_t& def, const std::uint8_t* unitPixels, const std::uint8_t* unitColourTable,
              const BitmapInfoHeader_t& header, std::uint8_t* dibPixels, std::uint8_t* dibColourTable);

// Converts a bitmap into the unit's layout. unitColourTable holds the three
// colour masks on entry when bpp is above 8 and the converted table (or 12
// zero bytes) on return. A 16- or 32-bit bitmap is read through its own
// masks: with bit-field compression the first three entries of its colour
// table, else 5-5-5 at 16 bits and 8-8-8 at 32. A negative height marks a
// bitmap stored from the top row down. The caller sizes every buffer: unit buffers by
// GfxImageSizes, the bitmap's pixels for its rows and bit count. A bitmap
// with more colour entries than both the unit table's bytes and its own bit
// count allow fails an assertion; of the rest the first 2^bpp are kept.
void GfxFromDib(const ImgDef_t& def, std::uint8_t* unitPixels, std::uint8_t* unitColourTable,
                const BitmapInfoHeader_t& dib, const std::uint8_t* dibPixels, const std::uint32_t* dibColourTable,
                std::size_t dibColourEntries);

// The width and height of the bitmap that matches a definition.
void DibDimensions(const ImgDef_t& def, std::int32_t& width, std::int32_t& height);

}  // namespace bio
