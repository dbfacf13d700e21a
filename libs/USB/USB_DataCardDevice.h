// The card programmer's command set: read and write sequences, erasing with
// its status blocks, the card identity and the programmer's description;
// and the card geometry that an identity stands for.
#pragma once

#include "USB_EzUsbDevice.h"
#include "USB_Exception.h"
#include "USB_Tables.h"

#include <array>
#include <cstdint>
#include <string>

namespace usb {

using Identity_t = std::array<std::uint8_t, 4>;  // maker, device, chip count, card present

// Request codes of the programmer's firmware.
constexpr std::uint8_t kRequestStartRead = 0x81;
constexpr std::uint8_t kRequestIdentity = 0x82;
constexpr std::uint8_t kRequestEndRead = 0x83;
constexpr std::uint8_t kRequestErase = 0x85;
constexpr std::uint8_t kRequestStartWrite = 0x86;
constexpr std::uint8_t kRequestEndWrite = 0x87;
constexpr std::uint8_t kRequestDescription = 0x8A;

// Values shared with the programmer's firmware: the first word of every
// status block, and the model name in the description of the fast model.
constexpr std::uint32_t kStatusSignature = 0x5A524344;
constexpr char kHighSpeedProductName[] = "Zirareroz CardPro2";
static_assert(sizeof(kHighSpeedProductName) == 19);

class DataCardDevice_t : public EzUsbDevice_t {
 public:
  using EzUsbDevice_t::EzUsbDevice_t;

  // Addresses are byte addresses inside the chip; they must be page aligned
  // (block aligned for Erase) and fit the 32-bit field of the command, or
  // nothing is sent and glo::Exception_t is thrown.
  void StartRead(std::uint8_t chip, std::uint64_t startAddress, std::uint8_t addressCycles, std::uint32_t pageSize,
                 std::uint8_t readFlag);
  void EndRead();
  void StartWrite(std::uint8_t chip, std::uint64_t startAddress, std::uint8_t addressCycles, std::uint32_t pageSize);
  void EndWrite();
  void Erase(std::uint8_t chip, std::uint64_t startAddress, std::uint8_t addressCycles, std::uint32_t blockCount,
             std::uint32_t blockSize);
  // Reads one status block after Erase; a short block or one that does not
  // match throws glo::Exception_t.
  void ReadStatus(std::uint32_t expectedChip, std::uint32_t expectedIndex);
  void GetIdentity(Identity_t& identity);
  std::wstring GetDescription();
  bool IsHighSpeed();
};

// Throws DataCardMissing_t or DataCardUnknown_t.
CardGeometry_t GetCardGeometry(const Identity_t& identity);

// The bulk transfer length that carries one unit (page and spare) in raw
// access, by programmer model.
std::uint64_t RawTransferSize(std::uint64_t unitSize, bool highSpeed);

}  // namespace usb
