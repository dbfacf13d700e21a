// Texts of MDR records (strings of section 15, plain or compressed, and map
// labels) and the resolution of place references into city, region and
// country texts.
#include "MDB_Huffman.h"
#include "MDB_Label.h"
#include "MDB_Map.h"
#include "MDB_Mdr.h"
#include "MDB_Place.h"
#include "MDB_Typ.h"
#include "MDB_Util.h"

#include "GLO_Exception.h"
#include "GLO_StringConv.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Bounds both the local source buffer and the bytes read for one compressed string, as the stored
// length is not known before decoding.
constexpr std::uint32_t kMostCompressed = 151;

// This also decides what the resolve functions return: with strings and a filled section 13 or 14
// their results are string offsets, otherwise labels of the map. Callers must read them by the
// same test.
bool HasStrings(const MDB_mdr_file_type* m) { return m->sections[15].size != 0; }

// Control bytes inside a text show as spaces.
void Blank(char* text) {
  for (char* p = text; *p; ++p) {
    const auto b = static_cast<std::uint8_t>(*p);
    // Bytes 27 to 31 are left alone, since SelectNamePart later looks for 0x1B and 0x1E to find
    // where a name divides.
    if ((b >= 8 && b <= 26) || b == 127) *p = ' ';
  }
}

// Carries the wanted pair into the search and the last record read back out of it, together with
// the error of a failed read.
struct SearchKey_t {
  MDB_mdr_file_type* m;
  int section;
  std::uint32_t mapIndex;
  std::uint32_t number;
  std::int32_t stringOffset = -1;
  std::uint16_t country = 0;
  int failure = 0;
};

// Sections 13 and 14 are ordered by map index, then number.
int CompareNumbered(void* user, std::int32_t index) {
  // Answers 0 for a match, 1 when the record lies after the wanted pair, 2 when it lies before,
  // and 3 when it cannot be read. The number compared is the country in section 14 and the region
  // in section 13.
  auto* k = static_cast<SearchKey_t*>(user);
  std::uint32_t map = 0, number = 0;
  if (k->section == 14) {
    MDB_mdr14_record_type r;
    if ((k->failure = MDB_read_mdr14_record(k->m, &r, static_cast<std::uint32_t>(index))) != 0) return 3;
    map = r.mapIndex;
    number = r.country;
    k->stringOffset = r.stringOffset;
  } else {
    MDB_mdr13_record_type r;
    if ((k->failure = MDB_read_mdr13_record(k->m, &r, static_cast<std::uint32_t>(index))) != 0) return 3;
    map = r.mapIndex;
    number = r.region;
    k->stringOffset = r.stringOffset;
    k->country = r.country;
  }
  if (map == k->mapIndex && number == k->number) return 0;
  if (map > k->mapIndex || (map == k->mapIndex && number > k->number)) return 1;
  return 2;
}

int FindNumbered(MDB_mdr_file_type* m, int section, std::uint32_t mapIndex, std::uint32_t number, SearchKey_t* key) {
  *key = SearchKey_t{m, section, mapIndex, number};
  std::int32_t at = 0;
  const std::int32_t found = MDB_binary_search(CompareNumbered, key, 1,
                                               static_cast<std::int32_t>(m->sections[section].count), &at);
  // No match answers 3 unless a read failed during the search, in which case that error is passed
  // on.
  if (found == 0) return key->failure ? key->failure : 3;
  // The comparator left the last record read in the key; read the first match.
  return CompareNumbered(key, at) == 0 ? 0 : (key->failure ? key->failure : 3);
}

// Opens the map of a map index through the family's maps; closes it when
// the scope ends.
class MapOf_t {
 public:
  // The callbacks are copied, so the map is closed through the same set that opened it, whatever
  // happens to m->maps in between.
  MapOf_t(MDB_mdr_file_type* m, std::uint32_t mapIndex) : m_index(m), m_maps(m->maps) {
    m_rc = m_maps.open ? m_maps.open(m_maps.user, m, mapIndex, &m_map) : 1;
    // A success without a map counts as a failure, so Map() is usable whenever Rc() is 0 and the
    // destructor closes nothing that was not opened.
    if (m_rc == 0 && !m_map) m_rc = 1;
  }
  ~MapOf_t() {
    if (m_rc == 0 && m_maps.close) m_maps.close(m_maps.user, m_index, m_map);
  }
  // A copy would close the same map a second time.
  MapOf_t(const MapOf_t&) = delete;
  MapOf_t& operator=(const MapOf_t&) = delete;
  int Rc() const { return m_rc; }
  MDB_work_area_tag_type* Map() const { return m_map; }

 private:
  MDB_mdr_file_type* m_index;
  MDB_family_maps_type m_maps;
  MDB_work_area_tag_type* m_map = nullptr;
  int m_rc = 1;
};

