// Road records of the NET subfile (classic and bit-stream forms) and the
// road-label comparator used to search the road index by name.
#pragma once

#include "MDB_Map.h"

#include <cstdint>

// The search state of MDB_compare_road_label: two key texts (the short and
// the whole form of a road name), the record last compared and the first
// failure met.
struct MDB_road_label_search_type {
  MDB_work_area_tag_type* map = nullptr;
  const char* first = nullptr;
  const char* second = nullptr;
  std::int32_t record = -1;
  int failure = 0;
};

// Comparator for MDB_binary_search over road index entries (from 0): 0 when
// both keys equal the road's label forms, 1 when the key sorts lower, 2 when
// higher, 3 on a failure (kept in the search record).
int MDB_compare_road_label(void* search, std::int32_t record);
