// The trimmer's shared file and record operations: reading and writing at
// positions, the header, the section-1 pass, the per-map index lists, the
// verbatim and keyed copies and the sorted-prefix groups of section 17.
#include "MDR_Trimmer.h"

#include "GLO_Clock.h"

#include <algorithm>
#include <cstring>
#include <ctime>

namespace mdr {

namespace {

// Per list kind: where the sub-header holds the list's offset and count, and
// the section whose record count sets the item width.
struct ListPlace_t {
  std::uint32_t offsetAt;
  std::uint32_t countAt;
  int section;
};
// The row number is the list kind: kind 5 finds its offset at byte 38 and its count at byte 42,
// with items as wide as section 20's record count needs. Kinds 0 and 1 are separate lists that
// share section 11's width.
constexpr ListPlace_t kLists[9] = {{2, 6, 11},   {10, 6, 11},  {14, 18, 7},  {22, 26, 5}, {30, 34, 6},
                                   {38, 42, 20}, {46, 50, 21}, {54, 58, 22}, {62, 66, 35}};

}  // namespace

Trimmer_t::Trimmer_t(const MDB_mdr_file_type& context) : Trimmer_t(std::make_unique<MdbSource_t>(context)) {}

// Takes ownership of the source and refuses a null or closed one. The layout flags are read once
// here and steer the later steps, so they must describe this same source.
Trimmer_t::Trimmer_t(std::unique_ptr<Source_t> source) : m_source(std::move(source)) {
  if (!m_source || !m_source->IsOpen()) throw Assert_t(GLO_HERE);
  m_compact21 = (m_source->Section(21).flags & 0x800) != 0;
  m_compact22 = (m_source->Section(22).flags & 0x800) != 0;
  m_v2 = (m_source->Section(1).flags & 0x2) != 0;
  // With this set, BuildStreetPrefixBlocks makes no items and WriteSection17 refuses a group with
  // a non-zero kept length.
  m_sortedStrings = m_source->SortTableOpen() && (m_source->SortFlags() & 0x1C00) != 0;
}

Trimmer_t::~Trimmer_t() = default;

// Gives the header offset of a section's descriptor. Most take 14 bytes, but 10 and 17 take 12, 15
// takes 9, and 30 and 31 take 22, hence the separate ranges. Section 22 is at 258 + 14 * 4 = 314,
// and its flags, 10 bytes in, are at 324.
std::uint32_t Trimmer_t::DescriptorAt(int n) {
  if (n >= 1 && n <= 9) return 29 + 14 * static_cast<std::uint32_t>(n - 1);
  if (n == 10) return 155;
  if (n >= 11 && n <= 14) return 167 + 14 * static_cast<std::uint32_t>(n - 11);
  if (n == 15) return 223;
  if (n == 16) return 232;
  if (n == 17) return 246;
  if (n >= 18 && n <= 29) return 258 + 14 * static_cast<std::uint32_t>(n - 18);
  if (n == 30) return 426;
  if (n == 31) return 448;
  if (n >= 32 && n <= 38) return 470 + 14 * static_cast<std::uint32_t>(n - 32);
  throw Assert_t(GLO_HERE);
}

std::uint32_t Trimmer_t::SourceU32(std::uint32_t at) const { return ReadLe(m_sourceHeader + at, 4); }
std::uint16_t Trimmer_t::SourceU16(std::uint32_t at) const {
  return static_cast<std::uint16_t>(ReadLe(m_sourceHeader + at, 2));
}
// Reads the header being built, so it sees values stored by earlier steps, unlike SourceU32.
std::uint32_t Trimmer_t::NewU32(std::uint32_t at) const { return ReadLe(m_newHeader + at, 4); }

void Trimmer_t::PutU32(std::uint32_t at, std::uint32_t v) {
  for (std::uint32_t i = 0; i < 4; ++i) m_newHeader[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void Trimmer_t::PutU16(std::uint32_t at, std::uint16_t v) {
  m_newHeader[at] = static_cast<std::uint8_t>(v);
  m_newHeader[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// Changes the offset and size alone. Record size at +8 and flags at +10 keep the values copied
// from the source header unless another step sets them.
void Trimmer_t::SetDescriptor(int section, std::uint32_t offset, std::uint32_t size) {
  const std::uint32_t at = DescriptorAt(section);
  PutU32(at, offset);
  PutU32(at + 4, size);
}

// Callers pass -1 to go on from the end of the previous read. A count of zero returns before
// touching the source, so its position stays where it was.
void Trimmer_t::ReadAt(std::int64_t position, void* buffer, std::uint32_t count) {
  if (!m_source->IsOpen()) throw Assert_t(GLO_HERE);
  if (count == 0) return;
  if (m_source->Read(position, buffer, count) != 0) throw Exception_t(GLO_HERE);
}

void Trimmer_t::WriteAt(std::int64_t position, const void* buffer, std::uint32_t count) {
  if (!m_out.IsOpen()) throw Assert_t(GLO_HERE);
  // A negative position skips the seek, so the bytes follow the last write.
  if (position >= 0) m_out.Seek(static_cast<std::uint64_t>(position));
  m_out.Write(buffer, count);
}

void Trimmer_t::OpenOutput(const std::string& path) { m_out.Open(path); }

void Trimmer_t::CloseOutput() { m_out.Close(); }

void Trimmer_t::SetProgress(ProgressFn_t progress, void* context, std::uint32_t total) {
  m_progress = progress;
  m_context = context;
  m_total = total;
}

std::uint8_t Trimmer_t::PercentOf(std::uint64_t position) const { return mdr::PercentOf(position, m_total); }

void Trimmer_t::ReportProgress(std::uint64_t position) {
  if (!m_progress) return;
  // A callback that returns false cancels the trim by this exception, which Trim's handler catches
  // to abandon the output.
  if (!m_progress(PercentOf(position), m_context)) throw Abort_t();
}

// Limits callbacks in long loops to changes of the whole percent. Callers start last at -1, which
// no percentage equals, so their first call reports.
void Trimmer_t::ReportIfChanged(std::uint64_t position, int& last) {
  if (!m_progress) return;
  const int percent = PercentOf(position);
  if (percent == last) return;
  last = percent;
  ReportProgress(position);
}

void Trimmer_t::ReadSourceHeader() {
  // Both buffers are zeroed first, so fields beyond the end of a shorter source header read as 0.
  std::memset(m_sourceHeader, 0, sizeof m_sourceHeader);
  std::memset(m_newHeader, 0, sizeof m_newHeader);
  std::uint8_t length[2] = {};
  ReadAt(0, length, 2);
  const std::uint32_t n = ReadLe(length, 2);
  // The length comes from the file; it must fit the buffer it fills.
  if (n < 2 || n > kHeaderSize) throw Exception_t(GLO_HERE);
  m_sourceHeader[0] = length[0];
  m_sourceHeader[1] = length[1];
  // Continues straight after the two length bytes; the lower bound checked above keeps n - 2 from
  // wrapping.
  ReadAt(-1, m_sourceHeader + 2, n - 2);
  std::memcpy(m_newHeader, m_sourceHeader, kHeaderSize);
  // Must follow the copy, which would otherwise put the source's length back; the output has a
  // full-size header even when the source's is shorter.
  PutU16(0, static_cast<std::uint16_t>(kHeaderSize));
  // 227 is the size field of section 15. Offsets into up to 0xFFFFFF bytes fit in 3 bytes; a size
  // of 0x1000000 needs 4.
  m_stringWidth = SourceU32(227) > 0xFFFFFF ? 4 : 3;
}

// Works on the copy made by ReadSourceHeader, which must have run. It stamps the UTC time and
// resets flags and descriptors that the section writers fill in afterwards.
void Trimmer_t::PrepareNewHeader() {
  const std::time_t now = static_cast<std::time_t>(glo::GetClock().UtcSeconds());
  std::tm t{};
  gmtime_r(&now, &t);
  // tm_year counts from 1900 and tm_mon from 0, so both are shifted to calendar values.
  PutU16(14, static_cast<std::uint16_t>(t.tm_year + 1900));
  m_newHeader[16] = static_cast<std::uint8_t>(t.tm_mon + 1);
  m_newHeader[17] = static_cast<std::uint8_t>(t.tm_mday);
  m_newHeader[18] = static_cast<std::uint8_t>(t.tm_hour);
  m_newHeader[19] = static_cast<std::uint8_t>(t.tm_min);
  m_newHeader[20] = static_cast<std::uint8_t>(t.tm_sec);

  // Drops the given bits from a flags word and leaves its other bits as the source had them.
  auto clear = [&](std::uint32_t at, std::uint32_t bits) { PutU32(at, NewU32(at) & ~bits); };
  clear(39, 0x1);
  clear(95, 0x4 | 0x8);
  clear(109, 0x4);
  clear(123, 0x1 | 0x4000);
  clear(177, 0x2);
  // These 28 bytes are the descriptors of sections 13 and 14; the next two calls blank those of 15
  // and 16.
  std::memset(m_newHeader + 195, 0, 223 - 195);
  std::memset(m_newHeader + 223, 0, 9);
  std::memset(m_newHeader + 232, 0, 14);
  clear(296, 0x1);
  if (m_compact21) PutU32(310, 0);
  else clear(310, 0x1);
  if (m_compact22) PutU32(324, 0);
  else clear(324, 0x1);
  // Blanks the whole descriptors of sections 25, 26 and 27, record size and flags included.
  std::memset(m_newHeader + 356, 0, 398 - 356);
  if (m_compact21) PutU32(408, 0);
  else clear(408, 0x1);
  if (m_compact22) PutU32(422, 0);
  else clear(422, m_compact21 ? 0x1 | 0x8 : 0x1);
  PutU32(426, 0);
  PutU32(430, 0);
  // A section that no later step writes thus stays empty instead of pointing at a place in the
  // source file.
  for (int n = 32; n <= 38; ++n) SetDescriptor(n, 0, 0);
}

// Loads the kept maps' sub-headers and second blocks, and builds the old-to-new map numbering.
// With estimateOnly it does the same without writing and returns 0. The tables are cleared first,
// so it can run again for the real pass.
std::uint32_t Trimmer_t::SectionOnePass(const std::vector<unsigned>& kept, bool estimateOnly) {
  const std::uint32_t offset = SourceU32(29);
  const std::uint32_t size = SourceU32(33);
  const std::uint32_t recordSize = SourceU16(37);
  // A record must hold the map number and its sub-header offset.
  if (size != 0 && recordSize < 8) throw Exception_t(GLO_HERE);
  m_sourceMaps = recordSize ? size / recordSize : 0;
  m_oldMapWidth = ByteWidth(m_sourceMaps);
  PutU32(39, NewU32(39) & ~1u);
  // Output records hold just the 4-byte map number, without the offsets that follow it in the
  // source.
  PutU16(37, 4);

  m_mapIndex.clear();
  m_maps.clear();
  m_second.clear();
  m_maps.reserve(std::min<std::size_t>(kept.size(), m_sourceMaps));
  std::uint32_t written = 0;
  for (std::uint32_t i = 1; i <= m_sourceMaps; ++i) {
    std::uint8_t record[12] = {};
    // The position is given for each record because the sub-header reads below move the source
    // elsewhere.
    ReadAt(std::int64_t{offset} + std::int64_t{i - 1} * recordSize, record, 4);
    const std::uint32_t number = ReadLe(record, 4);
    if (std::find(kept.begin(), kept.end(), number) == kept.end()) continue;
    // New numbers start at 1 and follow the source order, not the order of kept. If the second and
    // fourth of four maps are kept, the table holds 2 -> 1 and 4 -> 2.
    m_mapIndex[i] = static_cast<std::uint32_t>(m_maps.size()) + 1;
    ReadAt(-1, record + 4, recordSize >= 12 ? 8 : 4);
    MapEntry_t map;
    map.oldIndex = i;
    map.offset = ReadLe(record + 4, 4);
    std::uint8_t length[2] = {};
    ReadAt(map.offset, length, 2);
    const std::uint32_t subLength = ReadLe(length, 2);
    if (subLength > kSubHeaderSize) throw Exception_t(GLO_HERE);
    // Reads again from the length field, so the offsets in kLists count from the start of the
    // sub-header.
    ReadAt(map.offset, map.sub, subLength);
    m_maps.push_back(map);
    SecondEntry_t second;
    if (recordSize >= 12) {
      second.offset = ReadLe(record + 8, 4);
      ReadAt(second.offset, length, 2);
      // A longer second block is cut to the buffer size, whereas an oversized sub-header fails the
      // trim.
      ReadAt(second.offset, second.bytes, std::min<std::uint32_t>(ReadLe(length, 2), kSecondBlockSize));
    }
    // An entry is added even when the record has no second offset, so m_second and m_maps share
    // one index; CollectIndexList relies on this.
    m_second.push_back(second);
    if (!estimateOnly) {
      WriteAt(written == 0 ? std::int64_t{kHeaderSize} : -1, record, 4);
      written += 4;
    }
  }
  // Fails when a wanted map was not found. A repeated number fails too: kept {5, 5} with one
  // record 5 gives 1 against 2.
  if (m_maps.size() != kept.size()) throw Assert_t(GLO_HERE);
  m_newMapWidth = ByteWidth(m_maps.size());
  return written;
}

// Returns 0 for a dropped map, which cannot clash with a real number because those start at 1.
std::uint32_t Trimmer_t::NewMapIndex(std::uint32_t oldIndex) const {
  const auto it = m_mapIndex.find(oldIndex);
  return it == m_mapIndex.end() ? 0 : it->second;
}

std::uint32_t Trimmer_t::ListCount(const MapEntry_t& map, std::uint32_t kind) const {
  return ReadLe(map.sub + kLists[kind].countAt, 4);
}

// Adds up the list counts of the kept maps without reading the lists, so a record listed by two
// maps counts twice. The sum runs in 64 bits and is capped at the 32-bit maximum.
std::uint32_t Trimmer_t::KeptCount(int section) const {
  std::uint32_t kind;
  switch (section) {
    case 11: kind = 0; break;
    case 7: kind = 2; break;
    case 5: kind = 3; break;
    case 6: kind = 4; break;
    case 20: kind = 5; break;
    case 21: kind = 6; break;
    case 22: kind = 7; break;
    case 35: kind = 8; break;
    default: throw Assert_t(GLO_HERE);
  }
  std::uint64_t sum = 0;
  for (const MapEntry_t& m : m_maps) sum += ListCount(m, kind);
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, 0xFFFFFFFFu));
}

void Trimmer_t::AppendList(std::vector<std::uint32_t>& list, std::uint32_t at, std::uint32_t count,
                           std::uint32_t width) {
  if (count == 0) return;
  if (width == 0 || width > 4) throw Exception_t(GLO_HERE);
  // The chunk is a whole number of items, so none is split between two reads: with width 3 it is
  // 1365 * 3 = 4095 bytes.
  const std::uint32_t chunk = (4096 / width) * width;
  std::uint8_t buffer[4096];
  std::uint64_t left = std::uint64_t{count} * width;
  std::int64_t position = at;
  while (left > 0) {
    const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, chunk));
    ReadAt(position, buffer, n);
    // Later chunks follow the first without a seek.
    position = -1;
    for (std::uint32_t k = 0; k < n; k += width) list.push_back(ReadLe(buffer + k, width));
    left -= n;
  }
}

// Map 0 gathers the list of every kept map; otherwise map is a new, 1-based number. The old
// contents are replaced. The result is sorted, and an index listed by several maps stays in it
// once for each listing.
void Trimmer_t::CollectIndexList(std::vector<std::uint32_t>& list, std::uint32_t kind, std::uint32_t map) {
  if (kind > 8 || map > m_maps.size()) throw Assert_t(GLO_HERE);
  list.clear();
  const std::uint32_t width = ByteWidth(m_source->Section(kLists[kind].section).count);
  const std::size_t first = map == 0 ? 0 : map - 1;
  const std::size_t last = map == 0 ? m_maps.size() : map;
  for (std::size_t i = first; i < last; ++i) {
    const MapEntry_t& m = m_maps[i];
    AppendList(list, m.offset + ReadLe(m.sub + kLists[kind].offsetAt, 4), ListCount(m, kind), width);
    // Kind 7 has a further list in the second block, with its offset at byte 2 and count at byte
    // 6, measured from that block's start.
    if (kind == 7 && m_second[i].offset != 0) {
      const SecondEntry_t& s = m_second[i];
      AppendList(list, s.offset + ReadLe(s.bytes + 2, 4), ReadLe(s.bytes + 6, 4), width);
    }
  }
  std::sort(list.begin(), list.end());
}

int Trimmer_t::ReadListRecord(std::uint32_t kind, std::uint32_t n, MDB_name_record_type* out) {
  switch (kind) {
    case 2: return m_source->ReadNameRecord(7, n, out);
    case 5: return m_source->ReadNameRecord(20, n, out);
    case 6: return m_source->ReadNameRecord(21, n, out);
    case 7: return m_source->ReadNameRecord(22, n, out);
    // Kinds without a name record return non-zero, which BuildStreetPrefixBlocks treats as a
    // failed read.
    default: return 1;
  }
}

// Copies the records whose key is in m_wantedKeys, unchanged and in source order, and returns the
// bytes written. The set must be complete before the call, since a key added later brings no
// record back.
std::uint32_t Trimmer_t::CopyKeyedRecords(std::int64_t position, std::uint32_t kind) {
  int section;
  switch (kind) {
    case 0: section = 2; break;
    case 4: section = 3; break;
    case 2: section = 4; break;
    case 3: section = 32; break;
    case 5: section = 33; break;
    default: throw Assert_t(GLO_HERE);
  }
  const std::uint32_t at = DescriptorAt(section);
  const std::uint32_t offset = SourceU32(at);
  const std::uint32_t size = SourceU32(at + 4);
  const std::uint32_t recordSize = SourceU16(at + 8);
  if (recordSize == 0 || size == 0) return 0;
  std::vector<std::uint8_t> record(recordSize);
  std::uint32_t written = 0;
  const std::uint32_t count = size / recordSize;
  for (std::uint32_t i = 0; i < count; ++i) {
    ReadAt(i == 0 ? std::int64_t{offset} : -1, record.data(), recordSize);
    const std::uint32_t third = (kind == 2 || kind == 3) ? record[recordSize - 1] : 0;
    // The key packs the kind, the first byte and, for kinds 2 and 3, the last byte. Kind 2 with
    // first byte 0x2A and last byte 0x05 gives 0x22A05.
    const std::uint32_t key = kind << 16 | std::uint32_t{record[0]} << 8 | third;
    if (m_wantedKeys.count(key) == 0) continue;
    // The first record kept seeks to the section's start, even if earlier ones were skipped; the
    // rest follow on.
    WriteAt(written == 0 ? position : -1, record.data(), recordSize);
    written += recordSize;
  }
  return written;
}

// Copies bytes through a small buffer. A position of -1 appends to what was just written; progress
// then counts from 0, as the real position is not known here.
std::uint32_t Trimmer_t::CopyRange(std::uint32_t source, std::uint32_t length, std::int64_t position) {
  std::uint8_t buffer[1024];
  std::uint32_t done = 0;
  int last = -1;
  while (done < length) {
    const std::uint32_t n = std::min<std::uint32_t>(length - done, sizeof buffer);
    ReadAt(done == 0 ? std::int64_t{source} : -1, buffer, n);
    WriteAt(done == 0 ? position : -1, buffer, n);
    done += n;
    ReportIfChanged(static_cast<std::uint64_t>(std::max<std::int64_t>(position, 0)) + done, last);
  }
  return done;
}

namespace {

// Section 30 or 31 in the 22-byte descriptor form at header offset at.
std::uint32_t CopyRecordsThenSecond(Trimmer_t& t, std::uint32_t at, std::int64_t position) {
  const std::uint32_t offset = t.SourceU32(at);
  const std::uint32_t size = t.SourceU32(at + 4);
  const std::uint32_t recordSize = t.SourceU16(at + 8);
  // Each record passes through a 4-byte area; a wider one is refused.
  if (recordSize > 4) throw Exception_t(GLO_HERE);
  // Whole records alone are counted, and a zero record size gives none, which avoids a division by
  // zero.
  const std::uint32_t count = recordSize ? size / recordSize : 0;
  std::uint32_t written = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint8_t record[4];
    t.ReadAt(i == 0 ? std::int64_t{offset} : -1, record, recordSize);
    t.WriteAt(i == 0 ? position : -1, record, recordSize);
    written += recordSize;
  }
  const std::uint32_t second = t.SourceU32(at + 14);
  const std::uint32_t secondSize = t.SourceU32(at + 18);
  // If no record was written the output has not been moved yet, so the second run must seek to
  // position itself.
  written += t.CopyRange(second, secondSize, written == 0 ? position : -1);
  return written;
}

}  // namespace

