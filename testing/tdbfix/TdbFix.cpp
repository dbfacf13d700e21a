// Fixture builders for installed map products.
#include "TdbFix.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tst {

// Makes three kinds of fixture: product files as bytes, bundle descriptions as XML text, and trees
// of settings keys. Body_t and TdbFile_t append to their own buffer and return themselves, so
// calls chain and their order is the byte order. A body is finished first, then framed by Record.
// Signature sums what the file holds at that moment, so records added later are not covered. The
// functions that set values or make keys go through Create and close the key themselves.
Body_t& Body_t::U8(std::uint32_t v) {
  m_bytes.push_back(static_cast<std::uint8_t>(v));
  return *this;
}
// U8 keeps only the low 8 bits, so no masks are needed: 0x1234 goes out as 34 12.
Body_t& Body_t::U16(std::uint32_t v) { return U8(v).U8(v >> 8); }
Body_t& Body_t::U32(std::uint32_t v) { return U16(v).U16(v >> 16); }
Body_t& Body_t::Str(const std::string& text) {
  m_bytes.insert(m_bytes.end(), text.begin(), text.end());
  return U8(0);
}
Body_t& Body_t::Raw(const Bytes_t& bytes) {
  m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
  return *this;
}

TdbFile_t& TdbFile_t::Record(char type, const Body_t& body) { return Record(type, body.Get()); }

// The length counts the body without the 3 bytes before it, low byte first: 300 bytes give 2C 01.
// It has 16 bits, so a body must stay below 65536 bytes.
TdbFile_t& TdbFile_t::Record(char type, const Bytes_t& body) {
  m_bytes.push_back(static_cast<std::uint8_t>(type));
  m_bytes.push_back(static_cast<std::uint8_t>(body.size()));
  m_bytes.push_back(static_cast<std::uint8_t>(body.size() >> 8));
  m_bytes.insert(m_bytes.end(), body.begin(), body.end());
  return *this;
}

TdbFile_t& TdbFile_t::Signature(const std::array<int, 4>& positions, std::uint8_t filler) {
  // Computed before the record is appended, so the sum covers neither this record nor its type and
  // length.
  const std::uint32_t crc = Crc32(m_bytes.data(), m_bytes.size());
  Bytes_t body(20, filler);
  // A CRC of 0x11223344 puts 11 at the first position and 44 at the last. A position outside 0-19
  // throws before the file is changed.
  for (int i = 0; i < 4; ++i) body.at(positions[i]) = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
  return Record('T', body);
}

