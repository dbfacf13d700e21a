// Opens an MDR index from the input and trims it to some of its maps. The
// first byte picks the view size (1 + byte % 16) and, in its high bits, which
// maps are kept; the rest is the file. A trim may stop only with the
// trimmer's own exceptions.
#include "MDB_Mdr.h"
#include "MDR_Trimmer.h"
#include "WIN_ResString.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// A private folder for the output, removed at exit.
class OutFolder_t {
 public:
  OutFolder_t() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mdrtrim-XXXXXX").string();
    if (mkdtemp(pattern.data())) m_path = pattern;
  }
  ~OutFolder_t() {
    std::error_code ec;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
  }
  std::string File() const { return m_path.empty() ? std::string() : m_path + "/out.mdr"; }

 private:
  std::string m_path;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static OutFolder_t folder;
  // The trimmer's errors carry the program's texts.
  static const bool texts = win::SetResourceModule(nullptr);
  if (!texts || size < 1 || folder.File().empty()) return 0;
  const std::uint32_t view = 1 + data[0] % 16;
  const std::uint32_t keep = data[0] >> 4;
  std::vector<std::uint8_t> bytes(data + 1, data + size);
  mdb::MemoryDatabase_t db(view);
  db.Add("F.MDR", bytes);
  mdb::FileLocation_t location;
  location.database = &db;
  MDB_mdr_file_type index;
  if (MDB_open_mdr_file(&index, "F", nullptr, location) != 0) return 0;
  std::vector<unsigned> kept;
  for (std::uint32_t n = 1; n <= index.sections[1].count && n <= 4; ++n) {
    MDB_mdr1_record_type r;
    if ((keep >> (n - 1) & 1) && MDB_read_mdr1_record(&index, &r, n) == 0) kept.push_back(r.value);
  }
  try {
    mdr::Trimmer_t trimmer(index);
    trimmer.EstimateSize(kept);
    trimmer.Trim(folder.File(), kept, nullptr, nullptr);
  } catch (const mdr::Exception_t&) {
  }
  MDB_close_mdr_file(&index);
  return 0;
}
