/*
 * Checks comparison, character classes and case mapping with explicit locale ids, so the results
 * do not depend on the user's environment. Classes and mapping are tried in both the wide and the
 * narrow form, where the narrow one also passes through the locale's ANSI code page.
 */
#include "nls.h"

#include <gtest/gtest.h>

namespace {

// Accents must still count: e and é differ although their case is the same. The last line expects
// 0 for an unknown locale, even with equal strings.
TEST(Text, CompareIgnoresCaseButNotAccents) {
  EXPECT_EQ(nls::CompareNoCase(1031, L"\u00C4rger", L"\u00E4RGER"), nls::CSTR_EQUAL);
  EXPECT_EQ(nls::CompareNoCase(1033, L"abc", L"ABC"), nls::CSTR_EQUAL);
  EXPECT_EQ(nls::CompareNoCase(1033, L"abc", L"ABD"), nls::CSTR_LESS_THAN);
  EXPECT_EQ(nls::CompareNoCase(1033, L"b", L"A"), nls::CSTR_GREATER_THAN);
  EXPECT_NE(nls::CompareNoCase(1033, L"e", L"\u00E9"), nls::CSTR_EQUAL);
  EXPECT_EQ(nls::CompareNoCase(1033, L"", L""), nls::CSTR_EQUAL);
  EXPECT_EQ(nls::CompareNoCase(0x7FFF, L"a", L"a"), 0);
}

TEST(Text, CharacterClassTable) {
  using namespace nls;
  struct Case {
    wchar_t c;
    std::uint16_t type;
  } const cases[] = {
      {L'A', C1_UPPER | C1_XDIGIT | C1_ALPHA | C1_DEFINED},
      {L'g', C1_LOWER | C1_ALPHA | C1_DEFINED},
      {L'7', C1_DIGIT | C1_XDIGIT | C1_DEFINED},
      {L' ', C1_SPACE | C1_BLANK | C1_DEFINED},
      {L'\t', C1_SPACE | C1_BLANK | C1_CNTRL | C1_DEFINED},
      {L'\n', C1_SPACE | C1_CNTRL | C1_DEFINED},
      {L',', C1_PUNCT | C1_DEFINED},
      {L'$', C1_PUNCT | C1_DEFINED},
      {L'\u00E9', C1_LOWER | C1_ALPHA | C1_DEFINED},
  };
  for (const Case& c : cases) {
    // Compared as a whole value, so a class bit too many fails the test just as a missing one
    // does.
    std::uint16_t t = 0;
    ASSERT_TRUE(GetCharType1(1033, c.c, t));
    EXPECT_EQ(t, c.type) << static_cast<int>(c.c);
  }
  std::uint16_t t = 0;
  ASSERT_TRUE(GetCharType1(1033, '\xE9', t));  // e-acute in code page 1252
  EXPECT_EQ(t, C1_LOWER | C1_ALPHA | C1_DEFINED);
}

TEST(Text, CaseMapping) {
  std::wstring out;
  ASSERT_TRUE(nls::MapCase(1033, nls::LCMAP_UPPERCASE | nls::LCMAP_LINGUISTIC_CASING, L"straße i", out));
  EXPECT_EQ(out, L"STRAßE I");  // length is kept
  ASSERT_TRUE(nls::MapCase(1055, nls::LCMAP_UPPERCASE | nls::LCMAP_LINGUISTIC_CASING, L"i\u0131", out));
  EXPECT_EQ(out, L"\u0130I");
  ASSERT_TRUE(nls::MapCase(1055, nls::LCMAP_UPPERCASE, L"i", out));
  EXPECT_EQ(out, L"I");
  std::string narrow;
  ASSERT_TRUE(nls::MapCase(1033, nls::LCMAP_LOWERCASE | nls::LCMAP_LINGUISTIC_CASING, std::string("\xC9T\xC9"), narrow));
  EXPECT_EQ(narrow, "\xE9t\xE9");
  // Asking for both directions at once is refused rather than one winning.
  EXPECT_FALSE(nls::MapCase(1033, nls::LCMAP_UPPERCASE | nls::LCMAP_LOWERCASE, L"a", out));
}

}  // namespace
