// Point-of-interest sections 9-12, 18 and 19 and the bit-packed feature
// table with its index table, trimmed to the kept maps and renumbered.
#include "MDR_Trimmer.h"

#include <algorithm>
#include <cstring>

namespace mdr {

namespace {

// Bit n - 1 of an n-byte field.
std::uint32_t TopBit(std::uint32_t bytes) { return bytes == 0 ? 0 : 1u << (8 * bytes - 1); }

// ReadPointText writes its terminator at byte 150 of the caller's buffer, so the name buffer in
// WriteSection11 must hold at least 151 bytes.
constexpr std::uint32_t kTextSize = 151;

}  // namespace

// The table must already hold each city a kept point refers to. A missing number raises an
// assertion, not the data exception, because it means the renumbering and the kept points
// disagree.
std::uint32_t Trimmer_t::NewCityNumber(std::uint32_t n) const {
  const auto it = m_cityRenumber.find(n);
  if (it == m_cityRenumber.end()) throw Assert_t(GLO_HERE);
  return it->second;
}

// Fills m_keptPois with the kept source point numbers and writes one record for each, in list
// order. A point's new number is therefore its place in that list, counted from 1. Sections 12, 9
// and 10 use the list and assert that it exists, so this method has to run before them. Returns
// the bytes written.
std::uint32_t Trimmer_t::WriteSection11(std::int64_t position) {
  if (m_v2) throw Exception_t(GLO_HERE);
  m_keptPois = std::make_unique<std::vector<std::uint32_t>>();
  std::vector<std::uint32_t>& kept = *m_keptPois;
  CollectIndexList(kept, 0, 0);

  const std::uint32_t offset = SourceU32(167);
  const std::uint32_t recordSize = SourceU16(175);
  const std::uint32_t flags = SourceU32(177);
  // Bit 0 says whether there is a city field and bits 2 and 3 give its width less 2. Flags of 5
  // give 1 + 2 = 3 bytes. The largest result is 5 bytes, which is why the field is handled as a
  // 64-bit value below.
  const std::uint32_t cityWidth = (flags & 1) ? ((flags >> 2) & 3) + 2 : 0;
  const std::uint32_t nameWidth = (flags & 2) ? m_stringWidth : 0;
  // The copies below take the map index, six bytes and the city from the front of the record and
  // the name from its end, so a shorter record would be read out of bounds. With no points kept
  // nothing is read and the size does not matter.
  if (!kept.empty() && recordSize < m_oldMapWidth + 6 + cityWidth + nameWidth) throw Exception_t(GLO_HERE);
  // The written record ends after the city field. The name offset of the source record is read for
  // the prefix table but not carried over.
  PutU16(175, static_cast<std::uint16_t>(m_newMapWidth + 6 + cityWidth));

  std::vector<std::uint8_t> record(recordSize);
  std::vector<std::uint8_t> out;
  std::vector<PrefixItem_t> prefixes;
  char current[5] = {};
  std::uint32_t written = 0;
  int last = -1;
  for (std::uint32_t i = 0; i < kept.size(); ++i) {
    // Record numbers count from 1, hence the minus one. The 64-bit product keeps the file position
    // from overflowing.
    ReadAt(offset + std::int64_t{kept[i] - 1} * recordSize, record.data(), recordSize);
    out.clear();
    PutLe(out, NewMapIndex(ReadLe(record.data(), m_oldMapWidth)), m_newMapWidth);
    out.insert(out.end(), record.begin() + m_oldMapWidth, record.begin() + m_oldMapWidth + 6);
    if (cityWidth) {
      const std::uint8_t* field = record.data() + m_oldMapWidth + 6;
      std::uint64_t city = ReadLe64(field, cityWidth);
      const std::uint64_t top = std::uint64_t{1} << (8 * cityWidth - 1);
      // With flag 0x10 and the top bit set, the remaining bits are a city number and must be
      // renumbered; the top bit is put back. In a 2-byte field 0x8005 becomes 0x8000 |
      // NewCityNumber(5). Other values, and a set top bit with nothing below it, are copied as
      // they are.
      if ((flags & 0x10) && (city & top) && (city & (top - 1)) != 0)
        city = top | NewCityNumber(static_cast<std::uint32_t>(city & (top - 1)));
      PutLe64(out, city, cityWidth);
    }
    // Only the first record carries a position; the later ones pass -1 to follow on from the
    // previous write.
    WriteAt(i == 0 ? position : -1, out.data(), static_cast<std::uint32_t>(out.size()));
    written += static_cast<std::uint32_t>(out.size());

    if (!m_sortedStrings) {
      char name[kTextSize] = {};
      ReadPointText(kept[i], record.data() + recordSize - nameWidth, nameWidth, name);
      // A new prefix item starts at the first record and wherever the first four characters differ
      // from the current key. Its value is the new record number, counted from 1.
      if (i == 0 || m_source->Compare(name, current, 4) != 0) {
        std::memset(current, 0, sizeof current);
        CopyKey(current, name, 4);
        PrefixItem_t item;
        std::memcpy(item.key, current, 4);
        item.value = i + 1;
        prefixes.push_back(item);
      }
    }
    ReportIfChanged(static_cast<std::uint64_t>(position) + written, last);
  }
  if (!prefixes.empty()) {
    PrefixTable_t table;
    table.flags = MakeGroupFlags(static_cast<std::uint32_t>(kept.size()), 4, 4);
    table.items = std::move(prefixes);
    m_prefixTables.push_back(std::move(table));
    // The header refers to the prefix table by its number, counted from 1, starting at bit 5: the
    // third table adds 3 << 5 = 0x60. The number is taken after the push, so the table just added
    // is the one named.
    PutU32(177, NewU32(177) | static_cast<std::uint32_t>(m_prefixTables.size()) << 5);
  }
  return written;
}

// Thins the source's sparse index over section 11. The source entries are walked alongside the
// kept points, and an entry is written again only when enough kept points lie behind it. Returns 0
// if the source has fewer than two entries or no second entry is needed.
std::uint32_t Trimmer_t::WriteSection12(std::int64_t position) {
  const std::uint32_t offset = SourceU32(181);
  const std::uint32_t size = SourceU32(185);
  const std::uint32_t recordSize = SourceU16(189);
  const std::uint32_t flags = SourceU32(191);
  if (size == 0) return 0;
  if (!m_keptPois) throw Assert_t(GLO_HERE);
  const std::vector<std::uint32_t>& kept = *m_keptPois;
  const std::uint32_t prefix = (flags >> 8) & 0xFFFF;
  // A record is a run of prefix bytes followed by the point number, which must take one to four
  // bytes to be read as a 32-bit value.
  if (recordSize <= prefix || recordSize - prefix > 4) throw Exception_t(GLO_HERE);
  const std::uint32_t count = static_cast<std::uint32_t>(kept.size());
  // An entry is written only while kept points remain, so its number is at most count and fits
  // this width. 300 points need 2 bytes.
  const std::uint32_t w = count < 0x100 ? 1 : count < 0x10000 ? 2 : count < 0x1000000 ? 3 : 4;
  PutU16(189, static_cast<std::uint16_t>(prefix + w));
  // The low flag byte counts units of 1024 points, of which nine tenths are used: a value of 4
  // gives 4096 * 0.9, cut to 3686.
  const auto limit = static_cast<std::uint32_t>((flags & 0xFF) * 1024 * 0.9);

  std::vector<std::uint8_t> first(recordSize), entry(recordSize), out;
  ReadAt(offset, first.data(), recordSize);
  const std::uint32_t entries = size / recordSize;
  if (entries < 2) return 0;
  std::size_t passed = 0;
  std::uint64_t running = 0;
  std::uint32_t written = 0;
  int last = -1;
  // Keeps the prefix bytes of a source entry and replaces its point number, since both the
  // numbering and the width have changed.
  auto put = [&](const std::vector<std::uint8_t>& e, std::uint32_t index) {
    out.assign(e.begin(), e.begin() + prefix);
    PutLe(out, index, w);
    WriteAt(written == 0 ? position : -1, out.data(), static_cast<std::uint32_t>(out.size()));
    written += static_cast<std::uint32_t>(out.size());
  };
  for (std::uint32_t k = 2; k <= entries && passed < kept.size(); ++k) {
    ReadAt(offset + std::int64_t{k - 1} * recordSize, entry.data(), recordSize);
    // After the loop below, passed is the number of kept points whose source number lies before
    // this entry. That works only because both the kept list and the entries ascend.
    const std::uint32_t index = ReadLe(entry.data() + prefix, recordSize - prefix);
    std::size_t before = passed;
    while (passed < kept.size() && kept[passed] < index) ++passed;
    running += passed - before;
    // The source's first entry, pointing at record 1, is held back until a second one is due, so a
    // small result leaves the section empty. If 4000 kept points lie before this entry and the
    // limit is 3686, it is written with number 4001 and the running count starts again.
    if (running > limit && passed < kept.size()) {
      if (written == 0) put(first, 1);
      put(entry, static_cast<std::uint32_t>(passed) + 1);
      running = 0;
    }
    ReportIfChanged(static_cast<std::uint64_t>(position) + written, last);
  }
  return written;
}

// Writes section 9 at the position and section 10 right behind it, returning both sizes through
// the references. It also sets the record sizes of sections 18 and 19 and leaves m_categoryPairs
// and m_nameRunMask for WriteSections19And18, which therefore has to come later. Section 11 must
// have been written first, as the new point numbers come from m_keptPois.
void Trimmer_t::WriteSections9And10(std::int64_t position, std::uint32_t& size10, std::uint32_t& size9) {
  size10 = size9 = 0;
  const std::uint32_t offset9 = SourceU32(141);
  const std::uint32_t sourceSize9 = SourceU32(145);
  const std::uint32_t recordSize9 = SourceU16(149);
  if (sourceSize9 == 0 || m_v2) return;
  if (!m_keptPois) throw Assert_t(GLO_HERE);
  const std::vector<std::uint32_t>& pois = *m_keptPois;
  std::vector<std::uint32_t> kept;
  CollectIndexList(kept, 1, 0);
  const std::uint32_t poiCount = KeptCount(11);
  // Section 10 holds one entry for each point, so the two kept lists must have the same length.
  if (kept.size() != poiCount) throw Exception_t(GLO_HERE);
  if (kept.empty()) return;

  const std::uint32_t entries = static_cast<std::uint32_t>(kept.size());
  const std::uint32_t newSize9 = 1 + ByteWidth(entries);
  if (entries != poiCount) throw Assert_t(GLO_HERE);
  PutU16(149, static_cast<std::uint16_t>(newSize9));
  const std::uint32_t b = ByteWidth(poiCount);
  // A section 18 record is a 2-byte code and a position of b bytes. The flag word b + 3 carries
  // the width less 1 in its low two bits: b = 2 gives 5, and (5 & 3) + 1 is 2 again.
  PutU16(266, static_cast<std::uint16_t>(b + 2));
  PutU32(268, b + 3);
  // Sized for twice the point count so that the top bit stays free for the name-run flag. 200
  // points need room for 400, so the number takes 2 bytes although 200 alone would fit in one.
  const std::uint32_t d = ByteWidth(std::uint64_t{2} * poiCount);
  PutU16(280, static_cast<std::uint16_t>(d));
  PutU32(282, d - 1);

  // Groups: each source record's group runs to the next record's start.
  const std::uint32_t count11 = m_source->Section(11).count;
  if (recordSize9 < 2 || recordSize9 > 5) throw Exception_t(GLO_HERE);
  const std::uint32_t groups9 = sourceSize9 / recordSize9;
  struct Group_t {
    std::uint8_t group;
    std::size_t end;  // list position past the group's last entry
  };
  std::vector<Group_t> groups;
  std::vector<std::uint8_t> record(recordSize9), next(recordSize9), out;
  ReadAt(offset9, record.data(), recordSize9);
  std::size_t cursor = 0;
  std::uint32_t start = 1;
  int last = -1;
  for (std::uint32_t j = 1; j <= groups9; ++j) {
    // The last group has no successor, so it runs to one past the last source record.
    std::uint32_t end = count11 + 1;
    if (j < groups9) {
      ReadAt(offset9 + std::int64_t{j} * recordSize9, next.data(), recordSize9);
      end = ReadLe(next.data() + 1, recordSize9 - 1);
    }
    const std::size_t from = cursor;
    while (cursor < kept.size() && kept[cursor] < end) ++cursor;
    const auto n = static_cast<std::uint32_t>(cursor - from);
    // Groups left without entries are dropped and the others close up. With source groups starting
    // at 1 and 5 and entries 3, 4 and 9 kept, the new groups start at 1 and 3.
    if (n != 0) {
      out.clear();
      out.push_back(record[0]);
      PutLe(out, start, newSize9 - 1);
      WriteAt(size9 == 0 ? position : -1, out.data(), newSize9);
      size9 += newSize9;
      start += n;
      groups.push_back({record[0], cursor});
    }
    // The record read ahead becomes the current one for the next round, so each source record is
    // read once.
    record.swap(next);
    ReportIfChanged(static_cast<std::uint64_t>(position) + size9, last);
  }

  // Entries: sub-type and the new point number, flagged where a name run starts.
  const std::uint32_t offset10 = SourceU32(155);
  const std::uint32_t recordSize10 = 1 + ByteWidth(std::uint64_t{2} * count11);
  const std::uint32_t newSize10 = 1 + d;
  const std::uint32_t sourceFlag = TopBit(recordSize10 - 1), newFlag = TopBit(newSize10 - 1);
  const std::uint32_t offset11 = SourceU32(167);
  const std::uint32_t recordSize11 = SourceU16(175);
  // The width check keeps the point number within 32 bits. The other one is needed because the
  // name offset is taken from the last m_stringWidth bytes of the section 11 record.
  if (recordSize10 > 5 || recordSize11 < m_stringWidth) throw Exception_t(GLO_HERE);
  m_categoryPairs.assign(entries, {0, 0});
  std::vector<std::uint8_t> entry(recordSize10);
  std::uint8_t nameBytes[4] = {};
  std::size_t g = 0;
  std::uint32_t previousSub = 0, previousName = 0;
  const std::int64_t at10 = position + size9;
  for (std::uint32_t i = 0; i < entries; ++i) {
    ReadAt(offset10 + std::int64_t{kept[i] - 1} * recordSize10, entry.data(), recordSize10);
    const std::uint32_t sub = entry[0];
    const std::uint32_t index = ReadLe(entry.data() + 1, recordSize10 - 1) & ~sourceFlag;
    std::uint32_t number = 0;
    // Translates the source point number into its place among the kept points. An entry whose
    // point was not kept contradicts the lists and is rejected.
    if (!FindInSortedList(pois, index, &number)) throw Exception_t(GLO_HERE);
    ReadAt(offset11 + std::int64_t{index - 1} * recordSize11 + recordSize11 - m_stringWidth, nameBytes, m_stringWidth);
    const std::uint32_t name = ReadLe(nameBytes, m_stringWidth);
    bool newGroup = i == 0;
    // Group ends are list positions, so reaching one means that entry i belongs to the next group.
    // A new group restarts the name run even if sub-type and name stay the same.
    while (g < groups.size() && i >= groups[g].end) {
      ++g;
      newGroup = true;
    }
    if (g >= groups.size()) throw Exception_t(GLO_HERE);
    // The flag marks the first entry of each run with the same group, sub-type and name. Names are
    // compared by their string offset in the source, not by text.
    if (sub != previousSub || newGroup || name != previousName) number |= newFlag;
    previousSub = sub;
    previousName = name;
    out.clear();
    out.push_back(static_cast<std::uint8_t>(sub));
    PutLe(out, number, newSize10 - 1);
    WriteAt(i == 0 ? at10 : -1, out.data(), newSize10);
    size10 += newSize10;

    const auto key = CategoryKey(groups[g].group, static_cast<std::uint8_t>(sub), false);
    if (key[0] == 255) throw Exception_t(GLO_HERE);
    m_wantedKeys.insert(std::uint32_t{key[0]} << 16 | std::uint32_t{key[1]} << 8 | key[2]);
    // Packs the three key bytes into one sortable code: a key of 1, 2, 3 gives (256 + 2) * 32 + 3
    // = 8259. The paired number keeps its name-run flag.
    const auto code = static_cast<std::uint16_t>((key[0] * 256u + key[1]) * 32u + key[2]);
    m_categoryPairs[i] = {code, number};
    ReportIfChanged(static_cast<std::uint64_t>(at10) + size10, last);
  }
  m_nameRunMask = ~newFlag;
}

// Sorts the pairs left by WriteSections9And10 by category, writes their point numbers as section
// 19 and then, behind it, section 18 with the position where each category starts. Record sizes
// and widths are read back from the new header, where a record size of 0 means there is nothing to
// write.
void Trimmer_t::WriteSections19And18(std::int64_t position, std::uint32_t& size18, std::uint32_t& size19) {
  size18 = size19 = 0;
  const std::uint32_t recordSize19 = ReadLe(m_newHeader + 280, 2);
  if (recordSize19 == 0) return;
  const std::uint32_t width19 = (NewU32(282) & 3) + 1;
  const std::uint32_t recordSize18 = ReadLe(m_newHeader + 266, 2);
  const std::uint32_t width18 = (NewU32(268) & 3) + 1;
  std::vector<std::pair<std::uint16_t, std::uint32_t>>& pairs = m_categoryPairs;
  std::vector<std::pair<std::uint16_t, std::uint32_t>> starts;
  if (!pairs.empty()) {
    if (m_nameRunMask == 0) throw Assert_t(GLO_HERE);
    const std::uint32_t mask = m_nameRunMask;
    // The flag sits in the top bit of the number and would push flagged points behind all others
    // of their category, so it is masked out for the comparison only. The stored values keep it.
    std::stable_sort(pairs.begin(), pairs.end(), [mask](const auto& a, const auto& b) {
      if (a.first != b.first) return a.first < b.first;
      return (a.second & mask) < (b.second & mask);
    });
  }
  std::vector<std::uint8_t> buffer;
  const std::size_t per19 = std::max<std::size_t>(1024 / recordSize19, 1);
  int last = -1;
  // The first flush of a section places it at its position, recognised by a size still at 0; later
  // ones follow on. An empty buffer is skipped.
  auto flush = [&](std::vector<std::uint8_t>& bytes, std::int64_t at, std::uint32_t& size) {
    if (bytes.empty()) return;
    WriteAt(size == 0 ? at : -1, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    size += static_cast<std::uint32_t>(bytes.size());
    bytes.clear();
  };
  for (std::size_t j = 0; j < pairs.size(); ++j) {
    if (j == 0 || pairs[j].first != pairs[j - 1].first)
      starts.emplace_back(pairs[j].first, static_cast<std::uint32_t>(j + 1));
    PutLe(buffer, pairs[j].second, width19);
    if ((j + 1) % per19 == 0) {
      flush(buffer, position, size19);
      ReportIfChanged(static_cast<std::uint64_t>(position) + size19, last);
    }
  }
  // The buffer is shared with section 18, so the rest of section 19 must leave it before the first
  // start record is added.
  flush(buffer, position, size19);
  ReportIfChanged(static_cast<std::uint64_t>(position) + size19, last);
  // The closing entry gives the last category an end. Pairs with codes 5, 5, 9 produce the starts
  // (5, 1), (9, 3) and (0xFFFF, 4).
  if (!pairs.empty()) starts.emplace_back(0xFFFF, static_cast<std::uint32_t>(pairs.size() + 1));
  if (recordSize18 == 0) return;
  const std::size_t per18 = std::max<std::size_t>(1024 / recordSize18, 1);
  const std::int64_t at18 = position + size19;
  for (std::size_t k = 0; k < starts.size(); ++k) {
    const std::size_t before = buffer.size();
    PutLe(buffer, starts[k].first, 2);
    PutLe(buffer, starts[k].second, width18);
    // Checks the bytes produced against the record size in the header. One check is enough, as all
    // records of the section are built alike.
    if (k == 0 && buffer.size() - before != recordSize18) throw Assert_t(GLO_HERE);
    if ((k + 1) % per18 == 0) flush(buffer, at18, size18);
  }
  flush(buffer, at18, size18);
  ReportIfChanged(static_cast<std::uint64_t>(at18) + size18, last);
}

namespace {

// Up to 64 bits, least significant first, in pieces of at most 32.
bool ReadField(MDB_bit_stream_type& s, std::uint32_t n, std::uint64_t* out) {
  // A width of 0 reads nothing and yields 0, so absent fields need no special case. A 40-bit field
  // is read as 32 bits and then 8 bits shifted up by 32.
  std::uint64_t value = 0;
  for (std::uint32_t done = 0; done < n;) {
    const std::uint32_t take = std::min<std::uint32_t>(n - done, 32);
    std::uint32_t part = 0;
    if (MDB_read_bits(&s, take, &part) != 0) return false;
    // Bits past the 64th are consumed to keep the stream in step but dropped, since shifting by 64
    // or more is undefined.
    if (done < 64) value |= std::uint64_t{part} << done;
    done += take;
  }
  *out = value;
  return true;
}

}  // namespace

// Rewrites the bit-packed records of the kept maps with new map indexes, then translates the index
// table that points at them by record number. The records come first because the table needs their
// new numbers. Returns the size of both parts together.
std::uint32_t Trimmer_t::WriteFeatureTable(std::int64_t position) {
  const std::uint32_t offset = SourceU32(568);
  const std::uint32_t size = SourceU32(572);
  const std::uint32_t w = SourceU32(576);
  const std::uint32_t layout = SourceU32(580);
  if (m_keptPois && m_keptPois->empty()) CollectIndexList(*m_keptPois, 0, 0);
  const auto setEmpty = [&]() {
    PutU32(568, static_cast<std::uint32_t>(position));
    // The loop also clears the offset at 584, so that one has to be set after it.
    for (std::uint32_t at = 572; at < 600; at += 4) PutU32(at, 0);
    PutU32(584, static_cast<std::uint32_t>(position));
  };
  if (size == 0 && !(m_keptPois && !m_keptPois->empty())) {
    setEmpty();
    return 0;
  }

  const std::uint32_t f1 = (layout >> 5) & 0x3F, f2 = (layout >> 11) & 0x1F, mapBits = (layout >> 24) & 0x3F;
  // The two optional fields share one width, stored less 1 in bits 17 to 21. Bits 22 and 23 say
  // which of them are present.
  const std::uint32_t optional = ((layout >> 17) & 0x1F) + 1;
  const std::uint32_t f3 = (layout & (1u << 22)) ? optional : 0, f4 = (layout & (1u << 23)) ? optional : 0;
  const std::uint32_t f5 = SourceU32(616) & 0x3F, f6 = f5;
  const std::uint64_t fixed = std::uint64_t{f1} + f2 + mapBits + f3 + f4 + f5 + f6;
  // A record narrower than its fields is damaged; so is one of no bits at all.
  if (fixed > w || (w == 0 && size != 0)) throw Exception_t(GLO_HERE);
  // Bits behind the known fields have no meaning here and are copied unchanged.
  const std::uint32_t tail = w - static_cast<std::uint32_t>(fixed);
  // The 64-bit product avoids overflow for large tables. Bits that do not fill a record are
  // ignored: 100 bytes of 7-bit records give 800 / 7 = 114.
  const std::uint64_t count = w ? std::uint64_t{size} * 8 / w : 0;
  const std::uint32_t n = std::max<std::uint32_t>(BitLength(KeptMaps()), 1);

  std::vector<std::uint8_t> bytes;
  UTL::bit_buffer<std::vector<std::uint8_t>> out(&bytes);
  // One entry for each source record read: its new number counted from 1, or 0 if it was dropped.
  std::vector<std::uint32_t> numbers;
  std::uint32_t kept = 0;
  std::uint32_t written = 0;
  int last = -1;
  bool started = false;
  // Writes the first k buffered bytes but does not remove them; the caller must do that if it goes
  // on adding bits.
  auto emit = [&](std::size_t k) {
    WriteAt(started ? -1 : position, bytes.data(), static_cast<std::uint32_t>(k));
    started = true;
    written += static_cast<std::uint32_t>(k);
  };
  MDB_bit_stream_type s;
  const bool open = count > 0 && m_source->OpenBitStream(offset, 0, &s) == 0;
  // Filled as the tail is read, so a damaged width costs no more than the file holds.
  std::vector<std::uint32_t> tailPieces;
  for (std::uint64_t r = 0; r < count && open; ++r) {
    std::uint64_t v1 = 0, v2 = 0, map = 0, v3 = 0, v4 = 0, v5 = 0, v6 = 0;
    bool ok = ReadField(s, f1, &v1) && ReadField(s, f2, &v2) && ReadField(s, mapBits, &map) &&
              ReadField(s, f3, &v3) && ReadField(s, f4, &v4) && ReadField(s, f5, &v5) && ReadField(s, f6, &v6);
    tailPieces.clear();
    for (std::uint32_t done = 0; ok && done < tail; done += 32) {
      std::uint32_t piece = 0;
      ok = MDB_read_bits(&s, std::min<std::uint32_t>(tail - done, 32), &piece) == 0;
      tailPieces.push_back(piece);
    }
    // A failed read ends the table early. The unfinished record counts as dropped, and nothing of
    // it has reached the output yet.
    if (!ok) {
      numbers.push_back(0);
      break;
    }
    // A new index of 0 means the map was not kept. Map values wider than 32 bits are treated the
    // same way instead of being cut to some other map's index.
    const std::uint32_t newMap = map <= 0xFFFFFFFFu ? NewMapIndex(static_cast<std::uint32_t>(map)) : 0;
    if (newMap == 0) {
      numbers.push_back(0);
      continue;
    }
    out.put_bits(v1, f1);
    out.put_bits(v2, f2);
    // The map index is the only field whose width changes, from mapBits to n.
    out.put_bits(newMap, n);
    out.put_bits(v3, f3);
    out.put_bits(v4, f4);
    out.put_bits(v5, f5);
    out.put_bits(v6, f6);
    for (std::uint32_t p = 0; p < tailPieces.size(); ++p)
      out.put_bits(tailPieces[p], std::min<std::uint32_t>(tail - 32 * p, 32));
    numbers.push_back(++kept);
    // Once the buffer exceeds 4096 bytes, the first 4096 are complete and can go out. The last
    // byte may still be partly filled and stays behind for the next record.
    if (bytes.size() > 4096) {
      emit(4096);
      out.erase_front(4096);
    }
    ReportIfChanged(static_cast<std::uint64_t>(position) + written, last);
  }
  if (open) MDB_close_bit_stream(&s);
  if (!bytes.empty()) emit(bytes.size());
  const std::uint32_t size568 = written;

  // A dropped record stands for the next kept one; those before the first stay 0.
  numbers.push_back(kept + 1);
  // Runs backwards so that a run of dropped records takes its number from the kept one after it.
  // 0, 1, 0, 2, 0 with the closing 3 becomes 0, 1, 2, 2, 3, 3. A following 1 is not passed on,
  // which leaves the leading records at 0.
  for (std::size_t i = numbers.size() - 1; i-- > 0;)
    if (numbers[i] == 0 && numbers[i + 1] != 1) numbers[i] = numbers[i + 1];

  const std::uint32_t offset584 = SourceU32(584);
  const std::uint32_t size584 = SourceU32(588);
  const std::uint32_t recordSize584 = SourceU32(592);
  if (size584 != 0 && (recordSize584 == 0 || recordSize584 > 4)) throw Exception_t(GLO_HERE);
  // Checked before the table is allocated, so a damaged size cannot ask for more memory than the
  // file could fill.
  if (std::uint64_t{offset584} + size584 > m_source->FileSize()) throw Exception_t(GLO_HERE);
  std::vector<std::uint8_t> table;
  try {
    table.resize(size584);
  } catch (const std::bad_alloc&) {
    throw Exception_t(GLO_HERE);
  }
  ReadAt(offset584, table.data(), size584);
  for (std::uint32_t k = 0; size584 != 0 && k < size584 / recordSize584; ++k) {
    std::uint8_t* field = table.data() + std::size_t{k} * recordSize584;
    const std::uint32_t v = ReadLe(field, recordSize584);
    if (v == 0) continue;
    // The closing entry of numbers is a valid target too, so a value one past the last record read
    // is accepted.
    if (v > numbers.size()) throw Exception_t(GLO_HERE);
    const std::uint32_t nv = numbers[v - 1];
    // A new number is at most as large as the old one, because dropping records only moves the
    // others forward. It therefore fits the unchanged field width.
    StoreLe(field, nv, recordSize584);
  }

  PutU32(568, static_cast<std::uint32_t>(position));
  PutU32(572, size568);
  // Only the map field changed its width: records of 50 bits with a 12-bit map index that now
  // needs 5 become 43 bits wide. Bits 24 to 29 of the layout below receive the same n, and the two
  // must agree.
  PutU32(576, w + n - mapBits);
  PutU32(580, (layout & ~(0x3Fu << 24)) | n << 24);
  const std::int64_t at584 = position + size568;
  PutU32(584, static_cast<std::uint32_t>(at584));
  PutU32(588, size584);
  PutU32(592, recordSize584);
  PutU32(596, SourceU32(596));
  if (size584 != 0) WriteAt(at584, table.data(), size584);
  if (m_total == 0) throw Assert_t(GLO_HERE);
  ReportProgress(static_cast<std::uint64_t>(at584) + size584);
  return size568 + size584;
}

}  // namespace mdr
