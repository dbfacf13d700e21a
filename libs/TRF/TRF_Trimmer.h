// Entry point of the traffic trimmer: the size estimate of a trimmed file
// and the trim itself.
#pragma once

#include "TRF_TrimmerBackEnd.h"

#include <cstdint>
#include <string>
#include <vector>

namespace trf {

// Info table bytes that belong to the listed maps and to map id 0.
std::uint32_t KeptInfoSize(MDB_trf_file_type& trf, const std::vector<std::uint32_t>& ids);

class Trimmer_t {
 public:
  // The handle's file must be open; the handle is not owned.
  explicit Trimmer_t(MDB_trf_file_type& source);
  virtual ~Trimmer_t() = default;

  std::uint32_t EstimateSize(const std::vector<std::uint32_t>& ids);
  // path: 8-bit text. Writes the trimmed file, or no file when nothing of
  // the wanted maps is in the source (then IsEmpty()).
  void Trim(const std::string& path, const std::vector<std::uint32_t>& ids, Progress_t callback, void* user);
  bool IsEmpty() const { return m_empty; }

 private:
  MDB_trf_file_type& m_source;
  bool m_empty = false;
};

}  // namespace trf
