// Paths on a unit resolved under its root: a folder that stands for a
// drive, with links that stay inside and links that lead out of it.
#include "GDX_DavizaDeviceFile.h"
#include "GDX_Exception.h"
#include "GDX_UnitPath.h"
#include "GdxFileTest.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

TEST(UnitPath, ResolvesUnderTheRootOrRefuses) {
  const tst::TempDir_t outside;
  outside.Write("secret.txt", "x");
  const tst::TempDir_t unit;
  unit.Write("Daviza/DavizaDevice.XML", "<x/>");
  unit.Write("Maps/old.img", "x");
  fs::create_directory_symlink(outside.Path(), unit.Path("Out"));
  fs::create_directory_symlink(unit.Path("Maps"), unit.Path("Daviza/Maps"));
  fs::create_directory_symlink("../Maps", unit.Path("Daviza/Near"));
  fs::create_symlink(outside.Path("secret.txt"), unit.Path("Daviza/poi.vlx"));
  fs::create_symlink(unit.Path("nowhere"), unit.Path("Daviza/dangling.gpx"));
  const std::string root = fs::canonical(unit.Path()).string();

  const struct {
    const wchar_t* unitPath;
    const char* expected;  // below the root, or "refused"
  } cases[] = {
      {L"/Daviza/Current.gpx", "/Daviza/Current.gpx"},
      {L"//Daviza//GPX/./N.X", "/Daviza/GPX/N.X"},
      {L":\\Daviza\\DavizaDevice.xml", "/Daviza/DavizaDevice.XML"},  // existing names match without case
      {L"/daviza/maps/old.img", "/Maps/old.img"},                   // a link that stays inside
      {L"/Daviza/Near/new.img", "/Maps/new.img"},
      {L"/etc/passwd", "/etc/passwd"},  // "absolute" paths are the unit's own
      {L"/Daviza/../../etc/passwd", "refused"},
      {L"..", "refused"},
      {L"/Daviza/..\\x", "refused"},
      {L"/Out/secret.txt", "refused"},
      {L"/out/new.txt", "refused"},
      {L"/Daviza/poi.vlx", "refused"},
      {L"/Daviza/dangling.gpx", "refused"},
      {L"C:/Windows/maps.img", "refused"},
      {L"/Daviza/a:b", "refused"},
      {L"/Daviza/a\nb", "refused"},
      {L"/Daviza/\x7F", "refused"},
  };
  for (const auto& c : cases) {
    std::string got;
    try {
      got = win::FileSystemPath(gdx::ResolveUnitPath(unit.WPath(""), c.unitPath));
      EXPECT_EQ(got.rfind(root, 0), 0u) << got;
      got.erase(0, root.size());
    } catch (const gdx::InvalidDavizaDeviceFile_t&) {
      got = "refused";
    }
    EXPECT_EQ(got, c.expected) << win::FileSystemPath(gdx::PrintableUnitPath(c.unitPath));
  }
  std::wstring withNul = L"/Daviza/x";
  withNul += L'\0';
  withNul += L"y";
  EXPECT_THROW(gdx::ResolveUnitPath(unit.WPath(""), withNul), gdx::InvalidDavizaDeviceFile_t);
  EXPECT_EQ(gdx::PrintableUnitPath(withNul), L"/Daviza/x?y");
}

TEST(UnitPath, WhatTheDescriptionFileNamesStaysOnTheUnit) {
  // The text rules of the readers let another drive through; the resolver
  // refuses it. Everything else the fixture names refused already.
  const tst::TempDir_t unit;
  const auto reader = gdx::DavizaDeviceFileFactory_t().Create(gdxtest::WFixturePath("escaping.xml"));
  const std::vector<std::wstring> maps = reader->GetFiles(L"SupplementalMaps", L"", L"Daviza", L"Temp", 0);
  ASSERT_EQ(maps.size(), 1u);
  EXPECT_THROW(gdx::ResolveUnitPath(unit.WPath(""), maps[0]), gdx::InvalidDavizaDeviceFile_t);
  const auto good = gdx::DavizaDeviceFileFactory_t().Create(gdxtest::WFixturePath("v2.xml"));
  for (const std::wstring& path : good->GetFiles(L"GPSData", L"http://www.topografix.com/GPX/1/1", L"Daviza",
                                                 L"Temp", 0)) {
    EXPECT_EQ(win::FileSystemPath(gdx::ResolveUnitPath(unit.WPath(""), path)),
              fs::canonical(unit.Path()).string() + "/Daviza/GPX/Current.gpx");
  }
}

}  // namespace