int ReadLblBytes(MDB_work_area_tag_type* map, const MDB_table_type& table, std::uint32_t n, std::uint8_t* out,
                 std::uint32_t count) {
  // n counts from 1; both callers return early on 0, for which n - 1 would wrap. The step is the
  // table's record size, while count says how many leading bytes of the record are wanted.
  const std::uint64_t at = table.offset + std::uint64_t{n - 1} * table.recordSize;
  if (at > 0xFFFFFFFFu) return 1;
  return MDB_eplt_read(map->lbl, static_cast<std::int64_t>(at), out, count);
}

// The region of a city whose section-5 record carries the country flag:
// found through the groups of sections 28 and 23, or 29 and 24.
int RegionOfFlaggedCity(MDB_mdr_file_type* m, std::uint32_t mapIndex, const MDB_mdr5_record_type& city,
                        std::int32_t* region, std::int32_t* country) {
  if (m->sections[28].count != 0) {
    MDB_mdr28_record_type group, next;
    int rc = MDB_read_mdr28_record(m, &group, city.mdr28Index);
    if (rc != 0) return rc;
    // A group runs up to the first record of the next one: with firstIndex 5 and 9 in the next
    // group, records 5 to 8 belong to it. The last group has no successor and runs to the end of
    // section 23.
    std::uint32_t end = m->sections[23].count + 1;
    if (MDB_read_mdr28_record(m, &next, city.mdr28Index + 1) == 0) end = next.firstIndex;
    for (std::uint32_t i = group.firstIndex; i < end; ++i) {
      MDB_mdr23_record_type r;
      if ((rc = MDB_read_mdr23_record(m, &r, i)) != 0) return rc;
      if (r.mapIndex == mapIndex) return MDB_resolve_region(mapIndex, m, r.region, region, country);
    }
    return 1;
  }
  MDB_mdr29_record_type group;
  int rc = MDB_read_mdr29_record(m, &group, city.mdr28Index);
  if (rc != 0) return rc;
  // The section-24 records of the group: its own run, or the runs of the
  // section-43 records that name it.
  std::vector<MDB_mdr24_record_type> list;
  auto gather = [&](std::uint32_t first, std::uint32_t end) {
    // The second test stops the run at the end of section 24 even when the next group's firstIndex
    // points beyond it.
    for (std::uint32_t i = first; i < end && i <= m->sections[24].count; ++i) {
      MDB_mdr24_record_type r;
      if (MDB_read_mdr24_record(m, &r, i) != 0) return 1;
      list.push_back(r);
    }
    return 0;
  };
  auto endOf = [&](std::uint32_t n) {
    MDB_mdr29_record_type after;
    return MDB_read_mdr29_record(m, &after, n + 1) == 0 ? after.firstIndex : m->sections[24].count + 1;
  };
  if (group.firstIndex != 0) {
    if (gather(group.firstIndex, endOf(city.mdr28Index)) != 0) return 1;
  } else if (group.mdr22Index != 0) {
    for (std::uint32_t i = 1; i <= m->sections[43].count; ++i) {
      std::uint32_t pair[2] = {};
      if (MDB_read_mdr43_record(m, i, pair) != 0) return 1;
      // The city's group may stand on either side of a pair, and the group on the other side
      // supplies the records. Pairs whose partner is 0, unreadable or without a run of its own are
      // passed over.
      if (pair[1] != city.mdr28Index && pair[0] != city.mdr28Index) continue;
      MDB_mdr29_record_type other;
      const std::uint32_t n = pair[1] == city.mdr28Index ? pair[0] : pair[1];
      if (n == 0 || MDB_read_mdr29_record(m, &other, n) != 0 || other.firstIndex == 0) continue;
      if (gather(other.firstIndex, endOf(n)) != 0) return 1;
    }
  }
  // 2 means the group led to no records at all, 1 below that it has records but none for this map.
  if (list.empty()) return 2;
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.mapIndex < b.mapIndex; });
  // The stable sort keeps equal map indexes in the order they were gathered, so of several records
  // for this map the first one gathered counts.
  const auto it = std::find_if(list.begin(), list.end(), [&](const auto& r) { return r.mapIndex == mapIndex; });
  if (it == list.end()) return 1;
  // This way yields a country but no region, which stays as the caller set it.
  return MDB_resolve_country(it->country, mapIndex, m, country);
}

// A place reference of a country (bit 14) or a region.
int ResolveCountryOrRegion(MDB_mdr_file_type* m, std::uint32_t mapIndex, std::uint32_t reference, std::int32_t* region,
                           std::int32_t* country) {
  // Bit 14 tells the two apart: 0x4005 is country 5, 0x0005 is region 5. A reference of 0 is a
  // success that leaves both outputs untouched.
  if (reference & 0x4000) return MDB_resolve_country(reference & 0x3FFF, mapIndex, m, country);
  if (reference != 0) return MDB_resolve_region(mapIndex, m, reference, region, country);
  return 0;
}

}  // namespace

