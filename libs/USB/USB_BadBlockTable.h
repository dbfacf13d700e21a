// A card's bad-block table ("XBLKS") in the table area of block 0: loaded,
// repaired from a copy, backed up into a spare block while block 0 is
// erased, and written back. It only ever holds what a card's table lists.
#pragma once

#include "GLO_Optional.h"

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

namespace usb {

class DataCardDevice_t;
class RawCard_t;
struct CardGeometry_t;

class BadBlockTable_t {
 public:
  enum class Creator_t : std::uint8_t { kKind0 = 0, kKind1 = 1, kKind2 = 2 };
  // The block a copy went to (0: none) and that block's former data.
  using Backup_t = std::pair<std::uint16_t, std::vector<std::uint8_t>>;

  static constexpr std::uint32_t kMaxEntries = 160;
  static constexpr std::uint32_t kImageSize = 334;
  static constexpr std::uint16_t kLastCopyBlock = 40;

  // Resets the programmer, then loads the table or repairs block 0.
  BadBlockTable_t(DataCardDevice_t& device, const CardGeometry_t& geometry, RawCard_t& rawCard);

  // False when the image is no table; a broken table throws BbtCorrupted_t.
  bool Parse(const std::uint8_t* image, std::uint32_t size);
  void Serialize(std::uint8_t* buffer, std::uint32_t size) const;
  bool LoadFromBlock(std::uint16_t block);
  bool FindCopy();
  void RestoreBlockZero();
  Backup_t Backup();
  void Rewrite(const Backup_t& backup);

  const std::set<std::uint16_t>& GetBadBlocks() const { return m_badBlocks; }
  std::size_t GetCount() const { return m_badBlocks.size(); }
  const glo::Optional_t<std::uint8_t>& GetReserve() const { return m_reserve; }
  const glo::Optional_t<Creator_t>& GetCreator() const { return m_creator; }
  const glo::Optional_t<std::uint32_t>& GetExtra() const { return m_extra; }

 private:
  void EraseBlock(std::uint16_t block);
  void WriteTableAt(std::uint64_t address);

  std::set<std::uint16_t> m_badBlocks;
  glo::Optional_t<Creator_t> m_creator;
  glo::Optional_t<std::uint8_t> m_reserve;
  glo::Optional_t<std::uint32_t> m_extra;
  DataCardDevice_t& m_device;
  const CardGeometry_t& m_geometry;
  RawCard_t& m_rawCard;
  std::vector<std::uint8_t> m_table;
  std::uint8_t m_eraseAddressCycles;
  std::uint64_t m_blockSize;
};

}  // namespace usb
