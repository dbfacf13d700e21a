// The order of a trim: header, section 1, the section writers, the copies,
// the final header, with progress after each step.
#include "MDR_Trimmer.h"

namespace mdr {

void Trimmer_t::WriteEmpty(int section, std::uint32_t position) { SetDescriptor(section, position, 0); }

void Trimmer_t::Trim(const std::string& path, const std::vector<unsigned>& kept, ProgressFn_t progress,
                     void* context) {
  try {
    const std::uint32_t estimate = EstimateSize(kept);
    // The newer record layout has a writer of its own, which this trimmer lacks.
    if (m_v2) throw Exception_t(GLO_HERE);
    OpenOutput(path);
    SetProgress(progress, context, estimate);
    ReportProgress(0);
    PrepareNewHeader();
    WriteAt(0, m_newHeader, kHeaderSize);
    std::uint32_t position = kHeaderSize;
    ReportProgress(position);

    auto place = [&](int section, std::uint32_t size) {
      SetDescriptor(section, position, size);
      position += size;
    };
    place(1, SectionOnePass(kept, false));
    ReportProgress(position);

    place(6, WriteSection6(position));
    place(7, WriteIndexSection(position, 2));
    ReportProgress(position);
    place(8, WriteSection8(position));
    ReportProgress(position);

    CollectIndexList(m_list20, 5, 0);
    place(5, WriteSection5(position));
    ReportProgress(position);
    place(20, WriteIndexSection(position, 5));
    ReportProgress(position);
    m_list20.clear();
    m_city20.clear();
    // The region and country sections, which give sections 21 and 22 their
    // parent groups, and the point-of-interest sections are not carried yet:
    // they are described empty.
    for (int section : {21, 23, 28, 27, 22, 24, 29, 25, 26, 11, 12, 9, 10, 19, 18}) WriteEmpty(section, position);
    ReportProgress(position);

    place(2, CopyKeyedRecords(position, 0));
    place(3, CopyKeyedRecords(position, 4));
    place(4, CopyKeyedRecords(position, 2));
    place(32, CopyKeyedRecords(position, 3));
    place(33, CopyKeyedRecords(position, 5));
    // The feature blocks at 568 and 584 are not carried yet: described empty.
    PutU32(568, position);
    PutU32(572, 0);
    PutU32(576, 0);
    PutU32(584, position);
    PutU32(588, 0);
    ReportProgress(position);

    for (const std::uint32_t at : {426u, 448u}) {
      const std::uint32_t size = SourceU32(at + 4);
      const std::uint32_t second = SourceU32(at + 18);
      const std::uint32_t written = at == 426 ? CopySection30(position) : CopySection31(position);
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

    WriteAt(0, m_newHeader, kHeaderSize);
    ReportProgress(0xFFFFFFFFu);
    FreeLists();
    m_out.flush();
    CloseOutput();
  } catch (...) {
    FreeLists();
    CloseOutput();
    throw;
  }
}

}  // namespace mdr