int MDB_read_country_record(MDB_work_area_tag_type* map, std::uint32_t n, std::int32_t* label) {
  if (!map || !label) return 1;
  *label = 0;
  if (n == 0) return 0;
  // 0 stands for no country and succeeds with label 0, whereas a number past the table gives label
  // -1 and 3.
  if (n > map->lblHeader.countries.count) {
    *label = -1;
    return 3;
  }
  // The record is a three-byte label, lowest byte first, of which the low 22 bits are kept.
  std::uint8_t b[3] = {};
  const int rc = ReadLblBytes(map, map->lblHeader.countries, n, b, 3);
  if (rc != 0) return rc;
  *label = static_cast<std::int32_t>((b[0] | (b[1] << 8) | (b[2] << 16)) & 0x3FFFFF);
  return 0;
}

int MDB_read_region_record(MDB_work_area_tag_type* map, std::uint32_t n, std::uint32_t* country, std::int32_t* label) {
  if (!map || !country || !label) return 1;
  *country = 0;
  *label = 0;
  if (n == 0) return 0;
  if (n > map->lblHeader.regions.count) {
    *label = -1;
    return 3;
  }
  // Two bytes hold the country in their low 14 bits, and three more hold the label in their low 22
  // bits.
  std::uint8_t b[5] = {};
  const int rc = ReadLblBytes(map, map->lblHeader.regions, n, b, 5);
  if (rc != 0) return rc;
  *country = (b[0] | (b[1] << 8)) & 0x3FFFu;
  *label = static_cast<std::int32_t>((b[2] | (b[3] << 8) | (b[4] << 16)) & 0x3FFFFF);
  return 0;
}

int MDB_resolve_lbl_place(MDB_work_area_tag_type* map, std::uint32_t reference, std::int32_t* countryLabel,
                          std::int32_t* regionLabel) {
  if (!map || !countryLabel || !regionLabel) return 1;
  *countryLabel = 0;
  *regionLabel = 0;
  std::uint32_t country = reference & 0x3FFF;
  if (country == 0) return 0;
  // Without bit 14 the number names a region, and the call replaces it with that region's country.
  // The same variable can serve as input and output because the number is passed by value before
  // the result is reset.
  if (!(reference & 0x4000)) {
    const int rc = MDB_read_region_record(map, country, &country, regionLabel);
    if (rc != 0) return rc;
  }
  return MDB_read_country_record(map, country, countryLabel);
}

int MDB_resolve_country(std::uint32_t country, std::uint32_t mapIndex, MDB_mdr_file_type* m, std::int32_t* out) {
  if (!m || !out) return 1;
  *out = 0;
  // Here *out becomes a string offset, below it becomes a map label. A search that fails does not
  // fall back to the map: its error is returned and *out stays 0.
  if (HasStrings(m) && m->sections[14].count != 0) {
    SearchKey_t key{m, 14, mapIndex, country};
    const int rc = FindNumbered(m, 14, mapIndex, country, &key);
    if (rc == 0) *out = key.stringOffset;
    return rc;
  }
  MapOf_t map(m, mapIndex);
  if (map.Rc() != 0) return map.Rc();
  return MDB_read_country_record(map.Map(), country, out);
}

int MDB_resolve_region(std::uint32_t mapIndex, MDB_mdr_file_type* m, std::uint32_t region, std::int32_t* outRegion,
                       std::int32_t* outCountry) {
  if (!m || !outRegion || !outCountry) return 1;
  *outRegion = 0;
  *outCountry = 0;
  if (HasStrings(m) && m->sections[13].count != 0) {
    SearchKey_t key{m, 13, mapIndex, region};
    const int rc = FindNumbered(m, 13, mapIndex, region, &key);
    if (rc != 0) return rc;
    *outRegion = key.stringOffset;
    // The section 13 record names its country by number within the same map, so it is looked up
    // under the same map index; 0 means no country and leaves that output at 0.
    return key.country != 0 ? MDB_resolve_country(key.country, mapIndex, m, outCountry) : 0;
  }
  MapOf_t map(m, mapIndex);
  if (map.Rc() != 0) return map.Rc();
  // The mask removes bit 14, which would otherwise make the lookup take the region number for a
  // country.
  return MDB_resolve_lbl_place(map.Map(), region & 0x3FFF, outCountry, outRegion);
}

