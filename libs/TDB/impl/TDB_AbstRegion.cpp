// The regions of the region tree: their record bodies and their text form.
#include "TDB_RegionDir.h"

#include "TDB_Exception.h"

#include "impl/TDB_Text.h"

namespace tdb {

// Decodes the region records of a TDB file and writes each region as one tab-separated line. A
// leaf's Read and WriteText run the base versions first, so the id, parent, bounds and name open
// both the record and the text. A record body that ends too early in its required part is left
// failed for RegionDir_t::Read to reject. The base AddChild throws, so a type must override it to
// take children.
void AbstRegion_t::AddChild(Region_t*) { throw Exception_t(GLO_HERE, std::wstring()); }

void AbstRegion_t::Read(bin::istream& record) {
  record >> m_regionId >> m_parentId;
  for (std::int32_t& value : m_bounds.values) record >> value;
  impl::ReadText(record, m_name);
}

void AbstRegion_t::WriteText(std::wostream& out) const {
  out << m_name << L'\t' << m_regionId << L'\t' << m_parentId << L'\t';
  // The base part ends in a tab and no newline, because the derived type finishes the line.
  for (int i = 0; i < 4; ++i) out << m_bounds.values[i] << (i < 3 ? L"\t" : L"");
  out << L'\t';
}

bool AbstRegion_t::LessThan(const AbstRegion_t& other) const {
  // The product key decides first, so equal region ids of two products still compare as different.
  if (GetProductKey() != other.GetProductKey()) return GetProductKey() < other.GetProductKey();
  return GetRegionId() < other.GetRegionId();
}

void LeafRegion_t::Read(bin::istream& record) {
  AbstRegion_t::Read(record);
  std::uint16_t count = 0;
  record >> m_value1 >> count;
  if (record.fail()) return;
  m_totalSize = 0;
  // Grows only with sizes the body really holds, whatever the count says.
  for (std::uint16_t i = 0; i < count; ++i) {
    std::uint32_t size = 0;
    record >> size;
    if (record.fail()) return;
    m_totalSize += size;
    m_subfiles.push_back({size, std::wstring()});
  }
  record >> m_value2;
  if (record.fail()) return;
  // Three optional groups, each present when bytes are left at its start; a
  // group cut short ends the groups without failing the record.
  if (record.available() > 0) {
    std::uint8_t a = 0, b = 0;
    std::uint32_t value3 = 0;
    record >> a >> b >> value3;
    // Clearing the failure lets the caller accept the record. The pair and m_value3 are stored
    // only after this test, so a group cut short leaves neither behind.
    if (record.fail()) return record.clear();
    m_pairs.emplace_back(a, b);
    m_value3 = value3;
  }
  if (record.available() > 0) {
    for (Subfile_t& subfile : m_subfiles) {
      // The names carry no count of their own: one is read for each size found above, in the same
      // order.
      if (!impl::ReadText(record, subfile.name)) return record.clear();
    }
  }
  if (record.available() > 0) {
    std::uint16_t more = 0;
    record >> more;
    // The failure test bounds the loop by the body: a count of 5 with four bytes left stores two
    // pairs, fails on the third and is then cleared.
    for (std::uint16_t i = 0; i < more && !record.fail(); ++i) {
      std::uint8_t a = 0, b = 0;
      record >> a >> b;
      if (!record.fail()) m_pairs.emplace_back(a, b);
    }
    if (record.fail()) record.clear();
  }
}

void LeafRegion_t::WriteText(std::wostream& out) const {
  AbstRegion_t::WriteText(out);
  out << m_totalSize << L'\t' << unsigned{m_value2} << L'\t' << m_value3 << L'\t' << m_value1 << L'\t';
  // Pairs (1,2) and (3,4) come out as "1,2; 3,4; ", with the separator after the last one too.
  for (const auto& [a, b] : m_pairs) out << unsigned{a} << L',' << unsigned{b} << L"; ";
  out << L'\t';
  for (const Subfile_t& subfile : m_subfiles) out << subfile.name << L',' << subfile.size << L"; ";
  out << L'\n';
}

CompositeRegion_t::CompositeRegion_t(std::uint32_t productKey)
    : AbstRegion_t(productKey), m_children(new RegionDir_t()) {}

void CompositeRegion_t::WriteText(std::wostream& out) const {
  AbstRegion_t::WriteText(out);
  out << L"\t\n";
}

}  // namespace tdb
