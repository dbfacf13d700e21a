// File header, footer, list headers, descriptor tables and text fields.
#include "ADM_Format.h"

#include "ADM_Exception.h"
#include "FIL_FileError.h"
#include "GLO_StringConv.h"
#include "WIN_Locale.h"

#include <algorithm>
#include <cstring>

namespace adm {

namespace {

// Turns the fixed parts of a list file into bytes and back: little-endian numbers, zero-padded
// texts in the ANSI code page, descriptor tables, the file header, the footer and two kinds of
// list header. A descriptor table is a run of id and width pairs that tells which fields a record
// holds and in what order, so record code walks the table instead of a fixed layout. Headers and
// footer open with a 16-bit tag, 0 for the file, 1 for the footer and 2 for a list, and reading a
// different tag throws InvalidFileFormat_t. The footer goes last, because it sums the bytes before
// it.
glo::CodePage_t TextCodePage() { return glo::CodePage_t(static_cast<std::uint32_t>(win::GetAnsiCodePage())); }

// Built once, on the first call. Texts start at width 0 and FitWidths widens them in a copy, so a
// bare waypoint record takes 24 bytes and a bare track point 21.
const std::vector<DescriptorTable_t>& BuiltInTables() {
  static const std::vector<DescriptorTable_t> tables = [] {
    const DescriptorTable_t waypoint = {{0, 1}, {1, 4}, {2, 4}, {20, 0}, {21, 0}, {22, 2}, {23, 1}, {24, 4}, {25, 4},
                                        {26, 4}};
    const DescriptorTable_t proximity = {{0, 1},  {1, 4},  {2, 4},  {20, 0}, {21, 0},  {22, 2},  {23, 1},
                                         {24, 4}, {40, 0}, {41, 0}, {42, 0}, {43, 2},  {44, 1},  {60, 4},
                                         {61, 4}, {62, 8}, {63, 1}, {100, 4}, {25, 4}, {26, 4}};
    // Filtered from the proximity table, so a field added there also lands in route points.
    DescriptorTable_t routePoint;
    for (const Descriptor_t& d : proximity) {
      if (d.id != fProximity) routePoint.push_back(d);
    }
    const DescriptorTable_t routeHeader = {{200, 0}, {201, 4}, {202, 4}};
    const DescriptorTable_t trackHeader = {{300, 0}, {301, 2}, {302, 1}, {303, 1}, {304, 4}};
    const DescriptorTable_t trackPoint = {{500, 4}, {501, 4}, {502, 4}, {503, 4}, {504, 1}, {505, 4}};
    // The order here is the number that GetDescriptorTable takes; moving an entry changes the
    // layout its callers get.
    return std::vector<DescriptorTable_t>{waypoint, proximity, routePoint, routeHeader, trackHeader, trackPoint};
  }();
  return tables;
}

}  // namespace

// Returns a copy, so a caller can widen text fields without changing the built-in table.
DescriptorTable_t GetDescriptorTable(std::uint32_t number) {
  GLO_ASSERT(number < BuiltInTables().size());
  return BuiltInTables()[number];
}

// Fields are packed without gaps, so the sum of the widths is the exact distance from one record
// to the next.
std::uint32_t RecordWidth(const DescriptorTable_t& table) {
  std::uint32_t width = 0;
  for (const Descriptor_t& d : table) width += d.width;
  return width;
}

// These fields may have any width. For the other known fields the width is fixed and
// CheckFieldWidth enforces it.
bool IsTextField(std::uint16_t id) {
  switch (id) {
    case fName:
    case fComment:
    case fSecondName:
    case fAddress:
    case fCrossRoad:
    case fRouteName:
    case fTrackName:
      return true;
    default:
      return false;
  }
}

// Turns a short read into an exception that carries the position before the read, so callers never
// work on half-filled buffers.
void ReadExact(fil::FileIntf_t& file, void* buffer, std::uint32_t count) {
  if (count == 0) return;
  const std::uint32_t at = file.Tell();
  if (file.Read(buffer, count) != count) throw fil::BadFilePosition_t(GLO_HERE, std::wstring(), at);
}

std::uint8_t Read8(fil::FileIntf_t& file) {
  std::uint8_t b = 0;
  ReadExact(file, &b, 1);
  return b;
}

std::uint16_t Read16(fil::FileIntf_t& file) {
  std::uint8_t b[2];
  ReadExact(file, b, 2);
  return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

std::uint32_t Read32(fil::FileIntf_t& file) {
  std::uint8_t b[4];
  ReadExact(file, b, 4);
  // Each byte is widened to unsigned before its shift; as a plain int, a top byte of 0x80 or more
  // would run into the sign bit.
  return std::uint32_t{b[0]} | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16) | (std::uint32_t{b[3]} << 24);
}

float ReadFloat(fil::FileIntf_t& file) {
  const std::uint32_t bits = Read32(file);
  float value;
  // Copies the bit pattern; a cast would convert the integer's value instead.
  std::memcpy(&value, &bits, 4);
  return value;
}

void Write8(fil::FileIntf_t& file, std::uint8_t value) { file.Write(&value, 1); }

void Write16(fil::FileIntf_t& file, std::uint16_t value) {
  const std::uint8_t b[2] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
  file.Write(b, 2);
}

void Write32(fil::FileIntf_t& file, std::uint32_t value) {
  const std::uint8_t b[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                             static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  file.Write(b, 4);
}

void WriteFloat(fil::FileIntf_t& file, float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, 4);
  Write32(file, bits);
}

DescriptorTable_t ReadDescriptorTable(fil::FileIntf_t& file, std::uint32_t offset, std::uint32_t count,
                                      std::uint32_t end) {
  // The offset is tested first because end - offset is unsigned and would wrap. The product is
  // 64-bit so that a huge count cannot wrap to a small size and pass.
  if (offset > end || std::uint64_t{count} * kDescriptorSize > end - offset) throw InvalidFileFormat_t(GLO_HERE);
  file.Seek(offset);
  DescriptorTable_t table;
  for (std::uint32_t i = 0; i < count; ++i) {
    Descriptor_t d;
    d.id = Read16(file);
    d.width = Read16(file);
    table.push_back(d);
  }
  return table;
}

// The number of entries is not stored with the table; it has to go into the list header's
// descriptor count.
void WriteDescriptorTable(fil::FileIntf_t& file, const DescriptorTable_t& table) {
  for (const Descriptor_t& d : table) {
    Write16(file, d.id);
    Write16(file, d.width);
  }
}

// Counts bytes in the code page, not characters, and no terminator. More than 0xFFFF cannot be
// held in a descriptor's 16-bit width and throws.
std::uint16_t TextWidth(const std::wstring& text) {
  const std::size_t length = glo::WideToNarrow(text, TextCodePage()).size();
  if (length > 0xFFFF) throw glo::OutOfRange_t(GLO_HERE, std::to_wstring(length));
  return static_cast<std::uint16_t>(length);
}

void WriteText(fil::FileIntf_t& file, const std::wstring& text, std::uint16_t width) {
  std::string bytes = glo::WideToNarrow(text, TextCodePage());
  // Pads with zeros or cuts to the field width: "Abc" in a field of 5 gets two zero bytes, in a
  // field of 2 it loses the "c".
  bytes.resize(width, '\0');
  file.Write(bytes.data(), width);
}

std::wstring ReadText(fil::FileIntf_t& file, std::uint16_t width) {
  std::string bytes(width, '\0');
  ReadExact(file, bytes.data(), width);
  // A text that fills its field has no zero byte; find then gives npos and min keeps the full
  // width.
  bytes.resize(std::min(bytes.find('\0'), bytes.size()));
  return glo::NarrowToWide(bytes, TextCodePage(), false);
}

void CheckFieldWidth(std::uint16_t expected, std::uint16_t width) {
  if (expected != width) throw InvalidFileFormat_t(GLO_HERE);
}

// Seeks to the start itself, so it can run once the data length is known. The list is recorded as
// starting right behind this header.
void FileHeaderRecord_t::Write(fil::FileIntf_t& file, std::uint32_t dataLength, std::uint8_t listType) {
  file.Seek(0);
  Write16(file, 0);
  Write32(file, dataLength);
  Write8(file, listType);
  Write32(file, kFileHeaderSize);
  Write32(file, kFormatVersion);
}

// Reads at the current position without seeking, so the file must stand at its start. The version
// is handed on unchecked.
FileHeaderRecord_t FileHeaderRecord_t::Read(fil::FileIntf_t& file) {
  if (Read16(file) != 0) throw InvalidFileFormat_t(GLO_HERE);
  FileHeaderRecord_t header;
  header.dataLength = Read32(file);
  header.listType = Read8(file);
  header.listOffset = Read32(file);
  header.version = Read32(file);
  return header;
}

// The sum wraps modulo 2^32. With an end of 600 the blocks are 256, 256 and 88 bytes.
std::uint32_t SumBytes(fil::FileIntf_t& file, std::uint32_t end) {
  file.Seek(0);
  std::uint8_t block[256];
  std::uint32_t sum = 0;
  for (std::uint32_t at = 0; at < end;) {
    const std::uint32_t n = std::min<std::uint32_t>(sizeof block, end - at);
    ReadExact(file, block, n);
    for (std::uint32_t i = 0; i < n; ++i) sum += block[i];
    at += n;
  }
  return sum;
}

void FileFooterRecord_t::Write(fil::FileIntf_t& file) {
  // Both the number of bytes to sum and the place of the footer, so the file must stand at the end
  // of its data with the header already final.
  const std::uint32_t end = file.Tell();
  const std::uint32_t sum = SumBytes(file, end);
  file.Seek(end);
  Write16(file, 1);
  Write32(file, kFooterSize);
  Write32(file, sum);
}

FileFooterRecord_t FileFooterRecord_t::Read(fil::FileIntf_t& file, std::uint32_t offset) {
  file.Seek(offset);
  if (Read16(file) != 1) throw InvalidFileFormat_t(GLO_HERE);
  FileFooterRecord_t footer;
  footer.recordLength = Read32(file);
  footer.checksum = Read32(file);
  return footer;
}

void WptListHeaderRecord_t::Write(fil::FileIntf_t& file) const {
  Write16(file, 2);
  Write32(file, listLength);
  Write32(file, descriptorOffset);
  Write32(file, descriptorCount);
  Write32(file, recordOffset);
  Write32(file, recordCount);
}

WptListHeaderRecord_t WptListHeaderRecord_t::Read(fil::FileIntf_t& file, std::uint32_t offset) {
  file.Seek(offset);
  if (Read16(file) != 2) throw InvalidFileFormat_t(GLO_HERE);
  WptListHeaderRecord_t header;
  header.listLength = Read32(file);
  header.descriptorOffset = Read32(file);
  header.descriptorCount = Read32(file);
  header.recordOffset = Read32(file);
  header.recordCount = Read32(file);
  return header;
}

// Carries the same tag 2 as the waypoint list header, so the tag cannot tell the two apart; the
// caller must know the kind of list.
void RteTrkListHeaderRecord_t::Write(fil::FileIntf_t& file) const {
  Write16(file, 2);
  Write32(file, listLength);
  Write32(file, headerDescriptorOffset);
  Write32(file, headerDescriptorCount);
  Write32(file, pointDescriptorOffset);
  Write32(file, pointDescriptorCount);
  Write32(file, recordOffset);
  Write32(file, recordCount);
}

RteTrkListHeaderRecord_t RteTrkListHeaderRecord_t::Read(fil::FileIntf_t& file, std::uint32_t offset) {
  file.Seek(offset);
  if (Read16(file) != 2) throw InvalidFileFormat_t(GLO_HERE);
  RteTrkListHeaderRecord_t header;
  header.listLength = Read32(file);
  header.headerDescriptorOffset = Read32(file);
  header.headerDescriptorCount = Read32(file);
  header.pointDescriptorOffset = Read32(file);
  header.pointDescriptorCount = Read32(file);
  header.recordOffset = Read32(file);
  header.recordCount = Read32(file);
  return header;
}

}  // namespace adm
