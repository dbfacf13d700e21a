// The newer record layout: the bit-packed entry sections 38 and 37, the new
// runs of the region-name and country-name detail records, and the pair
// section at header offset 644.
#include "MDR_Trimmer.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace mdr {

namespace {

constexpr std::uint32_t kTextSize = 151;
constexpr std::uint32_t kNameOptions = 0x800006;

std::uint32_t ReadEntry(MDB_bit_stream_type& s, std::uint32_t n) {
  std::uint32_t value = 0;
  if (n > 32 || MDB_read_bits(&s, n, &value) != 0) throw Exception_t(GLO_HERE);
  return value;
}

// Kept entries of a list below end, from the cursor on; the cursor moves past them.
std::uint32_t CountBelow(const std::vector<std::uint32_t>& list, std::size_t& cursor, std::uint64_t end) {
  std::uint32_t count = 0;
  while (cursor < list.size() && list[cursor] < end) {
    ++cursor;
    ++count;
  }
  return count;
}

// The new start and length of one run; a run with nothing kept starts at 0.
void Renumber(const std::vector<std::uint32_t>& list, std::size_t& cursor, std::uint32_t start,
              std::uint32_t length, std::uint32_t& newStart, std::uint32_t& newLength) {
  newStart = 0;
  newLength = 0;
  if (length == 0) return;
  const auto first = static_cast<std::uint32_t>(cursor + 1);
  newLength = CountBelow(list, cursor, std::uint64_t{start} + length);
  if (newLength != 0) newStart = first;
}

std::uint32_t Width(std::uint64_t count) {
  if (count > 0xFFFFFFFFu) throw Exception_t(GLO_HERE);
  return static_cast<std::uint32_t>(MDB_index_width(static_cast<std::uint32_t>(count)));
}

// A value that its width would cut short fails the trim instead; a field
// of no bytes is one the reader does not read.
void PutFitting(std::vector<std::uint8_t>& out, std::uint32_t v, std::uint32_t width) {
  if (width > 0 && width < 4 && (std::uint64_t{v} >> (8 * width)) != 0) throw Exception_t(GLO_HERE);
  PutLe(out, v, width);
}

}  // namespace

void Trimmer_t::WriteSections23And28Newer(std::int64_t position, std::uint32_t& size23, std::uint32_t& size28) {
  WriteNamesNewer(0, position, size23, size28);
}

void Trimmer_t::WriteSections24And29Newer(std::int64_t position, std::uint32_t& size24, std::uint32_t& size29) {
  WriteNamesNewer(1, position, size24, size29);
}

