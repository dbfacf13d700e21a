// The installed-products table: keys and families, the bundle description,
// bundles in map folders, registry entries and their precedence.
#include "TDB_Exception.h"
#include "TDB_Family.h"
#include "TDB_InstalledProducts.h"
#include "TDB_MapFolders.h"
#include "TDB_Path.h"
#include "MachineStoreWrites.h"
#include "ScopedEnv.h"
#include "TdbFix.h"
#include "TempDir.h"
#include "WIN_Folders.h"
#include "WIN_RegError.h"
#include "WIN_RegKey.h"
#include "XML_Exception.h"
#include "XML_IStream.h"
#include "XML_OStream.h"
#include "mp1/MP1_Schema.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using tst::BundleFamily_t;
using tst::BundleProduct_t;

// Tests the table from its keys up to the full build from bundles and registry. The fixtures build
// on each other: BundleTest writes descriptions into a temporary map folder and reads them through
// AddBundlesInFolder, and RegistryTest adds a registry tree under the user's store that is deleted
// before and after each test. Tests then compare the resulting families and products with worked
// paths and keys. Some also write to keys outside that tree, such as the list of map folders, and
// those that delete them do so before their assertions.
std::wstring W(const fs::path& path) { return path.wstring(); }
// Folders in the table end in a separator, so the expected ones need it too.
std::wstring Folder(const fs::path& path) { return path.wstring() + L"/"; }

TEST(ProductKeyTest, KeysSplitIntoFamilyAndProduct) {
  EXPECT_EQ(tdb::FamilyIdOf(0x20001), 2);
  EXPECT_EQ(tdb::MakeProductKey(2, 1), 0x20001u);
  // Only the low 16 bits of the product id count: 0x12345 is cut to 0x2345 and the family stays 2.
  // Without the cut, an OR would give 0x32345, which is family 3.
  EXPECT_EQ(tdb::MakeProductKey(2, 0x12345), 0x22345u);
  EXPECT_EQ(tdb::FamilyIdOf(tdb::MakeProductKey(0xFFFF, 0xFFFF)), 0xFFFF);
}

TEST(ProductKeyTest, AnIndexWithoutItsIdxFileIsABadInstallation) {
  try {
    tdb::Family_t(3, L"Coastal", 0, std::wstring(L"/m/coastal.img"));
    // Reached only when the constructor did not throw; without it, a missing exception would pass
    // unnoticed.
    FAIL();
  } catch (const tdb::BadProductInstallation_t& error) {
    EXPECT_EQ(error.GetProduct(), L"Coastal");
    EXPECT_EQ(error.GetMessage(),
              L"The map product Coastal is not installed properly; installing it again may mend it.\n");
  }
  // With no path at all there is nothing that needs an index, so the same name and id are
  // accepted.
  const tdb::Family_t bare(3, L"Coastal", 0);
  EXPECT_FALSE(bare.mdrPath.IsSet() || bare.idxPath.IsSet() || bare.trfPath.IsSet() || bare.typPath.IsSet());
}

// Reads through the same schema map as MapBundle_t, but lets xml::Exception_t out, so tests see
// the schema's refusal itself.
xml::WildcardPtr_t ReadDescription(const std::string& text) {
  const xml::IStringStream_t stream(text, mp1::GetSchemaMap(mp1::kXsdResourceId));
  glo::Optional_t<int> codePage;
  return stream.Read(codePage);
}

