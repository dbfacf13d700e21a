// Places of the LBL subfile: cities, regions and countries, records grouped
// by language, and the resolution of a city into its labels.
#pragma once

#include "MDB_Map.h"

#include <cstdint>

enum : std::uint8_t { MDB_PLACE_CITY = 1, MDB_PLACE_REGION = 2, MDB_PLACE_COUNTRY = 3 };

// Group markers: a record alone, or the first, a middle or the last record
// of a group of one place in several languages.
enum : std::uint8_t { MDB_GROUP_NONE = 0, MDB_GROUP_FIRST = 1, MDB_GROUP_INSIDE = 2, MDB_GROUP_LAST = 3 };

struct MDB_point_reference_type {
  std::uint16_t index = 0xFFFF;  // bit 15: an extended point
  std::uint16_t subdivision = 0xFFFF;
};

struct MDB_place_type {
  std::uint32_t number = 0;  // from 1
  std::uint8_t kind = 0;
  std::uint8_t kindBits = 0;
  std::uint8_t language = 0;
  std::uint8_t group = MDB_GROUP_NONE;
  std::uint32_t label = 0xFFFFFFFF;
  MDB_point_reference_type point;  // cities given by a point
  // A city's region number, or country number with bit 14; a region's
  // country number.
  std::uint16_t reference = 0;
  std::uint32_t countryValue = 0;  // the number a country record may carry
};

// 0; 3 for number 0 or beyond the table; 1 for an unknown kind, a point
// index of more than 12 bits or a record that does not fit its table.
int MDB_read_place(MDB_work_area_tag_type* map, MDB_place_type* place);
// The neighbouring record of the same group; 3 where the group ends.
int MDB_step_place(MDB_work_area_tag_type* map, MDB_place_type* place, bool forward);
// The group's record in the language (0: the map language), else the
// group's first record.
int MDB_find_place_language(MDB_work_area_tag_type* map, MDB_place_type* place, std::uint8_t language);
// Every output is optional; what cannot be resolved stays 0.
int MDB_resolve_lbl_city(MDB_work_area_tag_type* map, std::uint32_t city, MDB_point_reference_type* point,
                         std::uint32_t* cityLabel, std::uint32_t* regionLabel, std::uint32_t* countryLabel,
                         std::uint8_t language);