// Side 0: region records (23) and names (28); side 1: countries (24, 29).
void Trimmer_t::WriteNamesNewer(int side, std::int64_t position, std::uint32_t& sizeRecords,
                                std::uint32_t& sizeNames) {
  const bool region = side == 0;
  const int recordSection = region ? 23 : 24;
  const int nameSection = region ? 28 : 29;
  sizeNames = 0;
  sizeRecords = region ? WriteSection23Records(position) : WriteSection24Records(position);
  if (sizeRecords == 0) return;

  const std::vector<std::uint32_t>& kept = m_keptPlaces[side];
  const std::unique_ptr<std::vector<std::uint32_t>>& entries = region ? m_entries37 : m_entries38;
  const std::uint32_t sourceFlags = m_source->Section(nameSection).flags;
  // Every width is the one the reader takes the field at, from the output's
  // own counts; a value that does not fit its width fails the trim.
  auto outputCount = [&](int section) {
    const std::uint32_t at = DescriptorAt(section), recordSize = NewU32(at + 8) & 0xFFFF;
    return recordSize ? NewU32(at + 4) / recordSize : 0;
  };
  const std::uint32_t streetCount = outputCount(region ? 21 : 22);
  const bool flagsByte = (sourceFlags & (region ? 0x40u : 0x80u)) != 0;
  const std::uint32_t wIndex = Width(kept.size());
  // The name section's own count widens the street field only beside the flags byte.
  const std::uint32_t wStreet =
      Width(flagsByte ? std::max<std::size_t>(streetCount, m_details.size()) : std::size_t{streetCount});
  const std::uint32_t wCities = region ? m_width27 : m_width25;
  const std::uint32_t wOffset = Width(m_details.empty() ? 0 : m_details.back().prefixBlockOffset);
  // The start in section 37 or 38 is read at the width of section 35's count.
  const bool hasEntries = entries && !entries->empty();
  const std::uint32_t wEntries = hasEntries ? Width(outputCount(35)) : 0;
  const bool hasBlock = region && (sourceFlags & 0x100) && SourceU32(632) != 0;
  const std::uint32_t wBlock = hasBlock ? BlockIndexWidth(SourceU32(628) / SourceU32(632)) : 0;
  const bool hasSecond = !region && !m_list22.empty() && SourceU32(640) >= m_list22.front();
  const std::uint32_t wSecond = hasSecond ? Width(streetCount) : 0;

  std::uint32_t flags = 0;
  if (region) {
    flags = 0x26 | (wOffset & 3) << 3 | (hasBlock ? 0x100 : 0) | (flagsByte ? 0x40 : 0) | (hasEntries ? 0x80 : 0);
  } else {
    flags = (flagsByte ? 0xC6 : 0x46) | (wOffset & 3) << 4 | (hasEntries ? 0x100 : 0) | (hasSecond ? 0x200 : 0);
  }
  const std::uint32_t recordSize = wIndex + wStreet + wCities + wOffset + 2 + (flagsByte ? 1 : 0) + wEntries + wBlock +
                                   wSecond;
  if (recordSize > 29) throw Exception_t(GLO_HERE);
  PutU16(DescriptorAt(nameSection) + 8, static_cast<std::uint16_t>(recordSize));
  PutU32(DescriptorAt(nameSection) + 10, flags);

  const std::uint32_t recordCount = m_source->Section(recordSection).count;
  const std::uint32_t nameCount = m_source->Section(nameSection).count;
  std::uint32_t citiesStart = 1;
  std::vector<std::uint8_t> out;
  for (const NameDetail_t& d : m_details) {
    MDB_mdr28_record_type name, next;
    if (m_source->ReadPlaceName(nameSection, d.sourceNumber, &name) != 0) throw Exception_t(GLO_HERE);
    std::uint32_t end = recordCount + 1;
    if (d.sourceNumber < nameCount) {
      if (m_source->ReadPlaceName(nameSection, d.sourceNumber + 1, &next) != 0) throw Exception_t(GLO_HERE);
      end = next.firstIndex;
    }
    std::uint32_t index = 0, firstKept = 0;
    for (std::size_t k = 0; k < kept.size() && kept[k] < end; ++k) {
      if (kept[k] >= name.firstIndex) {
        index = static_cast<std::uint32_t>(k + 1);
        firstKept = kept[k];
        break;
      }
    }
    if (index == 0) throw Exception_t(GLO_HERE);
    std::uint32_t street = d.newRunStart;
    if (!(d.flags & 0x80)) {
      // An alias whose target name was dropped has nothing to point at.
      if (d.newReferred == 0)
        throw Assert_t(GLO_HERE, kAliasOfDroppedNameText);
      street = d.newReferred;
    }
    std::uint32_t cities = 0;
    if (region) {
      MDB_mdr23_record_type r;
      std::int32_t regionRef = 0, countryRef = 0;
      if (m_source->ReadRegion(firstKept, &r) != 0 ||
          m_source->ResolveRegion(r.mapIndex, r.region, &regionRef, &countryRef) != 0)
        throw Assert_t(GLO_HERE);
      const auto key = std::make_pair(static_cast<std::uint32_t>(countryRef), static_cast<std::uint32_t>(d.ownName));
      const auto n = static_cast<std::uint32_t>(m_regions.count(key));
      if (n != 0) {
        cities = citiesStart;
        citiesStart += n;
      }
      m_regionKeys.push_back(key);
    } else {
      const auto key = static_cast<std::uint32_t>(d.parentName);
      const auto n = static_cast<std::uint32_t>(m_countries.count(key));
      if (n != 0) {
        cities = citiesStart;
        citiesStart += n;
      }
      m_countryKeys.push_back(key);
    }
    PutLe(out, index, wIndex);
    PutFitting(out, street, wStreet);
    PutLe(out, cities, wCities);
    PutLe(out, d.prefixBlockOffset, wOffset);
    PutLe(out, StreetPrefixLayout(d.prefixKeyLength, d.itemIndexWidth), 2);
    if (flagsByte) PutLe(out, d.flags, 1);
    PutFitting(out, d.newBitRunStart, wEntries);
    PutFitting(out, d.block624, wBlock);
    PutFitting(out, d.newSecondStart, wSecond);
  }
  if (!out.empty()) WriteAt(position + sizeRecords, out.data(), static_cast<std::uint32_t>(out.size()));
  sizeNames = static_cast<std::uint32_t>(out.size());
}

