// Fixture builders for installed map products, written from the layouts
// alone: TDB product files (typed records, CRC trailer), bundle descriptions
// ("info.xml") and settings-store trees.
#pragma once

#include "registry.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace tst {

using Bytes_t = std::vector<std::uint8_t>;

// A record body, built field by field (little-endian).
class Body_t {
 public:
  Body_t& U8(std::uint32_t v);
  Body_t& U16(std::uint32_t v);
  Body_t& U32(std::uint32_t v);
  Body_t& I32(std::int32_t v) { return U32(static_cast<std::uint32_t>(v)); }
  // The bytes and a terminating NUL.
  Body_t& Str(const std::string& text);
  Body_t& Raw(const Bytes_t& bytes);
  const Bytes_t& Get() const { return m_bytes; }

 private:
  Bytes_t m_bytes;
};

// A TDB file: records of {type byte, u16 length, body}.
class TdbFile_t {
 public:
  TdbFile_t& Record(char type, const Body_t& body);
  TdbFile_t& Record(char type, const Bytes_t& body);
  // A 'T' record of 20 bytes: the CRC-32 of everything so far, most
  // significant byte first, at the four positions; the filler as given.
  TdbFile_t& Signature(const std::array<int, 4>& positions, std::uint8_t filler = 0xA5);
  const Bytes_t& Get() const { return m_bytes; }
  Bytes_t& Get() { return m_bytes; }
  void WriteTo(const std::string& path) const;

 private:
  Bytes_t m_bytes;
};

// The IEEE 802.3 CRC-32, bit by bit.
std::uint32_t Crc32(const std::uint8_t* bytes, std::size_t count);

// The 'P' body's three fixed fields.
Body_t ProductHeader(std::uint32_t key, std::uint16_t version, const std::string& name);

// One sub-product of a bundle description; empty texts stay out.
struct BundleProduct_t {
  std::string name = "Sub";
  std::uint32_t id = 1;
  std::string baseMap = "base";
  std::string tdb = "product.tdb";
  std::string directory{};
  std::string notice{};
  std::vector<std::string> startupLogos{};
  std::vector<std::string> aboutLogos{};
  bool hasMapLogos = false;
  std::string mapLogosPath{};
};

struct BundleFamily_t {
  std::string name = "Family";
  std::string dataFormat = "Original";
  std::uint32_t id = 0;  // 0: no "ID" (a legacy product)
  std::string idx, mdr, trf, typ;  // empty: absent
  std::vector<BundleProduct_t> products;
};

// The text of an "info.xml" in the MapProduct v1 format.
std::string BundleInfoXml(const BundleFamily_t& family);

// Settings-store trees: keys are "\"-separated paths below a root key.
void RegSetString(registry::HKEY root, const std::wstring& path, const std::wstring& name, const std::wstring& text);
void RegSetBinary(registry::HKEY root, const std::wstring& path, const std::wstring& name, std::uint32_t type,
                  const Bytes_t& bytes);
void RegMakeKey(registry::HKEY root, const std::wstring& path);
// Removes the key with everything below it; a missing key is no error.
void RegDeleteTree(registry::HKEY root, const std::wstring& path);

}  // namespace tst
