// Fuzz entry point: one list file of any kind read into an empty database.
#include "ADM_FileReader.h"
#include "ADM_MemoryFile.h"
#include "GLO_Exception.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  gdb::Database_t database(L"WPT", 30);
  thr::Progress_t progress(0);
  try {
    adm::MemoryFile_t file(std::vector<std::uint8_t>(data, data + size));
    adm::FileReader_t reader(database);
    reader.Read(file, progress);
  } catch (const glo::Exception_t&) {
    // refused input is fine; only crashes, hangs and stray reads are faults
  }
  return 0;
}