// Exactly one name level, regions or countries, carries the street runs;
// the other level's sections stay empty.
void Trimmer_t::TrimNewerLayout(std::int64_t& position) {
  if (m_compact21 == m_compact22) throw Exception_t(GLO_HERE);
  const bool countries = m_compact21;
  m_bounds[0].clear();
  m_bounds[1].clear();
  auto pos = [&]() { return static_cast<std::uint32_t>(position); };
  auto place = [&](int section, std::uint32_t size) {
    SetDescriptor(section, pos(), size);
    position += size;
  };
  // Bit sections hold their size in bits and take whole bytes.
  auto placeBits = [&](int section, std::uint64_t bits) {
    if (bits > 0xFFFFFFFFu) throw Exception_t(GLO_HERE);
    SetDescriptor(section, pos(), static_cast<std::uint32_t>(bits));
    position += static_cast<std::int64_t>((bits + 7) / 8);
  };
  SetDescriptor(26, pos(), 0);
  const int other[2][4] = {{24, 29, 22, 25}, {23, 28, 21, 27}};
  for (const int section : other[countries ? 1 : 0]) SetDescriptor(section, pos(), 0);
  PutU16(DescriptorAt(countries ? 21 : 22) + 8, 0);

  if (countries ? CollectCountries(true) != 0 : CollectRegions(true) != 0) throw Exception_t(GLO_HERE);
  place(countries ? 22 : 21, WriteIndexSection(position, countries ? 7 : 6));
  ReportProgress(position);
  placeBits(36, WriteSection36(position));
  placeBits(35, WriteSection35(position));
  m_entries38 = std::make_unique<std::vector<std::uint32_t>>();
  m_entries37 = std::make_unique<std::vector<std::uint32_t>>();
  placeBits(38, WriteSection38(position));
  placeBits(37, WriteSection37(position));
  m_list35.clear();
  m_haveList35 = false;
  ReportProgress(position);
  if (countries) PrepareCountryDetails();
  else PrepareRegionDetails();
  BuildStreetPrefixBlocks();

  std::uint32_t size5 = 0;
  const std::uint32_t size20 = WriteSections20And5Newer(position, size5);
  place(20, size20);
  PutU16(DescriptorAt(20) + 8, 0);
  place(5, size5);
  ReportProgress(position);
  std::uint32_t sizeRecords = 0, sizeNames = 0;
  if (countries) {
    WriteSections24And29Newer(position, sizeRecords, sizeNames);
    place(24, sizeRecords);
    place(29, sizeNames);
    place(25, WriteSection25(position));
  } else {
    WriteSections23And28Newer(position, sizeRecords, sizeNames);
    place(23, sizeRecords);
    place(28, sizeNames);
    place(27, WriteSection27(position));
  }
  ReportProgress(position);
  WritePoiSectionsNewer(position);
  ReportProgress(position);
  if (countries) {
    const std::uint32_t size = WritePairSection(position);
    PutU32(644, pos());
    PutU32(648, size);
    position += size;
  }
  m_entries37.reset();
  m_entries38.reset();
  m_bounds[1].clear();
  position += CopyHeaderString(position);
  ReportProgress(position);
  position += CopyHeaderBlock(position);
  ReportProgress(position);
}

std::uint64_t Trimmer_t::WriteSection38(std::int64_t position) { return WriteEntrySection(38, position); }
std::uint64_t Trimmer_t::WriteSection37(std::int64_t position) { return WriteEntrySection(37, position); }

