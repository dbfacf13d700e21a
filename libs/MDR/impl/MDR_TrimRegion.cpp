// Region and country sections: records of kept maps (23, 24), one name record
// per distinct name (28, 29), and the number lists behind them (25-27).
// Side 0 is the region half, side 1 the country half.
#include "MDR_Trimmer.h"

#include <algorithm>
#include <array>

namespace mdr {

namespace {

// Widths are computed from a 64-bit count so that a sum too large for 32 bits throws here instead
// of being cut down to a field that is too narrow.
std::uint32_t Width(std::uint64_t count) {
  if (count > 0xFFFFFFFFu) throw Exception_t(GLO_HERE);
  return static_cast<std::uint32_t>(MDB_index_width(static_cast<std::uint32_t>(count)));
}

// An empty map gives 0, so a field sized from it gets the width of a zero count.
template <class Map>
std::uint32_t LargestValue(const Map& map) {
  std::uint32_t largest = 0;
  for (const auto& [key, value] : map) largest = std::max(largest, value);
  return largest;
}

// Both arrays are indexed by side, so the shared methods below pick their sections without
// branching.
constexpr int kRecordSection[2] = {23, 24};
constexpr int kNameSection[2] = {28, 29};

}  // namespace

int Trimmer_t::CollectRegions(bool details) { return CollectPlaces(0, details); }
int Trimmer_t::CollectCountries(bool details) { return CollectPlaces(1, details); }

// Lists the kept records of one side first, then the names that still have at least one of them.
// Both lists hold 1-based source numbers in ascending order, which the early breaks here and in
// WritePlaceNames rely on. A non-zero reader code is returned at once and leaves the lists partly
// filled.
int Trimmer_t::CollectPlaces(int side, bool details) {
  std::vector<std::uint32_t>& kept = m_keptPlaces[side];
  std::vector<std::uint32_t>& names = m_keptPlaceNames[side];
  kept.clear();
  names.clear();
  // Both sides share these bounds, so a call for one side discards what the other side left here.
  m_bounds[0].clear();
  m_bounds[1].clear();
  const std::uint32_t count = m_source->Section(kRecordSection[side]).count;
  for (std::uint32_t b = 1; b <= count; ++b) {
    std::uint32_t mapIndex = 0;
    if (side == 0) {
      MDB_mdr23_record_type r;
      if (const int rc = m_source->ReadRegion(b, &r); rc != 0) return rc;
      mapIndex = r.mapIndex;
    } else {
      MDB_mdr24_record_type r;
      if (const int rc = m_source->ReadCountry(b, &r); rc != 0) return rc;
      mapIndex = r.mapIndex;
    }
    if (IsMapKept(mapIndex)) kept.push_back(b);
  }
  const int section = kNameSection[side];
  const std::uint32_t nameCount = m_source->Section(section).count;
  MDB_mdr28_record_type current, next;
  std::vector<std::array<std::uint32_t, 3>> starts;  // street, second and entry run of every name
  if (nameCount != 0) {
    if (const int rc = m_source->ReadPlaceName(section, 1, &current); rc != 0) return rc;
  }
  for (std::uint32_t i = 1; i <= nameCount; ++i) {
    // A name owns the records from its firstIndex up to the next name's firstIndex, and the last
    // name runs to the end. With 10 records and names starting at 1, 4 and 8, the second owns 4-7
    // and the third 8-10.
    std::uint32_t end = count + 1;
    if (i < nameCount) {
      if (const int rc = m_source->ReadPlaceName(section, i + 1, &next); rc != 0) return rc;
      end = next.firstIndex;
    }
    // Record numbers start at 1, so 0 can stand for a name with nothing kept.
    std::uint32_t firstKept = 0;
    for (const std::uint32_t b : kept) {
      if (b >= end) break;
      if (b >= current.firstIndex) {
        firstKept = b;
        break;
      }
    }
    // Dropped names get a row too, because SetRunLengths looks rows up by source number. Without
    // flagD the index is no run start, so 0 is stored and the search for the next start passes
    // over it.
    if (details) starts.push_back({current.flagD ? current.index : 0, current.mdr22Index, current.mdr35Index});
    if (firstKept != 0) {
      names.push_back(i);
      m_bounds[0].push_back(current.index);
      if (side == 1) m_bounds[1].push_back(current.mdr22Index);
      if (details) m_details.push_back(DetailOf(side, i, current, firstKept));
    }
    // The record read ahead for the end becomes the current one, so each name is read from the
    // source once.
    current = next;
  }
  // The lengths have to wait until this point, since a run may end at a start found several names
  // later.
  if (details) SetRunLengths(side, starts);
  return 0;
}

// The fields of a name's detail record that come from its source record and
// its first kept region or country; the run lengths follow once all are read.
NameDetail_t Trimmer_t::DetailOf(int side, std::uint32_t number, const MDB_mdr28_record_type& name,
                                 std::uint32_t firstKept) {
  std::uint32_t mapIndex = 0, place = 0;
  if (side == 0) {
    MDB_mdr23_record_type r;
    // CollectPlaces has already read this record successfully, so a failure now is thrown rather
    // than returned.
    if (m_source->ReadRegion(firstKept, &r) != 0) throw Exception_t(GLO_HERE);
    mapIndex = r.mapIndex;
    place = r.region;
  } else {
    MDB_mdr24_record_type r;
    if (m_source->ReadCountry(firstKept, &r) != 0) throw Exception_t(GLO_HERE);
    mapIndex = r.mapIndex;
    // Countries go to ResolveRegion with 0x4000 set and regions without it, since both travel in
    // the same parameter. The two writers below do the same.
    place = r.country | 0x4000u;
  }
  std::int32_t region = 0, country = 0;
  if (m_source->ResolveRegion(mapIndex, place, &region, &country) != 0) throw Exception_t(GLO_HERE);
  NameDetail_t d;
  d.sourceNumber = number;
  if (side == 0) {
    // A region name must name its own first region.
    if (name.stringOffset >= 0 && name.stringOffset != region) throw Exception_t(GLO_HERE);
    d.ownName = region;
    d.parentName = country;
    d.block624 = name.value42;
  } else {
    d.ownName = -1;
    // A country name without a string of its own falls back to the country label resolved from its
    // first kept record.
    d.parentName = name.stringOffset >= 0 ? name.stringOffset : country;
    d.secondStart = name.mdr22Index;
  }
  // flagD decides which of the two fields is filled: the start of a run, or the reference held in
  // second.
  if (name.flagD) d.runStart = name.index;
  else d.referred = name.second;
  d.bitRunStart = name.mdr35Index;
  // The kind keeps the low six bits, flagE goes to 0x40 and flagD to 0x80. Kind 5 with only flagD
  // set gives 0x85.
  d.flags = static_cast<std::uint8_t>((name.kind & 0x3F) | (name.flagD ? 0x80 : 0) | (name.flagE ? 0x40 : 0));
  return d;
}

// A run reaches the next non-zero start among the following source records,
// the last one to its section's count + 1.
void Trimmer_t::SetRunLengths(int side, const std::vector<std::array<std::uint32_t, 3>>& starts) {
  const int bitSection = side == 0 ? 37 : 38;
  const std::uint32_t bitWidth = SourceU16(DescriptorAt(bitSection) + 8);
  // One past the last entry for each of the three runs. The third divides the section's byte size
  // by its entry width, so 40 bytes of 4-byte entries end at 11; a zero width counts as no entries
  // instead of dividing by zero.
  const std::uint32_t ends[3] = {m_source->Section(side == 0 ? 21 : 22).count + 1, SourceU32(640) + 1,
                                 (bitWidth ? SourceU32(DescriptorAt(bitSection) + 4) / bitWidth : 0) + 1};
  // Filled from the back, row i holds the nearest non-zero start at or after the 0-based record i,
  // and the extra last row holds the ends. Starts 1, 0, 5 with end 9 give 1, 5, 5, 9, so the first
  // name's run is 5 - 1 = 4 long, the second has none and the third is 9 - 5 = 4.
  std::vector<std::array<std::uint32_t, 3>> next(starts.size() + 1);
  next[starts.size()] = {ends[0], ends[1], ends[2]};
  for (std::size_t i = starts.size(); i-- > 0;)
    for (int k = 0; k < 3; ++k) next[i][k] = starts[i][k] != 0 ? starts[i][k] : next[i + 1][k];
  auto length = [&](std::uint32_t start, std::uint32_t number, int k) -> std::uint32_t {
    if (start == 0) return 0;
    const std::uint32_t end = next[number][k];  // next[number] is the record after number (1-based)
    // A following start that is not higher yields 0, as the unsigned subtraction would otherwise
    // wrap to a huge length.
    return end > start ? end - start : 0;
  };
  // Every entry is measured against this side's rows, so m_details must hold only names of this
  // side when this runs.
  for (NameDetail_t& d : m_details) {
    d.runLength = length(d.runStart, d.sourceNumber, 0);
    d.secondLength = side == 1 ? length(d.secondStart, d.sourceNumber, 1) : 0;
    d.bitRunLength = length(d.bitRunStart, d.sourceNumber, 2);
  }
}

std::uint32_t Trimmer_t::WriteSection23Records(std::int64_t position) { return WritePlaceRecords(0, position); }
std::uint32_t Trimmer_t::WriteSection24Records(std::int64_t position) { return WritePlaceRecords(1, position); }

// Rewrites the kept records in source order with renumbered maps and returns the bytes written.
// The position of a record in this output is the number that the name records refer to.
std::uint32_t Trimmer_t::WritePlaceRecords(int side, std::int64_t position) {
  const int section = kRecordSection[side];
  const std::uint32_t at = DescriptorAt(section);
  const std::uint32_t sourceSize = SourceU16(at + 8);
  // Only the map index changes width. A source size of 9 with the map index going from 2 bytes to
  // 1 becomes 8, which matches a region record of 1 + 2 + 2 + 3 bytes.
  PutU16(at + 8, static_cast<std::uint16_t>(sourceSize + m_newMapWidth - m_oldMapWidth));
  std::vector<std::uint8_t> out;
  std::int32_t lastRegion = 0, lastCountry = 0;
  for (const std::uint32_t b : m_keptPlaces[side]) {
    std::uint32_t mapIndex = 0, place = 0;
    std::int32_t label = 0;
    if (side == 0) {
      MDB_mdr23_record_type r;
      if (m_source->ReadRegion(b, &r) != 0) throw Exception_t(GLO_HERE);
      PutLe(out, NewMapIndex(r.mapIndex), m_newMapWidth);
      PutLe(out, r.region, 2);
      PutLe(out, r.country, 2);
      mapIndex = r.mapIndex;
      place = r.region;
      label = r.label;
    } else {
      MDB_mdr24_record_type r;
      if (m_source->ReadCountry(b, &r) != 0) throw Exception_t(GLO_HERE);
      PutLe(out, NewMapIndex(r.mapIndex), m_newMapWidth);
      PutLe(out, r.country, 2);
      mapIndex = r.mapIndex;
      place = r.country | 0x4000u;
      label = r.label;
    }
    std::int32_t region = 0, country = 0;
    if (m_source->ResolveRegion(mapIndex, place, &region, &country) != 0) throw Exception_t(GLO_HERE);
    // The mark for a new name is worked out again against the previous kept record, because the
    // record that carried it in the source may have been dropped. Regions also count as new when
    // only the country changes.
    const bool fresh = side == 0 ? (region != lastRegion || country != lastCountry) : country != lastCountry;
    lastRegion = region;
    lastCountry = country;
    // The label keeps its low 22 bits, and 0x800000 marks the first record of a new name.
    PutLe(out, (static_cast<std::uint32_t>(label) & 0x3FFFFFu) | (fresh ? 0x800000u : 0u), 3);
  }
  // These widths are set here for the name records and for the lists in sections 27 and 25, so
  // this method has to run before those are written.
  if (side == 0) m_width27 = Width(LargestValue(m_regions));
  else m_width25 = Width(LargestValue(m_countries));
  if (!out.empty()) WriteAt(position, out.data(), static_cast<std::uint32_t>(out.size()));
  return static_cast<std::uint32_t>(out.size());
}

void Trimmer_t::WriteSections23And28(std::int64_t position, std::uint32_t& size23, std::uint32_t& size28) {
  WritePlaceNames(0, position, size23, size28);
}

void Trimmer_t::WriteSections24And29(std::int64_t position, std::uint32_t& size24, std::uint32_t& size29) {
  WritePlaceNames(1, position, size24, size29);
}

// Writes one side's records and, directly behind them, its names. The region side must run first,
// because the country side reads the region names that it gathers in m_regionNamesByCountry. The
// keys collected here later fix the order of sections 25-27.
void Trimmer_t::WritePlaceNames(int side, std::int64_t position, std::uint32_t& sizeRecords,
                                std::uint32_t& sizeNames) {
  // Cleared before the early returns, so a skipped section reports no bytes.
  sizeRecords = sizeNames = 0;
  const bool region = side == 0;
  const int section = kNameSection[side];
  if (region ? m_compact21 : m_compact22) return;
  if (m_source->Section(section).count == 0 || m_source->Section(kRecordSection[side]).count == 0) return;
  // The map is complete only after the region pass, so the width of a region name number can't be
  // taken earlier.
  if (!region && !m_compact21) m_width26 = Width(LargestValue(m_regionNamesByCountry));

  sizeRecords = WritePlaceRecords(side, position);
  const std::int64_t namesAt = position + sizeRecords;
  const std::vector<std::uint32_t>& kept = m_keptPlaces[side];
  const std::vector<std::uint32_t>& streetList = region ? m_list21 : m_list22;
  const std::uint32_t wIndex = Width(kept.size());
  const std::uint32_t wStreets = Width(streetList.size());
  // The largest prefix start for these groups is 1 plus all counts but the last: counts 3, 2, 4
  // give the starts 1, 4 and 6, so the width must hold 6. Without counts the width stays 0 and the
  // field takes no room.
  std::uint32_t wPrefix = 0;
  if (!m_streetPrefixCounts.empty()) {
    std::uint64_t sum = 1;
    for (std::size_t g = 0; g + 1 < m_streetPrefixCounts.size(); ++g) sum += m_streetPrefixCounts[g];
    wPrefix = Width(sum);
  }
  const std::uint32_t flagsAt = DescriptorAt(section) + 10;
  // The two-bit prefix width sits one bit higher for countries, since WriteSection26 uses 0x8 in
  // that flags word. The old width is cleared first and the other flags are kept.
  const std::uint32_t shift = region ? 3 : 4;
  PutU32(flagsAt, (NewU32(flagsAt) & ~(3u << shift)) | wPrefix << shift);
  const bool streetsStored = (m_source->Section(section).flags & 0x2) != 0;

  // The street cursor only moves forward over the names, so the names' street starts have to
  // ascend.
  std::size_t streetCursor = 0, groupCursor = 0;
  // Running 1-based starts into the city and region lists, advanced by the number of entries each
  // name owns.
  std::uint32_t citiesStart = 1, regionsStart = 1, prefixRunning = 1;
  // Holds back one record, because whether its street run is empty shows only once the next name
  // is known.
  std::vector<PlaceNameRecord_t> held;
  const std::uint32_t recordCount = m_source->Section(kRecordSection[side]).count;
  const std::uint32_t nameCount = m_source->Section(section).count;
  bool first = true;
  for (const std::uint32_t i : m_keptPlaceNames[side]) {
    MDB_mdr28_record_type name, next;
    if (m_source->ReadPlaceName(section, i, &name) != 0) throw Exception_t(GLO_HERE);
    std::uint32_t end = recordCount + 1;
    if (i < nameCount) {
      if (m_source->ReadPlaceName(section, i + 1, &next) != 0) throw Exception_t(GLO_HERE);
      end = next.firstIndex;
    }
    PlaceNameRecord_t rec;
    std::uint32_t firstKept = 0;
    for (std::size_t k = 0; k < kept.size() && kept[k] < end; ++k) {
      if (kept[k] >= name.firstIndex) {
        // The stored index is the 1-based place among the kept records, not the source number.
        rec.index = static_cast<std::uint32_t>(k + 1);
        firstKept = kept[k];
        break;
      }
    }
    // CollectPlaces lists a name only if it has a kept record, so finding none means that the two
    // lists no longer belong together.
    if (rec.index == 0) throw Exception_t(GLO_HERE);

    // Takes the first kept street at or after the name's source start. With kept streets 4, 9, 12
    // and a start of 7 the result is 2. If no street follows, the field stays as it was.
    if (streetsStored && name.index != 0) {
      while (streetCursor < streetList.size() && streetList[streetCursor] < name.index) ++streetCursor;
      if (streetCursor < streetList.size()) rec.streets = static_cast<std::uint32_t>(streetCursor + 1);
    }

    // The key: the country name of the name's first kept record, and the name.
    std::int32_t regionRef = 0, countryRef = 0;
    std::uint32_t mapIndex = 0, place = 0;
    if (region) {
      MDB_mdr23_record_type r;
      if (m_source->ReadRegion(firstKept, &r) != 0) throw Exception_t(GLO_HERE);
      mapIndex = r.mapIndex;
      place = r.region;
    } else {
      MDB_mdr24_record_type r;
      if (m_source->ReadCountry(firstKept, &r) != 0) throw Exception_t(GLO_HERE);
      mapIndex = r.mapIndex;
      place = r.country | 0x4000u;
    }
    if (m_source->ResolveRegion(mapIndex, place, &regionRef, &countryRef) != 0) throw Exception_t(GLO_HERE);
    // A name without a string (an index without strings) is known by the
    // label of its first kept record, as the cities know it.
    const auto nameRef =
        static_cast<std::uint32_t>(name.stringOffset >= 0 ? name.stringOffset : region ? regionRef : countryRef);
    const auto countryKey = static_cast<std::uint32_t>(countryRef);
    if (region) {
      const auto key = std::make_pair(countryKey, nameRef);
      // A start is stored only for names that have cities, while the running start moves on by
      // their number. City counts of 3, 0 and 2 give the starts 1, none and 4.
      const auto n = static_cast<std::uint32_t>(m_regions.count(key));
      if (n != 0) {
        rec.cities = citiesStart;
        citiesStart += n;
      }
      // Pushed even without cities, so that a region's place in this list equals its new name
      // number. WriteSection27 walks the same order, which is what makes the city starts above
      // fit.
      m_regionKeys.push_back(key);
    } else {
      const auto n = static_cast<std::uint32_t>(m_countries.count(nameRef));
      if (n != 0) {
        rec.cities = citiesStart;
        citiesStart += n;
      }
      if (!m_compact21) {
        // Counts the region names that the region pass filed under this country; WriteSection26
        // writes them in the same key order.
        const auto r = static_cast<std::uint32_t>(m_regionNamesByCountry.count(nameRef));
        if (r != 0) {
          rec.regions = regionsStart;
          regionsStart += r;
        }
      }
      m_countryKeys.push_back(nameRef);
    }

    // Names without streets, and outputs with sorted strings, carry no prefix start. Otherwise the
    // first name starts at 1 and a later one adds the next group's count; once the counts run out,
    // the start stays where it is.
    if (rec.streets == 0 || m_sortedStrings) {
      rec.prefix = 0;
    } else if (first) {
      rec.prefix = 1;
    } else {
      if (groupCursor < m_streetPrefixCounts.size()) prefixRunning += m_streetPrefixCounts[groupCursor++];
      rec.prefix = prefixRunning;
    }
    first = false;

    if (region && !m_compact22) {
      // The key was pushed just above, so the size of the list is this region name's 1-based
      // number.
      const auto number = static_cast<std::uint32_t>(m_regionKeys.size());
      m_regionNamesByCountry.emplace(countryKey, number);
    }

    if (held.size() > 1) throw Assert_t(GLO_HERE);
    if (!held.empty()) {
      // Both start at the same street: the held name's run is empty.
      if (held[0].streets == rec.streets) {
        // Kept streets 4, 9, 12 and name starts 5 and 7 both lead to position 2: nothing in 5-6
        // was kept, so the earlier name loses its street and prefix starts and the later one keeps
        // them.
        held[0].streets = 0;
        held[0].prefix = 0;
      }
      sizeNames += WritePlaceNameRecords(side, held, namesAt + sizeNames, wIndex, wStreets, wPrefix);
      held.clear();
    }
    held.push_back(rec);
  }
  // The last name has no follower to compare with, so it is written unchanged.
  if (!held.empty()) sizeNames += WritePlaceNameRecords(side, held, namesAt + sizeNames, wIndex, wStreets, wPrefix);
}

std::uint32_t Trimmer_t::WriteSection28Records(const std::vector<PlaceNameRecord_t>& records, std::int64_t position,
                                               std::uint32_t w23, std::uint32_t w21, std::uint32_t wPrefix) {
  return WritePlaceNameRecords(0, records, position, w23, w21, wPrefix);
}

std::uint32_t Trimmer_t::WriteSection29Records(const std::vector<PlaceNameRecord_t>& records, std::int64_t position,
                                               std::uint32_t w24, std::uint32_t w22, std::uint32_t wPrefix) {
  return WritePlaceNameRecords(1, records, position, w24, w22, wPrefix);
}

std::uint32_t Trimmer_t::WritePlaceNameRecords(int side, const std::vector<PlaceNameRecord_t>& records,
                                               std::int64_t position, std::uint32_t wIndex, std::uint32_t wStreets,
                                               std::uint32_t wPrefix) {
  const int section = kNameSection[side];
  // The street index is only stored where the source stores one, so that
  // the fields behind it stay where a reader of these flags looks for them.
  const std::uint32_t streets = (m_source->Section(section).flags & 0x2) != 0 ? wStreets : 0;
  // These widths must equal those used for the lists themselves, which is why both come from the
  // same members.
  const std::uint32_t cities = side == 0 ? m_width27 : m_width25;
  const std::uint32_t regions = side == 1 && !m_compact21 ? m_width26 : 0;
  const std::uint32_t size = wIndex + streets + cities + regions + wPrefix;
  std::vector<std::uint8_t> out;
  for (const PlaceNameRecord_t& r : records) {
    PutLe(out, r.index, wIndex);
    PutLe(out, r.streets, streets);
    PutLe(out, r.cities, cities);
    PutLe(out, r.regions, regions);
    PutLe(out, r.prefix, wPrefix);
  }
  // Set again on each call, with the same value throughout a pass since the widths don't change
  // between names.
  PutU16(DescriptorAt(section) + 8, static_cast<std::uint16_t>(size));
  if (!out.empty()) WriteAt(position, out.data(), static_cast<std::uint32_t>(out.size()));
  return static_cast<std::uint32_t>(out.size());
}

namespace {

// Writes all values of each key in the order of the keys, not of the map. The starts in the name
// records were counted in that order, so the keys must not be sorted or made unique in between.
template <class Key, class Map>
std::vector<std::uint8_t> ListByKeys(const std::vector<Key>& keys, const Map& map, std::uint32_t width) {
  std::vector<std::uint8_t> out;
  for (const Key& key : keys) {
    const auto [from, to] = map.equal_range(key);
    for (auto it = from; it != to; ++it) PutLe(out, it->second, width);
  }
  return out;
}

}  // namespace

// Needs the keys and the width left by the country pass. Flag 0x4 is added to the new flags word
// of section 29, which keeps the prefix width already stored there.
std::uint32_t Trimmer_t::WriteSection25(std::int64_t position) {
  if (m_compact22) return 0;
  const auto out = ListByKeys(m_countryKeys, m_countries, m_width25);
  PutU16(DescriptorAt(25) + 8, static_cast<std::uint16_t>(m_width25));
  PutU32(DescriptorAt(29) + 10, NewU32(DescriptorAt(29) + 10) | 0x4);
  if (!out.empty()) WriteAt(position, out.data(), static_cast<std::uint32_t>(out.size()));
  return static_cast<std::uint32_t>(out.size());
}

std::uint32_t Trimmer_t::WriteSection26(std::int64_t position) {
  // The list joins countries to region names, so it is written only when both halves are.
  if (m_compact21 || m_compact22) return 0;
  const auto out = ListByKeys(m_countryKeys, m_regionNamesByCountry, m_width26);
  PutU16(DescriptorAt(26) + 8, static_cast<std::uint16_t>(m_width26));
  PutU32(DescriptorAt(29) + 10, NewU32(DescriptorAt(29) + 10) | 0x8);
  if (!out.empty()) WriteAt(position, out.data(), static_cast<std::uint32_t>(out.size()));
  return static_cast<std::uint32_t>(out.size());
}

// The region counterpart of WriteSection25: it follows the region pass and sets 0x4 in the flags
// of section 28.
std::uint32_t Trimmer_t::WriteSection27(std::int64_t position) {
  if (m_compact21) return 0;
  const auto out = ListByKeys(m_regionKeys, m_regions, m_width27);
  PutU16(DescriptorAt(27) + 8, static_cast<std::uint16_t>(m_width27));
  PutU32(DescriptorAt(28) + 10, NewU32(DescriptorAt(28) + 10) | 0x4);
  if (!out.empty()) WriteAt(position, out.data(), static_cast<std::uint32_t>(out.size()));
  return static_cast<std::uint32_t>(out.size());
}

}  // namespace mdr
