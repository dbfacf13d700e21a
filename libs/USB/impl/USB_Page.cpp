/*
 * Turns pages of card data into the units stored on the card, page bytes followed by spare bytes,
 * and back. Page_t holds the common flow and takes one unit at a time; m_counter is the number of
 * the page in hand and moves on by one with each, so it has to be right before a run starts.
 * Encode, IsDamaged and Correct come from Page512_t or Page2048_t, which lay out the spare
 * differently but share one error-correcting scheme. The reading and comparing calls run Validate
 * before they use any byte.
 */
#include "USB_Page.h"

#include "BIN_istream.h"
#include "BIN_ostream.h"
#include "USB_Exception.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

namespace usb {

namespace {

// Runs one byte through a CRC-16 that shifts right, with 0x8408 as the bit-reversed form of
// polynomial 0x1021; an input of 1 ends as 0x1189.
constexpr std::uint16_t CrcStep(std::uint16_t value) {
  for (int i = 0; i < 8; ++i) value = (value & 1) != 0 ? static_cast<std::uint16_t>((value >> 1) ^ 0x8408) : value >> 1;
  return value;
}

// Slicing by eight: row k carries a byte through k further zero bytes, so
// eight bytes cost eight independent look-ups instead of a chain of eight.
using CrcTables_t = std::array<std::array<std::uint16_t, 256>, 8>;

constexpr CrcTables_t MakeCrcTables() {
  CrcTables_t t{};
  for (int b = 0; b < 256; ++b) t[0][b] = CrcStep(static_cast<std::uint16_t>(b));
  for (int k = 1; k < 8; ++k) {
    for (int b = 0; b < 256; ++b) t[k][b] = static_cast<std::uint16_t>((t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF]);
  }
  return t;
}

constexpr CrcTables_t kCrc = MakeCrcTables();

// Bit 0: the byte's parity; bits 1-3: the exclusive-or of its set bits' positions.
constexpr std::array<std::uint8_t, 256> MakeByteTable() {
  std::array<std::uint8_t, 256> table{};
  for (int x = 0; x < 256; ++x) {
    int parity = 0;
    int positions = 0;
    for (int k = 0; k < 8; ++k) {
      if ((x >> k) & 1) {
        parity ^= 1;
        positions ^= k;
      }
    }
    table[x] = static_cast<std::uint8_t>(parity | (positions << 1));
  }
  return table;
}

constexpr auto kByteTable = MakeByteTable();

// Each base has two bits set above the span of its indices, so the index of a covered byte has at
// least two bits set. One wrong bit in the stored code leaves at most one, and cannot be taken for
// a covered byte.
constexpr std::uint32_t kSpareBase16 = 0x600;
constexpr std::uint32_t kDataBase16 = 0xC00;
constexpr std::uint32_t kSpareBase32 = 0x6000000;
constexpr std::uint32_t kDataBase32 = 0xC000000;
constexpr std::uint32_t kCovered2048 = 60;  // spare bytes under the 32-bit code

// Branch-free: the parity bit of each byte's entry selects its index as a
// mask, since random data would mispredict a branch on every other byte.
std::uint32_t Accumulate(std::uint32_t s, const std::uint8_t* bytes, std::uint32_t count, std::uint32_t base) {
  std::uint32_t low = 0;
  std::uint32_t high = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t t = kByteTable[bytes[i]];
    low ^= t;
    high ^= (base + i) & (0u - (t & 1));
  }
  // The result packs a position: a lone set bit 3 in data byte 5, with base 0xC00, gives 0xC057,
  // that is index 0xC05, bit number 3 and parity 1.
  return s ^ low ^ (high << 4);
}

// Bit 0 becomes the parity of the whole code word.
std::uint32_t FinishCode(std::uint32_t s) {
  const std::uint32_t high = static_cast<std::uint32_t>(std::popcount(s >> 1) & 1);
  return (s & ~1u) | ((s & 1) ^ high);
}

std::uint32_t GetLittle(const std::uint8_t* at, int bytes) {
  std::uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | at[i];
  return value;
}

void PutLittle(std::uint8_t* at, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Flips the bit the error word points at; more than one wrong bit throws.
void CorrectBit(std::uint8_t* unit, std::uint32_t error, std::uint32_t spareBase, std::uint32_t dataBase,
                std::uint32_t pageSize, std::uint32_t covered, std::uint32_t counter) {
  if (error == 0) return;
  // One wrong bit changes an odd number of code bits and two change an even number, which is how
  // the two cases are told apart.
  if ((std::popcount(error) & 1) == 0) throw PageCorrupted_t(GLO_HERE, counter);
  const std::uint8_t mask = static_cast<std::uint8_t>(1u << ((error >> 1) & 7));
  const std::uint32_t index = error >> 4;
  if (index >= dataBase) {
    if (index - dataBase < pageSize) unit[index - dataBase] ^= mask;
  } else if (index >= spareBase) {
    if (index - spareBase < covered) unit[pageSize + index - spareBase] ^= mask;
  }
  // Otherwise the wrong bit was in the stored code itself.
}

}  // namespace

// The caller passes the start value and nothing is inverted at the end, so a call can go on from
// another's result and cover data and spare as one run.
std::uint16_t Crc16(std::uint16_t crc, const std::uint8_t* bytes, std::size_t count) {
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const std::uint8_t* p = bytes + i;
    const std::uint32_t a = (p[0] | (std::uint32_t{p[1]} << 8)) ^ crc;
    crc = static_cast<std::uint16_t>(kCrc[7][a & 0xFF] ^ kCrc[6][a >> 8] ^ kCrc[5][p[2]] ^ kCrc[4][p[3]] ^
                                     kCrc[3][p[4]] ^ kCrc[2][p[5]] ^ kCrc[1][p[6]] ^ kCrc[0][p[7]]);
  }
  for (; i < count; ++i) crc = static_cast<std::uint16_t>((crc >> 8) ^ kCrc[0][(crc ^ bytes[i]) & 0xFF]);
  return crc;
}

