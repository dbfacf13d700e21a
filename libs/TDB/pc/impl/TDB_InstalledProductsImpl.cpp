// The installed-products table: bundles in the map folders, then the
// registry entries of the desktop mapping product.
#include "TDB_Exception.h"
#include "TDB_InstalledProducts.h"
#include "TDB_Path.h"
#include "WIN_ConstRegValue.h"
#include "WIN_FoundFile.h"
#include "WIN_Path.h"
#include "WIN_RegValue.h"
#include "WIN_ResString.h"
#include "XML_Exception.h"
#include "XML_IStream.h"
#include "mp1/MP1_Schema.h"

#include <cwctype>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

namespace tdb {

namespace fs = std::filesystem;

// Builds the table of map families and products from bundle folders and from registry keys.
// BuildProductTable reads the bundles first and the registry second, and a key already in the
// table is kept, so the order of the steps decides which source wins. A BadProductInstallation_t
// is caught close to the bundle, product or family it concerns, and the search goes on; other
// exceptions, such as glo::OutOfRange_t, leave the build. InstalledProducts_t hands out one table
// per process, while this class holds only the settings behind that facade.
class InstalledProductsImpl_t {
 public:
  // Reading and writing back leaves "MRUProduct" as a 4-byte REG_DWORD.
  InstalledProductsImpl_t()
      : m_mruProduct(win::GetProductSettingsKey(), L"MRUProduct", 1ul),
        m_products(win::GetProductSettingsKey(), L"Products", win::RegKey_t::KeyCreator_t()) {}