// Each entry is a 1-based index into section 35; entries whose record was
// kept become its new position, the others are dropped.
std::uint64_t Trimmer_t::WriteEntrySection(int section, std::int64_t position) {
  std::unique_ptr<std::vector<std::uint32_t>>& kept = section == 38 ? m_entries38 : m_entries37;
  if (!kept) throw Exception_t(GLO_HERE);
  // The level without street runs has no entries.
  if (section == 38 ? m_compact22 : m_compact21) return 0;
  // No kept section-36 record leaves no section-35 list: nothing to refer to.
  if (!m_haveList35 || m_list35.empty()) return 0;
  const std::uint32_t at = DescriptorAt(section);
  const auto width = MDB_bit_width(static_cast<std::uint32_t>(m_list35.size()));
  PutU16(at + 8, static_cast<std::uint16_t>(width));

  const std::uint32_t sourceWidth = SourceU16(at + 8);
  const std::uint32_t count = sourceWidth ? SourceU32(at + 4) / sourceWidth : 0;
  MDB_bit_stream_type s;
  if (m_source->OpenBitStream(SourceU32(at), 0, &s) != 0) throw Exception_t(GLO_HERE);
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
  for (std::uint32_t i = 1; i <= count; ++i) {
    const std::uint32_t entry = ReadEntry(s, sourceWidth);
    std::uint32_t newPosition = 0;
    if (!FindInSortedList(m_list35, entry, &newPosition)) continue;
    kept->push_back(i);
    out.put_bits(newPosition, width);
    bits += width;
    if (out.total_bits() >= 4104) emit(512);
  }
  out.pad_to_byte(true);
  emit(bytes.size());
  return bits;
}

void Trimmer_t::PrepareDetails(const std::vector<std::uint32_t>& streets, std::size_t cursor,
                               const std::vector<std::uint32_t>& entries) {
  std::map<std::uint32_t, std::uint32_t> targets;  // source number -> new number
  std::size_t entryCursor = 0;
  for (std::size_t j = 0; j < m_details.size(); ++j) {
    NameDetail_t& d = m_details[j];
    if (d.referred == 0) targets.emplace(d.sourceNumber, static_cast<std::uint32_t>(j + 1));
    if (d.runLength != 0) {
      Renumber(streets, cursor, d.runStart, d.runLength, d.newRunStart, d.newRunLength);
      if (d.newRunLength != 0) d.positionBits = static_cast<std::uint8_t>(BitsForCount(d.newRunLength));
    }
    Renumber(entries, entryCursor, d.bitRunStart, d.bitRunLength, d.newBitRunStart, d.newBitRunLength);
  }
  // A record whose target was dropped keeps 0; writing it fails later.
  for (NameDetail_t& d : m_details) {
    if (d.referred == 0) continue;
    const auto it = targets.find(d.referred);
    d.newReferred = it == targets.end() ? 0 : it->second;
  }
}

void Trimmer_t::PrepareRegionDetails() {
  if (!m_entries37) throw Exception_t(GLO_HERE);
  PrepareDetails(m_list21, 0, *m_entries37);
}

// The second street list stands first in section 22, so one cursor passes
// all second runs before the first street run begins.
void Trimmer_t::PrepareCountryDetails() {
  if (!m_entries38) throw Exception_t(GLO_HERE);
  std::uint32_t total = 0;
  std::size_t cursor = 0;
  for (NameDetail_t& d : m_details) {
    if (d.secondLength == 0) continue;
    Renumber(m_list22, cursor, d.secondStart, d.secondLength, d.newSecondStart, d.newSecondLength);
    total += d.newSecondLength;
  }
  PutU32(640, total);
  PrepareDetails(m_list22, cursor, *m_entries38);
}