// A table at offset 512 with length 512 is page 1 of 512-byte pages, but pages 2 and 3 of 256-byte
// pages. The end is summed in 64 bits so that it cannot wrap before the shift.
Page_t::Page_t(const CardGeometry_t& geometry)
    : m_pageSize(static_cast<std::uint32_t>(geometry.PageSize())),
      m_spareSize(geometry.spareSize),
      m_windowFirst(geometry.bbtOffset >> geometry.log2PageSize),
      m_windowEnd(static_cast<std::uint32_t>((std::uint64_t{geometry.bbtOffset} + geometry.bbtLength) >>
                                             geometry.log2PageSize)),
      m_compare(m_pageSize) {
  GLO_ASSERT(geometry.bbtLength >= m_pageSize && geometry.bbtLength % m_pageSize == 0);
}

bool Page_t::IsWindowUnit() const { return m_windowMode && m_windowFirst <= m_counter && m_counter < m_windowEnd; }

void Page_t::PutSequence(std::uint8_t* spare) const { PutLittle(spare, m_counter & 0xFFFFFF, 3); }

// Returns how many source bytes fit: at offset 200 of a 256-byte page, 56 of 100 offered. The rest
// of the page becomes 0xFF. m_done stays true unless a unit was made.
std::uint32_t Page_t::EncodeBytes(const std::uint8_t* source, std::uint32_t available, std::uint32_t offset,
                                  std::uint8_t* unit) {
  m_done = true;
  const std::uint32_t n = offset < m_pageSize ? std::min(available, m_pageSize - offset) : 0;
  if (n == 0) return 0;
  std::memset(unit, 0xFF, m_pageSize);
  std::memcpy(unit + offset, source, n);
  Encode(unit);
  ++m_counter;
  m_done = false;
  return n;
}

