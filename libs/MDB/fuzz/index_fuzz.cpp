// Loads a sort table or opens an MDR index from the input and drives their
// readers. The first byte picks the kind (bit 0: 0 sort table, 1 index) and
// the view size (1 + (byte >> 1) % 16), so view ends fall everywhere.
#include "MDB_Mdr.h"
#include "MDB_Sort.h"
#include "impl/MDB_ExerciseIndex.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint32_t view = 1 + (data[0] >> 1) % 16;
  std::vector<std::uint8_t> bytes(data + 1, data + size);
  if ((data[0] & 1) == 0) {
    MDB_sort_context_type sort;
    sort.file = fil::FilePtr_t(new mdb::MemoryFile_t(bytes, view));
    for (std::uint32_t codePage : {1252u, 936u, 65001u}) {
      if (MDB_load_sort_table(&sort, codePage, 0) == 0) break;
    }
    mdb::ExerciseSort(&sort);
    return 0;
  }
  mdb::MemoryDatabase_t db(view);
  db.Add("F.MDR", bytes);
  mdb::FileLocation_t location;
  location.database = &db;
  MDB_mdr_file_type index;
  if (MDB_open_mdr_file(&index, "F", nullptr, location) == 0)
    mdb::ExerciseMdr(&index, static_cast<std::uint32_t>(bytes.size()));
  MDB_close_mdr_file(&index);
  return 0;
}
