// Opens the input as a traffic file and runs the size estimate and trims to
// the first map and to every map on it. The reader opens files by folder and
// name, so the input goes to a private folder first.
#include "TRF_Reader.h"
#include "TRF_Trimmer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

const std::filesystem::path& Folder() {
  // Held for the whole run, so the clean-up at exit still finds it.
  static const std::filesystem::path* folder = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/trf-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    return new std::filesystem::path(pattern);
  }();
  static const bool cleanUp = std::atexit([] { std::filesystem::remove_all(*folder); }) == 0;
  (void)cleanUp;
  return *folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::ofstream(Folder() / "F.TRF", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  mdb::FileLocation_t location;
  location.folder = Folder().wstring();
  MDB_trf_file_type trf;
  if (MDB_read_trf_header(&trf, location, "F.TRF") == 0) {
    const std::string out = (Folder() / "OUT.TRF").string();
    try {
      std::vector<std::uint32_t> ids;
      trf::ReadMapIds(trf, ids);
      trf::Trimmer_t trimmer(trf);
      trimmer.EstimateSize(ids);
      if (!ids.empty()) trimmer.Trim(out, {ids.front()}, nullptr, nullptr);
      trimmer.Trim(out, ids, nullptr, nullptr);
    } catch (const trf::Assert_t&) {
    }
  }
  MDB_close_trf_file(&trf);
  return 0;
}
