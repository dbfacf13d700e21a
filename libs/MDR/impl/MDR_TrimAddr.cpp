// Section writers of the trimmer: sections 6, 8 and 5 (cities), the
// bit-packed tables of the block at header offset 600, sections 36 and 35,
// and the header's trailing string and block.
#include "MDR_Trimmer.h"

#include <algorithm>
#include <cstring>

namespace mdr {

namespace {

// Reads n bits (any width) from a source stream; a failed read is a damaged source.
std::uint64_t ReadBits(MDB_bit_stream_type& s, std::uint32_t n) {
  // The value is built from its low end: 40 bits come as 32, then as 8 shifted up by 32. Bits past
  // the 64th are still read, so the stream ends up in the right place, but they are dropped from
  // the result. A width of 0 reads nothing and gives 0.
  std::uint64_t value = 0;
  std::uint32_t done = 0;
  while (done < n) {
    const std::uint32_t take = std::min<std::uint32_t>(n - done, 32);
    std::uint32_t part = 0;
    if (MDB_read_bits(&s, take, &part) != 0) throw Exception_t(GLO_HERE);
    if (done < 64) value |= std::uint64_t{part} << done;
    done += take;
  }
  return value;
}

// Puts n bits (any width) into the buffer, 32 at a time.
void PutBits(UTL::bit_buffer<std::vector<std::uint8_t>>& b, std::uint64_t value, std::uint32_t n) {
  // The mirror of ReadBits, low part first, so a value read with one and put with the other keeps
  // its bit order. Each part is masked to its width; beyond 64 bits only zeros are left to put.
  while (n > 0) {
    const std::uint32_t take = std::min<std::uint32_t>(n, 32);
    b.put_bits(value & ((std::uint64_t{1} << take) - 1), take);
    value = take < 64 ? value >> take : 0;
    n -= take;
  }
}

// The section-20 field of a city: with flag 0x100 the reader takes it as an
// index, one byte at least even when no section-20 record is kept.
std::uint32_t Width20(std::uint32_t sourceFlags, std::size_t kept20) {
  // WriteSection5 puts this width into the header's record size and FlushSection5Records writes
  // with it. Both must get it from here, or the stated record size would differ from the bytes
  // written.
  const std::uint32_t width = ByteWidth(kept20);
  return (sourceFlags & 0x100) ? std::max<std::uint32_t>(width, 1) : width;
}

}  // namespace

// ---------------------------------------------------------------- section 6

std::uint32_t Trimmer_t::WriteSection6(std::int64_t position) {
  // Each kept record gets its leading map index replaced by the new one at the new width, and the
  // value bytes behind it are copied unchanged.
  std::vector<std::uint32_t> kept;
  CollectIndexList(kept, 4, 0);
  const std::uint32_t offset = SourceU32(99);
  const std::uint32_t sourceSize = SourceU16(107);
  // The low two bits of the flags hold the value's byte count less one. With a new map width of 1
  // and flag bits 2, the record has 1 + 2 + 1 = 4 bytes.
  const std::uint32_t newSize = m_newMapWidth + (SourceU32(109) & 3) + 1;
  PutU16(107, static_cast<std::uint16_t>(newSize));
  // The buffer holds at least the old map index plus a new record, so the copy of the value bytes
  // stays inside it even when the header states a smaller record size. Bytes the source doesn't
  // supply are then zero.
  std::vector<std::uint8_t> record(std::max(sourceSize, m_oldMapWidth + newSize), 0);
  std::vector<std::uint8_t> out;
  std::uint32_t written = 0;
  int last = -1;
  for (const std::uint32_t n : kept) {
    std::fill(record.begin(), record.end(), 0);
    ReadAt(std::int64_t{offset} + std::int64_t{n - 1} * sourceSize, record.data(), sourceSize);
    out.clear();
    PutLe(out, NewMapIndex(ReadLe(record.data(), m_oldMapWidth)), m_newMapWidth);
    out.insert(out.end(), record.begin() + m_oldMapWidth, record.begin() + m_oldMapWidth + (newSize - m_newMapWidth));
    // The first write names the position; -1 lets each later one carry on where the last ended.
    WriteAt(written == 0 ? position : -1, out.data(), newSize);
    written += newSize;
    ReportIfChanged(static_cast<std::uint64_t>(position) + written, last);
  }
  return written;
}

// ---------------------------------------------------------------- section 8

std::uint32_t Trimmer_t::WriteSection8(std::int64_t position) {
  // Thins a sparse lookup table whose records hold a key prefix and a section-7 record number. One
  // walk over m_list7 turns source numbers into new ones, and an entry is kept only when enough
  // kept records lie between it and the last entry written. Both m_list7 and the stored numbers
  // must ascend.
  const std::uint32_t offset = SourceU32(127);
  const std::uint32_t size = SourceU32(131);
  const std::uint32_t recordSize = SourceU16(135);
  const std::uint32_t flags = SourceU32(137);
  if (size == 0) return 0;
  const std::uint32_t prefixLength = (flags >> 8) & 0xFFFF;
  // A record size of 0 would be a divisor below, and a prefix longer than the record would wrap
  // the width. The number itself is handled as 32 bits, hence four bytes at most.
  if (recordSize == 0 || prefixLength > recordSize || recordSize - prefixLength > 4) throw Exception_t(GLO_HERE);
  const std::uint32_t count = size / recordSize;
  const std::uint64_t interval = std::uint64_t{flags & 0xFF} * 1024;
  // Entries may lie a little closer than the full interval. With a low flag byte of 4 the interval
  // is 4096 and the limit 3686, so an entry is written once at least 3687 kept records have been
  // passed.
  const std::uint64_t limit = interval * 9 / 10;
  const std::uint32_t oldWidth = recordSize - prefixLength;
  const std::uint32_t newWidth = std::max<std::uint32_t>(ByteWidth(m_list7.size()), 1);
  PutU16(135, static_cast<std::uint16_t>(prefixLength + newWidth));

  std::vector<std::uint8_t> first(recordSize), record(recordSize), out;
  // The first source entry is held back and written only when a later entry is needed. The result
  // is therefore either empty or has at least two entries.
  ReadAt(offset, first.data(), recordSize);
  std::uint64_t carry = 0;
  std::size_t j = 0;
  std::uint32_t written = 0;
  auto put = [&](const std::uint8_t* prefix, std::uint32_t number) {
    out.assign(prefix, prefix + prefixLength);
    PutLe(out, number, newWidth);
    WriteAt(written == 0 ? position : -1, out.data(), static_cast<std::uint32_t>(out.size()));
    written += static_cast<std::uint32_t>(out.size());
  };
  for (std::uint32_t i = 2; i <= count; ++i) {
    ReadAt(std::int64_t{offset} + std::int64_t{i - 1} * recordSize, record.data(), recordSize);
    const std::uint32_t target = ReadLe(record.data() + prefixLength, oldWidth);
    std::uint64_t skipped = 0;
    // Afterwards j is the count of kept records below the target, so j + 1 is the new number of
    // the first kept record at or after it. With records 3, 8 and 12 kept and a target of 8, j is
    // 1 and the new number 2.
    while (j < m_list7.size() && m_list7[j] < target) {
      ++j;
      ++skipped;
    }
    // No kept record lies at or after this target, so this entry and the later ones would point
    // past the end of the new section 7.
    if (j == m_list7.size()) break;
    const std::uint64_t total = carry + skipped;
    if (total <= limit) {
      // The entry is dropped and its span is added to the next one's, so many short spans together
      // can still reach the limit.
      carry = total;
      continue;
    }
    if (written == 0) put(first.data(), 1);
    put(record.data(), static_cast<std::uint32_t>(j + 1));
    carry = 0;
  }
  return written;
}

// ---------------------------------------------------------------- section 5

struct Trimmer_t::City_t {
  std::uint32_t mapIndex = 0;
  std::uint32_t city = 0;
  std::uint32_t label = 0;
  // The 1-based place in m_list20, or 0 for none. WriteSection5 may set it back to 0 while the
  // record still waits in its run.
  std::uint32_t index20 = 0;
};

// Writes a whole run at once and returns its byte count. The field order and widths must match the
// record size that WriteSection5 puts at offset 93. An empty run writes nothing and gives 0.
std::uint32_t Trimmer_t::FlushSection5Records(const std::vector<City_t>& run, std::int64_t position,
                                              std::uint32_t cityWidth) {
  const std::uint32_t width20 = Width20(SourceU32(95), m_list20.size());
  if (m_newMapWidth > 4) throw Assert_t(GLO_HERE);
  if (cityWidth > 4) throw Assert_t(GLO_HERE);
  if (width20 > 4) throw Assert_t(GLO_HERE);
  std::vector<std::uint8_t> out;
  for (const City_t& c : run) {
    PutLe(out, c.mapIndex, m_newMapWidth);
    PutLe(out, c.city, cityWidth);
    PutLe(out, c.label, 3);
    PutLe(out, c.index20, width20);
  }
  if (!out.empty()) WriteAt(position, out.data(), static_cast<std::uint32_t>(out.size()));
  return static_cast<std::uint32_t>(out.size());
}

// Kept cities are read in order, resolved to their names, renumbered and gathered into runs of
// neighbours with the same three name numbers. A run is held in memory until the next one starts,
// because that start may still change its section-20 indexes. Along the way the method fills the
// tables for cities, regions, countries and prefixes.
std::uint32_t Trimmer_t::WriteSection5(std::int64_t position) {
  const std::uint32_t sourceFlags = SourceU32(95);
  // Cities name themselves by strings; only a source without strings names
  // them by the labels of its maps.
  const bool cityStrings = (sourceFlags & 0x8) != 0;
  if (!cityStrings && m_source->Section(15).size != 0) throw Assert_t(GLO_HERE);
  PutU32(95, NewU32(95) | 0x10);
  std::vector<std::uint32_t> kept;
  CollectIndexList(kept, 3, 0);
  const std::uint32_t cityWidth = (sourceFlags & 3) + 1;
  const std::uint32_t width20 = Width20(sourceFlags, m_list20.size());
  // With a new map width of 1, a city width of 2 and one byte for section 20, a record has 1 + 2 +
  // 3 + 1 = 7 bytes.
  PutU16(93, static_cast<std::uint16_t>(m_newMapWidth + cityWidth + 3 + width20));
  m_cityRenumber.clear();
  // This flag comes from the new header, so the word at offset 177 must have its final value
  // before this section is written.
  const bool renumberCities = (NewU32(177) & 0x10) != 0;
  const bool have20 = SourceU32(290) != 0;

  std::vector<City_t> run;
  std::vector<PrefixItem_t> prefixes;
  char lastKey[3] = {};
  std::size_t cursor20 = 0;
  std::int32_t previous[3] = {};
  std::uint32_t written = 0;
  int last = -1;
  auto flush = [&]() {
    written += FlushSection5Records(run, written == 0 ? position : -1, cityWidth);
    run.clear();
  };
  for (std::uint32_t r = 1; r <= kept.size(); ++r) {
    const std::uint32_t n = kept[r - 1];
    MDB_mdr5_record_type rec;
    if (m_source->ReadRecord5(n, &rec) != 0) throw Exception_t(GLO_HERE);
    // One entry for each kept city in output order, zeros included, still with the source's
    // number.
    if (have20) m_city20.push_back(rec.mdr20Index);
    // The city index as stored, with the country bit the reader takes apart.
    const std::uint32_t city = rec.place | (rec.country ? 1u << (cityWidth * 8 - 1) : 0);
    // Keyed by the source record number. The value is the city's new record number when cities are
    // renumbered, otherwise the city field as stored; with a city width of 2 its country bit is
    // 0x8000.
    m_cityRenumber[n] = renumberCities ? r : city;

    // The reader resolves a city by its index record; the town's number
    // inside its own tile only agrees with that in a family of one tile. The
    // record goes whole, as four bytes: its number may reach the top bit of
    // the city field, which the reader takes as a flag.
    std::int32_t names[3] = {};
    if (m_source->ResolvePlace(rec.mapIndex, n, 4, &names[0], &names[1], &names[2]) != 0)
      throw Exception_t(GLO_HERE);

    if (!m_sortedStrings) {
      char name[151] = {};
      ReadPlaceText(cityStrings, names[0], rec.mapIndex, name);
      // Each name is compared only with the last key, so an entry marks the first record of a
      // stretch that shares two leading characters. A key returning later would get a second
      // entry.
      if (prefixes.empty() || m_source->Compare(name, lastKey, 2) != 0) {
        PrefixItem_t item;
        CopyKey(lastKey, name, 2);
        std::memcpy(item.key, lastKey, 2);
        item.value = r;
        prefixes.push_back(item);
      }
    }

    std::uint32_t index20 = 0;
    // The new index is that of the first kept section-20 record at or after the city's old start.
    // With 10, 40 and 90 kept, a city pointing at 25 gets 2; when nothing is left it gets 0. The
    // cursor only moves forward, so the cities' indexes must ascend.
    if ((sourceFlags & 0x100) && rec.mdr20Index != 0) {
      while (cursor20 < m_list20.size() && m_list20[cursor20] < rec.mdr20Index) ++cursor20;
      index20 = cursor20 < m_list20.size() ? static_cast<std::uint32_t>(cursor20 + 1) : 0;
    }

    City_t c;
    c.mapIndex = NewMapIndex(rec.mapIndex);
    c.city = city;
    // Only the low 22 bits are taken over. The run mark 0x800000 is set anew below, because the
    // record that opened a run in the source may have been trimmed away.
    c.label = rec.label & 0x3FFFFF;
    c.index20 = index20;
    // The first record needs its own test: its names could all be 0 and so equal the cleared
    // previous ones.
    if (r == 1 || std::memcmp(names, previous, sizeof names) != 0) {
      c.label |= 0x800000;
      const auto country = static_cast<std::uint32_t>(names[2]);
      const auto region = static_cast<std::uint32_t>(names[1]);
      // Here and for the regions, emplace leaves an existing entry alone, so each key keeps the
      // first record number at which it began.
      if (!m_compact22) m_countries.emplace(country, r);
      if (!m_compact21) m_regions.emplace(std::make_pair(country, region), r);
      // Two runs that start at the same street record: the earlier one gives
      // its start up.
      if (!run.empty() && run.front().index20 == index20) {
        // If the old run and the new one both start at index 2, no kept street lies between them,
        // so the old run's records get 0. This has to happen before the flush, after which they
        // can no longer be changed.
        for (City_t& b : run) {
          if (b.index20 != index20) throw Assert_t(GLO_HERE);
          b.index20 = 0;
        }
      }
      flush();
    }
    std::memcpy(previous, names, sizeof names);
    run.push_back(c);
    ReportIfChanged(static_cast<std::uint64_t>(position) + written, last);
  }
  // The last run has no successor to push it out.
  flush();
  if (!prefixes.empty()) {
    PrefixTable_t table;
    table.flags = MakeGroupFlags(static_cast<std::uint32_t>(kept.size()), 2, 2);
    table.items = std::move(prefixes);
    m_prefixTables.push_back(std::move(table));
    // The header refers to the table by its 1-based number from bit 5 up, so the table must be
    // added first: the first one sets 0x20.
    PutU32(95, NewU32(95) | static_cast<std::uint32_t>(m_prefixTables.size()) << 5);
  }
  return written;
}

// ------------------------------------------- bit-packed tables at header 600

std::uint32_t Trimmer_t::WriteLayoutSection(std::int64_t position) {
  // The packed tables are written first and the layout records after them, because a record can be
  // completed only when its table's new position and size are known. The returned byte count
  // covers both parts.
  const std::uint32_t offset = SourceU32(600);
  const std::uint32_t recordSize = SourceU32(608);
  const std::uint32_t count = recordSize ? SourceU32(604) / recordSize : 0;
  auto describe = [&](std::uint32_t at, std::uint32_t size, std::uint32_t rs) {
    PutU32(600, at);
    PutU32(604, size);
    PutU32(608, rs);
    PutU32(612, 0);
  };
  if (recordSize == 0 || count == 0) {
    describe(static_cast<std::uint32_t>(position), 0, 0);
    return 0;
  }
  // More layouts than the reader holds cannot be carried over.
  if (count > 6) throw Exception_t(GLO_HERE);
  // The sum is made in 64 bits so that large header values can't wrap past the test. Layout
  // records reaching beyond the file are treated as if there were none.
  if (std::uint64_t{offset} + std::uint64_t{count} * recordSize > m_source->FileSize()) {
    describe(static_cast<std::uint32_t>(position), 0, 0);
    return 0;
  }
  std::vector<std::vector<std::uint8_t>> records(count);
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> renumbered;
  std::uint32_t written = 0;
  bool complete = true;
  // The tables go from last to first because an item may refer to items of another table by
  // number. RepackLayoutTable finds new numbers only for items already handled, so a table that is
  // referred to has to come before the one that refers to it.
  for (std::uint32_t n = count; n-- > 0;) {
    std::vector<std::uint8_t>& record = records[n];
    record.assign(recordSize, 0);
    if (m_source->Read(std::int64_t{offset} + std::int64_t{n} * recordSize, record.data(), recordSize) != 0) {
      // Tables already written stay in the output and are counted in the result, but the header
      // then describes an empty layout section.
      complete = false;
      break;
    }
    std::uint8_t head[20] = {};
    // Only the first 20 bytes are handed over for change. Of a 28-byte record the last 8 are
    // carried over as they were, and a shorter one is padded with zeros for the call.
    std::memcpy(head, record.data(), std::min<std::uint32_t>(recordSize, 20));
    written += RepackLayoutTable(position + written, n + 1, head, renumbered);
    std::memcpy(record.data(), head, std::min<std::uint32_t>(recordSize, 20));
  }
  // The records start right behind the tables: with a position of 1000 and 300 bytes of tables, at
  // 1300.
  const std::uint32_t at = static_cast<std::uint32_t>(position) + written;
  if (!complete || written == 0) {
    describe(at, 0, 0);
    return written;
  }
  describe(at, recordSize * count, recordSize);
  for (const std::vector<std::uint8_t>& record : records) {
    // Carrying on with -1 is right here because written was not 0: the last bytes put out were
    // those of a table.
    WriteAt(-1, record.data(), recordSize);
    written += recordSize;
  }
  return written;
}

// Decodes each item of one table, drops those whose map is not kept, renumbers map and reference,
// and packs the rest again. It then updates the record in place and adds the table's kept items to
// renumbered for the tables handled later.
std::uint32_t Trimmer_t::RepackLayoutTable(std::int64_t position, std::uint32_t table, std::uint8_t record[20],
                                           std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t>& renumbered) {
  MDB_mdr_table_layouts_type layouts;
  // The layout records point at the source's table data: without the table
  // they cannot be carried over.
  if (m_source->ReadTableLayouts(&layouts) != 0 || table == 0 || table > layouts.count) throw Exception_t(GLO_HERE);
  const MDB_mdr_table_layout_type& layout = layouts.entries[table - 1];
  // The reader's names: itemCount holds the stored bits per item.
  const std::uint32_t bitsPerItem = layout.itemCount;
  const std::uint32_t T = layout.widths[0], H = layout.widths[1], F = layout.widths[2], E = layout.widths[3];
  const std::uint32_t M = layout.widths[4], G = layout.widths[5];
  const bool optional2 = layout.flags[0], optional1 = layout.flags[1];
  const std::uint32_t fixed = M + (optional1 ? E : 0) + (optional2 ? E : 0) + T + G + H + 2 * F;
  // Without this test the remaining width would wrap to a huge number, and a bit width of 0 would
  // be a divisor.
  if (bitsPerItem == 0 || fixed > bitsPerItem) throw Exception_t(GLO_HERE);
  const std::uint32_t rest = bitsPerItem - fixed;
  // Rounded down, so bits left at the end don't count as an item: 10 bytes with 25 bits an item
  // give 3 items and leave 5 bits.
  const std::uint64_t items = std::uint64_t{layout.byteSize} * 8 / bitsPerItem;
  const std::uint32_t newM = std::max<std::uint32_t>(BitLength(KeptMaps()), 1);

  std::vector<std::uint8_t> bytes;
  UTL::bit_buffer<std::vector<std::uint8_t>> out(&bytes);
  std::uint32_t written = 0;
  int last = -1;
  auto emit = [&](std::size_t n) {
    if (n == 0) return;
    WriteAt(written == 0 ? position : -1, bytes.data(), static_cast<std::uint32_t>(n));
    written += static_cast<std::uint32_t>(n);
    out.erase_front(n);
    ReportIfChanged(static_cast<std::uint64_t>(position) + written, last);
  };
  MDB_bit_stream_type s;
  if (items > 0 && m_source->OpenBitStream(layout.value, 0, &s) != 0) throw Exception_t(GLO_HERE);
  std::uint32_t kept = 0;
  // These hold the number of the latest item without flag 0x10, once for all items and once for
  // those written. They differ when the latest such item was dropped.
  std::uint64_t lastHeadSeen = 0, lastHeadKept = 0;
  for (std::uint64_t k = 1; k <= items; ++k) {
    const std::uint64_t map = ReadBits(s, M);
    const std::uint64_t value1 = optional1 ? ReadBits(s, E) : 0;
    const std::uint64_t value2 = optional2 ? ReadBits(s, E) : 0;
    const std::uint64_t reference = ReadBits(s, T);
    const std::uint64_t referenceCount = ReadBits(s, G);
    std::uint64_t flags = ReadBits(s, H);
    const std::uint64_t trailing1 = ReadBits(s, F);
    const std::uint64_t trailing2 = ReadBits(s, F);
    std::vector<std::uint32_t> restBits;
    for (std::uint32_t left = rest; left > 0;) {
      const std::uint32_t take = std::min<std::uint32_t>(left, 32);
      restBits.push_back(static_cast<std::uint32_t>(ReadBits(s, take)));
      left -= take;
    }
    const bool continuation = (flags & 0x10) != 0;
    const std::uint32_t newMap = map <= 0xFFFFFFFFu ? NewMapIndex(static_cast<std::uint32_t>(map)) : 0;
    if (newMap == 0) {
      if (!continuation) lastHeadSeen = k;
      continue;
    }
    // A continuation whose head was dropped becomes a head itself. If head 5 is dropped and 6 is
    // kept, 6 loses the flag and both counters become 6, so a kept continuation 7 still belongs to
    // it.
    if (continuation && lastHeadSeen != lastHeadKept) flags &= ~std::uint64_t{0x10};
    PutBits(out, newMap, newM);
    if (optional1) PutBits(out, value1, E);
    if (optional2) PutBits(out, value2, E);
    std::uint64_t newReference = 0, newCount = 0;
    // The low three bits name the table the item refers to; 0 means that it refers to none.
    const std::uint32_t target = static_cast<std::uint32_t>(flags & 7);
    if (target != 0 && reference <= 0xFFFFFFFFu) {
      // Walk the kept items of the referred table in the range, not the
      // range itself: a count from the file may be huge.
      const std::uint64_t end = reference + referenceCount;
      // The end of the range is included in the walk but not in the count. For reference 10 and
      // count 3, with 11 and 13 kept as 4 and 5, the result is reference 4 and count 1; with 13
      // alone it is reference 5 and count 0.
      for (auto it = renumbered.lower_bound({target, static_cast<std::uint32_t>(reference)});
           it != renumbered.end() && it->first.first == target && it->first.second <= end; ++it) {
        if (newReference == 0) newReference = it->second;
        if (it->first.second < end) ++newCount;
      }
    }
    PutBits(out, newReference, T);
    PutBits(out, newCount, G);
    PutBits(out, flags, H);
    PutBits(out, trailing1, F);
    PutBits(out, trailing2, F);
    std::uint32_t left = rest;
    // The unnamed bits go back in the same parts of up to 32 in which they were read, so they come
    // out unchanged.
    for (const std::uint32_t part : restBits) {
      const std::uint32_t take = std::min<std::uint32_t>(left, 32);
      PutBits(out, part, take);
      left -= take;
    }
    if (!(flags & 0x10)) lastHeadSeen = lastHeadKept = k;
    // Item numbers are 1-based on both sides, which leaves 0 free to mean no reference. Adding the
    // item after the lookup means it can't find itself there.
    renumbered[{table, static_cast<std::uint32_t>(k)}] = ++kept;
    // Waiting for more than 4096 bytes keeps the last byte, which may be only partly filled, out
    // of the write.
    if (bytes.size() > 4096) emit(4096);
  }
  out.pad_to_byte(true);
  emit(bytes.size());
  const std::uint32_t widths = ReadLe(record + 12, 4);
  // Only the map number changes its width: 40 bits an item with M of 10 and newM of 3 become 33.
  const std::uint32_t newBits = bitsPerItem - M + newM;
  std::uint8_t* p = record;
  auto put = [&](std::uint32_t at, std::uint32_t v) {
    for (std::uint32_t i = 0; i < 4; ++i) p[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  put(0, static_cast<std::uint32_t>(position));
  put(4, written);
  put(8, newBits);
  // The map width sits in the low six bits of this word; the widths above it stay as they were.
  put(12, (widths & ~0x3Fu) | newM);
  return written;
}

// ---------------------------------------------------- sections 36 and 35

std::uint64_t Trimmer_t::WriteSection36(std::int64_t position) {
  // Writes bit-packed records for the kept maps and returns their length in bits, before padding.
  // It needs m_details complete and leaves m_renumber36 for WriteSection35, which must therefore
  // run later.
  const std::uint32_t flags = SourceU32(536);
  PutU32(536, flags);
  const std::uint32_t mapWidth = std::max<std::uint32_t>(BitLength(KeptMaps()), 1);
  const std::uint32_t valueWidth = (flags & 0x1F) + 1;
  const std::uint32_t detailWidth = std::max<std::uint32_t>(BitLength(m_details.size()), 1);
  std::map<std::uint32_t, std::uint32_t> details;
  // Maps a detail's source number to its new 1-based place, leaving 0 for a reference whose detail
  // is not kept.
  for (std::size_t i = 0; i < m_details.size(); ++i)
    details.emplace(m_details[i].sourceNumber, static_cast<std::uint32_t>(i + 1));
  PutU16(534, static_cast<std::uint16_t>(valueWidth + mapWidth + detailWidth));

  // This is the source's record size in bits, not the new one just put at the same offset.
  const std::uint32_t sourceRecord = SourceU16(534);
  const std::uint32_t count = sourceRecord ? SourceU32(530) / sourceRecord : 0;
  const std::uint32_t sourceMapWidth = std::max<std::uint32_t>(BitLength(m_sourceMaps), 1);
  const std::uint32_t referenceWidth =
      std::max<std::uint32_t>(BitLength(m_source->Section((flags & 0x20) ? 29 : 28).count), 1);
  const std::uint32_t used = sourceMapWidth + valueWidth + referenceWidth;
  MDB_bit_stream_type s;
  if (m_source->OpenBitStream(SourceU32(526), 0, &s) != 0) throw Exception_t(GLO_HERE);
  if (!m_out.IsOpen()) throw Assert_t(GLO_HERE);
  // The writes below all use -1, so the output has to be moved to the start here.
  m_out.Seek(static_cast<std::uint64_t>(position));

  std::vector<std::uint8_t> bytes;
  UTL::bit_buffer<std::vector<std::uint8_t>> out(&bytes);
  auto emit = [&](std::size_t n) {
    if (n == 0) return;
    WriteAt(-1, bytes.data(), static_cast<std::uint32_t>(n));
    out.erase_front(n);
  };
  std::uint64_t bits = 0;
  m_renumber36.clear();
  for (std::uint32_t k = 0; k < count; ++k) {
    const std::uint64_t map = ReadBits(s, sourceMapWidth);
    const std::uint64_t value = ReadBits(s, valueWidth);
    const std::uint64_t reference = ReadBits(s, referenceWidth);
    // Tested before the subtraction, which would otherwise wrap and skip a huge number of bits.
    if (sourceRecord < used) throw Exception_t(GLO_HERE);
    ReadBits(s, sourceRecord - used);
    const std::uint32_t newMap = map <= 0xFFFFFFFFu ? NewMapIndex(static_cast<std::uint32_t>(map)) : 0;
    if (newMap == 0) continue;
    // In C++17 the right side of an assignment is evaluated before the left, so the size is taken
    // before the new entry exists. The numbers therefore start at 0, which WriteSection35 counts
    // on for its width.
    m_renumber36[k] = static_cast<std::uint32_t>(m_renumber36.size());
    const auto it = details.find(static_cast<std::uint32_t>(reference));
    out.put_bits(newMap, mapWidth);
    out.put_bits(value, valueWidth);
    out.put_bits(it == details.end() ? 0 : it->second, detailWidth);
    bits += mapWidth + valueWidth + detailWidth;
    if (out.complete_bytes() > 512) emit(512);
  }
  out.pad_to_byte(true);
  emit(bytes.size());
  return bits;
}

std::uint64_t Trimmer_t::WriteSection35(std::int64_t position) {
  // With no section-36 record kept there is nothing to point at, and m_list35 and the header
  // fields are left alone.
  if (m_renumber36.empty()) return 0;
  CollectIndexList(m_list35, 8, 0);
  m_haveList35 = true;
  // The indexes are 0-based, so the width follows from the highest one: 5 kept records need 3 bits
  // for index 4, and a record then has 11.
  const std::uint32_t width = std::max<std::uint32_t>(BitLength(m_renumber36.size() - 1), 1);
  PutU32(522, 0);
  PutU16(520, static_cast<std::uint16_t>(width + 8));
  const std::uint32_t offset = SourceU32(512);
  const std::uint32_t sourceRecord = SourceU16(520);
  const std::uint32_t count36 = SourceU16(534) ? SourceU32(530) / SourceU16(534) : 0;
  // The source's index width follows the same rule from its own record count. A count of 0 is
  // caught before the subtraction, which would wrap.
  const std::uint32_t sourceWidth = std::max<std::uint32_t>(BitLength(count36 ? count36 - 1 : 0), 1);
  if (sourceRecord < sourceWidth + 8) throw Exception_t(GLO_HERE);
  if (!m_out.IsOpen()) throw Assert_t(GLO_HERE);
  m_out.Seek(static_cast<std::uint64_t>(position));

  std::vector<std::uint8_t> bytes;
  UTL::bit_buffer<std::vector<std::uint8_t>> out(&bytes);
  auto emit = [&](std::size_t n) {
    if (n == 0) return;
    WriteAt(-1, bytes.data(), static_cast<std::uint32_t>(n));
    out.erase_front(n);
  };
  std::uint64_t bits = 0;
  for (const std::uint32_t n : m_list35) {
    // Records are packed without byte alignment, so the start is a bit address: with 13 bits a
    // record, record 4 begins at bit 39, which is byte 4, bit 7. The stream is opened anew each
    // time because kept records need not be neighbours.
    const std::uint64_t at = std::uint64_t{n - 1} * sourceRecord;
    MDB_bit_stream_type s;
    if (m_source->OpenBitStream(offset + static_cast<std::uint32_t>(at / 8), static_cast<std::uint32_t>(at % 8), &s) !=
        0)
      throw Exception_t(GLO_HERE);
    const std::uint64_t index = ReadBits(s, sourceWidth);
    const std::uint64_t value = ReadBits(s, 8);
    const auto it = m_renumber36.find(static_cast<std::uint32_t>(index));
    out.put_bits(it == m_renumber36.end() ? 0 : it->second, width);
    out.put_bits(value, 8);
    bits += width + 8;
    if (out.complete_bytes() > 512) emit(512);
  }
  out.pad_to_byte(true);
  emit(bytes.size());
  return bits;
}

// ------------------------------------------- trailing string and block

std::uint32_t Trimmer_t::CopyHeaderString(std::int64_t position) {
  // A source offset of 0 means there is no string. Otherwise the bytes are copied one at a time up
  // to and including the closing zero, which the returned length counts.
  const std::uint32_t source = SourceU32(620);
  if (source == 0) {
    PutU32(620, 0);
    return 0;
  }
  PutU32(620, static_cast<std::uint32_t>(position));
  std::uint32_t copied = 0;
  for (;;) {
    std::uint8_t c = 0;
    // The header points at the whole string; a short copy would leave it
    // pointing past what was written.
    ReadAt(copied == 0 ? std::int64_t{source} : -1, &c, 1);
    WriteAt(copied == 0 ? position : -1, &c, 1);
    ++copied;
    if (c == 0) return copied;
  }
}

std::uint32_t Trimmer_t::CopyHeaderBlock(std::int64_t position) {
  const std::uint32_t size = SourceU32(628);
  // The four header fields are set even for an empty block. Changing offset 624 here doesn't
  // disturb the copy below, which takes its start from the source header.
  PutU32(624, static_cast<std::uint32_t>(position));
  PutU32(628, size);
  PutU32(632, SourceU32(632));
  PutU32(636, SourceU32(636));
  if (size == 0) return 0;
  std::uint8_t buffer[4096];
  std::uint32_t done = 0;
  while (done < size) {
    const std::uint32_t n = std::min<std::uint32_t>(size - done, sizeof buffer);
    ReadAt(done == 0 ? std::int64_t{SourceU32(624)} : -1, buffer, n);
    WriteAt(done == 0 ? position : -1, buffer, n);
    done += n;
  }
  return done;
}

}  // namespace mdr