TEST(DescriptionTest, ReadsProductsAndLogosInDocumentOrder) {
  BundleFamily_t family;
  family.id = 5;
  family.idx = "fam.idx";
  family.mdr = "mdr";
  // The ids 3, 1, 2 are out of order, so a reader that sorted by id would fail the checks on
  // positions 0 and 2.
  family.products = {BundleProduct_t{.name = "A", .id = 3}, BundleProduct_t{.name = "B", .id = 1},
                     BundleProduct_t{.name = "C", .id = 2}};
  // Only the middle product has logos, which shows that repeated elements stay with their own
  // product.
  family.products[1].aboutLogos = {"one.bmp", "two.bmp"};
  const xml::WildcardPtr_t root = ReadDescription(tst::BundleInfoXml(family));
  const mp1::Family_t& f = root.As<mp1::Family_t>();
  ASSERT_EQ(f.SubProduct.size(), 3u);
  EXPECT_EQ(f.SubProduct[0].Name.Get(), L"A");
  EXPECT_EQ(f.SubProduct[2].ID.Get(), 2u);
  EXPECT_TRUE(f.SubProduct[1].StartupLogo.empty());
  ASSERT_EQ(f.SubProduct[1].AboutLogo.size(), 2u);
  EXPECT_EQ(f.SubProduct[1].AboutLogo[1].Get(), L"two.bmp");
  EXPECT_EQ(f.ID->Get(), 5u);
  EXPECT_FALSE(f.TRF.IsSet());

  // Writing gives the same elements in the same order; absent ones stay absent.
  xml::OStringStream_t out;
  f.WriteDocument(out);
  // Reading the written text checks it against the schema as well, so a wrong order of elements
  // can show up as an exception here.
  const xml::WildcardPtr_t again = ReadDescription(out.GetString());
  const mp1::Family_t& g = again.As<mp1::Family_t>();
  EXPECT_EQ(g.SubProduct.size(), 3u);
  EXPECT_EQ(g.SubProduct[1].AboutLogo[0].Get(), L"one.bmp");
  EXPECT_EQ(g.MDR->Get(), L"mdr");
  EXPECT_FALSE(g.TYP.IsSet() || g.InstallationID.IsSet() || g.SubProduct[0].Notice.IsSet());
}

TEST(DescriptionTest, TheSchemaDecidesWhatIsADescription) {
  BundleFamily_t legacy;
  legacy.products = {BundleProduct_t{}};
  const xml::WildcardPtr_t root = ReadDescription(tst::BundleInfoXml(legacy));
  const mp1::Family_t& f = root.As<mp1::Family_t>();
  EXPECT_FALSE(f.ID.IsSet() || f.IDX.IsSet() || f.MDR.IsSet() || f.TRF.IsSet() || f.TYP.IsSet());
  // Both formats are tried first, so the refusal of "nt" below comes from its spelling and not
  // from the rest of the description.
  for (const char* format : {"NT", "Original"}) {
    BundleFamily_t ok = legacy;
    ok.dataFormat = format;
    EXPECT_NO_THROW(ReadDescription(tst::BundleInfoXml(ok))) << format;
  }
  struct Case_t {
    const char* what;
    BundleFamily_t family;
  };
  // Three copies of an accepted description, each spoilt in one way, so each exception has one
  // cause.
  BundleFamily_t lowerCase = legacy, zeroId = legacy, noProducts = legacy;
  lowerCase.dataFormat = "nt";
  zeroId.products[0].id = 0;
  noProducts.products.clear();
  for (const Case_t& c : {Case_t{"nt", lowerCase}, Case_t{"id 0", zeroId}, Case_t{"no sub-product", noProducts}}) {
    EXPECT_THROW(ReadDescription(tst::BundleInfoXml(c.family)), xml::Exception_t) << c.what;
  }
}

