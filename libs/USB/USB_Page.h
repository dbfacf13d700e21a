// The codec of one card page as it travels with its spare bytes (a unit):
// the page's sequence number and check codes go into the spare on the way
// out; on the way back the unit is checked, a single wrong bit corrected,
// and the sequence number compared with the page expected.
#pragma once

#include "GLO_NonCopyable.h"
#include "USB_Tables.h"

#include <cstdint>
#include <vector>

namespace bin {
class istream;
class ostream;
}  // namespace bin

namespace usb {

// CRC-16 with the reflected polynomial 0x8408, started at 0xFFFF by callers
// and without a final exclusive-or.
std::uint16_t Crc16(std::uint16_t crc, const std::uint8_t* bytes, std::size_t count);

class Page_t : private glo::NonCopyable_t {
 public:
  explicit Page_t(const CardGeometry_t& geometry);
  virtual ~Page_t() = default;

  virtual void Encode(std::uint8_t* unit) = 0;
  virtual bool IsDamaged(const std::uint8_t* unit) = 0;
  virtual void Correct(std::uint8_t* unit) = 0;

  std::uint32_t EncodeBytes(const std::uint8_t* source, std::uint32_t available, std::uint32_t offset,
                            std::uint8_t* unit);
  std::uint32_t EncodeFromStream(bin::istream& in, std::uint8_t* unit);
  // Throws PageCorrupted_t for the page expected.
  void Validate(std::uint8_t* unit);
  std::uint32_t DecodeToStream(bin::ostream& out, std::uint8_t* unit);
  std::uint32_t DecodeBytes(std::uint8_t* destination, std::uint32_t wanted, std::uint32_t offset,
                            std::uint8_t* unit);
  std::uint32_t CompareWithStream(bin::istream& in, std::uint8_t* unit, bool& equal);
  std::uint32_t IsBlankUnit(const std::uint8_t* unit, bool& blank);

  std::uint32_t GetPageSize() const { return m_pageSize; }
  std::uint32_t GetSpareSize() const { return m_spareSize; }
  // The card-wide index of the next unit.
  std::uint32_t GetCounter() const { return m_counter; }
  void SetCounter(std::uint32_t counter) { m_counter = counter; }
  bool IsDone() const { return m_done; }
  // On: the bad-block table area of block 0 reads as zeros and as blank.
  void SetWindowMode(bool on) { m_windowMode = on; }

 protected:
  bool IsWindowUnit() const;
  void PutSequence(std::uint8_t* spare) const;

  std::uint32_t m_pageSize;
  std::uint32_t m_spareSize;
  std::uint32_t m_counter = 0;
  bool m_done = true;
  bool m_windowMode = false;
  std::uint32_t m_windowFirst;
  std::uint32_t m_windowEnd;
  // The stream's bytes of one page under comparison, allocated once.
  std::vector<std::uint8_t> m_compare;
};

// Every page size but 2048: CRC-16 and a 16-bit correction code.
class Page512_t : public Page_t {
 public:
  using Page_t::Page_t;
  void Encode(std::uint8_t* unit) override;
  bool IsDamaged(const std::uint8_t* unit) override;
  void Correct(std::uint8_t* unit) override;
  // Throws PageCorrupted_t when more than one bit is wrong.
  void CorrectEcc16(std::uint8_t* unit, std::uint16_t computed, std::uint16_t stored) const;
  std::uint16_t ComputeEcc16(const std::uint8_t* unit) const;
};

// 2048-byte pages: chunk parities and a 32-bit correction code.
class Page2048_t : public Page_t {
 public:
  using Page_t::Page_t;
  void Encode(std::uint8_t* unit) override;
  bool IsDamaged(const std::uint8_t* unit) override;
  void Correct(std::uint8_t* unit) override;
  void CorrectEcc32(std::uint8_t* unit, std::uint32_t computed, std::uint32_t stored) const;
  std::uint32_t ComputeEcc32(const std::uint8_t* unit) const;
};

}  // namespace usb