int MDB_resolve_city(MDB_mdr_file_type* m, std::uint32_t mapIndex, std::uint32_t place, std::int32_t* city,
                     std::int32_t* region, std::int32_t* country, bool forceCity) {
  if (!m || !city || !region || !country) return 1;
  *city = *region = *country = 0;
  // Without section-5 references the place is a city number of the map's LBL.
  MDB_mdr5_record_type r;
  int rc = 0;
  // With section 11 flag 0x10, or when the caller insists, place is a record number of section 5
  // rather than a city number of the map.
  if ((m->sections[11].flags & 0x10) || forceCity) {
    if ((rc = MDB_read_mdr5_record(m, &r, place)) != 0) return rc;
    // Bits 2 and 3 together mean that the record holds both a place reference and a string offset,
    // so the city is resolved without opening the map.
    if ((m->sections[5].flags & 0x0C) == 0x0C) {
      *city = r.stringOffset;
      return ResolveCountryOrRegion(m, mapIndex, r.value16, region, country);
    }
    place = r.place;
  }
  MapOf_t map(m, mapIndex);
  if (map.Rc() != 0) return map.Rc();
  // An unflagged place is a city of the map, which supplies all three labels. For a flagged one
  // the label comes from the section 5 record, and region and country stay 0 unless the record
  // names a group.
  if (!r.country) {
    std::uint32_t labels[3] = {};
    rc = MDB_resolve_lbl_city(map.Map(), place, nullptr, &labels[0], &labels[1], &labels[2], 0);
    *city = static_cast<std::int32_t>(labels[0]);
    *region = static_cast<std::int32_t>(labels[1]);
    *country = static_cast<std::int32_t>(labels[2]);
    return rc;
  }
  *city = static_cast<std::int32_t>(r.label & 0x3FFFFF);
  if ((m->sections[5].flags & (1u << 10)) && r.mdr28Index != 0) rc = RegionOfFlaggedCity(m, mapIndex, r, region, country);
  return rc;
}

int MDB_resolve_place(MDB_mdr_file_type* m, std::uint32_t mapIndex, std::uint32_t place, std::uint32_t placeBytes,
                      std::int32_t* city, std::int32_t* region, std::int32_t* country, bool forceCity) {
  if (!m || !city || !region || !country || placeBytes == 0 || placeBytes > 4) return 1;
  *city = *region = *country = 0;
  // The highest bit of the stored width marks a city. With 2 bytes, 0x8003 is city 3, 0x4003
  // country 3 and 0x0003 region 3. The width must be 1 to 4, or the shift is undefined.
  const std::uint32_t top = 1u << (placeBytes * 8 - 1);
  // Here the city bit need not be set; it is removed if present, and the rest is taken as a
  // section 5 record number.
  if (forceCity) return MDB_resolve_city(m, mapIndex, place & ~top, city, region, country, true);
  if (place & top) return MDB_resolve_city(m, mapIndex, place & ~top, city, region, country, false);
  if (place & 0x4000) return MDB_resolve_country(place & 0x3FFF, mapIndex, m, country);
  if (place != 0) return MDB_resolve_region(mapIndex, m, place, region, country);
  return 0;
}

int MDB_read_compressed_string(MDB_mdr_file_type* m, std::int32_t offset, char* buffer, std::uint32_t size) {
  if (!m || !buffer || size == 0 || offset < 0) return 1;
  const MDB_mdr_section_type& s = m->sections[15];
  if (static_cast<std::uint32_t>(offset) >= s.size) return 1;
  // The code table is described by section 16 and used from memory, so its computed size must not
  // exceed what was loaded.
  const std::uint64_t tableBytes = std::uint64_t{m->sections[16].recordSize} * m->sections[16].count;
  if (!m->mdr16 || tableBytes == 0 || tableBytes > m->mdr16Size) return 1;
  // The read stops at the end of section 15, at the caller's size and at the local buffer,
  // whichever comes first, so it may well run past the end of the string into the next one.
  const std::uint32_t n = std::min({size, s.size - static_cast<std::uint32_t>(offset), kMostCompressed});
  std::uint8_t source[kMostCompressed] = {};
  const int rc = MDB_eplt_read(m->file, std::int64_t{s.offset} + offset, source, n);
  if (rc != 0) return rc;
  std::memset(buffer, 0, size);
  // The cap keeps the size within the range of a 32-bit signed number, so that the conversion and
  // the negation are well defined.
  MDB_decode_huffman_run(reinterpret_cast<std::uint8_t*>(buffer), -static_cast<std::int32_t>(std::min(size, 0x7FFFFFFFu)),
                         m->mdr16, static_cast<std::uint32_t>(tableBytes), source, n, nullptr, nullptr, nullptr);
  return 0;
}

