/*
 * Checks the mapping of locale names to ids, the user's locale from the environment, and the
 * information returned per locale, both from the table and from ICU. One test changes LC_ALL for
 * the whole process and puts it back at the end. Failures are checked through the return value and
 * mostly through the last error too.
 */
#include "nls.h"
#include "syserr.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(Locale, NamesToIds) {
  struct Case {
    const char* name;
    nls::Lcid lcid;
  } const cases[] = {
      {"en_US.UTF-8", 1033}, {"de_DE.UTF-8@euro", 1031}, {"en-GB", 2057}, {"ja_JP", 1041},
      {"de", 1031}, {"C", 0}, {"POSIX", 0}, {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(nls::LcidFromName(c.name), c.lcid) << c.name;
}

TEST(Locale, UserLocaleComesFromEnvironment) {
  const char* old = std::getenv("LC_ALL");
  // Copied before setenv, which may invalidate the pointer getenv returned.
  const std::string saved = old ? old : "";
  setenv("LC_ALL", "fr_FR.UTF-8", 1);
  EXPECT_EQ(nls::UserDefaultLcid(), 1036u);
  EXPECT_EQ(nls::ResolveLcid(nls::LOCALE_USER_DEFAULT), 1036u);
  setenv("LC_ALL", "C", 1);
  EXPECT_EQ(nls::UserDefaultLcid(), 1033u);
  // A variable that was unset is removed again rather than set to an empty string.
  if (old) setenv("LC_ALL", saved.c_str(), 1); else unsetenv("LC_ALL");
}

TEST(Locale, InformationTable) {
  struct Case {
    nls::Lcid lcid;
    std::uint32_t type;
    const wchar_t* value;
  } const cases[] = {
      {1033, nls::LOCALE_IDEFAULTANSICODEPAGE, L"1252"},
      {1041, nls::LOCALE_IDEFAULTANSICODEPAGE, L"932"},
      {1049, nls::LOCALE_IDEFAULTANSICODEPAGE, L"1251"},
      {1033, nls::LOCALE_IMEASURE, L"1"},
      {1031, nls::LOCALE_IMEASURE, L"0"},
      {1031, nls::LOCALE_SDECIMAL, L","},
      {1033, nls::LOCALE_SISO639LANGNAME, L"en"},
      {2057, nls::LOCALE_SISO3166CTRYNAME, L"GB"},
      {1033, nls::LOCALE_ILANGUAGE, L"0409"},
      {1031, nls::LOCALE_SENGLANGUAGE, L"German"},
      {1031, nls::LOCALE_SSHORTDATE, L"dd.MM.yyyy"},
  };
  for (const Case& c : cases) {
    std::wstring out;
    ASSERT_TRUE(nls::GetLocaleInfo(c.lcid, c.type, out)) << c.lcid << " " << c.type;
    EXPECT_EQ(out, c.value) << c.lcid << " " << c.type;
  }
}

// 1069 has no table row, so the code page is the 1252 default and the date picture is translated
// from ICU's pattern. The test looks just for "yy", since the exact pattern depends on ICU's data.
TEST(Locale, LocalesOutsideTheTableComeFromIcu) {
  std::wstring out;
  ASSERT_TRUE(nls::GetLocaleInfo(1069, nls::LOCALE_IDEFAULTANSICODEPAGE, out));  // Basque
  EXPECT_EQ(out, L"1252");
  ASSERT_TRUE(nls::GetLocaleInfo(1069, nls::LOCALE_SSHORTDATE, out));
  EXPECT_NE(out.find(L"yy"), std::wstring::npos);
}

// A known locale with an unknown type gives 1004; an unknown locale gives 87 even though the type
// is valid.
TEST(Locale, Failures) {
  std::wstring out;
  EXPECT_FALSE(nls::GetLocaleInfo(1033, 0x7777, out));
  EXPECT_EQ(syserr::GetLastError(), 1004u);
  EXPECT_FALSE(nls::GetLocaleInfo(0x7FFF, nls::LOCALE_SNAME, out));
  EXPECT_EQ(syserr::GetLastError(), 87u);
  EXPECT_FALSE(nls::IsValidLocale(0x7FFF));
}

}  // namespace
