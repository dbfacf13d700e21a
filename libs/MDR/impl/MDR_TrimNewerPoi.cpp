// The newer record layout's points of interest: group 1 of section 9 only,
// written in the order of its section-10 entries, with the side table of
// section 34 that their second field may refer to.
#include "MDR_Trimmer.h"

#include <cstring>

namespace mdr {

namespace {

constexpr std::uint32_t kTextSize = 151;

}  // namespace

// Writes sections 11, 9, 10 and 34 in that order and moves position past each one. Section 11
// comes first because the walk over it yields the new point numbers, run flags and section-34
// references that the other three are built from.
void Trimmer_t::WritePoiSectionsNewer(std::int64_t& position) {
  const std::uint32_t flags = SourceU32(177);
  const std::uint32_t bodyWidth = (flags & 0x100) ? 4 : 3;
  const std::uint32_t secondWidth = (flags & 0x200) ? 4 : 3;
  // Example: flags 0x05 have bit 0 set and 1 in bits 2 and 3, so the city field takes 3 bytes.
  const std::uint32_t cityWidth = (flags & 1) ? ((flags >> 2) & 3) + 2 : 0;
  const std::uint32_t nameWidth = (flags & 2) ? m_stringWidth : 0;
  const bool extra = (flags & 0x400) != 0;
  const bool refers34 = (flags & 0x800) && !extra;
  if (m_newMapWidth > 4) throw Assert_t(GLO_HERE);
  // The source's name field is left out of this sum: it is read for comparing names but not copied
  // into the new records.
  PutU16(175, static_cast<std::uint16_t>(m_newMapWidth + bodyWidth + secondWidth + cityWidth + (extra ? 1 : 0)));

  // Gives all four sections size 0 at the current position, which stays where it is.
  auto empty = [&]() {
    for (const int section : {11, 9, 10, 34}) SetDescriptor(section, static_cast<std::uint32_t>(position), 0);
  };
  const std::uint32_t count9 = m_source->Section(9).count;
  const std::uint32_t count11 = m_source->Section(11).count;
  if (count9 == 0) return empty();
  MDB_mdr9_record_type group;
  if (m_source->ReadRecord9(1, &group) != 0) throw Exception_t(GLO_HERE);
  if (group.byte != 1) return empty();
  // First section-10 entry past group 1. With a single group this is one past the last entry;
  // otherwise it is the start of the second group.
  std::uint32_t groupEnd = count11 + 1;
  if (count9 > 1) {
    MDB_mdr9_record_type next;
    if (m_source->ReadRecord9(2, &next) != 0) throw Exception_t(GLO_HERE);
    groupEnd = next.value;
  }

  std::vector<std::uint32_t> kept10;
  CollectIndexList(kept10, 1, 0);
  m_keptPois = std::make_unique<std::vector<std::uint32_t>>();
  CollectIndexList(*m_keptPois, 0, 0);
  const std::uint32_t offset10 = SourceU32(155);
  // Doubling the count leaves room for the flag in the top bit: 200 points give 400, so 2 number
  // bytes and a 3-byte entry, with the flag at 0x8000.
  const std::uint32_t recordSize10 = 1 + ByteWidth(std::uint64_t{2} * count11);
  // Checked before the flag's bit is worked out from it: without any POI
  // record an entry has no number bytes, and the flag no bit.
  if (recordSize10 > 5) throw Exception_t(GLO_HERE);
  const std::uint32_t sourceFlag10 = recordSize10 > 1 ? 1u << (8 * (recordSize10 - 1) - 1) : 0;
  const std::uint32_t offset11 = SourceU32(167);
  const std::uint32_t recordSize11 = SourceU16(175);
  // Keeps the field reads below inside the record buffer. A longer source record is accepted, as
  // reading steps by its full size.
  if (!kept10.empty() &&
      recordSize11 < m_oldMapWidth + bodyWidth + secondWidth + cityWidth + nameWidth + (extra ? 1 : 0))
    throw Exception_t(GLO_HERE);
  const std::uint32_t count34 = m_source->Section(34).count;
  // The bit below the top one marks a section-34 reference: 0x400000 for a 3-byte field.
  const std::uint32_t second34 = 1u << (8 * secondWidth - 2);

  std::vector<std::uint8_t> record(recordSize11), entry(recordSize10), out;
  std::vector<std::pair<std::uint8_t, std::uint32_t>> entries;  // sub-type, number; flag in bit 31
  std::vector<std::uint32_t> referenced;                        // source section-34 numbers
  std::vector<PrefixItem_t> prefixes;
  char current[kTextSize] = {}, previousText[kTextSize] = {};
  std::uint32_t size11 = 0, previousSub = 0, previousName = 0;
  int last = -1;
  for (const std::uint32_t e : kept10) {
    // Breaking off here relies on the kept entries being in ascending order.
    if (e >= groupEnd) break;
    ReadAt(offset10 + std::int64_t{e - 1} * recordSize10, entry.data(), recordSize10);
    const std::uint32_t sub = entry[0];
    const std::uint32_t index = ReadLe(entry.data() + 1, recordSize10 - 1) & ~sourceFlag10;
    // The two kept lists must agree: an entry kept in section 10 needs its point kept as well.
    if (m_keptPois->empty() || !FindInSortedList(*m_keptPois, index, nullptr)) throw Assert_t(GLO_HERE);
    ReadAt(offset11 + std::int64_t{index - 1} * recordSize11, record.data(), recordSize11);
    const auto number = static_cast<std::uint32_t>(entries.size() + 1);
    const std::uint8_t* p = record.data() + m_oldMapWidth;
    out.clear();
    PutLe(out, NewMapIndex(ReadLe(record.data(), m_oldMapWidth)), m_newMapWidth);
    out.insert(out.end(), p, p + bodyWidth);
    p += bodyWidth;
    std::uint32_t second = ReadLe(p, secondWidth);
    p += secondWidth;
    const std::size_t secondAt = out.size();
    PutLe(out, second, secondWidth);
    if (cityWidth) {
      std::uint64_t city = ReadLe64(p, cityWidth);
      const std::uint64_t top = std::uint64_t{1} << (8 * cityWidth - 1);
      // Only a nonzero number under the top bit is translated, and the bit is put back. If city 5
      // becomes 3, a 2-byte 0x8005 turns into 0x8003. Other values are copied as they are.
      if ((flags & 0x10) && (city & top) && (city & (top - 1)) != 0)
        city = top | NewCityNumber(static_cast<std::uint32_t>(city & (top - 1)));
      PutLe64(out, city, cityWidth);
      p += cityWidth;
    }
    const std::uint32_t name = ReadLe(p, nameWidth);
    // Without a name field the point's name is a label of its map, whose
    // offset says nothing across maps: a name run is told by the text.
    char text[kTextSize] = {};
    // With sorted strings and a name field, comparing the name references is enough, so the text
    // isn't read.
    if (!m_sortedStrings || nameWidth == 0) ReadPointText(index, p, nameWidth, text);
    p += nameWidth;
    const bool sameName = nameWidth ? name == previousName : m_source->Compare(text, previousText, kTextSize) == 0;
    std::memcpy(previousText, text, sizeof text);
    if (!m_sortedStrings) {
      if (prefixes.empty() || m_source->Compare(text, current, 4) != 0) {
        std::memset(current, 0, sizeof current);
        CopyKey(current, text, 4);
        PrefixItem_t item;
        std::memcpy(item.key, current, 4);
        item.value = number;
        prefixes.push_back(item);
      }
    }
    if (extra) {
      out.push_back(*p);
    } else if (refers34 && (second & second34)) {
      const std::uint32_t n34 = second & (second34 - 1);
      if (n34 == 0 || n34 > count34) throw Exception_t(GLO_HERE);
      // Each reference gets its own copy of the record.
      referenced.push_back(n34);
      // The new number is the count of references so far, so 0x400012 as the first reference
      // becomes 0x400001. The field is already in out, with the city perhaps behind it, hence the
      // store at secondAt before the record is written.
      second = second34 | static_cast<std::uint32_t>(referenced.size());
      StoreLe(out.data() + secondAt, second, secondWidth);
    }
    WriteAt(position + size11, out.data(), static_cast<std::uint32_t>(out.size()));
    size11 += static_cast<std::uint32_t>(out.size());
    // Flags the first entry of each run with the same sub-type and name. Bit 31 holds the flag for
    // now, since the final number width depends on how many entries there are.
    const bool flagged = entries.empty() || sub != previousSub || !sameName;
    entries.emplace_back(static_cast<std::uint8_t>(sub), number | (flagged ? 0x80000000u : 0u));
    previousSub = sub;
    previousName = name;
    ReportIfChanged(static_cast<std::uint64_t>(position) + size11, last);
  }
  if (entries.empty()) return empty();

  if (!prefixes.empty()) {
    if (m_prefixTables.size() >= 7) throw Exception_t(GLO_HERE);
    PrefixTable_t table;
    table.flags = MakeGroupFlags(static_cast<std::uint32_t>(m_keptPois->size()), 4, 4);
    table.items = std::move(prefixes);
    m_prefixTables.push_back(std::move(table));
    // Starts from the new header's value, so bits already set there survive.
    PutU32(177, NewU32(177) | static_cast<std::uint32_t>(m_prefixTables.size()) << 5);
  }
  SetDescriptor(11, static_cast<std::uint32_t>(position), size11);
  position += size11;

  // Section 9: one group from the first point on.
  const auto poiCount = static_cast<std::uint32_t>(entries.size());
  // Example: 300 points need 2 number bytes, so the record is 01 01 00 and size9 is 3.
  const std::uint32_t size9 = 1 + ByteWidth(poiCount);
  PutU16(149, static_cast<std::uint16_t>(size9));
  out.clear();
  out.push_back(1);
  PutLe(out, 1, size9 - 1);
  WriteAt(position, out.data(), size9);
  SetDescriptor(9, static_cast<std::uint32_t>(position), size9);
  position += size9;

  // Section 10, and the categories sections 19 and 18 are built from.
  const std::uint32_t w = ByteWidth(std::uint64_t{2} * poiCount);
  const std::uint32_t newFlag = 1u << (8 * w - 1);
  const std::uint32_t b18 = ByteWidth(poiCount);
  PutU16(266, static_cast<std::uint16_t>(b18 + 2));
  PutU32(268, b18 + 3);
  PutU16(280, static_cast<std::uint16_t>(w));
  PutU32(282, w - 1);
  m_categoryPairs.clear();
  out.clear();
  for (const auto& [sub, value] : entries) {
    const std::uint32_t number = (value & 0x7FFFFFFFu) | ((value & 0x80000000u) ? newFlag : 0u);
    out.push_back(sub);
    PutLe(out, number, w);
    const auto key = CategoryKey(1, sub, (flags & 0x100) != 0);
    if (key[0] == 255) throw Assert_t(GLO_HERE);
    m_wantedKeys.insert(std::uint32_t{key[0]} << 16 | std::uint32_t{key[1]} << 8 | key[2]);
    // Key bytes 1, 2, 3 give (256 + 2) * 32 + 3 = 8259. The result is cut to 16 bits, so keys stay
    // distinct only with a first byte up to 7 and a third up to 31.
    m_categoryPairs.emplace_back(static_cast<std::uint16_t>((key[0] * 256u + key[1]) * 32u + key[2]), number);
  }
  // The numbers in m_categoryPairs still carry the run flag; this mask clears it.
  m_nameRunMask = ~newFlag;
  WriteAt(position, out.data(), static_cast<std::uint32_t>(out.size()));
  SetDescriptor(10, static_cast<std::uint32_t>(position), static_cast<std::uint32_t>(out.size()));
  position += static_cast<std::int64_t>(out.size());

  // Section 34: the referenced records in the order of the references.
  const std::uint32_t at34 = DescriptorAt(34);
  const std::uint32_t recordSize34 = SourceU16(at34 + 8);
  // The limit is the size of the record34 buffer below.
  if (recordSize34 > 18) throw Exception_t(GLO_HERE);
  PutU16(at34 + 8, static_cast<std::uint16_t>(recordSize34));
  PutU32(at34 + 10, SourceU32(at34 + 10));
  std::uint8_t record34[18];
  std::uint32_t size34 = 0;
  // Writing in reference order makes the n-th record here match the number n stored in the point.
  // A source record referred to twice is written twice.
  for (const std::uint32_t n34 : referenced) {
    ReadAt(SourceU32(at34) + std::int64_t{n34 - 1} * recordSize34, record34, recordSize34);
    WriteAt(position + size34, record34, recordSize34);
    size34 += recordSize34;
    ReportIfChanged(static_cast<std::uint64_t>(position) + size34, last);
  }
  SetDescriptor(34, static_cast<std::uint32_t>(position), size34);
  position += size34;
}

}  // namespace mdr