TEST(BundlePathTest, JoinsRelativePathsInsideTheBundleOnly) {
  const tst::TempDir_t dir;
  fs::create_directories(dir.Path("b.kvex/maps/base"));
  fs::create_directories(dir.Path("outside"));
  // A link that lies inside the bundle but leads out of it: a check of the path's text alone would
  // accept "escape\x.tdb".
  fs::create_directory_symlink(dir.Path("outside"), dir.Path("b.kvex/escape"));
  const std::wstring f = Folder(dir.Path("b.kvex"));
  struct Case_t {
    const wchar_t* element;
    bool asFolder;
    const wchar_t* expected;  // null: refused
  } cases[] = {
      {L"maps", true, L"maps/"},         {L"maps\\", true, L"maps/"},     {L"", true, L""},
      {L"MAPS\\Base", true, L"maps/base/"}, {L"x.idx", false, L"x.idx"},    {L"maps\\a.tdb", false, L"maps/a.tdb"},
      {L"..\\outside", true, nullptr},   {L"maps/../../x", false, nullptr}, {L"\\etc\\passwd", false, nullptr},
      {L"/etc/passwd", false, nullptr},  {L"C:\\x.tdb", false, nullptr},   {L"escape\\x.tdb", false, nullptr},
  };
  // Expected texts follow the bundle folder. "MAPS\Base" comes back as "maps/base/", the spelling
  // on disk. "maps/../../x" goes one folder down and two up, so it ends outside and is refused.
  for (const Case_t& c : cases) {
    if (c.expected == nullptr) {
      EXPECT_THROW(tdb::JoinInBundle(f, f, c.element, c.asFolder), tdb::BadProductInstallation_t) << c.element;
    } else {
      EXPECT_EQ(tdb::JoinInBundle(f, f, c.element, c.asFolder), f + c.expected) << c.element;
    }
  }
}

// A map folder with bundles, each written from a description.
class BundleTest : public testing::Test {
 protected:
  // An empty parent stands for maps, because a default argument cannot name a non-static member. A
  // second call with the same name writes the description anew, which
  // AnIdBeyondSixteenBitsStopsTheBuild relies on.
  fs::path Bundle(const std::string& name, const BundleFamily_t& family, const fs::path& parent = {}) {
    const fs::path folder = (parent.empty() ? maps : parent) / name;
    fs::create_directories(folder);
    // The path is made relative to the temporary folder before it goes to Write, as in the other
    // calls of that method.
    dir.Write((folder / "info.xml").lexically_relative(dir.Path()).string(), tst::BundleInfoXml(family));
    return folder;
  }
  // Starts from an empty table on each call, so results of an earlier read cannot hide a bundle.
  tdb::ProductTable_t Table() {
    tdb::ProductTable_t table;
    tdb::AddBundlesInFolder(W(maps), table.families, table.products);
    return table;
  }

  tst::TempDir_t dir;
  // Must stay below dir, whose value it uses: members are initialised in the order of their
  // declaration.
  fs::path maps = dir.Path("maps");
};

// The spellings are mixed: "base" and "base\" both name a folder, and West lies in "maps" while
// East lies in the bundle folder itself.
BundleFamily_t Topo() {
  BundleFamily_t family;
  family.name = "Topo Olvendi";
  family.id = 5;
  family.idx = "topo.idx";
  family.mdr = "mdr\\";
  family.trf = "topo.trf";
  family.typ = "topo.typ";
  BundleProduct_t a{.name = "West", .id = 1, .baseMap = "base", .tdb = "west.tdb", .directory = "maps"};
  a.notice = "notice.txt";
  a.startupLogos = {"s1.bmp", "s2.bmp"};
  a.hasMapLogos = true;
  BundleProduct_t b{.name = "East", .id = 2, .baseMap = "base\\", .tdb = "east.tdb", .directory = ""};
  family.products = {a, b};
  return family;
}