int MDB_read_mdr_string(std::uint32_t size, MDB_mdr_file_type* m, std::int32_t offset, char* buffer,
                        std::uint32_t flags) {
  if (!m || !buffer || size == 0) return 1;
  // An offset of -1 is what the record readers leave after a failure; it gets its own answer, 3,
  // apart from the 1 for other bad offsets.
  if (offset == -1) return 3;
  const MDB_mdr_section_type& s = m->sections[15];
  if (offset < 0 || static_cast<std::uint32_t>(offset) >= s.size) return 1;
  std::uint32_t n = 0;
  if (m->stringMode == 0) {
    n = std::min(size, s.size - static_cast<std::uint32_t>(offset));
    const int rc = MDB_eplt_read(m->file, std::int64_t{s.offset} + offset, buffer, n);
    if (rc != 0) return rc;
  } else if (m->stringMode == 1) {
    const int rc = MDB_read_compressed_string(m, offset, buffer, size);
    if (rc != 0) return rc;
    n = size;
  } else {
    return 1;
  }
  // Blank runs to the first zero byte, so the end must be set before it. A text that fills all n
  // bytes loses its last one.
  buffer[n - 1] = '\0';
  Blank(buffer);
  MDB_format_label(&m->sort, buffer, n, flags);
  // Callers that still have to cut or extend the text ask for the 8-bit form and convert it
  // afterwards.
  if (flags & MDB_TEXT_NARROW) return 0;
  return MDB_label_to_utf16(buffer, size, m->codePage);
}

int MDB_read_map_label(MDB_mdr_file_type* m, std::uint32_t mapIndex, std::uint32_t label, char* buffer,
                       std::uint32_t size, std::uint32_t flags) {
  if (!m || !buffer || size == 0) return 1;
  // Clearing first means that a map that cannot be opened leaves an empty text rather than old
  // contents.
  std::memset(buffer, 0, size);
  MapOf_t map(m, mapIndex);
  if (map.Rc() != 0) return map.Rc();
  if (!m->maps.label) return 1;
  return m->maps.label(m->maps.user, map.Map(), 5, label & 0x3FFFFF, flags, buffer, size);
}

namespace {

// Types 2 and 8: the part of a name the caller asked for, on 8-bit text.
int SelectNamePart(MDB_mdr_file_type* m, int type, std::uint32_t flags, std::uint8_t prefix, char* buffer,
                   std::uint32_t size) {
  buffer[size - 1] = '\0';
  const std::uint32_t length = static_cast<std::uint32_t>(std::strlen(buffer));
  // For type 8 this case comes first and drops the prefix from the front. The move takes length -
  // skip + 1 bytes so that the terminator comes along.
  if (type == 8 && (flags & 2) && prefix != 0) {
    if (size < prefix) return 1;
    const std::uint32_t skip = MDB_prefix_bytes(&m->sort, buffer, prefix);
    std::memmove(buffer, buffer + skip, length - skip + 1);
    return 0;
  }
  if (!(flags & 0x20000)) return 0;
  if (size < prefix) return 1;
  std::uint32_t cut = 0;
  // Looks for the first separator. 0x1E turns into a space that stays with the front part, so AB,
  // 0x1E, CD gives cut 3; 0x1B is taken out, so AB, 0x1B, CD gives cut 2.
  for (std::uint32_t i = 0; i < length; ++i) {
    if (buffer[i] == 0x1E) {
      buffer[i] = ' ';
      cut = i + 1;
      break;
    }
    if (buffer[i] == 0x1B) {
      std::memmove(buffer + i, buffer + i + 1, length - i);
      cut = i;
      break;
    }
  }
  // Type 8 keeps the prefix as well as the part before the separator. Without a separator cut is
  // 0, so type 2 ends up empty and type 8 with the prefix alone.
  if (type == 8) {
    cut += MDB_prefix_bytes(&m->sort, buffer + cut, prefix);
    if (cut >= size) return 1;
  }
  std::memset(buffer + cut, 0, size - cut);
  return 0;
}

}  // namespace