// One block per name with a street run: an item wherever the first k
// characters of the run's street names change, keyed by those characters
// and holding the position in the run. The blocks go into section 17 as one
// table whose layout entries say where each name's items start.
std::uint32_t Trimmer_t::BuildStreetPrefixBlocks() {
  const bool countries = m_compact21;
  const std::uint32_t kind = countries ? 7 : 6;
  const std::vector<std::uint32_t>& streets = countries ? m_list22 : m_list21;
  std::vector<PrefixItem_t> items;
  std::uint32_t total = 0;
  m_layoutEntries.clear();
  for (NameDetail_t& d : m_details) {
    std::uint32_t start = d.newRunStart, length = d.newRunLength;
    if (length == 0 && d.newSecondLength != 0) {
      start = d.newSecondStart;
      length = d.newSecondLength;
    }
    const std::uint32_t k = length == 0 ? 0 : SizeClass(length);
    d.prefixBlockOffset = total;
    d.prefixKeyLength = 0;
    d.prefixItems = 0;
    d.itemIndexWidth = 0;
    if (k == 0 || m_sortedStrings) continue;
    char current[kTextSize] = {};
    std::uint32_t count = 0;
    for (std::uint32_t j = 0; j < length; ++j) {
      const std::uint64_t at = std::uint64_t{start} + j;
      if (at == 0 || at > streets.size()) throw Exception_t(GLO_HERE);
      MDB_name_record_type street, record7;
      if (ReadListRecord(kind, streets[at - 1], &street) != 0) throw Exception_t(GLO_HERE);
      if (m_source->ReadNameRecord(7, street.index, &record7) != 0) throw Exception_t(GLO_HERE);
      char name[kTextSize];
      ReadNameText(7, street.index, record7, kNameOptions, name);
      if (j != 0 && m_source->Compare(name, current, k) == 0) continue;
      CopyKey(current, name, k);
      PrefixItem_t item;
      std::memcpy(item.key, current, k);
      item.value = j;
      items.push_back(item);
      ++count;
    }
    const auto width = std::max<std::uint32_t>(static_cast<std::uint32_t>(MDB_index_width(length - 1)), 1);
    d.prefixKeyLength = static_cast<std::uint8_t>(k);
    d.prefixItems = count;
    d.itemIndexWidth = static_cast<std::uint8_t>(width);
    m_layoutEntries.push_back(LayoutEntry_t{total, k, width});
    total += count * (width + k);
  }
  m_layoutDataSize = total;
  if (!items.empty()) {
    PrefixTable_t table;
    table.flags = 0x8000;
    table.second = 1;
    table.type = static_cast<std::uint8_t>(kind);
    table.items = std::move(items);
    m_prefixTables.push_back(std::move(table));
    const auto number = static_cast<std::uint32_t>(m_prefixTables.size());
    const std::uint32_t flagsAt = DescriptorAt(countries ? 22 : 21) + 10;
    PutU32(flagsAt, NewU32(flagsAt) | number << (countries ? 18 : 13));
  }
  return total;
}

// Records of two indexes into section 29; a pair with a dropped record goes.
std::uint32_t Trimmer_t::WritePairSection(std::int64_t position) {
  if (m_details.size() > 0xFFFFFFFFu) throw Exception_t(GLO_HERE);
  const auto w = static_cast<std::uint32_t>(MDB_index_width(static_cast<std::uint32_t>(m_details.size())));
  PutU32(652, 2 * w);
  PutU32(656, 3);
  std::map<std::uint32_t, std::uint32_t> numbers;
  for (std::size_t i = 0; i < m_details.size(); ++i)
    numbers.emplace(m_details[i].sourceNumber, static_cast<std::uint32_t>(i + 1));

  const std::uint32_t recordSize = SourceU32(652);
  const std::uint32_t count = recordSize ? SourceU32(648) / recordSize : 0;
  const std::uint32_t half = recordSize / 2;
  if (count != 0 && (recordSize % 2 != 0 || half > 4)) throw Exception_t(GLO_HERE);
  std::vector<std::uint8_t> record(recordSize);
  std::vector<std::uint8_t> out;
  for (std::uint32_t k = 0; k < count; ++k) {
    ReadAt(std::int64_t{SourceU32(644)} + std::int64_t{k} * recordSize, record.data(), recordSize);
    const auto first = numbers.find(ReadLe(record.data(), half));
    const auto second = numbers.find(ReadLe(record.data() + half, half));
    if (first == numbers.end() || second == numbers.end()) continue;
    for (const std::uint32_t v : {first->second, second->second})
      PutLe(out, v, w);
  }
  WriteAt(position, out.data(), static_cast<std::uint32_t>(out.size()));
  return static_cast<std::uint32_t>(out.size());
}

}  // namespace mdr