TEST_F(BundleTest, ABundleEntersWithAbsolutePaths) {
  const std::wstring f = Folder(Bundle("Topo.kvex", Topo()));
  const tdb::ProductTable_t table = Table();
  ASSERT_EQ(table.families.size(), 1u);
  const tdb::Family_t& family = table.families.at(5);
  EXPECT_EQ(family.kind, 1);
  EXPECT_EQ(family.name, L"Topo Olvendi");
  EXPECT_EQ(family.mdrPath.Get(), f + L"mdr/");
  EXPECT_EQ(family.idxPath.Get(), f + L"topo.idx");
  EXPECT_EQ(family.trfPath.Get(), f + L"topo.trf");
  EXPECT_EQ(family.typPath.Get(), f + L"topo.typ");
  ASSERT_EQ(table.products.size(), 2u);
  // Family 5 and product 1 give 5 * 65536 + 1 = 327681, written out here so that the check does
  // not lean on MakeProductKey.
  const tdb::ProductEntry_t& west = table.products.at(5 * 65536 + 1);
  // Both products carry the family's name; "West" from the description does not reach the entry.
  EXPECT_EQ(west.name, L"Topo Olvendi");
  EXPECT_EQ(west.directoryPath, f + L"maps/");
  EXPECT_EQ(west.baseMapPath, f + L"maps/base/");
  EXPECT_EQ(west.tdbPath, f + L"maps/west.tdb");
  EXPECT_EQ(west.noticePath.Get(), f + L"maps/notice.txt");
  EXPECT_EQ(west.startupLogos, (std::vector<std::wstring>{f + L"maps/s1.bmp", f + L"maps/s2.bmp"}));
  EXPECT_EQ(west.mapLogosFolder.Get(), f + L"maps/");
  EXPECT_EQ(west.kind, 1);
  EXPECT_EQ(west.ntFormat, 0);
  EXPECT_FALSE(west.partialInstall);
  const tdb::ProductEntry_t& east = table.products.at(5 * 65536 + 2);
  // An empty directory leaves the bundle folder, and East's other paths start from there.
  EXPECT_EQ(east.directoryPath, f);
  EXPECT_EQ(east.baseMapPath, f + L"base/");
  EXPECT_FALSE(east.mapLogosFolder.IsSet() || east.noticePath.IsSet());
}

TEST_F(BundleTest, BadBundlesAreDroppedAndTheSearchGoesOn) {
  BundleFamily_t nt = Topo();
  nt.id = 6;
  nt.dataFormat = "NT";
  BundleFamily_t noIdx = Topo();
  noIdx.id = 7;
  // MDR and TRF are still named, so the family lacks the index file they need and the bundle is
  // refused.
  noIdx.idx.clear();
  BundleFamily_t escaping = Topo();
  escaping.id = 8;
  // The bad path sits in the second product. The first is fine by itself, so its absence from the
  // table shows that nothing enters before everything is checked.
  escaping.products[1].tdb = "..\\..\\elsewhere.tdb";
  Bundle("A.kvex", Topo());
  fs::create_directories(maps / "B.kvex");  // no description
  Bundle("C.kvex", nt);
  Bundle("D.kvex", noIdx);
  Bundle("E.kvex", escaping);
  dir.Write("maps/F.kvex", "a file, not a bundle");
  // Shortcuts: to a bundle elsewhere, to a file, and to the bundle already read.
  BundleFamily_t far = Topo();
  far.id = 9;
  Bundle("Far", far, dir.Path("elsewhere"));
  fs::create_directory_symlink("../elsewhere/Far", maps / "far.lnk");  // relative to the link's folder
  fs::create_symlink(dir.Path("maps/F.kvex"), maps / "file.lnk");
  fs::create_directory_symlink(maps / "A.kvex", maps / "again.lnk");

  const tdb::ProductTable_t table = Table();
  std::vector<std::uint16_t> ids;
  for (const auto& [id, family] : table.families) ids.push_back(id);
  // The map is ordered by id, so the order says nothing about when a bundle was read. 7 and 8 are
  // the refused bundles; 9 came through the shortcut.
  EXPECT_EQ(ids, (std::vector<std::uint16_t>{5, 6, 9}));
  // Three families with two products each; the shortcut back to A.kvex adds nothing.
  EXPECT_EQ(table.products.size(), 6u);
  EXPECT_EQ(table.products.at(tdb::MakeProductKey(6, 2)).ntFormat, 1);
  EXPECT_EQ(table.products.at(tdb::MakeProductKey(9, 1)).directoryPath, Folder(dir.Path("elsewhere/Far")) + L"maps/");
  EXPECT_EQ(table.products.count(tdb::MakeProductKey(8, 1)), 0u) << "a bundle with one escaping path enters not at all";
}