void TdbFile_t::WriteTo(const std::string& path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // If the open failed, the stream is already in a failed state and this writes nothing; the check
  // below reports both cases.
  out.write(reinterpret_cast<const char*>(m_bytes.data()), static_cast<std::streamsize>(m_bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

// The reflected form, which takes the lowest bit of each byte first. No bytes at all give 0, and
// the text "123456789" gives 0xCBF43926.
std::uint32_t Crc32(const std::uint8_t* bytes, std::size_t count) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (std::size_t i = 0; i < count; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

Body_t ProductHeader(std::uint32_t key, std::uint16_t version, const std::string& name) {
  // The chain yields a reference to the temporary, which is copied into the result before the
  // temporary goes.
  return Body_t().U32(key).U16(version).Str(name);
}

namespace {

// The text goes in unescaped, so callers pass it with markup characters already written as
// entities.
void Element(std::ostringstream& out, const char* indent, const char* name, const std::string& text) {
  out << indent << '<' << name << '>' << text << "</" << name << ">\n";
}

}  // namespace

std::string BundleInfoXml(const BundleFamily_t& family) {
  std::ostringstream out;
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<MapProduct xmlns=\"http://www.daviza.com/xmlschemas/MapProduct/v1\">\n";
  Element(out, "  ", "Name", family.name);
  Element(out, "  ", "DataFormat", family.dataFormat);
  if (family.id != 0) Element(out, "  ", "ID", std::to_string(family.id));
  if (!family.idx.empty()) Element(out, "  ", "IDX", family.idx);
  if (!family.mdr.empty()) Element(out, "  ", "MDR", family.mdr);
  if (!family.trf.empty()) Element(out, "  ", "TRF", family.trf);
  if (!family.typ.empty()) Element(out, "  ", "TYP", family.typ);
  for (const BundleProduct_t& p : family.products) {
    out << "  <SubProduct>\n";
    // These five elements are written even when their text is empty, unlike the notice below.
    Element(out, "    ", "Name", p.name);
    Element(out, "    ", "ID", std::to_string(p.id));
    Element(out, "    ", "BaseMap", p.baseMap);
    Element(out, "    ", "TDB", p.tdb);
    Element(out, "    ", "Directory", p.directory);
    if (!p.notice.empty()) Element(out, "    ", "Notice", p.notice);
    for (const std::string& logo : p.startupLogos) Element(out, "    ", "StartupLogo", logo);
    for (const std::string& logo : p.aboutLogos) Element(out, "    ", "AboutLogo", logo);
    // The flag decides, not the text, so an empty path element can be made too.
    if (p.hasMapLogos) Element(out, "    ", "MapLogosPath", p.mapLogosPath);
    out << "  </SubProduct>\n";
  }
  out << "</MapProduct>\n";
  return out.str();
}

namespace {

// The caller owns the key returned and must close it; a failure throws, so the result needs no
// check.
registry::HKEY Create(registry::HKEY root, const std::wstring& path) {
  registry::HKEY key = nullptr;
  if (registry::CreateKey(root, path, registry::KEY_ALL_ACCESS, &key) != 0) {
    throw std::runtime_error("cannot create a settings key");
  }
  return key;
}

}  // namespace

// Each wide character becomes one UTF-16 unit, so where wchar_t has 32 bits the text must keep to
// characters up to 0xFFFF.
void RegSetString(registry::HKEY root, const std::wstring& path, const std::wstring& name, const std::wstring& text) {
  const registry::HKEY key = Create(root, path);
  // REG_SZ holds UTF-16 with its terminator.
  std::u16string wide(text.begin(), text.end());
  // The size is in bytes with the terminator: "ab" takes 6.
  const std::uint32_t rc = registry::SetValue(key, name, registry::REG_SZ, wide.c_str(),
                                              static_cast<std::uint32_t>((wide.size() + 1) * 2));
  // Closed before the result is checked, so that a throw does not leave the key open.
  registry::CloseKey(key);
  if (rc != 0) throw std::runtime_error("cannot set a settings value");
}

// Type and bytes are passed on unmatched, so a test can store a value whose size does not suit its
// type.
void RegSetBinary(registry::HKEY root, const std::wstring& path, const std::wstring& name, std::uint32_t type,
                  const Bytes_t& bytes) {
  const registry::HKEY key = Create(root, path);
  const std::uint32_t rc =
      registry::SetValue(key, name, type, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  registry::CloseKey(key);
  if (rc != 0) throw std::runtime_error("cannot set a settings value");
}

void RegMakeKey(registry::HKEY root, const std::wstring& path) { registry::CloseKey(Create(root, path)); }

// Works depth first: the key itself goes last, once its subkeys are gone.
void RegDeleteTree(registry::HKEY root, const std::wstring& path) {
  registry::HKEY key = nullptr;
  if (registry::OpenKey(root, path, registry::KEY_ALL_ACCESS, &key) != 0) return;
  for (;;) {
    std::wstring name;
    // The index stays 0 because each child found is removed before the next look. With A, B and C,
    // removing A brings B to the front; a rising index would skip it.
    if (registry::EnumKey(key, 0, name) != 0) break;
    RegDeleteTree(root, path + L"\\" + name);
  }
  registry::CloseKey(key);
  registry::DeleteKey(root, path);
}

}  // namespace tst