 private:
  win::RegValue_t<unsigned long> m_mruProduct;
  // Opened through KeyCreator_t, so the key exists once the facade has been constructed.
  win::RegKey_t m_products;
};

namespace {

// Cannot clash with a parsed number, because the callers pass a max of 0xFFFFFFFE at most.
const std::uint32_t kNoId = 0xFFFFFFFF;

// A sub-key name as a decimal number no greater than max; kNoId otherwise.
std::uint32_t ParseId(const std::wstring& name, std::uint32_t max) {
  // Ten digits are enough for any 32-bit number and at most 9999999999, so the 64-bit sum below
  // cannot overflow. Leading zeros count as digits: "007" gives 7, but eleven characters are
  // refused whatever their value.
  if (name.empty() || name.size() > 10) return kNoId;
  std::uint64_t value = 0;
  for (const wchar_t c : name) {
    if (c < L'0' || c > L'9') return kNoId;
    value = value * 10 + static_cast<std::uint64_t>(c - L'0');
  }
  return value <= max ? static_cast<std::uint32_t>(value) : kNoId;
}

// Unset means that the value is missing; a value that is present goes through LocalPath, which
// turns "C:\Kirnavel\harbour.idx" into "/Kirnavel/harbour.idx".
glo::Optional_t<std::wstring> OptionalPath(const win::RegKey_t& key, const std::wstring& name) {
  if (!key.HasValue(name)) return {};
  return LocalPath(key.QueryString(name));
}

// The data of each value is a path; its name only serves to fetch it. A missing key gives an empty
// list.
std::vector<std::wstring> LogoPaths(const win::RegKey_t& productKey, const std::wstring& path) {
  std::vector<std::wstring> logos;
  if (!productKey.Exists(path)) return logos;
  const win::RegKey_t key(productKey, path, win::RegKey_t::KeyReader_t());
  for (std::uint32_t i = 0; i < key.GetValueCount(); ++i) logos.push_back(LocalPath(key.QueryString(key.GetValueName(i))));
  return logos;
}

// Names are appended straight to the result, so the separator has to be there. An empty text would
// become the separator alone, the root folder; AddBundlesInFolder asserts against that before it
// calls.
std::wstring WithSeparator(std::wstring folder) {
  if (folder.empty() || folder.back() != win::kPathSeparator) folder += win::kPathSeparator;
  return folder;
}

// The schema admits no 0, so a 0 here is a number too large to be held.
std::uint16_t CheckedId(std::uint32_t id) {
  // 65535 passes and 65536 does not, which keeps the cast below free of loss. The exception is no
  // BadProductInstallation_t, so AddBundle lets it through and the whole build ends.
  if (id == 0 || id > 0xFFFF) {
    const std::wstring text = win::ResString_t(kIdOutOfRangeText, GLO_HERE).Format(std::to_wstring(id), GLO_HERE);
    throw glo::OutOfRange_t(GLO_HERE, text);
  }
  return static_cast<std::uint16_t>(id);
}

void AddBundle(const std::wstring& bundleFolder, Families_t& families, Products_t& products) {
  try {
    MapBundle_t(bundleFolder).AddTo(families, products);
  } catch (const BadProductInstallation_t&) {
    // A bad bundle is dropped silently; the others still count.
  }
}

}  // namespace

InstalledProducts_t::InstalledProducts_t() : m_impl(new InstalledProductsImpl_t()) {}
InstalledProducts_t::~InstalledProducts_t() = default;

InstalledProducts_t& InstalledProducts_t::Instance() {
  static InstalledProducts_t instance;
  return instance;
}

// The lambda runs on the first call only, so bundles or keys added later stay unseen while the
// process lives. If it throws, the static stays uninitialised and the next call builds again.
const ProductTable_t& InstalledProducts_t::GetProductTable() {
  static const ProductTable_t table = [] {
    glo::Optional_t<win::RegKey_t> kirnavel;
    // With either key missing, kirnavel stays unset and the table holds bundles only.
    if (win::MachineMakerKeyExists() && win::GetMachineMakerKey().Exists(L"Kirnavel")) {
      kirnavel = win::RegKey_t(win::GetMachineMakerKey(), L"Kirnavel", win::RegKey_t::KeyReader_t());
    }
    return BuildProductTable(GetMapFolders(), kirnavel);
  }();
  return table;
}

ProductTable_t BuildProductTable(const MapFolders_t& folders, const glo::Optional_t<win::RegKey_t>& kirnavelKey) {
  ProductTable_t table;
  AddBundles(folders, table.families, table.products);
  if (kirnavelKey.IsSet()) ReadRegistryProducts(kirnavelKey.Get(), table.families, table.products);
  return table;
}

void ReadRegistryProducts(Families_t& families, Products_t& products) {
  if (!win::MachineMakerKeyExists() || !win::GetMachineMakerKey().Exists(L"Kirnavel")) return;
  ReadRegistryProducts(win::RegKey_t(win::GetMachineMakerKey(), L"Kirnavel", win::RegKey_t::KeyReader_t()), families,
                       products);
}

void ReadRegistryProducts(const win::RegKey_t& kirnavelKey, Families_t& families, Products_t& products) {
  // Read once here and handed to the families as well. It stays unset when "Products" or its
  // "InstallDir" is missing, and the entries then have no map logos folder.
  glo::Optional_t<std::wstring> installFolder;
  if (kirnavelKey.Exists(L"Products")) {
    const win::RegKey_t productsKey(kirnavelKey, L"Products", win::RegKey_t::KeyReader_t());
    if (productsKey.HasValue(L"InstallDir")) installFolder = LocalPath(productsKey.QueryString(L"InstallDir"));
    for (std::uint32_t i = 0; i < productsKey.GetSubKeyCount(); ++i) {
      const win::RegKey_t productKey(productsKey, i);
      // The sub-key's name is the whole product key.
      const std::uint32_t key = ParseId(productKey.GetName(), 0xFFFFFFFE);
      // The name is a full key, so it can meet a bundle's product: 327681 is 5 * 65536 + 1,
      // product 1 of family 5. The entry already there stays.
      if (key == kNoId || products.count(key) != 0) continue;
      // The try covers a single product, so one that lacks a value is left out alone, unlike in
      // ReadRegistryFamilies.
      try {
        products.emplace(key, ReadRegistryProduct(L"Product " + productKey.GetName(), productKey, installFolder, 0));
      } catch (const BadProductInstallation_t&) {
      }
    }
  }
  // "Families" is read before "FamiliesNT"; a family id found under both keeps the first, with
  // ntFormat 0.
  if (kirnavelKey.Exists(L"Families")) {
    ReadRegistryFamilies(win::RegKey_t(kirnavelKey, L"Families", win::RegKey_t::KeyReader_t()), families, products,
                         installFolder, 0);
  }
  if (kirnavelKey.Exists(L"FamiliesNT")) {
    ReadRegistryFamilies(win::RegKey_t(kirnavelKey, L"FamiliesNT", win::RegKey_t::KeyReader_t()), families,
                         products, installFolder, 1);
  }
}

void ReadRegistryFamilies(const win::RegKey_t& familiesKey, Families_t& families, Products_t& products,
                          const glo::Optional_t<std::wstring>& installFolder, std::int32_t ntFormat) {
  for (std::uint32_t i = 0; i < familiesKey.GetSubKeyCount(); ++i) {
    const win::RegKey_t familyKey(familiesKey, i);
    try {
      Family_t family = ReadRegistryFamily(familyKey);
      // A family id that is taken skips the family's products too, even those whose keys are still
      // free.
      if (families.count(family.id) != 0) continue;
      // Products wait here until the whole family has been read. An exception on the way leaves
      // both tables as they were.
      Products_t collected;
      for (std::uint32_t j = 0; j < familyKey.GetSubKeyCount(); ++j) {
        const win::RegKey_t productKey(familyKey, j);
        // The limit keeps the id within the low 16 bits of the key. A sub-key whose name is no
        // such number is passed over without harm to the family.
        const std::uint32_t productId = ParseId(productKey.GetName(), 0xFFFF);
        if (productId == kNoId) continue;
        const std::uint32_t key = MakeProductKey(family.id, productId);
        // The second test is needed because two names can give one number, such as "7" and "007".
        if (products.count(key) != 0 || collected.count(key) != 0) continue;
        collected.emplace(key, ReadRegistryProduct(familyKey.GetName(), productKey, installFolder, ntFormat));
      }
      families.emplace(family.id, std::move(family));
      products.insert(collected.begin(), collected.end());
    } catch (const BadProductInstallation_t&) {
      // One bad product takes its whole family with it.
    }
  }
}

Family_t ReadRegistryFamily(const win::RegKey_t& familyKey) {
  // Read as a 16-bit value: data of 4 bytes raises win::RegError_t, which is not caught here and
  // ends the reading, whereas a missing ID only drops the family.
  const win::ConstRegValue_t<unsigned short> id(familyKey, L"ID");
  if (!id.IsSet()) throw BadProductInstallation_t(GLO_HERE, familyKey.GetName(), L"ID");
  const glo::Optional_t<std::wstring> idx = OptionalPath(familyKey, L"IDX");
  const glo::Optional_t<std::wstring> mdr = OptionalPath(familyKey, L"MDR");
  const glo::Optional_t<std::wstring> trf = OptionalPath(familyKey, L"TRF");
  const glo::Optional_t<std::wstring> typ = OptionalPath(familyKey, L"TYP");
  // MDR and TRF each need the IDX file. A family with IDX alone, or with no path at all, passes.
  if ((mdr.IsSet() || trf.IsSet()) && !idx.IsSet()) {
    throw BadProductInstallation_t(GLO_HERE, familyKey.GetName(), std::wstring());
  }
  // The constructor takes the MDR path before the IDX path. Both have the same type, so a swap
  // would compile without complaint.
  return Family_t(id.Get(), familyKey.GetName(), Family_t::kRegistry, mdr, idx, trf, typ);
}

// The name is both the entry's name and the text carried by the exception: "Product 7" below
// "Products", the family's name below a family.
ProductEntry_t ReadRegistryProduct(const std::wstring& name, const win::RegKey_t& productKey,
                                   const glo::Optional_t<std::wstring>& installFolder, std::int32_t ntFormat) {
  // Only presence is tested; whether the files exist plays no part.
  for (const wchar_t* required : {L"TDB", L"Bmap", L"Loc"}) {
    if (!productKey.HasValue(required)) throw BadProductInstallation_t(GLO_HERE, name, std::wstring());
  }
  ProductEntry_t entry;
  entry.name = name;
  entry.tdbPath = LocalPath(productKey.QueryString(L"TDB"));
  entry.baseMapPath = LocalPath(productKey.QueryString(L"Bmap"));
  entry.directoryPath = LocalPath(productKey.QueryString(L"Loc"));
  entry.noticePath = OptionalPath(productKey, L"Notice");
  const win::ConstRegValue_t<bool> partial(productKey, L"Partial Install");
  entry.partialInstall = partial.IsSet() && partial.Get();
  if (productKey.Exists(L"Logos")) {
    entry.startupLogos = LogoPaths(productKey, L"Logos\\Startup");
    entry.aboutLogos = LogoPaths(productKey, L"Logos\\About");
  }
  entry.ntFormat = ntFormat;
  entry.kind = 0;
  entry.mapLogosFolder = installFolder;
  return entry;
}

// Folders are read in list order, so an earlier folder wins over a later one for the same key.
void AddBundles(const MapFolders_t& folders, Families_t& families, Products_t& products) {
  for (const MapFolder_t& folder : folders) AddBundlesInFolder(folder.folder, families, products);
}

void AddBundlesInFolder(const std::wstring& folderText, Families_t& families, Products_t& products) {
  GLO_ASSERT(!folderText.empty());
  const std::wstring folder = WithSeparator(folderText);
  for (win::FoundFile_t found(folder + L"*.kvex"); found.IsValid(); found.Next()) {
    // A plain file that happens to end in ".kvex" is passed over.
    if (found.IsDirectory()) AddBundle(folder + found.GetName() + win::kPathSeparator, families, products);
  }
  // Shortcuts come after the folder's own bundles, so a bundle lying here wins over one with the
  // same ids that is only pointed to.
  for (win::FoundFile_t found(folder + L"*.lnk"); found.IsValid(); found.Next()) {
    std::error_code error;
    // A shortcut is a link, even when what it points to is a folder.
    const bool link = fs::is_symlink(win::FileSystemPath(folder + found.GetName()), error);
    // Drops a real folder named "*.lnk". A regular file gets further, but ResolveShortcut returns
    // unset for it.
    if (found.IsDirectory() && !link) continue;
    const glo::Optional_t<std::wstring> target = ResolveShortcut(folder + found.GetName());
    if (!target.IsSet() || target.Get().empty()) continue;
    // Looks the target itself up, which shows that it exists and is a folder. Its name need not
    // end in ".kvex".
    const win::FoundFile_t targetEntry(target.Get());
    if (!targetEntry.IsValid() || !targetEntry.IsDirectory()) continue;
    AddBundle(WithSeparator(target.Get()), families, products);
  }
}

glo::Optional_t<std::wstring> ResolveShortcut(const std::wstring& path) {
  std::error_code error;
  const fs::path link(win::FileSystemPath(path));
  if (!fs::is_symlink(link, error)) return {};
  const fs::path target = fs::read_symlink(link, error);
  if (error) return {};
  // A relative target counts from the link's folder: "maps/far.lnk" to "../elsewhere/Far" gives
  // "elsewhere/Far" beside "maps". An absolute target replaces the left side of the slash
  // operator. The ".." is removed by text alone.
  return win::FromFileSystemPath((link.parent_path() / target).lexically_normal().string());
}

// The folder must end in a separator, because the file name is appended as it is. XML errors are
// turned into BadProductInstallation_t, so AddBundle has one exception to catch.
MapBundle_t::MapBundle_t(const std::wstring& folder) : m_folder(folder) {
  const std::wstring path = folder + L"info.xml";
  try {
    const xml::IFileStream_t stream(path, mp1::GetSchemaMap(mp1::kXsdResourceId));
    glo::Optional_t<int> codePage;
    m_description = stream.Read(codePage);
  } catch (const xml::Exception_t&) {
    throw BadProductInstallation_t(GLO_HERE, path, std::wstring());
  }
  // A document of another format is no description of ours.
  if (!m_description.Is<mp1::Family_t>()) throw BadProductInstallation_t(GLO_HERE, path, std::wstring());
}

void MapBundle_t::AddTo(Families_t& families, Products_t& products) const {
  const mp1::Family_t& family = m_description.As<mp1::Family_t>();
  const std::wstring& f = m_folder;
  std::uint16_t familyId = 0;
  glo::Optional_t<Family_t> record;
  // A description without an ID makes no family record; its products get family 0, so product 1
  // has the key 1.
  if (family.ID.IsSet()) {
    familyId = CheckedId(family.ID->Get());
    if (families.count(familyId) != 0) return;
    const auto path = [&f](const xml::Optional_t<mp1::String_t>& element, bool asFolder) {
      return element.IsSet() ? glo::Optional_t<std::wstring>(JoinInBundle(f, f, element->Get(), asFolder))
                             : glo::Optional_t<std::wstring>();
    };
    record = Family_t(familyId, family.Name.Get(), Family_t::kBundle, path(family.MDR, true), path(family.IDX, false),
                      path(family.TRF, false), path(family.TYP, false));
  }
  // Everything is checked before anything enters, so a refused path drops
  // the bundle whole.
  std::vector<std::pair<std::uint32_t, ProductEntry_t>> entries;
  // The first product whose key is taken ends the loop. Products gathered before it still enter;
  // those after it are not looked at.
  for (const mp1::Product_t& product : family.SubProduct) {
    const std::uint32_t key = MakeProductKey(familyId, CheckedId(product.ID.Get()));
    bool present = products.count(key) != 0;
    // The entries of this bundle are not in the table yet, so a repeated ID within one description
    // shows only here.
    for (const auto& entry : entries) present = present || entry.first == key;
    if (present) break;
    ProductEntry_t entry;
    entry.name = family.Name.Get();
    // Has to be set first: the other paths are joined to d, while f stays the folder that none of
    // them may leave.
    entry.directoryPath = JoinInBundle(f, f, product.Directory.Get(), true);
    const std::wstring& d = entry.directoryPath;
    entry.baseMapPath = JoinInBundle(f, d, product.BaseMap.Get(), true);
    entry.tdbPath = JoinInBundle(f, d, product.TDB.Get(), false);
    if (product.Notice.IsSet()) entry.noticePath = JoinInBundle(f, d, product.Notice->Get(), false);
    for (const mp1::String_t& logo : product.StartupLogo) entry.startupLogos.push_back(JoinInBundle(f, d, logo.Get(), false));
    for (const mp1::String_t& logo : product.AboutLogo) entry.aboutLogos.push_back(JoinInBundle(f, d, logo.Get(), false));
    if (product.MapLogosPath.IsSet()) entry.mapLogosFolder = JoinInBundle(f, d, product.MapLogosPath->Get(), true);
    entry.partialInstall = false;
    entry.ntFormat = family.DataFormat.Get() == L"NT" ? 1 : 0;
    entry.kind = 1;
    // The move empties the text that d refers to, so d must not be used beyond this line.
    entries.emplace_back(key, std::move(entry));
  }
  if (record.IsSet()) families.emplace(familyId, record.Get());
  products.insert(entries.begin(), entries.end());
}

}  // namespace tdb