TEST_F(BundleTest, ALegacyBundleReachedTwiceEntersOnce) {
  BundleFamily_t legacy = Topo();
  // With 0 the description has no ID element, so no family is recorded and the products have the
  // keys 1 and 2.
  legacy.id = 0;
  legacy.idx.clear();
  legacy.mdr.clear();
  Bundle("Old.kvex", legacy);
  const fs::path other = dir.Path("second");
  fs::create_directories(other);
  // The second map folder leads to the same bundle under another path, so the two readings meet
  // only in the product keys.
  fs::create_directory_symlink(maps / "Old.kvex", other / "Old.kvex");
  tdb::ProductTable_t table = Table();
  tdb::AddBundlesInFolder(W(other), table.families, table.products);
  EXPECT_TRUE(table.families.empty());
  ASSERT_EQ(table.products.size(), 2u);
  // The path goes through the first folder, which shows that the earlier entry was kept and not
  // replaced.
  EXPECT_EQ(table.products.at(1).tdbPath, Folder(maps / "Old.kvex") + L"maps/west.tdb");
}

TEST_F(BundleTest, AnIdBeyondSixteenBitsStopsTheBuild) {
  BundleFamily_t huge = Topo();
  // 70000 fits into 32 bits but not into 16, so the description is valid and CheckedId refuses it.
  huge.id = 70000;
  Bundle("Huge.kvex", huge);
  EXPECT_THROW(Table(), glo::OutOfRange_t);
  huge.id = 5;
  // The family id is good again, so this time it is the product's id that has to be refused.
  huge.products[1].id = 65536;
  Bundle("Huge.kvex", huge);
  EXPECT_THROW(Table(), glo::OutOfRange_t);
  // Were this bundle left in place, its own exception would satisfy the next check without the
  // other bundle being read.
  fs::remove_all(maps / "Huge.kvex");
  // Beyond 32 bits: the schema takes it, the binding cannot hold it.
  std::string text = tst::BundleInfoXml(Topo());
  // The replaced text has 10 characters. Only the family has the id 5, so the products keep
  // theirs.
  text.replace(text.find("<ID>5</ID>"), 10, "<ID>99999999999</ID>");
  dir.Write("maps/Wide.kvex/info.xml", text);
  EXPECT_THROW(Table(), glo::OutOfRange_t);
  tdb::ProductTable_t table;
  EXPECT_THROW(tdb::AddBundlesInFolder(L"", table.families, table.products), glo::Assert_t);
}

// A settings tree laid out like the mapping product's machine key, kept
// under the user's store so that tests need no administrator.
class RegistryTest : public BundleTest {
 protected:
  const std::wstring root = L"Software\\ZrTest\\Kirnavel";
  // Clears what an interrupted run may have left; TearDown alone would not have run then.
  void SetUp() override { tst::RegDeleteTree(registry::HKEY_CURRENT_USER, root); }
  void TearDown() override { tst::RegDeleteTree(registry::HKEY_CURRENT_USER, root); }
  void Str(const std::wstring& path, const std::wstring& name, const std::wstring& text) {
    tst::RegSetString(registry::HKEY_CURRENT_USER, root + L"\\" + path, name, text);
  }
  // Writes the three values ReadRegistryProduct insists on, so a test can add optional values on
  // top or leave this out to get a bad product.
  void Product(const std::wstring& path, const std::wstring& tdb) {
    Str(path, L"TDB", tdb);
    Str(path, L"Bmap", L"C:\\Kirnavel\\base.img");
    Str(path, L"Loc", L"C:\\Kirnavel\\");
  }
  void Family(const std::wstring& path, std::uint16_t id) {
    // The id is stored as two bytes with the low one first: 3 becomes {3, 0}. The reader expects
    // exactly this width.
    tst::RegSetBinary(registry::HKEY_CURRENT_USER, root + L"\\" + path, L"ID", registry::REG_BINARY,
                      {static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(id >> 8)});
  }
  win::RegKey_t Key() const { return win::RegKey_t(win::GetCurrentUserKey(), root, win::RegKey_t::KeyReader_t()); }
};