int MDB_read_mdr_record(MDB_mdr_file_type* m, const MDB_mdr_record_ref_type& record, int type, char* buffer,
                        std::uint32_t size, std::uint32_t flags) {
  if (!m || !buffer || size == 0) return 1;
  std::memset(buffer, 0, size);
  // Texts are fetched in 8-bit form whatever the caller asked for, because SelectNamePart works on
  // bytes; finish then converts once, and only on success.
  const std::uint32_t narrow = flags | MDB_TEXT_NARROW;
  auto finish = [&](int rc) {
    if (rc != 0 || (flags & MDB_TEXT_NARROW)) return rc;
    return MDB_label_to_utf16(buffer, size, m->codePage);
  };
  auto text = [&](bool fromStrings, std::int32_t stringOffset, std::uint32_t mapIndex, std::uint32_t label) {
    return fromStrings ? MDB_read_mdr_string(size, m, stringOffset, buffer, narrow)
                       : MDB_read_map_label(m, mapIndex, label, buffer, size, narrow);
  };
  switch (type) {
    case 0: {
      MDB_mdr11_record_type r;
      const int rc = MDB_read_mdr11_record(m, &r, record.number);
      if (rc != 0) return rc;
      return finish(text(m->sections[11].flags & 2, r.stringOffset, r.mapIndex, r.label & 0x803FFFFFu));
    }
    case 1: {
      MDB_mdr5_record_type r;
      const int rc = MDB_read_mdr5_record(m, &r, record.number);
      if (rc != 0) return rc;
      return finish(text(m->sections[5].flags & 8, r.stringOffset, r.mapIndex, r.label));
    }
    case 2:
    case 8: {
      MDB_name_record_type r;
      int rc = MDB_read_mdr7_record(m, &r, record.number);
      if (rc != 0) return rc;
      rc = text(m->sections[7].flags & 1, r.stringOffset, r.mapIndex, r.label);
      // The selection must come before finish, as the separators and prefix lengths it relies on
      // are those of the 8-bit text.
      if (rc == 0) rc = SelectNamePart(m, type, flags, r.prefix, buffer, size);
      return finish(rc);
    }
    case 3: {
      MDB_mdr6_record_type r;
      int rc = MDB_read_mdr6_record(m, &r, record.number);
      if (rc != 0) return rc;
      if (m->sections[6].flags & 4) return finish(MDB_read_mdr_string(size, m, r.stringOffset, buffer, narrow));
      std::int32_t countryLabel = 0, regionLabel = 0;
      {
        // The inner scope closes the map before MDB_read_map_label opens it again for the text.
        MapOf_t map(m, r.mapIndex);
        if (map.Rc() != 0) return map.Rc();
        rc = MDB_resolve_lbl_place(map.Map(), r.place, &countryLabel, &regionLabel);
      }
      if (rc != 0) return rc;
      // The region's name is preferred; a place that is a country, or a region without a label,
      // shows the country's name.
      const std::int32_t label = regionLabel > 0 ? regionLabel : countryLabel;
      return finish(MDB_read_map_label(m, r.mapIndex, static_cast<std::uint32_t>(label), buffer, size, narrow));
    }
    case 4:
    case 5: {
      // These two types have no way back to a map label, so without section 15 there is no text to
      // give.
      if (!HasStrings(m)) return 1;
      std::int32_t offset = -1;
      int rc = 0;
      if (type == 4) {
        MDB_mdr13_record_type r;
        rc = MDB_read_mdr13_record(m, &r, record.number);
        offset = r.stringOffset;
      } else {
        MDB_mdr14_record_type r;
        rc = MDB_read_mdr14_record(m, &r, record.number);
        offset = r.stringOffset;
      }
      if (rc != 0) return rc;
      return finish(MDB_read_mdr_string(size, m, offset, buffer, narrow));
    }
    case 6: return finish(MDB_read_mdr_string(size, m, record.stringOffset, buffer, narrow));
    case 7: return finish(MDB_read_map_label(m, record.mapIndex, record.label, buffer, size, narrow));
    case 9:
    case 10: {
      MDB_mdr28_record_type r;
      int rc = type == 9 ? MDB_read_mdr28_record(m, &r, record.number) : MDB_read_mdr29_record(m, &r, record.number);
      if (rc != 0) return rc;
      if (m->sections[type == 9 ? 28 : 29].flags & 1) return finish(MDB_read_mdr_string(size, m, r.stringOffset, buffer, narrow));
      std::uint32_t mapIndex = 0;
      std::int32_t label = -1;
      // A group without a string of its own takes its name from the first section 23 or 24 record
      // of its run, which supplies the map and the label.
      if (type == 9) {
        MDB_mdr23_record_type g;
        rc = MDB_read_mdr23_record(m, &g, r.firstIndex);
        mapIndex = g.mapIndex;
        label = g.label;
      } else {
        MDB_mdr24_record_type g;
        rc = MDB_read_mdr24_record(m, &g, r.firstIndex);
        mapIndex = g.mapIndex;
        label = g.label;
      }
      if (rc != 0) return rc;
      return finish(MDB_read_map_label(m, mapIndex, static_cast<std::uint32_t>(label), buffer, size, narrow));
    }
    case 16: {
      if (m->sections[35].flags & 1) return finish(MDB_read_mdr_string(size, m, record.stringOffset, buffer, narrow));
      MapOf_t map(m, record.mapIndex);
      if (map.Rc() != 0) return map.Rc();
      // The decoder refuses null outputs, so these are passed although the text alone is wanted
      // here.
      std::int32_t coordinates[2];
      std::uint32_t name = 0;
      bool marker = false;
      return finish(MDB_decode_lbl_point_record(map.Map(), record.recordOffset, record.pointNumber, coordinates, &name,
                                                &marker, buffer, size, narrow, &m->maps));
    }
    default: return 1;
  }
}