std::uint32_t Trimmer_t::CopySection30(std::int64_t position) { return CopyRecordsThenSecond(*this, 426, position); }
std::uint32_t Trimmer_t::CopySection31(std::int64_t position) { return CopyRecordsThenSecond(*this, 448, position); }

// Writes the collected prefix groups one after another, each led by its encoded length. Groups
// with bit 0 of flags set describe their own item layout; the others take it from m_layoutEntries.
std::uint32_t Trimmer_t::WriteSection17(std::int64_t position) {
  std::uint32_t written = 0;
  int last = -1;
  auto put = [&](const void* bytes, std::uint32_t n) {
    WriteAt(written == 0 ? position : -1, bytes, n);
    written += n;
  };
  for (const PrefixTable_t& group : m_prefixTables) {
    std::uint8_t code[4];
    const std::uint8_t words[4] = {static_cast<std::uint8_t>(group.flags), static_cast<std::uint8_t>(group.flags >> 8),
                                   static_cast<std::uint8_t>(group.second),
                                   static_cast<std::uint8_t>(group.second >> 8)};
    if (group.flags & 1) {
      // Flags 0x323 unpack to a 4-byte key, a 2-byte value, a 6-byte item and kept 0. The item
      // length is stored on its own, so the check below makes sure it equals key plus value.
      const std::uint32_t keyLength = ((group.flags >> 8) & 0xF) + 1;
      const std::uint32_t kept = (group.flags >> 12) & 7;
      const std::uint32_t valueLength = ((group.flags >> 1) & 3) + 1;
      const std::uint32_t itemLength = ((group.flags >> 3) & 0x1F) + 2;
      if ((kept > 0 && m_sortedStrings) || kept > keyLength || itemLength != keyLength + valueLength)
        throw Assert_t(GLO_HERE);
      // The 2 added bytes are the flags word; this form does not write the group's second word.
      const std::uint64_t body = std::uint64_t{group.items.size()} * itemLength + 2;
      if (body > 0xFFFFFFFFu) throw Assert_t(GLO_HERE);
      put(code, EncodeSize(static_cast<std::uint32_t>(body), code));
      put(words, 2);
      for (const PrefixItem_t& item : group.items) {
        std::uint8_t bytes[16 + 4] = {};
        std::memcpy(bytes, item.key, keyLength);
        // Key bytes after the first kept ones are written as zeros; a kept of 0 leaves the key
        // whole.
        if (kept != 0) std::memset(bytes + kept, 0, keyLength - kept);
        StoreLe(bytes + keyLength, item.value, valueLength);
        put(bytes, itemLength);
      }
    } else {
      // This form fits the table made by BuildStreetPrefixBlocks, with type 6 or 7 and bit 0 of
      // second set.
      if ((group.type != 6 && group.type != 7) || !(group.second & 1)) throw Exception_t(GLO_HERE);
      const std::uint32_t before = written;
      const std::uint32_t codeLength = EncodeSize(m_layoutDataSize + 4, code);
      put(code, codeLength);
      put(words, 4);
      std::size_t used = 0;
      for (std::size_t e = 0; e < m_layoutEntries.size(); ++e) {
        const LayoutEntry_t& entry = m_layoutEntries[e];
        const std::uint32_t width = entry.keyWidth + entry.valueWidth;
        if (width == 0) continue;
        // An entry stores no item count; it comes from the distance to the next start, or to the
        // end of the data for the last entry. Starts 0 and 30 with a 4-byte key and 1-byte value
        // give 30 / 5 = 6 items.
        const std::uint32_t end = e + 1 < m_layoutEntries.size() ? m_layoutEntries[e + 1].start : m_layoutDataSize;
        if (end < entry.start || (end - entry.start) % width != 0) throw Exception_t(GLO_HERE);
        const std::size_t n = (end - entry.start) / width;
        if (used + n > group.items.size()) throw Exception_t(GLO_HERE);
        for (std::size_t k = 0; k < n; ++k) {
          const PrefixItem_t& item = group.items[used + k];
          std::uint8_t bytes[16 + 4] = {};
          if (entry.keyWidth > 16 || entry.valueWidth > 4) throw Exception_t(GLO_HERE);
          std::memcpy(bytes, item.key, entry.keyWidth);
          StoreLe(bytes + entry.keyWidth, item.value, entry.valueWidth);
          put(bytes, width);
        }
        used += n;
      }
      // The items must be used up exactly and the bytes must match the length already written in
      // front, or a reader would lose its place at the next group.
      if (used != group.items.size() || written - before != codeLength + 4 + m_layoutDataSize)
        throw Exception_t(GLO_HERE);
    }
    ReportIfChanged(static_cast<std::uint64_t>(std::max<std::int64_t>(position, 0)) + written, last);
  }
  return written;
}

// Runs after success and failure alike, so a later trim starts without old lists. m_maps,
// m_mapIndex and m_second are not touched here; SectionOnePass clears them itself.
void Trimmer_t::FreeLists() {
  m_prefixTables.clear();
  m_wantedKeys.clear();
  m_layoutEntries.clear();
  m_details.clear();
  m_renumber36.clear();
  m_list35.clear();
  m_haveList35 = false;
  m_keptPois.reset();
  m_categoryPairs.clear();
  m_entries37.reset();
  m_entries38.reset();
  m_nameRunMask = 0;
  m_list7.clear();
  m_list20.clear();
  m_list21.clear();
  m_list22.clear();
  m_city20.clear();
  m_cityRenumber.clear();
  m_countries.clear();
  m_regions.clear();
  m_streetPrefixCounts.clear();
  m_bounds[0].clear();
  m_bounds[1].clear();
  for (int side = 0; side < 2; ++side) {
    m_keptPlaces[side].clear();
    m_keptPlaceNames[side].clear();
  }
  m_regionNamesByCountry.clear();
  m_regionKeys.clear();
  m_countryKeys.clear();
}

}  // namespace mdr