TEST_F(RegistryTest, BundlesWinOverProductsOverFamiliesOverFamiliesNT) {
  // Not tied to one product: it becomes the map logos folder of the registry entries, as checked
  // for product 7.
  Str(L"Products", L"InstallDir", L"C:\\Kirnavel\\Logos\\");
  Product(L"Products\\7", L"C:\\Kirnavel\\seven.tdb");
  Product(L"Products\\327681", L"C:\\Kirnavel\\from-products.tdb");  // 5 << 16 | 1, the bundle's key
  Product(L"Products\\sample", L"C:\\x.tdb");  // no number: skipped
  Family(L"Families\\Harbour", 3);
  Str(L"Families\\Harbour", L"IDX", L"C:\\Kirnavel\\harbour.idx");
  // The name 7 also occurs below "Products", but here the key is 3 * 65536 + 7 = 196615, so both
  // enter.
  Product(L"Families\\Harbour\\7", L"C:\\Kirnavel\\harbour7.tdb");
  Product(L"Families\\Harbour\\2", L"C:\\Kirnavel\\harbour2.tdb");
  tst::RegSetBinary(registry::HKEY_CURRENT_USER, root + L"\\Families\\Harbour\\2", L"Partial Install",
                    registry::REG_BINARY, {1});
  // Only "About" exists below "Logos"; the missing "Startup" has to give an empty list.
  Str(L"Families\\Harbour\\2\\Logos\\About", L"a", L"C:\\Kirnavel\\about.bmp");
  Family(L"Families\\Broken", 4);
  Product(L"Families\\Broken\\1", L"C:\\b1.tdb");
  Str(L"Families\\Broken\\2", L"TDB", L"C:\\b2.tdb");  // no "Loc": the whole family goes
  // An MDR path without IDX drops this family, while OnlyId below, with no path and no product, is
  // still recorded.
  Family(L"Families\\NoIdx", 10);
  Str(L"Families\\NoIdx", L"MDR", L"C:\\noidx.img");
  Family(L"Families\\OnlyId", 11);
  Family(L"Families\\Topo", 5);  // the bundle's family id
  // The key of product 9 is free, yet it must not enter, because the bundle already holds family
  // 5.
  Product(L"Families\\Topo\\9", L"C:\\topo9.tdb");
  // The same id 3 as Harbour: product 8 stays out with its family, although its key is unused.
  Family(L"FamiliesNT\\HarbourNT", 3);
  Product(L"FamiliesNT\\HarbourNT\\8", L"C:\\nt8.tdb");
  Family(L"FamiliesNT\\Delta", 12);
  Product(L"FamiliesNT\\Delta\\1", L"C:\\delta.tdb");
  Bundle("Topo.kvex", Topo());

  // Folders and key are passed in, so neither the real map folders nor the machine's key take
  // part.
  const tdb::ProductTable_t table = tdb::BuildProductTable({{0, Folder(maps)}}, Key());
  std::vector<std::uint16_t> ids;
  for (const auto& [id, family] : table.families) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<std::uint16_t>{3, 5, 11, 12}));
  EXPECT_EQ(table.families.at(3).kind, 0);
  EXPECT_EQ(table.families.at(3).idxPath.Get(), L"/Kirnavel/harbour.idx");
  EXPECT_EQ(table.families.at(5).kind, 1);

  std::vector<std::uint32_t> keys;
  for (const auto& [key, entry] : table.products) keys.push_back(key);
  // Ascending keys: 7, 196610, 196615, 327681, 327682 and 786433. The two of family 5 come from
  // the bundle.
  EXPECT_EQ(keys, (std::vector<std::uint32_t>{7, tdb::MakeProductKey(3, 2), tdb::MakeProductKey(3, 7),
                                              tdb::MakeProductKey(5, 1), tdb::MakeProductKey(5, 2),
                                              tdb::MakeProductKey(12, 1)}));
  const tdb::ProductEntry_t& seven = table.products.at(7);
  EXPECT_EQ(seven.name, L"Product 7");
  EXPECT_EQ(seven.tdbPath, L"/Kirnavel/seven.tdb");
  EXPECT_EQ(seven.directoryPath, L"/Kirnavel/");
  EXPECT_EQ(seven.mapLogosFolder.Get(), L"/Kirnavel/Logos/");
  EXPECT_EQ(seven.kind, 0);
  EXPECT_EQ(table.products.at(tdb::MakeProductKey(5, 1)).kind, 1) << "the bundle's product wins";
  const tdb::ProductEntry_t& harbour2 = table.products.at(tdb::MakeProductKey(3, 2));
  EXPECT_EQ(harbour2.name, L"Harbour");
  EXPECT_TRUE(harbour2.partialInstall);
  EXPECT_TRUE(harbour2.startupLogos.empty());
  EXPECT_EQ(harbour2.aboutLogos, std::vector<std::wstring>{L"/Kirnavel/about.bmp"});
  EXPECT_EQ(harbour2.ntFormat, 0) << "Families comes before FamiliesNT";
  EXPECT_FALSE(table.products.at(tdb::MakeProductKey(3, 7)).partialInstall);
  EXPECT_EQ(table.products.at(tdb::MakeProductKey(12, 1)).ntFormat, 1);
}

