// The order of a trim: header, section 1, the section writers, the copies,
// the final header, with progress after each step.
#include "MDR_Trimmer.h"

namespace mdr {

void Trimmer_t::WriteEmpty(int section, std::uint32_t position) { SetDescriptor(section, position, 0); }

// Sections 5, 20-29 and 9-12 of the older record layout.
void Trimmer_t::TrimOlderPlacesAndPoints(std::uint32_t& position) {
  // The size argument is computed before the call, so the writer still sees the section's start;
  // the descriptor takes that start, and only then does position move past the section.
  auto place = [&](int section, std::uint32_t size) {
    SetDescriptor(section, position, size);
    position += size;
  };
  CollectIndexList(m_list20, 5, 0);
  place(5, WriteSection5(position));
  ReportProgress(position);
  place(20, WriteIndexSection(position, 5));
  ReportProgress(position);
  m_list20.clear();
  m_city20.clear();
  // The region and country names give sections 21 and 22 their parent groups.
  if (!m_compact21 && CollectRegions(false) != 0) throw Assert_t(GLO_HERE);
  place(21, WriteIndexSection(position, 6));
  ReportProgress(position);
  std::uint32_t size23 = 0, size28 = 0;
  // One call writes both sections back to back, so 23 must be placed before 28 or their offsets
  // would be swapped.
  WriteSections23And28(position, size23, size28);
  place(23, size23);
  place(28, size28);
  place(27, WriteSection27(position));
  ReportProgress(position);
  if (!m_compact22 && CollectCountries(false) != 0) throw Assert_t(GLO_HERE);
  place(22, WriteIndexSection(position, 7));
  ReportProgress(position);
  std::uint32_t size24 = 0, size29 = 0;
  WriteSections24And29(position, size24, size29);
  place(24, size24);
  place(29, size29);
  place(25, WriteSection25(position));
  place(26, WriteSection26(position));
  m_list21.clear();
  m_list22.clear();
  m_bounds[0].clear();
  m_bounds[1].clear();
  ReportProgress(position);

  place(11, WriteSection11(position));
  ReportProgress(position);
  place(12, WriteSection12(position));
  ReportProgress(position);
  std::uint32_t size9 = 0, size10 = 0;
  WriteSections9And10(position, size10, size9);
  place(9, size9);
  place(10, size10);
  ReportProgress(position);
  // The kept section-10 list was made and dropped inside the writer; the
  // kept point list is done with too.
  m_keptPois.reset();
}

// An exception from a step inside the try block, including the Abort_t thrown when the progress
// callback returns false, empties the lists, abandons the output and reaches the caller unchanged.
void Trimmer_t::Trim(const std::string& path, const std::vector<unsigned>& kept, ProgressFn_t progress,
                     void* context) {
  // An index without strings names its records by the labels of its maps:
  // each map is opened once for the trim, not once for every record.
  struct KeptMaps_t {
    explicit KeptMaps_t(Source_t& s) : source(s) { source.KeepMaps(true); }
    // This may run while another exception unwinds, where a second one leaving the destructor
    // would end the process.
    ~KeptMaps_t() {
      try {
        source.KeepMaps(false);
      } catch (...) {
      }
    }
    // A copy would switch KeepMaps off at its own destruction, while the trim still runs.
    KeptMaps_t(const KeptMaps_t&) = delete;
    KeptMaps_t& operator=(const KeptMaps_t&) = delete;
    Source_t& source;
  } keptMaps(*m_source);
  try {
    const std::uint32_t estimate = EstimateSize(kept);
    OpenOutput(path);
    SetProgress(progress, context, estimate);
    ReportProgress(0);
    PrepareNewHeader();
    // This first header only takes up its place in the file; the section offsets and sizes are not
    // known yet.
    WriteAt(0, m_newHeader, kHeaderSize);
    std::uint32_t position = kHeaderSize;
    ReportProgress(position);

    auto place = [&](int section, std::uint32_t size) {
      SetDescriptor(section, position, size);
      position += size;
    };
    // This pass comes before the section writers because it fills m_maps and m_mapIndex, from
    // which index lists and new map numbers are taken.
    place(1, SectionOnePass(kept, false));
    ReportProgress(position);

    place(6, WriteSection6(position));
    place(7, WriteIndexSection(position, 2));
    ReportProgress(position);
    place(8, WriteSection8(position));
    ReportProgress(position);

    if (m_v2) {
      // The newer writer counts in 64 bits; the descriptors hold 32-bit offsets, so an end beyond
      // that range fails the trim.
      std::int64_t at = position;
      TrimNewerLayout(at);
      if (at > 0xFFFFFFFF) throw Exception_t(GLO_HERE);
      position = static_cast<std::uint32_t>(at);
      SetDescriptor(12, position, 0);
      m_keptPois.reset();
    } else {
      TrimOlderPlacesAndPoints(position);
    }

    std::uint32_t size18 = 0, size19 = 0;
    WriteSections19And18(position, size18, size19);
    place(19, size19);
    place(18, size18);
    m_categoryPairs.clear();
    ReportProgress(position);

    // The second argument is a key kind, not a section number: kind 4 is section 3, kind 2 is
    // section 4.
    place(2, CopyKeyedRecords(position, 0));
    place(3, CopyKeyedRecords(position, 4));
    place(4, CopyKeyedRecords(position, 2));
    place(32, CopyKeyedRecords(position, 3));
    place(33, CopyKeyedRecords(position, 5));
    position += WriteFeatureTable(position);
    ReportProgress(position);

    // These descriptors are 22 bytes and describe two adjacent runs. With position 1000, size 40
    // and second 12, the runs start at 1000 and 1040, and position becomes 1052.
    for (const std::uint32_t at : {426u, 448u}) {
      const std::uint32_t size = SourceU32(at + 4);
      const std::uint32_t second = SourceU32(at + 18);
      const std::uint32_t written = at == 426 ? CopySection30(position) : CopySection31(position);
      // The sum is taken in 64 bits so it cannot wrap. The check also stops a size that is no
      // multiple of the record size: 10 bytes of 4-byte records copy as 8.
      if (std::uint64_t{written} != std::uint64_t{size} + second) throw Assert_t(GLO_HERE);
      PutU32(at, position);
      PutU32(at + 4, size);
      PutU16(at + 8, SourceU16(at + 8));
      PutU32(at + 10, SourceU32(at + 10));
      PutU32(at + 14, position + size);
      PutU32(at + 18, second);
      position += written;
    }

    const std::uint32_t size17 = WriteSection17(position);
    PutU32(246, position);
    PutU32(250, size17);
    position += size17;

    position += WriteLayoutSection(position);
    ReportProgress(position);

    // Overwrites the first header now that the descriptors are filled in.
    WriteAt(0, m_newHeader, kHeaderSize);
    ReportProgress(0xFFFFFFFFu);
    FreeLists();
    CloseOutput();
  } catch (...) {
    FreeLists();
    m_out.Abandon();
    throw;
  }
}

}  // namespace mdr
