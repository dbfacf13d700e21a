// Output of a new traffic file.
#include "TRF_Writer.h"

#include "GLO_StringConv.h"

namespace trf {

TRF_Writer_t::TRF_Writer_t(const std::string& path) {
  m_file.Open(path);
  // Set only after Open returns, because Fail picks its text by this flag: a failed open gets the
  // constructor message, anything later the write message.
  m_file.made = true;
}

void TRF_Writer_t::Output_t::Fail(const std::string& path, const std::wstring& reason) {
  // The texts the trimmer always gave, then the file and why, as the index
  // trimmer tells its output: the user sees this text.
  const glo::CodePage_t& text = glo::GetWindows1252();
  const std::string what =
      made ? "Failed to write to output file" : "Failed to open new TRF file in TRF_Writer_t constructor";
  // The path arrives as UTF-8 (65001) and goes through wide characters to Windows-1252, so that
  // the whole message is in one code page.
  TRF_FAIL(what + ": " + glo::WideToNarrow(glo::NarrowToWide(path, glo::CodePage_t(65001)), text) + ": " +
           glo::WideToNarrow(reason, text));
}

std::int32_t TRF_Writer_t::Here() const {
  // Info records take their position as a signed 32-bit value, so this limit is half of what
  // WriteBytes and WriteString accept.
  TRF_CHECK(m_position <= 0x7FFFFFFFu, "Failed to write to output file");
  return static_cast<std::int32_t>(m_position);
}

// A position of -1 continues at m_position. Any other value seeks first, and later writes then
// follow on from the end of these bytes.
void TRF_Writer_t::WriteBytes(std::int64_t position, const std::vector<std::uint8_t>& bytes) {
  if (position != -1) {
    m_file.Seek(static_cast<std::uint64_t>(position));
    m_position = static_cast<std::uint32_t>(position);
  }
  // Added in 64 bits, since a 32-bit sum could wrap around and pass the check.
  TRF_CHECK(std::uint64_t{m_position} + bytes.size() <= 0xFFFFFFFFu, "Failed to write to output file");
  m_file.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  m_position += static_cast<std::uint32_t>(bytes.size());
}

void TRF_Writer_t::WriteString(const std::string& text) {
  TRF_CHECK(std::uint64_t{m_position} + text.size() + 1 <= 0xFFFFFFFFu, "Failed to write string");
  // The extra byte is the terminating null. The length comes from size(), so a label pair with a
  // null between its two names is written whole.
  m_file.Write(text.c_str(), static_cast<std::uint32_t>(text.size() + 1));
  m_position += static_cast<std::uint32_t>(text.size() + 1);
}

// Can be called again once later data is written: it overwrites the start, then returns to where
// writing had stopped. On the first call there is nothing to return to, and writing goes on behind
// the header.
void TRF_Writer_t::WriteHeader(const Header_t& header) {
  const std::uint32_t back = m_position;
  WriteBytes(0, std::vector<std::uint8_t>(header.bytes.begin(), header.bytes.end()));
  if (back > kHeaderSize) {
    m_file.Seek(back);
    m_position = back;
  }
}

void TRF_Writer_t::WriteMapRecord(std::uint32_t mapId, std::uint32_t offset, std::uint32_t width) {
  BitBuffer_t bits;
  bits.Put(offset, 8 * width);
  bits.Put(mapId, 32);
  Append(bits);
}

std::uint32_t TRF_Writer_t::WriteCountryRecord(const Country_t& c, const Header_t& header) {
  BitBuffer_t bits;
  // The fields are added, not masked, so countryCode must stay below 16, tableNumber below 64 and
  // extendedCode below 256. Width 12, country 1, table 2 and extended 3 give 0x2C4203.
  bits.Put(((c.coordinateWidth - 1) << 18) + (c.countryCode << 14) + (c.tableNumber << 8) + c.extendedCode, 24);
  const std::uint32_t width = header.bytes[kBoundingWidth];
  // Keeps the top bits of each value: with width 16, 0x12340000 is stored as 0x1234. Width 0
  // stores nothing.
  for (std::uint32_t v : c.bounding)
    if (width > 0) bits.Put(static_cast<std::uint32_t>(static_cast<std::int32_t>(v) >> (32 - std::min(width, 32u))), width);
  bits.Pad();
  // The location and info sizes must already be in the header here, as they set the field widths:
  // a size of 255 takes one byte, 256 takes two.
  const std::uint32_t offsetWidth = 8 * W(header.U32(kLocationSize));
  for (int k = 0; k < 3; ++k) {
    bits.Put(c.tableOffset[k], offsetWidth);
    bits.Put(c.recordSize[k], 16);
  }
  bits.Put(c.widthByte, 8);
  for (std::int64_t base : c.infoBase) bits.Put(static_cast<std::uint64_t>(base), 8 * W(header.U32(kInfoSize)));
  Append(bits);
  return static_cast<std::uint32_t>(bits.Bytes().size());
}

void TRF_Writer_t::WritePointRecord(const LocationRecord_t& point, const Country_t& country, const Header_t& header) {
  BitBuffer_t bits;
  point.Write(bits, country, header);
  // Checked before Append, so a record that disagrees with the size in its country record never
  // reaches the file.
  TRF_CHECK(bits.Bytes().size() == country.recordSize[kPoint], "Wrote wrong number of bits for location table record");
  Append(bits);
}

void TRF_Writer_t::WriteRoadRecord(const RoadRecord_t& road, const Country_t& country, const Header_t& header) {
  BitBuffer_t bits;
  road.Write(bits, country.infoBase[kRoad], country.InfoWidth(kRoad), header);
  TRF_CHECK(bits.Bytes().size() == country.recordSize[kRoad], "Wrote wrong number of bits for road table record");
  Append(bits);
}

void TRF_Writer_t::WriteAreaRecord(const AreaRecord_t& area, const Country_t& country, const Header_t& header) {
  BitBuffer_t bits;
  area.Write(bits, country.infoBase[kArea], country.InfoWidth(kArea), header);
  TRF_CHECK(bits.Bytes().size() == country.recordSize[kArea], "Wrote wrong number of bits for area table record");
  Append(bits);
}

void TRF_Writer_t::WritePointInfo(InfoTableRecord_t& info, const Header_t& header, std::uint32_t pointCount,
                                  std::uint32_t roadCount, std::uint32_t areaCount, std::uint32_t mapCount, bool map0) {
  BitBuffer_t bits;
  // Here() is taken before Append moves the position, so it is the start of this record.
  info.Write(bits, Here(), header, pointCount, roadCount, areaCount, mapCount, map0);
  Append(bits);
}

void TRF_Writer_t::WriteRoadInfo(InfoTableRoadRecord_t& info, const Header_t& header, std::uint32_t pointCount,
                                 std::uint32_t roadCount) {
  BitBuffer_t bits;
  info.Write(bits, Here(), pointCount, roadCount, header);
  Append(bits);
}

void TRF_Writer_t::WriteAreaInfo(InfoTableAreaRecord_t& info, const Header_t& header, const Country_t& country) {
  BitBuffer_t bits;
  info.Write(bits, Here(), header, country);
  Append(bits);
}

void TRF_Writer_t::Close() { m_file.Close(); }

}  // namespace trf
