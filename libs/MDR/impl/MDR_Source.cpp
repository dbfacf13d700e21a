// The trimmer's source over the map-image reader.
#include "MDR_Source.h"

#include "MDB_Eplt.h"
#include "MDB_Sort.h"

namespace mdr {

bool MdbSource_t::IsOpen() const { return MDB_eplt_is_open(m_mdr.file); }

int MdbSource_t::Read(std::int64_t position, void* buffer, std::uint32_t count) {
  return MDB_eplt_read(m_mdr.file, position, buffer, count);
}

// The open check comes first because the file pointer is followed only when it passes; a closed
// source has size 0.
std::uint64_t MdbSource_t::FileSize() const { return IsOpen() ? m_mdr.file->GetSize() : 0; }

const MDB_mdr_section_type& MdbSource_t::Section(int n) const {
  // A number outside 1 to 43 yields this shared default record. It is static so that the returned
  // reference stays valid after the call.
  static const MDB_mdr_section_type none;
  return n >= 1 && n <= 43 ? m_mdr.sections[n] : none;
}

bool MdbSource_t::SortTableOpen() const { return MDB_eplt_is_open(m_mdr.sort.file); }

std::uint32_t MdbSource_t::SortFlags() const { return m_mdr.sort.flags; }

int MdbSource_t::Compare(const char* a, const char* b, std::uint32_t n) const {
  return MDB_compare_strings(&m_mdr.sort, a, b, n, 0);
}

int MdbSource_t::ReadRecord5(std::uint32_t n, MDB_mdr5_record_type* out) { return MDB_read_mdr5_record(&m_mdr, out, n); }

// Each of the four sections has its own reader but fills the same record type. Another section
// number gives 1, nonzero like a failed read, and leaves the output untouched.
int MdbSource_t::ReadNameRecord(int section, std::uint32_t n, MDB_name_record_type* out) {
  switch (section) {
    case 7: return MDB_read_mdr7_record(&m_mdr, out, n);
    case 20: return MDB_read_mdr20_record(&m_mdr, out, n);
    case 21: return MDB_read_mdr21_record(&m_mdr, out, n);
    case 22: return MDB_read_mdr22_record(&m_mdr, out, n);
    default: return 1;
  }
}

int MdbSource_t::ReadRecord9(std::uint32_t n, MDB_mdr9_record_type* out) { return MDB_read_mdr9_record(&m_mdr, out, n); }

int MdbSource_t::ReadText(const MDB_mdr_record_ref_type& record, int type, char* buffer, std::uint32_t size,
                          std::uint32_t flags) {
  return MDB_read_mdr_record(&m_mdr, record, type, buffer, size, flags);
}

// The last argument is true here and false in ResolveRegion. WriteSection5 passes a whole city
// record number as the place, with a width of 4 bytes.
int MdbSource_t::ResolvePlace(std::uint32_t mapIndex, std::uint32_t place, std::uint32_t placeBytes, std::int32_t* city,
                              std::int32_t* region, std::int32_t* country) {
  return MDB_resolve_place(&m_mdr, mapIndex, place, placeBytes, city, region, country, true);
}

int MdbSource_t::ReadTableLayouts(MDB_mdr_table_layouts_type* out) { return MDB_read_mdr_table_layouts(&m_mdr, out); }

int MdbSource_t::ReadRegion(std::uint32_t n, MDB_mdr23_record_type* out) { return MDB_read_mdr23_record(&m_mdr, out, n); }

int MdbSource_t::ReadCountry(std::uint32_t n, MDB_mdr24_record_type* out) { return MDB_read_mdr24_record(&m_mdr, out, n); }

// Sections 28 and 29 share one record type; another number gives 1 without touching the output.
int MdbSource_t::ReadPlaceName(int section, std::uint32_t n, MDB_mdr28_record_type* out) {
  if (section == 28) return MDB_read_mdr28_record(&m_mdr, out, n);
  if (section == 29) return MDB_read_mdr29_record(&m_mdr, out, n);
  return 1;
}

int MdbSource_t::ResolveRegion(std::uint32_t mapIndex, std::uint32_t place, std::int32_t* region,
                               std::int32_t* country) {
  // The reader also reports a city, which is taken into a local and dropped. The place is passed
  // as two bytes here, unlike ResolvePlace, where the caller names the width.
  std::int32_t city = 0;
  return MDB_resolve_place(&m_mdr, mapIndex, place, 2, &city, region, country, false);
}

int MdbSource_t::OpenBitStream(std::uint32_t position, std::uint32_t skip, MDB_bit_stream_type* stream) {
  return MDB_open_bit_stream(m_mdr.file, position, skip, stream);
}

// The callback is optional; when the index has none, the request does nothing.
void MdbSource_t::KeepMaps(bool keep) {
  if (m_mdr.maps.keep) m_mdr.maps.keep(m_mdr.maps.user, &m_mdr, keep);
}

}  // namespace mdr
