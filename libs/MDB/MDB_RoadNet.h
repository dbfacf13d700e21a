// Small readers of the NET subfile for a road given by its offset: its
// labels and class, the reference of its first part, and road index entries.
#pragma once

#include "MDB_Map.h"

#include <cstdint>

struct MDB_road_index_entry_type {
  std::uint32_t roadOffset = 0;
  std::uint8_t kind = 0;
  std::int32_t second = -1;
  std::int32_t third = -1;
};

// labelId -1: by number n (from 0); n of 4 or more: all labels, the unused
// slots -1. 3 for offset -1, beyond the road data, or no such label (slot 0
// then -1). roadClass, when given, is 0 unless the labels were read.
int MDB_read_road_label(MDB_work_area_tag_type* map, std::uint32_t roadOffset, std::uint32_t labelId,
                        std::uint32_t n, std::uint32_t labels[4], std::uint32_t* roadClass);
// reference: (subdivision << 16) | object index, or -1 on failure.
int MDB_read_road_data_ref(MDB_work_area_tag_type* map, std::uint32_t roadOffset, std::uint32_t* reference);
// 1 when entry n is not in the road index table.
int MDB_read_road_index(MDB_work_area_tag_type* map, fil::FilePtr_t file, std::uint32_t n,
                        MDB_road_index_entry_type* entry);
