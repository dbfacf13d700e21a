/*
 * Checks how build information and version texts follow from version metadata. The fixture writes
 * small text catalogues to a temporary folder and loads them as metadata, which the tests query
 * directly or pass on to the build info and version types. The last test instead reads the running
 * program's own build info and resource language.
 */
#include "GLO_Exception.h"
#include "GLO_WinError.h"
#include "TempDir.h"
#include "WIN_BuildInfo.h"
#include "WIN_Locale.h"
#include "WIN_Version.h"
#include "GLO_StringConv.h"

#include <gtest/gtest.h>

namespace {

class BuildInfoTest : public testing::Test {
 protected:
  // The strings stay under 040904b0 whatever translation is passed, so a test can vary the
  // Translation line alone.
  win::FileMetaData_t Meta(const std::string& version, const std::string& buildType,
                           const std::string& translation = "040904b0") {
    std::string block = "ZIRAREROZ-CATALOGUE 1\n[VERSION]\nFileVersion=" + version + "\nTranslation=" + translation + "\n";
    for (const char* key : {"ProductName", "InternalName", "PartNumber", "BetaEmail", "ClassNameGuid",
                            "LegalCopyright"}) {
      // Each value is its key plus " value", which lets a test tell which string was read:
      // ProductName gives "ProductName value".
      block += std::string("StringFileInfo\\040904b0\\") + key + "=" + key + " value\n";
    }
    block += "StringFileInfo\\040904b0\\BuildType=" + buildType + "\n";
    return win::FileMetaData_t(m_dir.Write("v" + std::to_string(m_count++) + ".cat", block).wstring());
  }
  tst::TempDir_t m_dir;
  // Numbers the catalogues v0.cat, v1.cat and so on, so several made in one test don't overwrite
  // each other.
  int m_count = 0;
};

TEST_F(BuildInfoTest, VersionTextsByBuildType) {
  // The build type is matched with case here: "Release" drops the revision and gives 3.2.1, while
  // "release" keeps it and is appended like any other type.
  struct Case {
    const char* type;
    const wchar_t* version;
    bool buildTime, builderText, release;
  } const cases[] = {
      {"Release", L"3.2.1", false, false, true},
      {"Internal", L"3.2.1.5 Internal", true, true, false},
      {"Alpha", L"3.2.1.5 Alpha", true, false, false},
      {"Beta", L"3.2.1.5 Beta", false, false, false},
      {"release", L"3.2.1.5 release", false, false, false},
  };
  for (const Case& c : cases) {
    const win::BuildInfo_t info(Meta("3.2.1.5", c.type), "Sep 17 2009", "14:22:09", "bld");
    EXPECT_EQ(info.GetVersionText(), c.version) << c.type;
    EXPECT_EQ(info.GetBuildTimeText().IsSet(), c.buildTime) << c.type;
    EXPECT_EQ(info.GetBuilderText().IsSet(), c.builderText) << c.type;
    EXPECT_EQ(info.IsReleaseBuild(), c.release) << c.type;
  }
  const win::BuildInfo_t internal(Meta("3.2.1.5", "Internal"), "Sep 17 2009", "14:22:09", "jdoe");
  EXPECT_EQ(internal.GetBuildTimeText().Get(), L"Sep 17 2009 14:22:09");
  EXPECT_EQ(internal.GetBuilderText().Get(), L"(jdoe)");
  EXPECT_EQ(internal.GetProductName(), L"ProductName value");
  EXPECT_FALSE(internal.IsOfficialBuild());
  EXPECT_TRUE(win::BuildInfo_t(Meta("1.0.0.0", "Release"), "", "", "bld").IsOfficialBuild());  // case does not matter
}

// The About box's version: all four parts of the version data, whatever the
// build type, zeros kept.
TEST_F(BuildInfoTest, VersionStringHasAllFourParts) {
  // 65535 is the largest value a 16-bit part can hold.
  for (const char* version : {"2.1.0.5", "3.2.1.0", "65535.0.10.65535", "0.0.0.0"}) {
    const win::FileMetaData_t meta = Meta(version, "Internal");
    EXPECT_EQ(win::Version_t(meta.GetVersion()).ToString(), glo::NarrowToWide(version, glo::CodePage_t(65001)));
  }
}

TEST_F(BuildInfoTest, MetaDataChecks) {
  const win::FileMetaData_t meta = Meta("1.2.3.4", "Beta");
  EXPECT_EQ(meta.GetLanguage(), 0x0409);
  // The text 040904b0 has the language first; the number has it in the low half, with 04b0 above
  // it.
  EXPECT_EQ(meta.GetTranslation(), 0x04b00409u);
  EXPECT_THROW(meta.GetString(L"Missing"), win::Error_t);
  // Equal versions are not less than each other, and below a higher minor part outweighs a lower
  // revision.
  EXPECT_FALSE(meta.GetVersion() < Meta("1.2.3.4", "Beta").GetVersion());
  EXPECT_TRUE(meta.GetVersion() < Meta("1.2.3.5", "Beta").GetVersion());
  EXPECT_TRUE(Meta("1.2.3.5", "Beta").GetVersion() < Meta("1.3.0.0", "Beta").GetVersion());
  // Three parts instead of four fail as an assertion, unlike a missing string, which is a
  // win::Error_t.
  EXPECT_THROW(Meta("1.2.3", "Beta"), glo::Assert_t);
  EXPECT_THROW(Meta("1.2.3.4", "Beta", "040904b0 040704b0").GetTranslation(), glo::Assert_t);
  EXPECT_THROW(win::FileMetaData_t(m_dir.Write("none.txt", "text").wstring()), win::Error_t);
}

TEST(BuildInfo, ProgramDescribesItself) {
  const win::BuildInfo_t& info = win::BuildInfo_t::Instance();
  EXPECT_EQ(info.GetProductName(), L"Zirareroz");
  EXPECT_EQ(info.GetBuildType(), L"Internal");  // a developer's build never counts as a release
  EXPECT_FALSE(info.IsReleaseBuild());
  EXPECT_FALSE(info.GetBuildDate().empty());
  EXPECT_EQ(win::GetResourceLanguage(), 1033);
}

}  // namespace