// A short last read still makes a whole unit and returns the full page size: 5000 bytes in
// 512-byte pages leave 392 for the tenth, padded with 120 bytes of 0xFF.
std::uint32_t Page_t::EncodeFromStream(bin::istream& in, std::uint8_t* unit) {
  m_done = true;
  if (in.eof()) return 0;
  const std::uint32_t n = in.readsome(unit, m_pageSize);
  if (in.fail()) throw glo::Exception_t(GLO_HERE, std::wstring());
  std::memset(unit + n, 0xFF, m_pageSize - n);
  if (n == 0) return 0;
  Encode(unit);
  ++m_counter;
  m_done = false;
  return m_pageSize;
}

void Page_t::Validate(std::uint8_t* unit) {
  if (m_spareSize < 8) return;
  if (IsDamaged(unit)) {
    // Neither a marker page nor an erased unit need carry valid check bytes or a page number, so
    // both are accepted before the repair and the sequence test.
    if (m_counter == 0 && std::memcmp(unit, kCardMarker, sizeof(kCardMarker)) == 0) return;
    const std::uint32_t unitSize = m_pageSize + m_spareSize;
    if (std::all_of(unit, unit + unitSize, [](std::uint8_t b) { return b == 0xFF; })) return;
    Correct(unit);
  }
  // Catches a unit that is sound in itself but belongs to another page; only 24 bits are stored,
  // so the counter is cut to match.
  if (GetLittle(unit + m_pageSize, 3) != (m_counter & 0xFFFFFF)) throw PageCorrupted_t(GLO_HERE, m_counter);
}

std::uint32_t Page_t::DecodeToStream(bin::ostream& out, std::uint8_t* unit) {
  Validate(unit);
  // Blanked only after Validate, so that damage found in the table area is still reported.
  if (IsWindowUnit()) std::memset(unit, 0, m_pageSize);
  out.write(unit, m_pageSize);
  ++m_counter;
  return m_pageSize;
}

std::uint32_t Page_t::DecodeBytes(std::uint8_t* destination, std::uint32_t wanted, std::uint32_t offset,
                                  std::uint8_t* unit) {
  Validate(unit);
  const std::uint32_t n = offset < m_pageSize ? std::min(wanted, m_pageSize - offset) : 0;
  std::memcpy(destination, unit + offset, n);
  ++m_counter;
  return n;
}

// Only the n bytes the stream had are compared, yet a full page is returned. In window mode the
// stream must hold zeros for the table area. An ended stream counts as equal.
std::uint32_t Page_t::CompareWithStream(bin::istream& in, std::uint8_t* unit, bool& equal) {
  equal = true;
  if (in.eof()) return 0;
  std::uint8_t* expected = m_compare.data();
  const std::uint32_t n = in.readsome(expected, m_pageSize);
  if (in.fail()) throw glo::Exception_t(GLO_HERE, std::wstring());
  if (n == 0) return 0;
  Validate(unit);
  if (IsWindowUnit()) std::memset(unit, 0, n);
  equal = std::memcmp(expected, unit, n) == 0;
  ++m_counter;
  return m_pageSize;
}

std::uint32_t Page_t::IsBlankUnit(const std::uint8_t* unit, bool& blank) {
  const std::uint32_t unitSize = m_pageSize + m_spareSize;
  blank = IsWindowUnit() || std::all_of(unit, unit + unitSize, [](std::uint8_t b) { return b == 0xFF; });
  ++m_counter;
  return m_pageSize;
}

std::uint16_t Page512_t::ComputeEcc16(const std::uint8_t* unit) const {
  std::uint32_t s = Accumulate(0, unit + m_pageSize, m_spareSize - 2, kSpareBase16);
  s = Accumulate(s, unit, m_pageSize, kDataBase16);
  return static_cast<std::uint16_t>(FinishCode(s));
}

