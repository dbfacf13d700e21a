// Cities, regions and countries of the LBL subfile.
#include "MDB_Place.h"

namespace {

// Builds the value lowest byte first: bytes 34 12 hex with n 2 give 0x1234. n may be at most 4,
// since the shift has to stay below 32.
std::uint32_t Le(const std::uint8_t* b, std::uint32_t n) {
  std::uint32_t v = 0;
  for (std::uint32_t i = 0; i < n; ++i) v |= std::uint32_t{b[i]} << (8 * i);
  return v;
}

// The null for an unknown kind ends MDB_read_place early, which is why its later default branches
// can take the kind to be a country.
const MDB_table_type* TableOf(const MDB_work_area_tag_type* map, std::uint8_t kind) {
  switch (kind) {
    case MDB_PLACE_CITY: return &map->lblHeader.cities;
    case MDB_PLACE_REGION: return &map->lblHeader.regions;
    case MDB_PLACE_COUNTRY: return &map->lblHeader.countries;
    default: return nullptr;
  }
}

}  // namespace

// Decodes into a local record and copies it out only on success, so a failed read leaves the
// caller's place as it was. Code 3 from here means the number is 0 or past the table, and the
// callers below treat it as "no such place" rather than as an error.
int MDB_read_place(MDB_work_area_tag_type* map, MDB_place_type* place) {
  if (!map || !place) return 1;
  const MDB_table_type* table = TableOf(map, place->kind);
  if (!table) return 1;
  if (place->number == 0 || place->number > table->count) return 3;
  const std::uint32_t flags = table->flags;
  std::uint32_t need = 0;
  std::uint32_t numberWidth = 0;
  switch (place->kind) {
    case MDB_PLACE_CITY: need = 5 + ((flags & 1) ? 2 : 0); break;
    case MDB_PLACE_REGION: need = 5 + ((flags & 1) ? 1 : 0); break;
    default:
      if (flags & 2) numberWidth = static_cast<std::uint32_t>(MDB_index_width(map->lblHeader.words410[1]));
      need = 3 + ((flags & 1) ? 1 : 0) + numberWidth;
      break;
  }
  // A record may be longer than the known fields, and its tail is then ignored; a shorter one
  // would make the fields run into the next record.
  if (need > table->recordSize) return 1;
  std::uint8_t b[8] = {};
  // Numbers count from 1: with records of 5 bytes, number 3 lies 10 bytes into the table.
  const std::int64_t at = std::int64_t{table->offset} + std::int64_t{table->recordSize} * (place->number - 1);
  if (const int rc = MDB_eplt_read(map->lbl, at, b, need)) return rc;

  MDB_place_type r;
  r.number = place->number;
  r.kind = place->kind;
  if (place->kind == MDB_PLACE_CITY) {
    const std::uint32_t ref = Le(b + 3, 2);
    const std::uint32_t ext = (flags & 1) ? Le(b + 5, 2) : 0;
    // ext holds the language in bits 0-5, kindBits in 6-7, high index bits in 8-12, an index mark
    // in 13 and the group in 14-15. 0x4105 gives language 5, kindBits 0, high bits 1 and group 1.
    r.language = ext & 0x3F;
    r.kindBits = (ext >> 6) & 3;
    r.group = (ext >> 14) & 3;
    r.reference = static_cast<std::uint16_t>(ref & 0x7FFF);
    // Bit 15 decides whether bytes 0-2 are a point or a label, so just one of the two is filled
    // in.
    if (ref & 0x8000) {
      const std::uint32_t index = b[0] | (((ext >> 8) & 0x1F) << 8);
      if (index > 0xFFF) return 1;
      r.point.index = static_cast<std::uint16_t>(index | ((ext & 0x2000) ? 0x8000 : 0));
      r.point.subdivision = static_cast<std::uint16_t>(Le(b + 1, 2));
    } else {
      r.label = Le(b, 3) & 0x3FFFFF;
    }
  } else if (place->kind == MDB_PLACE_REGION) {
    r.reference = static_cast<std::uint16_t>(Le(b, 2));
    const std::uint32_t label = Le(b + 2, 3);
    // The top two bits of the three-byte value are the group: 0xC00012 is label 0x12 in group 3.
    r.label = label & 0x3FFFFF;
    r.group = (label >> 22) & 3;
    if (flags & 1) {
      r.language = b[5] & 0x3F;
      r.kindBits = b[5] >> 6;
    }
  } else {
    const std::uint32_t label = Le(b, 3);
    r.label = label & 0x3FFFFF;
    r.group = (label >> 22) & 3;
    std::uint32_t next = 3;
    if (flags & 1) {
      r.language = b[3] & 0x3F;
      r.kindBits = b[3] >> 6;
      next = 4;
    }
    if (numberWidth) {
      const std::uint32_t v = Le(b + next, numberWidth);
      // The number is stored one higher, with 0 for none: 5 gives 4, while 0 and 1 both give 0.
      r.countryValue = v ? v - 1 : 0;
    }
  }
  *place = r;
  return 0;
}

