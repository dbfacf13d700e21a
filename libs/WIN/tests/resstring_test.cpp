/*
 * Checks how resource texts are found by number, formatted, and replaced by a catalogue loaded
 * from a file. Texts come from the current resource module, which is the program itself until
 * SetResourceModule accepts another one. A catalogue is accepted only if it states the version of
 * the running program, so the tests write small catalogue files with a matching, a different and
 * no version.
 */
#include "GLO_Exception.h"
#include "GLO_WinError.h"
#include "TempDir.h"
#include "WIN_BuildInfo.h"
#include "WIN_ResString.h"

#include <gtest/gtest.h>

namespace {

std::string VersionOfProgram() {
  const win::FileVersion_t& v = win::BuildInfo_t::Instance().GetVersion();
  return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.build) + "." +
         std::to_string(v.revision);
}

class ResStringTest : public testing::Test {
 protected:
  // The resource module outlives the test that set it. Without this reset, later tests would look
  // for their texts in a catalogue that lacks most of them.
  void TearDown() override { win::SetResourceModule(nullptr); }
  tst::TempDir_t m_dir;
};

TEST_F(ResStringTest, LoadsAndFormats) {
  EXPECT_EQ(win::ResString_t(4004, GLO_HERE).Get(), L"%1$@ second(s)");
  EXPECT_EQ(win::ResString_t(4002, GLO_HERE).Format(std::vector<std::wstring>{L"1", L"2"}, GLO_HERE), L"1 hour(s), 2 minute(s)");
  EXPECT_EQ(win::ResString_t(4003, GLO_HERE).Format(L"5", GLO_HERE), L"5 minute(s)");
  EXPECT_EQ(win::ResStringA_t(4004, GLO_HERE).Get(), "%1$@ second(s)");
}

TEST_F(ResStringTest, MissingIdIsWindowsErrorAtCaller) {
  try {
    // File and line are made up instead of coming from GLO_HERE, so the checks can tell that the
    // error carries the caller's place.
    win::ResString_t(65000, "caller.cpp", 77);
    FAIL();
  } catch (const win::Error_t& e) {
    EXPECT_STREQ(e.GetSourceFile(), "caller.cpp");
    EXPECT_EQ(e.GetLine(), 77);
    EXPECT_EQ(e.GetCode(), 1814u);
  }
}

TEST_F(ResStringTest, CatalogueOfSameVersionReplacesTexts) {
  const auto path = m_dir.Write("de.cat", "ZIRAREROZ-CATALOGUE 1\n[VERSION]\nFileVersion=" + VersionOfProgram() +
                                              "\nTranslation=040704b0\n[STRING]\n4004\t%1$@ Sekunde(n)\n");
  const win::ModuleHandle_t cat = rsc::LoadCatalogue(path.string());
  ASSERT_NE(cat, nullptr);
  EXPECT_TRUE(win::SetResourceModule(cat));
  EXPECT_EQ(win::GetResourceModule(), cat);
  EXPECT_EQ(win::GetResourceModuleFileName(), path.wstring());
  EXPECT_EQ(win::ResString_t(4004, GLO_HERE).Get(), L"%1$@ Sekunde(n)");
  EXPECT_THROW(win::ResString_t(4003, GLO_HERE), win::Error_t);  // only the catalogue's texts
}

TEST_F(ResStringTest, CatalogueOfOtherVersionIsRefused) {
  const auto other = m_dir.Write("old.cat",
                                 "ZIRAREROZ-CATALOGUE 1\n[VERSION]\nFileVersion=0.0.0.1\nTranslation=040704b0\n"
                                 "[STRING]\n4004\told\n");
  const auto noVersion = m_dir.Write("bare.cat", "ZIRAREROZ-CATALOGUE 1\n[STRING]\n4004\tbare\n");
  for (const auto& path : {other, noVersion}) {
    // Loading accepts both files; the version is compared only in SetResourceModule, which returns
    // false and leaves the program's own texts in use.
    const win::ModuleHandle_t cat = rsc::LoadCatalogue(path.string());
    ASSERT_NE(cat, nullptr);
    EXPECT_FALSE(win::SetResourceModule(cat));
    EXPECT_EQ(win::GetResourceModule(), win::GetModuleInstance());
    EXPECT_EQ(win::ResString_t(4004, GLO_HERE).Get(), L"%1$@ second(s)");
  }
}

}  // namespace
