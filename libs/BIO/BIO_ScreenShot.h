// A unit's screen copy: how each product lays out its screen memory, the
// repairs that memory needs, and the packet stream that carries it, turned
// into a bottom-up DIB (information block with colour table, pixel rows).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bio {

enum : std::uint16_t { kScreenPacketId = 69 };
enum : std::uint16_t { kScreenRequestCommand = 32 };

enum class ScreenPalette_t : std::uint32_t {
  TwoTone,
  FourGreys,
  SixteenStandard,
  SixteenAlternate,
  SixteenReceived,
  Received256,
};

struct ScreenFormat_t {
  std::uint16_t productId = 0;
  std::uint32_t headerKind = 0;    // 0 to 3
  std::uint32_t bitsPerPixel = 0;  // 1, 2, 4 or 8
  ScreenPalette_t palette = ScreenPalette_t::TwoTone;
  std::uint32_t fixUp = 0;  // 0 to 6
};

// The products that can send their screen, one row each, sorted by id.
const std::vector<ScreenFormat_t>& ScreenFormatRows();
// The row of a product, or null when it cannot send its screen.
const ScreenFormat_t* FindScreenFormat(std::uint16_t productId);

// RGBQUAD entries, as stored in a DIB. The received palettes are shared by
// every product that uses them and keep their last colours.
std::vector<std::uint32_t>& ScreenPaletteEntries(ScreenPalette_t palette);

// Repairs the raw screen memory in place. A buffer too small for the
// repair is a bad stream (iol::BadFrame_t).
void ApplyScreenFixUp(std::uint32_t fixUp, std::vector<std::uint8_t>& raw);

// Reads the payloads of the screen packets. Everything in them comes from
// the unit, so every size and offset is checked; a payload that does not
// fit throws iol::BadFrame_t.
class ScreenShotStream_t {
 public:
  // The raw buffer is never larger than this.
  static constexpr std::size_t kMaxRawBytes = 16u << 20;

  explicit ScreenShotStream_t(const ScreenFormat_t& format) : m_format(format) {}

  // The first packet: tag 0 and the screen description. Returns the size
  // of the raw buffer, the total of the screen data to come.
  std::size_t Begin(const std::vector<std::uint8_t>& payload);
  // A following packet; returns its screen data length (0 for colours and
  // other tags) and sets complete once the last byte of the buffer arrived.
  std::size_t Add(const std::vector<std::uint8_t>& payload, bool& complete);
  // Repairs the buffer and converts it.
  void MakeDib(std::vector<std::uint8_t>& info, std::vector<std::uint8_t>& pixels);

 private:
  std::uint32_t ReadTag(const std::vector<std::uint8_t>& payload, std::size_t& pos) const;

  ScreenFormat_t m_format;
  std::uint8_t m_flagA = 0;
  std::uint8_t m_flagB = 0;
  std::uint32_t m_rowBytes = 0;
  std::uint32_t m_bpp = 0;
  std::uint32_t m_width = 0;
  std::uint32_t m_height = 0;
  std::uint8_t m_map[16] = {};
  std::vector<std::uint8_t> m_raw;
  std::size_t m_colours = 0;
};

}  // namespace bio
