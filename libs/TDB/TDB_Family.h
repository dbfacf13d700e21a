// The records passed around by the map products database: the product key,
// one map family, one installed product as listed before its TDB file is
// read, and the installed-products table that holds both.
#pragma once

#include "GLO_Optional.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tdb {

// Family id in the high 16 bits, product id in the low 16 bits.
constexpr std::uint32_t MakeProductKey(std::uint32_t familyId, std::uint32_t productId) {
  return (familyId << 16) | (productId & 0xFFFF);
}
constexpr std::uint16_t FamilyIdOf(std::uint32_t key) { return static_cast<std::uint16_t>(key >> 16); }

class Family_t {
 public:
  // 0: a registry family (the MDR path names a disk image); 1: a bundle
  // family (the MDR path names a folder).
  enum Kind_t : std::int32_t { kRegistry = 0, kBundle = 1 };

  // An MDR path without an IDX path throws BadProductInstallation_t naming
  // the family.
  Family_t(std::uint16_t id, const std::wstring& name, std::int32_t kind,
           const glo::Optional_t<std::wstring>& mdr = {}, const glo::Optional_t<std::wstring>& idx = {},
           const glo::Optional_t<std::wstring>& trf = {}, const glo::Optional_t<std::wstring>& typ = {});

  std::uint16_t id;
  std::wstring name;
  std::int32_t kind;
  glo::Optional_t<std::wstring> mdrPath;
  glo::Optional_t<std::wstring> idxPath;
  glo::Optional_t<std::wstring> trfPath;
  glo::Optional_t<std::wstring> typPath;
};

struct ProductEntry_t {
  std::wstring name;
  std::wstring tdbPath;
  std::wstring baseMapPath;
  std::wstring directoryPath;
  std::vector<std::wstring> startupLogos;
  std::vector<std::wstring> aboutLogos;
  glo::Optional_t<std::wstring> noticePath;
  bool partialInstall = false;
  std::int32_t ntFormat = 0;
  // 0: the maps are disk-image files; 1: folders of separate files.
  std::int32_t kind = 0;
  glo::Optional_t<std::wstring> mapLogosFolder;
};

using Families_t = std::map<std::uint16_t, Family_t>;
using Products_t = std::map<std::uint32_t, ProductEntry_t>;

// Insertion never replaces: the first entry stored under an id or key stays.
struct ProductTable_t {
  Families_t families;
  Products_t products;
};

}  // namespace tdb
