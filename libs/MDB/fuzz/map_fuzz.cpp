// Opens a map whose ".WDP" container is the input and drives its readers.
// The first byte picks the view size, so view ends fall everywhere.
#include "MDB_Map.h"
#include "impl/MDB_Exercise.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  mdb::MemoryDatabase_t db(1 + data[0] % 16);
  db.Add("F1.WDP", std::vector<std::uint8_t>(data + 1, data + size));
  mdb::FileLocation_t location;
  location.database = &db;
  MDB_work_area_tag_type map;
  if (MDB_open_map(&map, "F1", nullptr, location) == 0) mdb::ExerciseMap(&map);
  MDB_close_map_files(&map);
  return 0;
}
