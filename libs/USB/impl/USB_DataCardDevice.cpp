/*
 * Turns card operations into the programmer's vendor requests and checks what comes back. Start
 * and erase requests carry a small parameter block with big-endian numbers, while page data and
 * erase reports travel on the bulk pipes. A started read or write needs its matching end request,
 * and an erase needs one ReadStatus for each block. The free functions at the end derive the card
 * geometry from the identity and the raw transfer length from the unit size.
 */
#include "USB_DataCardDevice.h"

#include "GLO_StringConv.h"

#include <cstring>
#include <limits>

namespace usb {

namespace {

constexpr std::uint32_t kReadPlainFlag = 0x80000000;
constexpr std::uint32_t kUsAscii = 20127;

void PutBig(std::uint8_t* at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value >> 24);
  at[1] = static_cast<std::uint8_t>(value >> 16);
  at[2] = static_cast<std::uint8_t>(value >> 8);
  at[3] = static_cast<std::uint8_t>(value);
}

std::uint32_t GetBig(const std::uint8_t* at) {
  return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) | (std::uint32_t{at[2]} << 8) | at[3];
}

// A zero size would make every address aligned and divide by zero.
std::uint32_t AlignedAddress(std::uint64_t address, std::uint32_t size) {
  // The address goes out in four bytes, so one above 0xFFFFFFFF is refused instead of being cut.
  // Callers pass addresses within a chip, not on the whole card.
  if (size == 0 || address % size != 0 || address > std::numeric_limits<std::uint32_t>::max()) {
    throw glo::Exception_t(GLO_HERE, std::wstring());
  }
  return static_cast<std::uint32_t>(address);
}

// Chip and address cycles take one byte each, the address bytes 2 to 5 and the size word bytes 6
// to 9. Address 0x20000 is sent as 00 02 00 00.
std::array<std::uint8_t, 10> AccessBlock(std::uint8_t chip, std::uint8_t addressCycles, std::uint32_t address,
                                         std::uint32_t sizeWord) {
  std::array<std::uint8_t, 10> block{chip, addressCycles};
  PutBig(&block[2], address);
  PutBig(&block[6], sizeWord);
  return block;
}

}  // namespace

void DataCardDevice_t::StartRead(std::uint8_t chip, std::uint64_t startAddress, std::uint8_t addressCycles,
                                 std::uint32_t pageSize, std::uint8_t readFlag) {
  const std::uint32_t address = AlignedAddress(startAddress, pageSize);
  // A read flag of 0 sets bit 31 beside the page size: 2048 goes out as 0x80000800. With any other
  // flag it goes out as 0x00000800.
  const std::uint32_t sizeWord = readFlag == 0 ? (pageSize | kReadPlainFlag) : pageSize;
  const auto block = AccessBlock(chip, addressCycles, address, sizeWord);
  VendorRequestOut(kRequestStartRead, block.data(), block.size(), 0, 0);
}

void DataCardDevice_t::EndRead() { VendorRequestOut(kRequestEndRead, nullptr, 0, 0, 0); }

void DataCardDevice_t::StartWrite(std::uint8_t chip, std::uint64_t startAddress, std::uint8_t addressCycles,
                                  std::uint32_t pageSize) {
  const std::uint32_t address = AlignedAddress(startAddress, pageSize);
  const auto block = AccessBlock(chip, addressCycles, address, pageSize);
  VendorRequestOut(kRequestStartWrite, block.data(), block.size(), 0, 0);
}

void DataCardDevice_t::EndWrite() { VendorRequestOut(kRequestEndWrite, nullptr, 0, 0, 0); }

// The start must lie on a block boundary, not merely a page boundary. This call sends the request
// without waiting for a result; the caller has to fetch the reports.
void DataCardDevice_t::Erase(std::uint8_t chip, std::uint64_t startAddress, std::uint8_t addressCycles,
                             std::uint32_t blockCount, std::uint32_t blockSize) {
  const std::uint32_t address = AlignedAddress(startAddress, blockSize);
  std::array<std::uint8_t, 14> block{chip, addressCycles};
  PutBig(&block[2], address);
  PutBig(&block[6], blockCount);
  PutBig(&block[10], blockSize);
  VendorRequestOut(kRequestErase, block.data(), block.size(), 0, 0);
}

// A report holds signature, chip and index, four bytes each. All three must match, so reports have
// to be read in the order of the blocks, and one that is short or out of turn throws.
void DataCardDevice_t::ReadStatus(std::uint32_t expectedChip, std::uint32_t expectedIndex) {
  std::array<std::uint8_t, 12> status{};
  std::size_t returned = 0;
  BulkRead(status.data(), status.size(), returned);
  if (returned != status.size() || GetBig(&status[0]) != kStatusSignature || GetBig(&status[4]) != expectedChip ||
      GetBig(&status[8]) != expectedIndex) {
    throw glo::Exception_t(GLO_HERE, std::wstring());
  }
}

void DataCardDevice_t::GetIdentity(Identity_t& identity) {
  VendorRequestIn(kRequestIdentity, identity.data(), identity.size(), 0, 0);
}

std::wstring DataCardDevice_t::GetDescription() {
  std::array<char, 64> buffer{};
  VendorRequestIn(kRequestDescription, buffer.data(), buffer.size(), 0, 0);
  // A text without its NUL ends at the buffer's end, not beyond.
  const std::string text(buffer.data(), strnlen(buffer.data(), buffer.size()));
  // The text is tried as US-ASCII first; if that conversion throws, the same bytes are taken as
  // Windows-1252.
  try {
    return glo::NarrowToWide(text, glo::CodePage_t(kUsAscii));
  } catch (const glo::Exception_t&) {
    return glo::NarrowToWide(text, glo::GetWindows1252());
  }
}

// The speed is told from the product name in the description, which is requested from the device
// again on each call.
bool DataCardDevice_t::IsHighSpeed() {
  return GetDescription().find(glo::NarrowToWide(kHighSpeedProductName, glo::GetWindows1252())) !=
         std::wstring::npos;
}

CardGeometry_t GetCardGeometry(const Identity_t& identity) {
  // A zero here means that no card is present, so it is checked before the lookup; otherwise an
  // empty slot could be reported as an unknown card.
  if (identity[3] == 0) throw DataCardMissing_t(GLO_HERE);
  const auto geometry = FindCardGeometry(identity[0], identity[1]);
  if (!geometry) throw DataCardUnknown_t(GLO_HERE, identity);
  return *geometry;
}

std::uint64_t RawTransferSize(std::uint64_t unitSize, bool highSpeed) {
  if (highSpeed) return (unitSize + 0x107) & ~std::uint64_t{0x107};
  // Rounds up to a multiple of 64: a unit of 528 becomes 576, while 2112 is 33 x 64 already and
  // stays.
  return (unitSize + 63) / 64 * 64;
}

}  // namespace usb
