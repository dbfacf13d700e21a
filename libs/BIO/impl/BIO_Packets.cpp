/*
 * Translates the image packets to and from frames. The text packet goes through a frame stream,
 * while the others index or append bytes directly, low byte first. Decoders that can refuse a
 * frame build the value in a local and store it only after the checks, so a refused frame does not
 * replace the old value.
 */
#include "BIO_Packets.h"

#include "BIO_Exception.h"
#include "IOA_Text.h"

namespace bio {

namespace {

std::uint32_t Load32(const std::uint8_t* p) {
  // Each byte is widened to unsigned first; as an int, a top byte of 0x80 or more would be shifted
  // into the sign bit.
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void Put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}

}  // namespace

void TextPacket_t::Decode(const iol::Frame_t& frame) {
  iol::Packet_t::Decode(frame);
  iol::FrameStream_t stream(frame);
  std::wstring text;
  ioa::ReadText(stream, text);
  // A failed read shows only in the stream's state, so it must be checked before the text is
  // stored.
  ThrowIfFailed(stream, frame, GLO_HERE);
  m_text = text;
}

iol::Frame_t TextPacket_t::Encode() const {
  iol::FrameStream_t stream;
  ioa::WriteText(stream, m_text);
  return MakeFrame(stream);
}

void D908ImgDef_t::Decode(const iol::Frame_t& frame) {
  iol::Packet_t::Decode(frame);
  const std::vector<std::uint8_t>& b = frame.GetBytes();
  // Longer frames are accepted and the bytes after the sixteenth ignored.
  if (b.size() < 16) throw iol::BadFrame_t(frame, GLO_HERE);
  ImgDef_t def;
  def.opaque0 = b[0];
  def.bitsPerPixel = b[1];
  def.orientation = b[2];
  def.opaque3 = b[3];
  // The counts are signed: FF FF reads as -1, so users of the definition must expect negative
  // values.
  def.rows = static_cast<std::int16_t>(b[4] | b[5] << 8);
  def.columns = static_cast<std::int16_t>(b[6] | b[7] << 8);
  def.rowBytes = static_cast<std::uint16_t>(b[8] | b[9] << 8);
  for (int k = 0; k < 6; ++k) def.opaque10[k] = b[10 + k];
  if (def.orientation > 3) throw UnsupportedImage_t(GLO_HERE);
  m_def = def;
}

// Must mirror Decode field by field: four single bytes, three 16-bit values and six opaque bytes
// make 16.
void D908ImgDef_t::Write(std::vector<std::uint8_t>& out, const ImgDef_t& def) {
  out.push_back(def.opaque0);
  out.push_back(def.bitsPerPixel);
  out.push_back(def.orientation);
  out.push_back(def.opaque3);
  Put16(out, static_cast<std::uint16_t>(def.rows));
  Put16(out, static_cast<std::uint16_t>(def.columns));
  Put16(out, def.rowBytes);
  out.insert(out.end(), def.opaque10, def.opaque10 + 6);
}

iol::Frame_t D908ImgDef_t::Encode() const {
  std::vector<std::uint8_t> bytes;
  Write(bytes, m_def);
  return iol::Frame_t(kId, std::move(bytes));
}

void ImageListPacket_t::Decode(const iol::Frame_t& frame) {
  iol::Packet_t::Decode(frame);
  const std::vector<std::uint8_t>& b = frame.GetBytes();
  std::vector<ImageListEntry_t> entries;
  // A 10-byte frame yields the entries at 0 and 4; the last two bytes cannot fill another.
  for (std::size_t k = 0; k + 4 <= b.size(); k += 4) {
    entries.push_back({static_cast<std::uint16_t>(b[k] | b[k + 1] << 8), b[k + 2], b[k + 3]});
  }
  m_entries = std::move(entries);
}

iol::Frame_t ImageListPacket_t::Encode() const {
  std::vector<std::uint8_t> bytes;
  for (const ImageListEntry_t& e : m_entries) {
    Put16(bytes, e.id);
    bytes.push_back(e.attribute);
    bytes.push_back(e.group);
  }
  return iol::Frame_t(kId, std::move(bytes));
}

void PalettePacket_t::Decode(const iol::Frame_t& frame) {
  iol::Packet_t::Decode(frame);
  const std::vector<std::uint8_t>& b = frame.GetBytes();
  const std::size_t count = EntryCount(m_def);
  // At 4 bits per pixel this asks for 4 + 4 * 16 = 68 bytes, at 16 bits for 4 + 4 * 3 = 16.
  if (b.size() < 4 + 4 * count) throw iol::BadFrame_t(frame, GLO_HERE);
  std::vector<std::uint32_t> entries(count);
  for (std::size_t k = 0; k < count; ++k) entries[k] = Load32(b.data() + 4 + 4 * k);
  m_cookie = Load32(b.data());
  m_entries = std::move(entries);
}

iol::Frame_t PalettePacket_t::Encode() const {
  std::vector<std::uint8_t> bytes;
  Put32(bytes, m_cookie);
  // Writes as many entries as the packet holds, without consulting the definition; the caller must
  // supply the right count.
  for (std::uint32_t e : m_entries) Put32(bytes, e);
  return iol::Frame_t(kId, std::move(bytes));
}

void RawPacket_t::Decode(const iol::Frame_t& frame) {
  iol::Packet_t::Decode(frame);
  m_bytes = frame.GetBytes();
}

iol::Frame_t RawPacket_t::Encode() const { return iol::Frame_t(GetId(), m_bytes); }

}  // namespace bio