void Page512_t::Encode(std::uint8_t* unit) {
  if (m_spareSize < 8) return;
  std::uint8_t* spare = unit + m_pageSize;
  std::memset(spare, 0, m_spareSize);
  PutSequence(spare);
  std::uint16_t crc = Crc16(0xFFFF, unit, m_pageSize);
  // The order matters: the CRC covers the page number, and the code covers the CRC. In a 16-byte
  // spare the page number takes bytes 0 to 2, the CRC 12 and 13, the code 14 and 15.
  crc = Crc16(crc, spare, m_spareSize - 4);
  PutLittle(spare + m_spareSize - 4, crc, 2);
  PutLittle(spare + m_spareSize - 2, ComputeEcc16(unit), 2);
}

bool Page512_t::IsDamaged(const std::uint8_t* unit) {
  if (m_spareSize < 8) return false;
  const std::uint16_t crc = Crc16(0xFFFF, unit, m_pageSize);
  // Running the CRC on over its own stored bytes, low byte first, gives 0 when nothing changed.
  // The last two bytes are left out, so a wrong bit in the stored code is not damage here.
  return Crc16(crc, unit + m_pageSize, m_spareSize - 2) != 0;
}

void Page512_t::CorrectEcc16(std::uint8_t* unit, std::uint16_t computed, std::uint16_t stored) const {
  CorrectBit(unit, static_cast<std::uint32_t>(computed ^ stored), kSpareBase16, kDataBase16, m_pageSize,
             m_spareSize - 2, m_counter);
}

void Page512_t::Correct(std::uint8_t* unit) {
  if (m_spareSize < 8) return;
  const std::uint16_t computed = ComputeEcc16(unit);
  const auto stored = static_cast<std::uint16_t>(GetLittle(unit + m_pageSize + m_spareSize - 2, 2));
  if (computed == stored) return;
  CorrectEcc16(unit, computed, stored);
  // The code alone can take three wrong bits for one and flip a fourth, so the CRC is tested again
  // after the repair.
  if (IsDamaged(unit)) throw PageCorrupted_t(GLO_HERE, m_counter);
}

std::uint32_t Page2048_t::ComputeEcc32(const std::uint8_t* unit) const {
  std::uint32_t s = Accumulate(0, unit + m_pageSize, kCovered2048, kSpareBase32);
  s = Accumulate(s, unit, m_pageSize, kDataBase32);
  return FinishCode(s);
}

void Page2048_t::Encode(std::uint8_t* unit) {
  if (m_spareSize < kCovered2048 + 4) return;
  std::uint8_t* spare = unit + m_pageSize;
  std::memset(spare, 0, m_spareSize);
  PutSequence(spare);
  spare[3] = 1;
  // One parity bit for each 16 bytes: a 2048-byte page has 128, which fill spare bytes 4 to 19,
  // and chunk 10 goes to bit 2 of byte 5. They must be in place before the code is computed, since
  // it covers them.
  for (std::uint32_t chunk = 0; chunk < m_pageSize / 16; ++chunk) {
    std::uint8_t folded = 0;
    for (std::uint32_t i = 0; i < 16; ++i) folded ^= unit[16 * chunk + i];
    if ((kByteTable[folded] & 1) != 0) spare[4 + chunk / 8] |= static_cast<std::uint8_t>(1u << (chunk % 8));
  }
  PutLittle(spare + kCovered2048, ComputeEcc32(unit), 4);
}

bool Page2048_t::IsDamaged(const std::uint8_t* unit) {
  if (m_spareSize < kCovered2048 + 4) return false;
  return ComputeEcc32(unit) != GetLittle(unit + m_pageSize + kCovered2048, 4);
}

void Page2048_t::CorrectEcc32(std::uint8_t* unit, std::uint32_t computed, std::uint32_t stored) const {
  CorrectBit(unit, computed ^ stored, kSpareBase32, kDataBase32, m_pageSize, kCovered2048, m_counter);
}

void Page2048_t::Correct(std::uint8_t* unit) {
  if (m_spareSize < kCovered2048 + 4) return;
  CorrectEcc32(unit, ComputeEcc32(unit), GetLittle(unit + m_pageSize + kCovered2048, 4));
}

}  // namespace usb