namespace {

// Raw bits between the prefix codes of a point record, through the same
// window as the codes; 1 when the record ends first.
int TakeBits(MDB_huffman_stream_type* st, std::uint32_t n, std::uint32_t* out) {
  *out = 0;
  // Besides saving work this keeps n at 1 or more, as the shift by 32 - n further down would be
  // undefined for 0.
  if (n == 0) return 0;
  if (st->fill < n) {
    // The window holds its valid bits at the top. A refill asks for all the free space but no more
    // than the record has left: with 5 bits held and 10 left, the 10 new ones are shifted by 17 to
    // sit right below the 5.
    std::uint32_t more = 32 - st->fill;
    if (st->limit - st->taken < more) more = st->limit > st->taken ? st->limit - st->taken : 0;
    if (more > 0) {
      std::uint32_t v = 0;
      const int rc = MDB_read_msb_bits(st->stream, &v, more);
      if (rc != 0) return rc;
      st->window |= static_cast<std::uint32_t>(std::uint64_t{v} << (32 - st->fill - more));
      st->fill += more;
      st->taken += more;
    }
    if (st->fill < n) return 1;
  }
  *out = st->window >> (32 - n);
  // Shifting a 32-bit number by 32 is undefined, so taking the whole window is handled apart.
  st->window = n >= 32 ? 0 : st->window << n;
  st->fill -= n;
  return 0;
}

// The 6-bit characters of a point: the basic set, with codes 27 and 28
// choosing the lower-case or symbol set for the next code. 0 ends the text.
class SixBit_t {
 public:
  char Next(std::uint32_t code) {
    const int set = m_set;
    // The set is reset before the code is looked at, so a choice lasts for one code: 27, 1, 1
    // gives a and then A.
    m_set = 0;
    if (set == 1) {
      if (code == 0) return '`';
      if (code <= 26) return static_cast<char>('a' + code - 1);
      if (code <= 30) return "{|}~"[code - 27];
      if (code == 43 || code == 44) return static_cast<char>(0x1B + code - 43);
      return ' ';
    }
    if (set == 2) {
      if (code == 0) return '@';
      if (code <= 15) return static_cast<char>('!' + code - 1);
      if (code >= 26 && code <= 31) return static_cast<char>(':' + code - 26);
      if (code == 32) return static_cast<char>(0xB0);
      if (code >= 43 && code <= 47) return static_cast<char>('[' + code - 43);
      return ' ';
    }
    if (code == 0) return ' ';
    if (code <= 26) return static_cast<char>('A' + code - 1);
    if (code == 27 || code == 28) {
      // 27 selects set 1 and 28 set 2. The returned 0x7F is a signal that the caller leaves out of
      // the text.
      m_set = static_cast<int>(code) - 26;
      return '\x7F';  // no character of its own
    }
    if (code <= 31) return static_cast<char>(0x1D + code - 29);
    if (code <= 41) return static_cast<char>('0' + code - 32);
    if (code <= 47) return static_cast<char>(1 + code - 42);
    // Codes 48 to 63 end the text in the basic set; in the other two sets such codes give a space.
    return '\0';
  }

 private:
  int m_set = 0;
};

// The shift puts the 24-bit sign into bit 31, and 1 becomes 256. Differences between points are
// shifted by the same 8 bits to match.
std::int32_t Signed24(std::uint32_t v) { return static_cast<std::int32_t>(v << 8); }

}  // namespace

