// Drives every reader of an open map once; shared by the mutation test and
// the fuzz entry point so both reach the same code.
#pragma once

#include "MDB_Huffman.h"
#include "MDB_Map.h"

#include <cstdlib>

namespace mdb {

inline void ExerciseMap(MDB_work_area_tag_type* map) {
  for (std::uint32_t k = 0; k < 6; ++k) {
    MDB_huffman_table_type table;
    if (MDB_load_huffman_table(map, k, &table) == 0) {
      for (std::uint32_t bits : {0u, 0x40000000u, 0x80000000u, 0xC0000000u, 0xFFFFFFFFu}) {
        std::uint32_t symbol = 0, length = 0;
        MDB_huffman_lookup(&table, bits, &symbol, &length);
      }
      MDB_release_huffman_table(&table);
    }
  }
  if (map->rgn && map->rgnHeader.tableAreaSize > 0) {
    std::uint32_t offset = 0, length = 0;
    // The list that follows the table area in the sample map.
    if (MDB_locate_table_entry(map, 4, &offset, &length) == 0) {
      std::uint32_t label = 0, index = 0;
      MDB_find_label_for_language(map, std::int64_t{offset} + length, 1, &label, &index);
    }
  }
  MDB_read_dem_header(map, 0);
}

}  // namespace mdb
