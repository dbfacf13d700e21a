// The installed map products: the table filled from map-product bundles and
// from the registry entries of the desktop mapping product, and the facade
// that holds it for the run.
#pragma once

#include "GLO_AutoPtr.h"
#include "GLO_NonCopyable.h"
#include "GLO_Optional.h"
#include "TDB_Family.h"
#include "TDB_MapFolders.h"
#include "WIN_RegKey.h"
#include "XML_Wildcard.h"

#include <cstdint>
#include <string>

namespace tdb {

class InstalledProductsImpl_t;

class InstalledProducts_t : private glo::NonCopyable_t {
 public:
  // The process-wide facade, made on the first call.
  static InstalledProducts_t& Instance();
  // The process-wide table, built on the first request from any caller; a
  // failed build leaves nothing and the next request builds again.
  static const ProductTable_t& GetProductTable();

  ~InstalledProducts_t();

 private:
  InstalledProducts_t();
  glo::AutoPtr_t<InstalledProductsImpl_t> m_impl;
};

// Bundles of the folders in their order, then the registry entries under the
// given "Kirnavel" key (none when absent). Insertion never replaces, so a
// bundle wins over the registry, "Products" over "Families" over "FamiliesNT".
ProductTable_t BuildProductTable(const MapFolders_t& folders, const glo::Optional_t<win::RegKey_t>& kirnavelKey);

// The registry step over HKEY_LOCAL_MACHINE "Software\Daviza\Kirnavel", and
// the same over any key laid out like it.
void ReadRegistryProducts(Families_t& families, Products_t& products);
void ReadRegistryProducts(const win::RegKey_t& kirnavelKey, Families_t& families, Products_t& products);
void ReadRegistryFamilies(const win::RegKey_t& familiesKey, Families_t& families, Products_t& products,
                          const glo::Optional_t<std::wstring>& installFolder, std::int32_t ntFormat);
Family_t ReadRegistryFamily(const win::RegKey_t& familyKey);
ProductEntry_t ReadRegistryProduct(const std::wstring& name, const win::RegKey_t& productKey,
                                   const glo::Optional_t<std::wstring>& installFolder, std::int32_t ntFormat);

// The bundle step: every map folder in list order.
void AddBundles(const MapFolders_t& folders, Families_t& families, Products_t& products);
void AddBundlesInFolder(const std::wstring& folder, Families_t& families, Products_t& products);
// The target of a shortcut in a map folder: here a symbolic link, whose
// target is taken relative to the link's folder. Anything else has none.
glo::Optional_t<std::wstring> ResolveShortcut(const std::wstring& path);

// One bundle while it is added: its folder (ending with a separator) and its
// description "info.xml".
class MapBundle_t : private glo::NonCopyable_t {
 public:
  // A description that cannot be read as a MapProduct v1 document throws
  // BadProductInstallation_t naming the description file.
  explicit MapBundle_t(const std::wstring& folder);
  // Enters the family and its products with absolute paths. A path that
  // leads out of the bundle, or an MDR without IDX, throws
  // BadProductInstallation_t and nothing of the bundle enters; an id above
  // 65535 throws glo::OutOfRange_t.
  void AddTo(Families_t& families, Products_t& products) const;

 private:
  std::wstring m_folder;
  xml::WildcardPtr_t m_description;
};

}  // namespace tdb