int MDB_decode_lbl_point_record(MDB_work_area_tag_type* map, std::uint32_t recordOffset, std::uint32_t point,
                                std::int32_t coordinates[2], std::uint32_t* nameNumber, bool* marker, char* buffer,
                                std::uint32_t size, std::uint32_t flags, const MDB_family_maps_type* maps) {
  if (!map || !coordinates || !nameNumber || !marker) return 1;
  coordinates[0] = coordinates[1] = 0;
  *nameNumber = 0;
  *marker = false;
  if (buffer && size) std::memset(buffer, 0, size);
  const MDB_lbl_header_type& h = map->lblHeader;
  const std::uint32_t names = h.tables6to10[1].count;
  // names must be at least 1, since the width of the name number is derived from names - 1 further
  // down.
  if (names == 0 || recordOffset >= h.pointAreaSize) return 1;
  MDB_huffman_table_type table;
  int rc = MDB_load_huffman_table(map, h.pointAreaFlags & 7, &table);
  if (rc != 0) return rc;
  MDB_bit_stream_type stream;
  rc = MDB_open_bit_stream(map->lbl, h.pointAreaOffset + recordOffset, 0, &stream);
  if (rc != 0) {
    MDB_release_huffman_table(&table);
    return rc;
  }
  MDB_begin_msb_bits(&stream);
  MDB_huffman_stream_type st;
  st.stream = &stream;
  st.table = &table;
  // The record ends with the area: the limit counts from the record's start.
  const std::uint64_t limit = std::uint64_t{h.pointAreaSize - recordOffset} * 8;
  st.limit = static_cast<std::uint32_t>(std::min<std::uint64_t>(limit, 0xFFFFFFFFu));
  const std::uint32_t perPoint = (h.pointAreaFlags >> 3) & 7;
  const bool characters = (h.pointAreaFlags & 0xC0) == 0;
  std::string kept;
  // Reads the record in its stored order: marker bit, point count, name number, characters, first
  // position, two sign modes, differences. The lambda may return anywhere because the stream and
  // the table are released after it.
  auto run = [&]() -> int {
    std::uint32_t v = 0;
    int r = TakeBits(&st, 1, &v);
    if (r != 0) return r;
    *marker = v != 0;
    std::uint32_t countLess1 = 0;
    if ((r = MDB_read_huffman_symbol(&st, &countLess1)) != 0) return r;
    // The count is stored less one, so a record has 1 to 256 points; point counts from 0 and must
    // not exceed the stored value.
    if (st.overrun || countLess1 >= 256 || point > countLess1) return 1;
    // The name is stored from 0 in just enough bits for the highest one, while name numbers count
    // from 1.
    if ((r = TakeBits(&st, MDB_bit_width(names - 1), &v)) != 0) return r;
    *nameNumber = v + 1;
    if (characters) {
      SixBit_t six;
      bool ended = false;
      for (std::uint32_t p = 0; p <= countLess1; ++p)
        for (std::uint32_t i = 0; i < perPoint; ++i) {
          // The codes of the other points, and those after an end code, still have to be taken
          // from the stream, or the coordinates would be read from the wrong bit.
          if ((r = TakeBits(&st, 6, &v)) != 0) return r;
          if (p != point || ended) continue;
          const char c = six.Next(v);
          if (c == '\0') ended = true;
          else if (c != '\x7F' && kept.size() < 150) kept += c;
        }
      // Bits taken into the window less those still in it are the bits used. The coordinates start
      // on a byte boundary, so after 13 bits 3 are skipped and after 16 none.
      const std::uint32_t used = st.taken - st.fill;
      if ((r = TakeBits(&st, (8 - used % 8) % 8, &v)) != 0) return r;
    }
    std::uint32_t first = 0, second = 0;
    if ((r = TakeBits(&st, 24, &first)) != 0) return r;
    if ((r = TakeBits(&st, 24, &second)) != 0) return r;
    std::int32_t modes[2] = {};
    if ((r = MDB_read_sign(&st, &modes[0])) != 0 || (r = MDB_read_sign(&st, &modes[1])) != 0) return r;
    if (st.overrun) return 1;
    std::int32_t c[2] = {Signed24(first), Signed24(second)};
    // The first point is absolute and each further one is stored as a difference from its
    // predecessor, so all points up to the wanted one must be decoded. For point 0 the loop does
    // not run.
    for (std::uint32_t p = 1; p <= point; ++p)
      for (int k = 0; k < 2; ++k) {
        std::uint32_t symbol = 0;
        if ((r = MDB_read_huffman_symbol(&st, &symbol)) != 0) return r;
        if (st.overrun) return 1;
        std::int64_t delta = std::int64_t{symbol} << 8;
        // A nonzero mode is the sign shared by all differences of that coordinate; with 0 each
        // difference is followed by a sign bit of its own.
        if (modes[k] != 0) {
          delta *= modes[k];
        } else {
          if ((r = TakeBits(&st, 1, &v)) != 0) return r;
          if (v) delta = -delta;
        }
        // The sum is formed unsigned so that it wraps at 32 bits, where a signed overflow would be
        // undefined.
        c[k] = static_cast<std::int32_t>(static_cast<std::uint32_t>(c[k]) + static_cast<std::uint32_t>(delta));
      }
    // The coordinates are handed out in the reverse of their stored order.
    coordinates[0] = c[1];
    coordinates[1] = c[0];
    return 0;
  };
  rc = run();
  MDB_close_bit_stream(&stream);
  MDB_release_huffman_table(&table);
  // A caller that needs no text passes no buffer and is done once the position, name number and
  // marker are set.
  if (rc != 0 || !buffer || size == 0) return rc;
  if (maps && maps->label) {
    // The name is requested in 8-bit form because the point's own characters are appended to it as
    // bytes; conversion has to wait until both are together.
    rc = maps->label(maps->user, map, 6, *nameNumber, flags | MDB_TEXT_NARROW, buffer, size);
    if (rc != 0) return rc;
    buffer[size - 1] = '\0';
  }
  const std::size_t have = std::strlen(buffer);
  // One byte is held back for the terminator: with size 20 and a 12-character name at most 7 more
  // characters fit, and the rest are dropped.
  const std::size_t room = size - 1 - have;
  std::memcpy(buffer + have, kept.data(), std::min(room, kept.size()));
  if (flags & MDB_TEXT_NARROW) return 0;
  return MDB_label_to_utf16(buffer, size, h.codePage);
}
