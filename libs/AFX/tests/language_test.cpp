// Finding the language catalogue.
#include "AFX_LanguageDll.h"
#include "ScriptedMessageBox.h"
#include "TempDir.h"
#include "WIN_Path.h"
#include "WIN_ResString.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// A regional id is followed by the same primary language with sublanguage 1: 0x0807 keeps its low
// ten bits, 7, and becomes 0x0407. 0x0800, abbreviated LOC below, closes the list.
TEST(LanguageCatalogue, CandidatesAndNames) {
  // German (Switzerland) user on an English (UK) system.
  EXPECT_EQ(afx::LanguageCandidates(0x0807, 0x0809),
            (std::vector<std::uint32_t>{0x0807, 0x0407, 0x0809, 0x0409, 0x0800}));
  // A bare primary language, 0x0004, comes out as 0x0804, not as 0x0404 with sublanguage 1.
  // Duplicates stay in the list.
  EXPECT_EQ(afx::LanguageCandidates(0x0004, 0x0409), (std::vector<std::uint32_t>{0x0804, 0x0804, 0x0409, 0x0409, 0x0800}));
  const struct {
    std::uint32_t lcid;
    const wchar_t* abbr;
  } names[] = {{0x0407, L"DEU"}, {0x0807, L"DES"}, {0x0409, L"ENU"}, {0x0809, L"ENG"}, {0x0C0A, L"ESN"},
               {0x0800, L"LOC"}, {0x0401, L"ARA"}, {0x1234, L""}};
  // The id without a known language, 0x1234, gives an empty abbreviation.
  for (const auto& n : names) EXPECT_EQ(afx::LanguageAbbreviation(n.lcid), n.abbr);

  EXPECT_EQ(afx::FormatLanguageFileName(afx::kLanguageFileFormat, L"/opt/z/zirareroz", L"DEU"), L"/opt/z/zirarerozDEU.cat");
  const std::wstring longPath(269, L'p');  // 269 + 3 + 4 = 276
  EXPECT_EQ(afx::FormatLanguageFileName(afx::kLanguageFileFormat, longPath, L"DEU"), L"");
  // The longest name accepted has 273 characters, 266 + 3 + 4; one more gives an empty name.
  EXPECT_EQ(afx::FormatLanguageFileName(afx::kLanguageFileFormat, std::wstring(266, L'p'), L"DEU").size(), 273u);
  EXPECT_EQ(afx::FormatLanguageFileName(afx::kLanguageFileFormat, std::wstring(267, L'p'), L"DEU"), L"");
  // A format whose second placeholder is not a string is refused with an empty name.
  EXPECT_EQ(afx::FormatLanguageFileName(L"%s%d.cat", L"/p", L"DEU"), L"");
}

TEST(LanguageCatalogue, FirstCandidateThatExistsIsLoaded) {
  tst::TempDir_t dir;
  const std::string catalogue = "ZIRAREROZ-CATALOGUE 1\n[VERSION]\nFileVersion=1.0.0.0\nTranslation=040704b0\n[STRING]\n";
  const std::wstring base = dir.WPath("zirareroz");
  // The user's language is taken from the environment, so this must come before the lookups.
  setenv("LC_ALL", "de_CH.UTF-8", 1);
  EXPECT_EQ(afx::GetUserDefaultUILanguage(), 0x0807);
  EXPECT_EQ(afx::LoadLangResourceDll(afx::kLanguageFileFormat, base), nullptr);
  dir.Write("zirarerozLOC.cat", catalogue);
  const win::ModuleHandle_t loc = afx::LoadLangResourceDll(afx::kLanguageFileFormat, base);
  ASSERT_NE(loc, nullptr);
  EXPECT_EQ(win::GetModuleFileName(loc), dir.WPath("zirarerozLOC.cat"));
  // Files are added from the last candidate to the first, so each new one must win over those
  // already there.
  dir.Write("zirarerozDEU.cat", catalogue);
  EXPECT_EQ(win::GetModuleFileName(afx::LoadLangResourceDll(afx::kLanguageFileFormat, base)),
            dir.WPath("zirarerozDEU.cat"));
  dir.Write("zirarerozDES.cat", catalogue);
  EXPECT_EQ(win::GetModuleFileName(afx::LoadLangResourceDll(afx::kLanguageFileFormat, base)),
            dir.WPath("zirarerozDES.cat"));
  // The environment belongs to the whole process; later tests would otherwise still run as de_CH.
  setenv("LC_ALL", "en_US.UTF-8", 1);
}

TEST(LanguageCatalogue, NoneBesideTheProgramKeepsItsOwnTexts) {
  tst::ScriptedMessageBox_t boxes;
  // Starts non-null, so the null below must come from the call.
  win::ModuleHandle_t handle = win::GetModuleInstance();
  EXPECT_TRUE(afx::LoadLanguageDll(handle));
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(win::GetResourceModule(), win::GetModuleInstance());
  EXPECT_TRUE(boxes.Shown().empty());
}

}  // namespace
