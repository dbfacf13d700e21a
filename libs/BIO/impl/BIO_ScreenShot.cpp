/*
 * Collects a screen sent in pieces and converts it to a DIB. Begin checks the description and
 * sizes the raw buffer, Add places each piece at its own offset or stores received colours, and
 * MakeDib repairs the buffer and redraws it pixel by pixel. They must be called in that order,
 * with MakeDib after Add has reported completion. The received palettes live in static vectors
 * outside the stream, so their colours outlast it.
 */
#include "BIO_ScreenShot.h"

#include "GLO_Exception.h"
#include "IOL_Exception.h"
#include "IOL_Frame.h"

#include <algorithm>
#include <cstring>

namespace bio {

namespace {

[[noreturn]] void BadStream(const std::vector<std::uint8_t>& payload, const char* file, std::uint16_t line) {
  throw iol::BadFrame_t(iol::Frame_t(kScreenPacketId, payload), file, line);
}
// A macro, so that GLO_HERE names the place of the failed check and not this helper.
#define BIO_BAD_STREAM(payload) BadStream(payload, GLO_HERE)

// Starts at the highest byte, so 34 12 gives 0x1234. The caller must have checked that n bytes
// exist, and n may not exceed 4.
std::uint32_t Le(const std::uint8_t* p, std::size_t n) {
  std::uint32_t v = 0;
  for (std::size_t i = n; i-- > 0;) v = (v << 8) | p[i];
  return v;
}

// Bit i moves to bit 7 - i: 0xB0 becomes 0x0D.
std::uint8_t ReverseBits(std::uint8_t b) {
  std::uint8_t r = 0;
  for (int i = 0; i < 8; ++i) r = static_cast<std::uint8_t>(r | (((b >> i) & 1) << (7 - i)));
  return r;
}

std::uint8_t SwapNibbles(std::uint8_t b) { return static_cast<std::uint8_t>((b << 4) | (b >> 4)); }

void PutLe(std::vector<std::uint8_t>& out, std::uint32_t v, int n) {
  for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

// Returns the static vector itself, not a copy, because Add writes the unit's colours through this
// reference.
std::vector<std::uint32_t>& ScreenPaletteEntries(ScreenPalette_t palette) {
  // An RGBQUAD (blue, green, red, 0) read as a little-endian number is 0x00RRGGBB.
  static std::vector<std::uint32_t> twoTone{0xFFFFFF, 0x000000};
  static std::vector<std::uint32_t> fourGreys{0xFFFFFF, 0xC0C0C0, 0x808080, 0x000000};
  static std::vector<std::uint32_t> standard{0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080,
                                             0x008080, 0xC0C0C0, 0x808080, 0xFF0000, 0x00FF00, 0xFFFF00,
                                             0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
  static std::vector<std::uint32_t> alternate{0x808080, 0x000000, 0x000080, 0x0000FF, 0x008000, 0x00FF00,
                                              0x008080, 0x00FFFF, 0x800000, 0xFF0000, 0x8080FF, 0x80FF80,
                                              0xFF8000, 0xFFFF00, 0xC0C0C0, 0xFFFFFF};
  static std::vector<std::uint32_t> received16(16, 0);
  static std::vector<std::uint32_t> received256(256, 0);
  switch (palette) {
    case ScreenPalette_t::TwoTone: return twoTone;
    case ScreenPalette_t::FourGreys: return fourGreys;
    case ScreenPalette_t::SixteenStandard: return standard;
    case ScreenPalette_t::SixteenAlternate: return alternate;
    case ScreenPalette_t::SixteenReceived: return received16;
    case ScreenPalette_t::Received256: break;
  }
  return received256;
}

void ApplyScreenFixUp(std::uint32_t fixUp, std::vector<std::uint8_t>& raw) {
  const std::size_t n = raw.size();
  switch (fixUp) {
    // Exchanging the middle bytes turns A B C D into A C B D; a tail shorter than 4 stays as it
    // is.
    case 1:
      // Within every group of 4: even offsets first, then odd ones.
      for (std::size_t g = 0; g + 4 <= n; g += 4) std::swap(raw[g + 1], raw[g + 2]);
      break;
    case 2:
      for (auto& b : raw) b = SwapNibbles(b);
      break;
    case 3:
      // Blanks the last 28 bytes, or the whole buffer if it is shorter.
      std::fill(raw.end() - static_cast<std::ptrdiff_t>(std::min<std::size_t>(28, n)), raw.end(), 0);
      break;
    case 4: {
      // Cuts a window out of 256 rows of 204 bytes, so at least 52224 bytes are needed. Output row
      // 0 comes from raw row 19 and row 233 from raw row 252; raw columns 42 to 201 land in 44 to
      // 203, the end of the row. The rest becomes 0, and the buffer keeps its size.
      constexpr std::size_t kRow = 204, kRows = 256, kOutRows = 234, kSkip = 19, kLead = 44;
      if (n < kRow * kRows) BIO_BAD_STREAM(raw);
      std::vector<std::uint8_t> out(n, 0);
      for (std::size_t r = 0; r < kOutRows; ++r)
        for (std::size_t c = 42; c <= 201; ++c) out[r * kRow + kLead + (c - 42)] = SwapNibbles(raw[(r + kSkip) * kRow + c]);
      raw.swap(out);
      break;
    }
    case 5:
      for (auto& b : raw) b = ReverseBits(b);
      break;
    case 6:
      // Together the two steps reverse the order of all bits in the buffer: 01 02 becomes 02 01,
      // then 40 80.
      std::reverse(raw.begin(), raw.end());
      for (auto& b : raw) b = ReverseBits(b);
      break;
    default: break;
  }
}

std::uint32_t ScreenShotStream_t::ReadTag(const std::vector<std::uint8_t>& payload, std::size_t& pos) const {
  // The tag takes 2 bytes for header kind 0, 1 byte for kind 1 and 4 bytes for the others.
  const std::size_t size = m_format.headerKind == 0 ? 2 : m_format.headerKind == 1 ? 1 : 4;
  if (payload.size() < size) BIO_BAD_STREAM(payload);
  pos = size;
  return Le(payload.data(), size);
}

std::size_t ScreenShotStream_t::Begin(const std::vector<std::uint8_t>& payload) {
  std::size_t pos = 0;
  if (ReadTag(payload, pos) != 0) BIO_BAD_STREAM(payload);
  const bool longForm = m_format.headerKind >= 2;
  std::uint8_t d[36] = {};
  // A short description leaves the remaining fields 0. If the depth is among them, the check below
  // refuses it, since 0 is not an accepted depth.
  std::memcpy(d, payload.data() + pos, std::min<std::size_t>(payload.size() - pos, longForm ? 36 : 16));
  if (longForm) {
    m_flagA = d[0];
    m_flagB = d[1];
    m_rowBytes = Le(d + 4, 4);
    m_bpp = Le(d + 8, 4);
    m_width = Le(d + 12, 4);
    m_height = Le(d + 16, 4);
    std::memcpy(m_map, d + 20, 16);
  } else {
    m_flagA = d[0];
    m_flagB = d[2];
    m_rowBytes = Le(d + 8, 2);
    m_bpp = Le(d + 10, 2);
    m_width = Le(d + 12, 2);
    m_height = Le(d + 14, 2);
  }
  // The unit's numbers decide every size below: refuse what cannot be a screen.
  const bool bppOk = m_bpp == 1 || m_bpp == 2 || m_bpp == 4 || m_bpp == 8;
  // Computed in 64 bits, so that large 32-bit fields cannot wrap to a small size and pass.
  const std::uint64_t rawBytes = std::uint64_t{m_rowBytes} * m_height;
  // An upper bound for the DIB: 8 bits per pixel and the longer side both ways, since the flags
  // may swap the sides. For 160 by 240 that is 240 * 240 = 57600 bytes.
  const std::uint64_t dibRow = ((std::uint64_t{8} * std::max(m_width, m_height) + 31) / 8) & ~std::uint64_t{3};
  // Kind 2 looks values up in the 16-entry map, hence at most 4 bits. The row must also hold width
  // * depth bits, or MakeDib would read beyond it.
  if (!bppOk || m_flagA > 1 || m_flagB > 1 || (m_format.headerKind == 2 && m_bpp > 4) || std::uint64_t{m_width} * m_bpp > std::uint64_t{m_rowBytes} * 8 ||
      rawBytes > kMaxRawBytes || dibRow * std::max(m_width, m_height) > kMaxRawBytes)
    BIO_BAD_STREAM(payload);
  m_raw.assign(static_cast<std::size_t>(rawBytes), 0);
  m_colours = 0;
  return m_raw.size();
}

std::size_t ScreenShotStream_t::Add(const std::vector<std::uint8_t>& payload, bool& complete) {
  complete = false;
  std::size_t pos = 0;
  const std::uint32_t tag = ReadTag(payload, pos);
  if (payload.size() < pos + 4) BIO_BAD_STREAM(payload);
  const std::uint32_t offset = Le(payload.data() + pos, 4);
  pos += 4;
  const std::size_t length = payload.size() - pos;
  if (tag == 1) {
    // Compared in two steps so that offset + length cannot wrap. With 100 bytes in the buffer and
    // offset 90, a length of 20 is refused because only 10 remain.
    if (offset > m_raw.size() || length > m_raw.size() - offset) BIO_BAD_STREAM(payload);
    std::copy(payload.begin() + static_cast<std::ptrdiff_t>(pos), payload.end(),
              m_raw.begin() + static_cast<std::ptrdiff_t>(offset));
    // Completion means that this piece ends at the buffer's end; received bytes are not counted,
    // and places no piece covered stay 0.
    complete = offset + length == m_raw.size();
    return length;
  }
  if (tag == 2) {
    // Only the received palettes take colours; the built-in ones stay as they are.
    if (m_format.palette != ScreenPalette_t::SixteenReceived && m_format.palette != ScreenPalette_t::Received256)
      return 0;
    auto& entries = ScreenPaletteEntries(m_format.palette);
    // Colours are 3 bytes each and continue after those already taken; the packet's offset is not
    // used. A length of 50 gives 16 colours and drops 2 bytes.
    const std::size_t count = length / 3;
    if (count > entries.size() - m_colours) BIO_BAD_STREAM(payload);
    for (std::size_t k = 0; k < count; ++k, pos += 3)
      entries[m_colours++] = Le(payload.data() + pos, 3);
  }
  return 0;
}

// Call once per stream: the repair changes the raw buffer in place, and a second byte swap or bit
// reversal would undo the first.
void ScreenShotStream_t::MakeDib(std::vector<std::uint8_t>& info, std::vector<std::uint8_t>& pixels) {
  ApplyScreenFixUp(m_format.fixUp, m_raw);
  // A DIB has no common 2-bit form, so 2 bits widen to 4, and 4 bits are stored as 8.
  const std::uint32_t bitCount = m_format.bitsPerPixel == 1 ? 1 : m_format.bitsPerPixel == 2 ? 4 : 8;
  const std::uint32_t dibWidth = m_flagA == 0 ? m_width : m_height;
  const std::uint32_t dibHeight = m_flagA == 0 ? m_height : m_width;
  const std::uint32_t colours = 1u << m_format.bitsPerPixel;
  const auto& entries = ScreenPaletteEntries(m_format.palette);

  info.clear();
  PutLe(info, 40, 4);
  PutLe(info, dibWidth, 4);
  PutLe(info, dibHeight, 4);
  PutLe(info, 1, 2);
  PutLe(info, bitCount, 2);
  for (int k = 0; k < 4; ++k) PutLe(info, 0, 4);  // compression, image size, resolutions
  PutLe(info, colours, 4);
  PutLe(info, 0, 4);
  for (std::uint32_t k = 0; k < colours; ++k) PutLe(info, k < entries.size() ? entries[k] : 0, 4);

  // DIB rows are padded to 4 bytes: 161 pixels of 4 bits need 80.5 bytes and take 84.
  const std::size_t rowSize = ((std::size_t{bitCount} * dibWidth + 31) / 8) & ~std::size_t{3};
  pixels.assign(rowSize * dibHeight, 0);
  const std::uint32_t rawMask = (1u << m_bpp) - 1;
  const std::uint32_t dibMask = (1u << bitCount) - 1;
  for (std::uint32_t s = 0; s < m_height; ++s) {
    for (std::uint32_t u = 0; u < m_width; ++u) {
      const std::uint32_t bit = u * m_bpp;
      // Raw pixels are packed from the low bits up: at 2 bits, pixel 5 starts at bit 10, which is
      // byte 1 shifted by 2.
      std::uint32_t v = (m_raw[std::size_t{s} * m_rowBytes + bit / 8] >> (bit % 8)) & rawMask;
      if (m_format.headerKind == 2) v = m_map[v];
      std::uint32_t i = 0, j = 0;
      if (m_flagA == 0 && m_flagB == 0) i = s, j = m_width - 1 - u;
      else if (m_flagA == 0) i = m_height - 1 - s, j = u;
      else if (m_flagB == 0) i = u, j = s;
      else i = m_width - 1 - u, j = m_height - 1 - s;
      // A value wider than the DIB's pixels would spill into its neighbour.
      const std::size_t dibBit = std::size_t{j} * bitCount;
      // DIB pixels fill from the high bits down: at 4 bits, column 3 gets shift 8 - 4 - 4 = 0, the
      // low half of byte 1. The OR relies on the rows starting as 0.
      pixels[i * rowSize + dibBit / 8] |= static_cast<std::uint8_t>((v & dibMask) << (8 - bitCount - dibBit % 8));
    }
  }
}

}  // namespace bio
