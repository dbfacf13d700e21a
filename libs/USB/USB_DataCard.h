// The map card in a programmer as the rest of the program sees it: one
// linear space of bytes over the card's good blocks. Chips, bad blocks,
// page check codes and the bad-block table area stay inside.
#pragma once

#include "GLO_NonCopyable.h"
#include "GLO_Optional.h"
#include "THR_Progress.h"
#include "USB_BadBlockTable.h"
#include "USB_DataCardDevice.h"
#include "USB_RawCard.h"

#include <cstdint>
#include <memory>
#include <string>

namespace bin {
class istream;
class ostream;
}  // namespace bin

namespace usb {

// Phases of a card transfer; the card operations set 5, 10, 11, 12 and 13.
enum Phase_t : int {
  kPhaseInitializing = 0,
  kPhaseBuildingMapSet = 1,
  kPhaseBuildingIndex = 2,
  kPhaseBuildingTraffic = 3,
  kPhaseErasing = 5,
  kPhaseProximity = 6,
  kPhaseWaypoints = 7,
  kPhaseRoutes = 8,
  kPhaseTracks = 9,
  kPhaseWriting = 10,
  kPhaseReading = 11,
  kPhaseBlankCheck = 12,
  kPhaseVerifying = 13,
  kPhaseDone = 15,
};
using PhasedProgress_t = thr::PhasedProgress_t<Phase_t>;

class DataCard_t : private glo::NonCopyable_t {
 public:
  // Opens the programmer, identifies the card and loads (or repairs) its
  // bad-block table.
  DataCard_t(const thr::Event_t& cancel, const std::wstring& devicePath,
             const glo::Optional_t<bool>& readFlag = glo::Optional_t<bool>());
  virtual ~DataCard_t();

  // Whole pages at a logical offset; the table area reads as stored.
  virtual void Read(std::uint64_t offset, std::uint8_t* destination, std::uint64_t n);
  virtual void ReadAll(bin::ostream& out, PhasedProgress_t& progress);
  // Into erased blocks; at offset 0 the table area is not programmed.
  virtual void WriteRange(std::uint64_t offset, const std::uint8_t* source, std::uint64_t n,
                          thr::Progress_t& progress);
  // The whole stream from offset 0 into an erased card.
  virtual void Write(bin::istream& in, std::uint32_t length, PhasedProgress_t& progress);
  virtual bool Verify(bin::istream& in, std::uint32_t length, PhasedProgress_t& progress);
  virtual void EraseAll(PhasedProgress_t& progress);
  // Whole blocks; block 0 keeps its table.
  virtual void EraseRange(std::uint64_t offset, std::uint64_t length, thr::Progress_t& progress);
  virtual bool IsBlank(PhasedProgress_t& progress);
  virtual std::uint64_t GetUsableSize();

  const CardGeometry_t& GetGeometry() const { return m_geometry; }
  const Identity_t& GetIdentity() const { return m_identity; }
  const BadBlockTable_t& GetBadBlockTable() const { return *m_table; }

 private:
  enum class Stream_t { kReadAll, kWrite, kVerify, kBlank };
  // The shared walk of the streaming operations; returns the equal or blank
  // flag for Verify and IsBlank.
  bool Stream(Stream_t kind, bin::istream* in, bin::ostream* out, thr::Progress_t& progress);
  // Logical byte offset to card address, and the bytes from there that lie
  // in one chip before the next bad block.
  std::uint64_t ToPhysical(std::uint64_t offset, std::uint64_t& run) const;
  void ReadRun(std::uint64_t address, std::uint8_t* destination, std::uint64_t run);
  void WriteRun(std::uint64_t address, const std::uint8_t* source, std::uint64_t run);
  std::uint8_t ChipOf(std::uint64_t address) const;

  DataCardDevice_t m_device;
  Identity_t m_identity{};
  CardGeometry_t m_geometry;
  std::uint8_t m_readFlag;
  std::unique_ptr<RawCard_t> m_rawCard;
  std::unique_ptr<BadBlockTable_t> m_table;
  std::uint64_t m_pageSize;
  [[maybe_unused]] std::uint64_t m_spareSize;
  std::uint64_t m_unitSize;
  std::uint64_t m_chipSize;
  std::uint64_t m_blockSize;
  std::uint64_t m_pageMask;
};

}  // namespace usb