TEST_F(RegistryTest, TheMachineKeyIsReadWhereTheMappingProductWritesIt) {
  const std::wstring machine = L"Software\\Daviza\\Kirnavel";
  const tst::MachineStoreWrites_t asRoot;
  tst::RegSetString(registry::HKEY_LOCAL_MACHINE, machine + L"\\Products\\7", L"TDB", L"C:\\k\\seven.tdb");
  tst::RegSetString(registry::HKEY_LOCAL_MACHINE, machine + L"\\Products\\7", L"Bmap", L"C:\\k\\base.img");
  tst::RegSetString(registry::HKEY_LOCAL_MACHINE, machine + L"\\Products\\7", L"Loc", L"C:\\k\\");
  tdb::ProductTable_t table;
  // The overload without a key looks the machine's key up itself, which is the point checked here.
  tdb::ReadRegistryProducts(table.families, table.products);
  // Deleted before the assertions, because ASSERT_EQ leaves the test at once and TearDown clears
  // only the user's tree.
  tst::RegDeleteTree(registry::HKEY_LOCAL_MACHINE, machine);
  ASSERT_EQ(table.products.size(), 1u);
  EXPECT_EQ(table.products.at(7).tdbPath, L"/k/seven.tdb");
  // No "InstallDir" was written, so the folder is unset and not empty.
  EXPECT_FALSE(table.products.at(7).mapLogosFolder.IsSet());
}

TEST_F(RegistryTest, MalformedValuesAreErrorsNotBadProducts) {
  // Four bytes where two are expected: the value is there but malformed, which raises
  // win::RegError_t past the handlers for bad products.
  tst::RegSetBinary(registry::HKEY_CURRENT_USER, root + L"\\Families\\Odd", L"ID", registry::REG_BINARY, {1, 0, 0, 0});
  tdb::ProductTable_t table;
  EXPECT_THROW(tdb::ReadRegistryProducts(Key(), table.families, table.products), win::RegError_t);
  // Has to go before the next read, which would otherwise stop at the same error.
  tst::RegDeleteTree(registry::HKEY_CURRENT_USER, root + L"\\Families\\Odd");
  tst::RegMakeKey(registry::HKEY_CURRENT_USER, root + L"\\Families\\NoId");
  // A family key without an ID is a bad product, so it is dropped in silence and the read
  // succeeds.
  EXPECT_NO_THROW(tdb::ReadRegistryProducts(Key(), table.families, table.products));
  EXPECT_TRUE(table.families.empty());
}

