// Entry point of the traffic trimmer.
#include "TRF_Trimmer.h"

#include <algorithm>

namespace trf {

// Estimates how large a trim would be and carries it out. The estimate walks the map table through
// KeptInfoSize and scales the whole file by the share of the info table that stays, so no trim is
// needed for it. Trim sorts a copy of the ids and hands the work to a back end that lives for one
// call.
std::uint32_t KeptInfoSize(MDB_trf_file_type& trf, const std::vector<std::uint32_t>& ids) {
  if (trf.secondCount == 0) return 0;
  Stream_t stream(trf.file, trf.secondOffset, "Failed to initialize bit buffer while estimating size");
  const std::uint32_t offsetBits = trf.secondRecordSize * 8u - 32u;
  std::uint32_t kept = 0, previous = 0;
  bool previousKept = false;
  for (std::uint32_t i = 0; i < trf.secondCount; ++i) {
    std::uint32_t offset = 0, id = 0;
    TRF_CHECK(trf.secondRecordSize > 4 && offsetBits <= 32 && stream.Bits(offsetBits, offset),
              "Failed to read in info byte offset for map record.");
    TRF_CHECK(stream.Bits(32, id), "Failed to read in map id for map record.");
    // A range ends where the next one starts, so each step settles the record before it. With
    // offsets 0, 100 and 250 and a table of 400 bytes, keeping the second adds 250 - 100 = 150.
    if (previousKept) kept += offset - previous;
    previousKept = id == 0 || std::find(ids.begin(), ids.end(), id) != ids.end();
    previous = offset;
  }
  if (previousKept) kept += trf.largestTrailing - previous;
  return kept;
}

Trimmer_t::Trimmer_t(MDB_trf_file_type& source) : m_source(source) {
  TRF_CHECK(MDB_eplt_is_open(source.file), "TRF file pointer is NULL in trf::Trimmer_t constructor");
}

std::uint32_t Trimmer_t::EstimateSize(const std::vector<std::uint32_t>& ids) {
  const std::uint32_t kept = KeptInfoSize(m_source, ids);
  MDB_eplt_seek(m_source.file, 0, 2);
  const auto fileSize = static_cast<std::int32_t>(MDB_eplt_tell(m_source.file));
  // Without an info table the share is 0/0; nothing of it is kept.
  if (m_source.largestTrailing == 0) return 0;
  const long double share = static_cast<long double>(kept) / static_cast<long double>(m_source.largestTrailing);
  const auto scaled = static_cast<std::int64_t>(share * static_cast<long double>(fileSize));
  // A tenth goes on top: 150 of 400 in a file of 1,000,000 bytes gives 375,000, then 412,500.
  const auto estimate = static_cast<std::int64_t>(static_cast<long double>(scaled) * static_cast<long double>(1.1f));
  return static_cast<std::uint32_t>(estimate);
}

void Trimmer_t::Trim(const std::string& path, const std::vector<std::uint32_t>& ids, Progress_t callback, void* user) {
  TRF_TrimmerBackEnd_t backEnd(m_source);
  std::vector<std::uint32_t> sorted = ids;
  // The back end's map table needs ascending ids.
  std::sort(sorted.begin(), sorted.end());
  backEnd.Trim(path, sorted, callback, user);
  // Not reached when the trim throws; m_empty then keeps its earlier value.
  m_empty = backEnd.IsEmpty();
}

}  // namespace trf
