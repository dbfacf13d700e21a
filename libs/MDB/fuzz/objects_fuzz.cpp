// Reads every object of a map whose TRE and RGN files are the input: byte 0
// picks the view size, bytes 1-4 give the TRE length, the TRE follows and the
// rest is the RGN.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "MDB_Map.h"
#include "impl/MDB_ExerciseObjects.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const std::size_t treLength =
      data[1] | (std::size_t{data[2]} << 8) | (std::size_t{data[3]} << 16) | (std::size_t{data[4]} << 24);
  if (treLength > size - 5) return 0;
  mdb::MemoryDatabase_t db(1 + data[0] % 16);
  db.Add("F2.TRE", std::vector<std::uint8_t>(data + 5, data + 5 + treLength));
  db.Add("F2.RGN", std::vector<std::uint8_t>(data + 5 + treLength, data + size));
  // The smallest label file that opens.
  std::vector<std::uint8_t> lbl(31, 0);
  lbl[0] = 31;
  const char kind[] = "DAVIZA LBL";
  for (int i = 0; i < 10; ++i) lbl[2 + i] = static_cast<std::uint8_t>(kind[i]);
  lbl[12] = 1;
  db.Add("F2.LBL", lbl);
  mdb::FileLocation_t location;
  location.database = &db;
  auto map = std::make_unique<MDB_work_area_tag_type>();
  if (MDB_open_map(map.get(), "F2", nullptr, location) == 0) mdb::ExerciseObjects(map.get());
  MDB_close_map_files(map.get());
  return 0;
}
