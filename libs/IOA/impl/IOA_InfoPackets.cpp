// The packets in which a unit tells about itself: region information,
// product inventory, initial fix data.
#include "IOA_InitFixData.h"
#include "IOA_KvexRgnInfo.h"
#include "IOA_ProductInventory.h"
#include "IOA_Text.h"

#include "GLO_StringConv.h"
#include "WIN_Locale.h"

#include <cstring>

namespace ioa {

namespace {

// Twelve bytes of text and the closing NUL.
constexpr std::uint32_t kPartNumberField = 13;
constexpr int kLastKind = 4;

std::wstring Widen(const std::string& narrow) {
  return glo::NarrowToWide(narrow, glo::CodePage_t(static_cast<std::uint32_t>(win::GetAnsiCodePage())), false);
}

// A field of 13 bytes whose last byte always ends the text.
void ReadPartNumber(bin::istream& in, std::wstring& text) {
  // Zero-filled, so a read that ends early still leaves a terminated field; the caller finds the
  // failure in the stream.
  char field[kPartNumberField] = {};
  in.read(field, kPartNumberField);
  field[kPartNumberField - 1] = 0;
  text = Widen(std::string(field));
}

void WritePartNumber(bin::ostream& out, const std::wstring& text) {
  std::string narrow =
      glo::WideToNarrow(text, glo::CodePage_t(static_cast<std::uint32_t>(win::GetAnsiCodePage())));
  // Pads short texts with NULs and cuts long ones; the limit of 12 counts bytes after the
  // conversion, not wide characters.
  narrow.resize(kPartNumberField, '\0');
  narrow[kPartNumberField - 1] = '\0';
  out.write(narrow.data(), kPartNumberField);
}

}  // namespace

void KvexRgnInfo_t::Decode(const iol::Frame_t& frame) {
  iol::Packet_t::Decode(frame);
  iol::FrameStream_t stream(frame);
  std::uint16_t region = 0, maxMaps = 0;
  std::uint32_t size = 0;
  stream >> region >> maxMaps >> size;
  ThrowIfFailed(stream, frame, GLO_HERE);
  std::uint8_t status = 0;
  // The status byte is optional: an 8-byte body is accepted with status 0, while Encode writes the
  // byte in every case, giving 9.
  if (stream.available() > 0) {
    stream >> status;
    if (status > ePreprogrammed) stream.setstate(bin::ios::failbit);
  }
  ThrowIfFailed(stream, frame, GLO_HERE);
  m_region = region;
  m_maxMaps = maxMaps;
  m_size = size;
  m_status = static_cast<Status_t>(status);
}

iol::Frame_t KvexRgnInfo_t::Encode() const {
  iol::FrameStream_t stream;
  stream << m_region << m_maxMaps << m_size << static_cast<std::uint8_t>(m_status);
  return MakeFrame(stream);
}

void ProductInventory_t::Decode(const iol::Frame_t& frame) {
  iol::Packet_t::Decode(frame);
  // The answer is the whole inventory: nothing of an earlier one stays.
  m_entries.clear();
  iol::FrameStream_t stream(frame);
  while (stream.available() > 0) {
    Entry_t entry;
    // The second byte of an entry is read and not kept; Encode puts 0 in its place.
    std::uint8_t dropped = 0;
    std::uint32_t flags = 0;
    stream >> entry.type >> dropped >> entry.version >> flags;
    // On the wire the second part number comes before the other one, and Encode keeps that order.
    ReadPartNumber(stream, entry.secondPartNumber);
    ReadPartNumber(stream, entry.partNumber);
    ReadText(stream, entry.description);
    // A cut-short entry ends the loop without an exception; entries completed before it stay.
    if (stream.fail()) break;
    for (int kind = 0; kind <= kLastKind; ++kind) {
      // Flags of 0x13 have bits 0, 1 and 4 set and give the kinds 0, 1 and 4; bits above 4 are
      // ignored.
      if (flags & (1u << kind)) entry.kinds.push_back(kind);
    }
    m_entries.push_back(std::move(entry));
  }
}

iol::Frame_t ProductInventory_t::Encode() const {
  iol::FrameStream_t stream;
  for (const Entry_t& entry : m_entries) {
    std::uint32_t flags = 0;
    for (int kind : entry.kinds) {
      // The range test keeps the shift within bounds and leaves out kinds without a flag; a kind
      // listed twice sets its bit once.
      if (kind >= 0 && kind <= kLastKind) flags |= 1u << kind;
    }
    stream << entry.type << std::uint8_t{0} << entry.version << flags;
    WritePartNumber(stream, entry.secondPartNumber);
    WritePartNumber(stream, entry.partNumber);
    WriteText(stream, entry.description);
  }
  return MakeFrame(stream);
}

void InitFixData_t::Decode(const iol::Frame_t& frame) {
  iol::Packet_t::Decode(frame);
  iol::FrameStream_t stream(frame);
  std::uint8_t first = 0, second = 0;
  std::uint16_t value = 0;
  stream >> first >> second >> value;
  // A body under four bytes throws here, before a field changes.
  ThrowIfFailed(stream, frame, GLO_HERE);
  m_first = first;
  m_second = second;
  m_value = value;
}

iol::Frame_t InitFixData_t::Encode() const { return iol::Packet_t::Encode(); }

}  // namespace ioa