// Returns 3 at the end of a group and also when the neighbouring number is outside the table;
// place moves only on success.
int MDB_step_place(MDB_work_area_tag_type* map, MDB_place_type* place, bool forward) {
  if (!map || !place) return 1;
  if (forward ? (place->group == MDB_GROUP_NONE || place->group == MDB_GROUP_LAST)
              : (place->group == MDB_GROUP_NONE || place->group == MDB_GROUP_FIRST))
    return 3;
  MDB_place_type next;
  next.kind = place->kind;
  next.number = forward ? place->number + 1 : place->number - 1;
  if (const int rc = MDB_read_place(map, &next)) return rc;
  *place = next;
  return 0;
}

// The place must have been read already, because its number and group steer the walk. It goes back
// to the start of the group, then forward, and settles on the first member if none has the
// language.
int MDB_find_place_language(MDB_work_area_tag_type* map, MDB_place_type* place, std::uint8_t language) {
  if (!map || !place) return 1;
  if (language == 0) language = static_cast<std::uint8_t>(MPL_MdbGetLanguage());
  if (place->group == MDB_GROUP_NONE) return 0;
  for (;;) {
    const int rc = MDB_step_place(map, place, false);
    if (rc == 3) break;
    if (rc != 0) return rc;
  }
  const MDB_place_type first = *place;
  for (;;) {
    if (place->language == language) return 0;
    const int rc = MDB_step_place(map, place, true);
    if (rc == 3) break;
    if (rc != 0) return rc;
  }
  *place = first;
  return 0;
}

int MDB_resolve_lbl_city(MDB_work_area_tag_type* map, std::uint32_t city, MDB_point_reference_type* point,
                         std::uint32_t* cityLabel, std::uint32_t* regionLabel, std::uint32_t* countryLabel,
                         std::uint8_t language) {
  if (point) *point = MDB_point_reference_type{0, 0};
  for (std::uint32_t* out : {cityLabel, regionLabel, countryLabel})
    if (out) *out = 0;
  if (!map) return 1;
  MDB_place_type c;
  c.kind = MDB_PLACE_CITY;
  c.number = city;
  if (const int rc = MDB_read_place(map, &c)) return rc;
  std::uint32_t region = 0;
  std::uint32_t country = 0;
  // The low 14 bits are a number and bit 14 picks its table: 0x4005 is country 5, 0x0005 is region
  // 5, whose own record then names the country.
  if (c.reference & 0x3FFF) {
    if (c.reference & 0x4000) {
      country = c.reference & 0x3FFF;
    } else {
      region = c.reference & 0x3FFF;
      MDB_place_type r;
      r.kind = MDB_PLACE_REGION;
      r.number = region;
      const int rc = MDB_read_place(map, &r);
      if (rc == 3) region = 0;
      else if (rc != 0) return rc;
      else country = r.reference;
    }
  }
  if (cityLabel || point) {
    // This may move c to another record of its group, so the region and country had to be taken
    // from the reference before it.
    if (const int rc = MDB_find_place_language(map, &c, language)) return rc;
    // Labels are cut to 22 bits when read, so 0xFFFFFFFF cannot be a stored label.
    if (cityLabel && c.label != 0xFFFFFFFF) *cityLabel = c.label;
    if (point && c.point.index != 0xFFFF) *point = c.point;
  }
  // A place that is not there leaves its label at 0.
  auto label = [&](std::uint8_t kind, std::uint32_t number, std::uint32_t* out) -> int {
    if (!out || number == 0) return 0;
    MDB_place_type p;
    p.kind = kind;
    p.number = number;
    int rc = MDB_read_place(map, &p);
    if (rc == 0) rc = MDB_find_place_language(map, &p, language);
    if (rc == 3) return 0;
    if (rc != 0) return rc;
    if (p.label != 0xFFFFFFFF) *out = p.label;
    return 0;
  };
  if (const int rc = label(MDB_PLACE_REGION, region, regionLabel)) return rc;
  return label(MDB_PLACE_COUNTRY, country, countryLabel);
}
