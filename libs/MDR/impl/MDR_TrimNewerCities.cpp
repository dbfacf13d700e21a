// The newer record layout's cities (section 5) with their street lists as
// bit strings (section 20).
#include "MDR_Trimmer.h"

#include <algorithm>
#include <cstring>

namespace mdr {

namespace {

constexpr std::uint32_t kTextSize = 151;

// MDB_index_width takes 32 bits, so a larger count throws here instead of being cut down and
// giving a width that is too small.
std::uint32_t Width(std::uint64_t count) {
  if (count > 0xFFFFFFFFu) throw Exception_t(GLO_HERE);
  return static_cast<std::uint32_t>(MDB_index_width(static_cast<std::uint32_t>(count)));
}

}  // namespace

// Writes the low n bits of value, highest first, and advances the caller's byte and bit position.
// A byte is cleared when its first bit is reached, so the buffer needs no clearing beforehand.
// Example: value 5 in 3 bits, starting at bit 6, sets 0x02 in this byte and 0x80 in the next and
// leaves bitState at 1.
void PutBitsMsbFirst(std::uint8_t* buffer, std::uint32_t& bytePos, std::uint32_t& bitState, std::uint32_t n,
                     std::uint32_t value) {
  for (std::uint32_t i = n; i-- > 0;) {
    if (bitState == 0) buffer[bytePos] = 0;
    if ((value >> i) & 1u) buffer[bytePos] |= static_cast<std::uint8_t>(0x80u >> bitState);
    if (++bitState == 8) {
      bitState = 0;
      ++bytePos;
    }
  }
}

// Linear search for the detail whose own name, parent name and 0x80 flag all match. The result
// counts from 0, so the caller adds 1 to store it as a record number. No match throws.
std::uint32_t Trimmer_t::FindRegionDetail(std::int32_t region, std::int32_t country) const {
  for (std::size_t i = 0; i < m_details.size(); ++i) {
    const NameDetail_t& d = m_details[i];
    if (d.ownName == region && d.parentName == country && (d.flags & 0x80)) return static_cast<std::uint32_t>(i);
  }
  throw Exception_t(GLO_HERE);
}

// The name reference of a section-29 record: its own where it stores one,
// else that of its first country.
std::int32_t Trimmer_t::CountryNameOf(std::uint32_t n) {
  MDB_mdr28_record_type name;
  if (m_source->ReadPlaceName(29, n, &name) != 0) throw Exception_t(GLO_HERE);
  if (name.stringOffset >= 0) return name.stringOffset;
  // Without a string of its own, the name is found through the first country record: its map and
  // country go to ResolveRegion, and the region that comes back is dropped.
  MDB_mdr24_record_type r;
  std::int32_t region = 0, country = 0;
  if (m_source->ReadCountry(name.firstIndex, &r) != 0 ||
      m_source->ResolveRegion(r.mapIndex, r.country | 0x4000u, &region, &country) != 0)
    throw Exception_t(GLO_HERE);
  return country;
}

// Section 20 is streamed out while the cities are walked. Section 5 is held in memory and written
// directly behind it, because the width of its list field depends on the final size of section 20.
// The position is passed by value, so the caller has to advance by the returned size and size5
// itself.
std::uint32_t Trimmer_t::WriteSections20And5Newer(std::int64_t position, std::uint32_t& size5) {
  const std::uint32_t sourceFlags = SourceU32(95);
  const std::uint32_t numberWidth = (sourceFlags & 3) + 1;
  // Top bit of the number field, set on records with the country mark: 0x8000 where numbers take 2
  // bytes.
  const std::uint32_t numberTop = 1u << (8 * numberWidth - 1);
  const bool countryLevel = m_compact21;
  std::vector<std::uint32_t> kept;
  CollectIndexList(kept, 3, 0);
  CollectIndexList(m_list20, 5, 0);
  const std::uint32_t k = SizeClass(static_cast<std::uint32_t>(kept.size()));
  const std::vector<std::uint32_t>& streets = countryLevel ? m_list22 : m_list21;
  const std::uint32_t nameWidth = Width(m_keptPlaceNames[countryLevel ? 1 : 0].size());
  // The test of the record size at 632 also guards the division on the next line against zero.
  const bool blockIndex = (sourceFlags & 0x2000) && SourceU32(632) != 0;
  const std::uint32_t blockWidth = blockIndex ? BlockIndexWidth(SourceU32(628) / SourceU32(632)) : 0;
  // The number width bits are carried over, so numberWidth holds for both the source and the new
  // records. Bits 5 to 7 stay clear until the prefix table has its number.
  std::uint32_t flags5 = (sourceFlags & 3) | 0x10 | 0xC00 | (sourceFlags & 0x200) | (sourceFlags & 0x1000) |
                         (blockIndex ? 0x2000 : 0);
  PutU32(DescriptorAt(20) + 10, 0x60000);
  m_cityRenumber.clear();
  // Read from the new header, so the flags at 177 must be in place before this method runs.
  const bool renumberCities = (NewU32(177) & 0x10) != 0;

  // Pair names: a country's second name reaches the cities of its first.
  std::multimap<std::int32_t, std::int32_t> pairNames;
  if (SourceU32(652) != 0) {
    const std::uint32_t pairSize = SourceU32(652), half = pairSize / 2;
    if (pairSize % 2 != 0 || half > 4) throw Exception_t(GLO_HERE);
    std::vector<std::uint8_t> pair(pairSize);
    for (std::uint32_t p = 0; p < SourceU32(648) / pairSize; ++p) {
      ReadAt(std::int64_t{SourceU32(644)} + std::int64_t{p} * pairSize, pair.data(), pairSize);
      const std::int32_t first = CountryNameOf(ReadLe(pair.data(), half));
      // Keyed by the name from the pair's second half: a city whose country has that name is later
      // entered under the first name as well.
      pairNames.emplace(CountryNameOf(ReadLe(pair.data() + half, half)), first);
    }
  }

  // A section-5 record waiting for its final field widths. For a city with its own list,
  // listOrCity is a byte offset in section 20; otherwise it is the source number of another city,
  // replaced by that city's entry number at the end.
  struct Entry_t {
    std::uint32_t mapIndex, source, number, nameRecord, label, listOrCity;
    std::uint8_t flags, own, second;
    std::uint32_t block;
  };
  std::vector<Entry_t> entries;
  entries.reserve(kept.size());
  std::vector<PrefixItem_t> prefixes;
  char current[kTextSize] = {};
  std::int32_t previous[3] = {};
  std::uint8_t previousFlags = 0, previousOwn = 0;
  std::uint8_t bits[1024];
  std::uint32_t bytePos = 0, bitState = 0;
  std::uint32_t size20 = 0;
  std::size_t cursor20 = 0;
  int last = -1;
  // With all set, the partly filled byte goes out too, padded with zero bits, and the next list
  // starts on a whole byte. Without it, only full bytes go out and the partial byte moves to the
  // front with bitState unchanged, so the bit string continues across the flush.
  auto flushBits = [&](bool all) {
    const std::uint32_t n = all ? bytePos + (bitState ? 1 : 0) : bytePos;
    if (n != 0) WriteAt(position + size20, bits, n);
    size20 += n;
    if (!all && bitState) bits[0] = bits[bytePos];
    bytePos = 0;
    if (all) bitState = 0;
  };
  const std::uint32_t count5 = m_source->Section(5).count;
  const std::uint32_t count20 = m_source->Section(20).count;

  for (std::uint32_t n = 0; n < kept.size(); ++n) {
    const std::uint32_t source = kept[n];
    MDB_mdr5_record_type rec;
    if (m_source->ReadRecord5(source, &rec) != 0) throw Exception_t(GLO_HERE);
    const std::uint32_t number = rec.place | (rec.country ? numberTop : 0);
    m_cityRenumber[source] = renumberCities ? n + 1 : number;
    // names: place, region, country references.
    std::int32_t names[3] = {};
    // The place's own name: a string where the cities store strings, else
    // (an index without strings) the label of the city's map. A city is
    // resolved by its index record (whole, as four bytes), not by its
    // number inside its tile.
    bool placeStrings = (sourceFlags & 0xC) == 0xC;
    if (rec.country) {
      if (m_source->ResolveRegion(rec.mapIndex, rec.place, &names[1], &names[2]) != 0) throw Exception_t(GLO_HERE);
      placeStrings = (sourceFlags & 0x8) != 0;
      names[0] = placeStrings ? rec.stringOffset : static_cast<std::int32_t>(rec.label & 0x3FFFFF);
    } else if (m_source->ResolvePlace(rec.mapIndex, source, 4, &names[0], &names[1], &names[2]) != 0) {
      throw Exception_t(GLO_HERE);
    }
    Entry_t e{};
    e.mapIndex = NewMapIndex(rec.mapIndex);
    e.source = source;
    e.number = number;
    e.label = rec.label & 0x3FFFFF;
    e.flags = rec.kind.kind;
    e.own = rec.kind.flagA ? 1 : 0;
    e.second = rec.kind.flagB ? 1 : 0;
    e.block = rec.value42;
    // Neighbours with the same three names, flags and own mark form one run. Only the first of a
    // run gets a name record, a list and index entries; the rest copy its nameRecord and
    // listOrCity.
    const bool fresh = n == 0 || std::memcmp(names, previous, sizeof names) != 0 || e.flags != previousFlags ||
                       e.own != previousOwn;
    std::memcpy(previous, names, sizeof names);
    previousFlags = e.flags;
    previousOwn = e.own;
    if (!fresh) {
      if (entries.empty()) throw Exception_t(GLO_HERE);
      e.nameRecord = entries.back().nameRecord;
      e.listOrCity = entries.back().listOrCity;
      entries.push_back(e);
      continue;
    }
    // Marks the first record of a run. The label was masked to 22 bits, so bit 23 of the 3-byte
    // field is free.
    e.label |= 0x800000;
    if (!m_compact22) {
      m_countries.emplace(static_cast<std::uint32_t>(names[2]), n + 1);
      const auto [from, to] = pairNames.equal_range(names[2]);
      for (auto it = from; it != to; ++it) m_countries.emplace(static_cast<std::uint32_t>(it->second), n + 1);
    }
    if (!m_compact21)
      m_regions.emplace(std::make_pair(static_cast<std::uint32_t>(names[2]), static_cast<std::uint32_t>(names[1])),
                        n + 1);
    if (!m_sortedStrings) {
      char name[kTextSize] = {};
      ReadPlaceText(placeStrings, names[0], rec.mapIndex, name);
      // A new prefix item starts only where the first k characters change; its value is the
      // 1-based number of the record where they do.
      if (prefixes.empty() || m_source->Compare(name, current, k) != 0) {
        std::memset(current, 0, sizeof current);
        CopyKey(current, name, k);
        PrefixItem_t item;
        std::memcpy(item.key, current, k);
        item.value = n + 1;
        prefixes.push_back(item);
      }
    }

    const std::int32_t levelName = countryLevel ? names[2] : names[1];
    const NameDetail_t* detail = nullptr;
    // Stays 1 where no region or country detail applies to the city.
    e.nameRecord = 1;
    if (e.own && rec.place != 0 && levelName != 0) {
      const std::uint32_t at = FindRegionDetail(countryLevel ? -1 : names[1], names[2]);
      detail = &m_details[at];
      e.nameRecord = at + 1;
    } else if (e.own && rec.mdr20Index != 0) {
      // Streets are stored as positions within a detail's run, so a list without a detail can't be
      // encoded. This also ensures that detail is set wherever a list is written below.
      throw Exception_t(GLO_HERE);
    }
    e.listOrCity = e.own ? size20 + bytePos + (bitState ? 1 : 0) : rec.ownNumber;

    if (e.own && rec.mdr20Index != 0) {
      // The source list ends where the next city with a list of its own begins.
      std::uint32_t end = count20 + 1;
      // The scan covers all source cities, not just the kept ones, so the streets of a dropped
      // city don't fall into this list. With starts at 1 and 40, this list covers entries 1 to 39.
      for (std::uint32_t j = source + 1; j <= count5; ++j) {
        MDB_mdr5_record_type next;
        if (m_source->ReadRecord5(j, &next) != 0) throw Exception_t(GLO_HERE);
        if (next.kind.flagA && next.mdr20Index != 0 && next.mdr20Index != rec.mdr20Index) {
          end = next.mdr20Index;
          break;
        }
      }
      while (cursor20 < m_list20.size() && m_list20[cursor20] < rec.mdr20Index) ++cursor20;
      std::uint32_t lastStreet = 0;
      for (; cursor20 < m_list20.size() && m_list20[cursor20] < end; ++cursor20) {
        MDB_name_record_type entry;
        if (m_source->ReadNameRecord(20, m_list20[cursor20], &entry) != 0) throw Exception_t(GLO_HERE);
        // Neighbouring entries for the same street are written once.
        if (entry.index == lastStreet) continue;
        lastStreet = entry.index;
        std::uint32_t newIndex = 0;
        if (streets.empty() || !FindInSortedList(streets, entry.index, &newIndex)) throw Assert_t(GLO_HERE);
        // The position must lie inside the detail's run: with a run start of 500 and a length of
        // 20, street 507 is stored as 7 and street 520 throws.
        if (newIndex < detail->newRunStart || newIndex >= detail->newRunStart + detail->newRunLength)
          throw Exception_t(GLO_HERE);
        // The buffer holds 8192 bits, so it is emptied before a position that would not fit.
        if ((bytePos * 8 + bitState + detail->positionBits) > 8192) flushBits(false);
        PutBitsMsbFirst(bits, bytePos, bitState, detail->positionBits, newIndex - detail->newRunStart);
      }
      flushBits(true);
    }
    entries.push_back(e);
    ReportIfChanged(static_cast<std::uint64_t>(position) + size20, last);
  }

  if (!prefixes.empty()) {
    // The table number goes into three bits of the flags, so 7 is the highest possible; table 3
    // gives 0x60.
    if (m_prefixTables.size() >= 7) throw Exception_t(GLO_HERE);
    PrefixTable_t table;
    table.flags = MakeGroupFlags(static_cast<std::uint32_t>(kept.size()), k, k);
    table.items = std::move(prefixes);
    m_prefixTables.push_back(std::move(table));
    flags5 |= static_cast<std::uint32_t>(m_prefixTables.size()) << 5;
  }
  PutU32(95, flags5);

  if (m_newMapWidth > 4) throw Assert_t(GLO_HERE);
  const std::uint32_t listWidth = Width(size20);
  const bool flagsByte = (flags5 & 0x1000) != 0;
  // The sum must follow the fields put out below. Widths of 2 for map, 2 for number, 3 for list
  // and 2 for name, with the flags byte and no block, give 2 + 2 + 3 + 3 + 2 + 1 = 13.
  const std::uint32_t recordSize =
      m_newMapWidth + numberWidth + 3 + listWidth + nameWidth + (flagsByte ? 1 : 0) + blockWidth;
  PutU16(93, static_cast<std::uint16_t>(recordSize));
  std::map<std::uint32_t, std::uint32_t> owners;  // source number -> entry number
  std::vector<std::pair<std::size_t, std::uint32_t>> patches;  // (byte in section 5, source city referred to)
  std::vector<std::uint8_t> out;
  out.reserve(entries.size() * recordSize);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry_t& e = entries[i];
    PutLe(out, e.mapIndex, m_newMapWidth);
    PutLe(out, e.number, numberWidth);
    PutLe(out, e.label, 3);
    // A referred city may come later in the table, so its entry number can't be known yet; the
    // place is noted and zero is written for now.
    if (e.own) owners.emplace(e.source, static_cast<std::uint32_t>(i + 1));
    else patches.emplace_back(out.size(), e.listOrCity);
    PutLe(out, e.own ? e.listOrCity : 0, listWidth);
    PutLe(out, e.nameRecord, nameWidth);
    if (flagsByte) {
      // Bits 6 and 7 carry the second and own marks, so the kind has to fit in six bits: kind 5
      // with its own list becomes 0x85.
      if (e.flags > 63) throw Exception_t(GLO_HERE);
      PutLe(out, e.flags | (e.own ? 0x80u : 0u) | (e.second ? 0x40u : 0u), 1);
    }
    PutLe(out, e.block, blockWidth);
  }
  for (const auto& [at, city] : patches) {
    const auto it = owners.find(city);
    // A reference to a city that has no kept entry with its own list becomes 0.
    const std::uint32_t v = it == owners.end() ? 0 : it->second;
    StoreLe(out.data() + at, v, listWidth);
  }
  if (!out.empty()) WriteAt(position + size20, out.data(), static_cast<std::uint32_t>(out.size()));
  size5 = static_cast<std::uint32_t>(out.size());
  return size20;
}

}  // namespace mdr