TEST_F(RegistryTest, MapFoldersComeFromFixedPlacesThenTheRegistry) {
  fs::create_directories(dir.Path("listed"));
  dir.Write("plain", "a file");
  const std::wstring mapsKey = L"Software\\Daviza\\Common\\Maps";
  tst::RegDeleteTree(registry::HKEY_CURRENT_USER, mapsKey);
  // The folder is the name of the value and the data is ignored. The next two values name a
  // missing folder and a plain file, neither of which may be listed.
  tst::RegSetString(registry::HKEY_CURRENT_USER, mapsKey, W(dir.Path("listed")), L"data plays no part");
  tst::RegSetString(registry::HKEY_CURRENT_USER, mapsKey, W(dir.Path("missing")), L"");
  tst::RegSetString(registry::HKEY_CURRENT_USER, mapsKey, W(dir.Path("plain")), L"");
  const tdb::MapFolders_t folders = tdb::BuildMapFolders();
  tst::RegDeleteTree(registry::HKEY_CURRENT_USER, mapsKey);
  ASSERT_GE(folders.size(), 3u);
  const std::size_t n = folders.size();
  // Counted from the end, so folders listed ahead of these do not disturb the checks.
  EXPECT_EQ(folders[n - 3].kind, 0);
  EXPECT_EQ(folders[n - 3].folder, win::GetAppDataFolder(L"Maps"));
  EXPECT_EQ(folders[n - 2].kind, 1);
  EXPECT_EQ(folders[n - 1].kind, 3);
  EXPECT_EQ(folders[n - 1].folder, W(dir.Path("listed")));
}

TEST_F(RegistryTest, AMachineMapFolderThatCannotBeMadeLeavesTheOthers) {
  // As for a user before root made the machine's folder: mkdir fails.
  dir.Write("occupied", "a file");
  // The path runs through a plain file, so the folder cannot be created whatever rights the user
  // has.
  const tst::ScopedEnv_t common("DAVIZA_COMMON_DATA_DIR", dir.Path("occupied/lib").c_str());
  fs::create_directories(dir.Path("listed"));
  const std::wstring mapsKey = L"Software\\Daviza\\Common\\Maps";
  tst::RegSetString(registry::HKEY_CURRENT_USER, mapsKey, W(dir.Path("listed")), L"");
  tdb::MapFolders_t folders;
  EXPECT_NO_THROW(folders = tdb::BuildMapFolders());
  tst::RegDeleteTree(registry::HKEY_CURRENT_USER, mapsKey);
  ASSERT_FALSE(folders.empty());
  // Kind 1 is the machine's folder, third from last to second from last in the test above; here it
  // must be missing without an exception.
  for (const tdb::MapFolder_t& f : folders) EXPECT_NE(f.kind, 1);
  EXPECT_EQ(folders.back().folder, W(dir.Path("listed")));
}

TEST_F(RegistryTest, TheFacadeKeepsItsSettings) {
  const std::wstring settings = win::GetProductSettingsKey().GetPath();
  // Two bytes of binary data where a 32-bit number is expected, so the stored 9 is not taken over
  // and the default 1 is checked below.
  tst::RegSetBinary(registry::HKEY_CURRENT_USER, L"Software\\Daviza\\" + win::GetProductKey().GetName() + L"\\Settings",
                    L"MRUProduct", registry::REG_BINARY, {9, 0});
  // The constructor does the work and runs once per process. An earlier use of Instance() would
  // leave the bytes just written untouched.
  tdb::InstalledProducts_t::Instance();
  std::uint32_t type = 0, size = 4, value = 0;
  registry::HKEY key = nullptr;
  ASSERT_EQ(registry::OpenKey(registry::HKEY_CURRENT_USER,
                              L"Software\\Daviza\\" + win::GetProductKey().GetName() + L"\\Settings",
                              registry::KEY_READ, &key),
            0u);
  // On input, size is the room in value, 4 bytes. A REG_DWORD fits exactly, so the value can be
  // compared directly.
  EXPECT_EQ(registry::QueryValue(key, L"MRUProduct", &type, &value, &size), 0u);
  registry::CloseKey(key);
  EXPECT_EQ(type, registry::REG_DWORD);
  EXPECT_EQ(value, 1u) << settings;
  EXPECT_TRUE(win::GetProductSettingsKey().Exists(L"Products"));
}

}  // namespace
