/*
 * Pins the text helpers that depend on a locale: comparison without case, trimming, character
 * classes and case conversion. Line ends and the reading of numbers are covered as well. An
 * unknown locale must end in a Windows error and not in a silent default.
 */
#include "GLO_Char.h"
#include "GLO_NoCase.h"
#include "GLO_String.h"
#include "GLO_WinError.h"

#include <gtest/gtest.h>

#include <map>

namespace {

const glo::Locale_t kUs(1033);

TEST(NoCase, ComparisonsInLocale) {
  const glo::NoCaseEqual_t eq(kUs);
  const glo::NoCaseLess_t less(kUs);
  const glo::NoCasePrefixEqual_t prefix(kUs);
  EXPECT_TRUE(eq(L"Kestrune Road", L"kESTRUNE rOAD"));
  EXPECT_FALSE(less(L"abc", L"abc"));
  EXPECT_TRUE(less(L"abc", L"ABD"));
  // The prefix comes first; an empty one matches every text.
  EXPECT_TRUE(prefix(L"", L"anything"));
  EXPECT_TRUE(prefix(L"POI", L"poi files"));
  EXPECT_FALSE(prefix(L"poX", L"poi files"));

  // The comparator is passed in because it carries the locale. Folder and FOLDER are equivalent
  // under it, so the second assignment overwrites the first entry.
  std::map<std::wstring, int, glo::NoCaseLess_t> m(less);
  m[L"Folder"] = 1;
  m[L"FOLDER"] = 2;
  EXPECT_EQ(m.size(), 1u);

  // Even two identical texts must not hide the unknown locale.
  EXPECT_THROW(glo::NoCaseEqual_t(glo::Locale_t(0x7FFF))(L"a", L"a"), win::Error_t);
}

TEST(Text, TrimRemoveBlanksLineEnds) {
  std::wstring s = L" \t \t ";
  glo::Trim(s, kUs);
  EXPECT_TRUE(s.empty());
  s = L"\t a b \n";
  glo::Trim(s, kUs);
  EXPECT_EQ(s, L"a b");
  // The 3 limits the characters kept, not those read: five are passed over to collect abc.
  EXPECT_EQ(glo::RemoveBlanks(L" a b c d e", 0, 3, kUs), L"abc");
  // Starts at index 2, on the b; a limit beyond the end takes what is there, and a start beyond
  // the end gives an empty text.
  EXPECT_EQ(glo::RemoveBlanks(L"a b c", 2, 10, kUs), L"bc");
  EXPECT_EQ(glo::RemoveBlanks(L"abc", 9, 10, kUs), L"");

  // Only a line feed without a carriage return before it gains one; existing pairs and a lone
  // carriage return stay as they are.
  struct Case {
    const wchar_t* in;
    const wchar_t* out;
  } const lines[] = {
      {L"a\nb\r\nc", L"a\r\nb\r\nc"},
      {L"\nx", L"\r\nx"},
      {L"a\rb", L"a\rb"},
      {L"\n\n", L"\r\n\r\n"},
  };
  for (const Case& c : lines) EXPECT_EQ(glo::LfToCrLf(c.in), c.out) << c.in;
}

TEST(Text, NumbersFromText) {
  struct Case {
    const wchar_t* text;
    double value;
    // Counts from the start of the text, leading blanks included: " 7" ends at 2, while "7,1" ends
    // at 1 because the comma is not part of the number.
    std::size_t end;  // where the number ended
  } const good[] = {
      {L"12.5", 12.5, 4}, {L"-3", -3, 2},    {L"52.1abc", 52.1, 4}, {L" 7", 7, 2},
      {L"7.1 ", 7.1, 3},  {L"1e2x", 100, 3}, {L"7,1", 7, 1},
  };
  for (const Case& c : good) {
    double d = 0;
    glo::StringToNumber(d, c.text, GLO_HERE);
    EXPECT_DOUBLE_EQ(d, c.value) << c.text;
    double withEnd = 0;
    // 99 lies beyond each text, so a value that was never written shows up.
    std::size_t end = 99;
    glo::StringToNumber(withEnd, end, c.text, GLO_HERE);
    EXPECT_DOUBLE_EQ(withEnd, c.value) << c.text;
    EXPECT_EQ(end, c.end) << c.text;
  }
  for (const wchar_t* bad : {L"abc", L""}) {
    for (const bool withEnd : {false, true}) {
      double d = 0;
      std::size_t end = 99;
      try {
        if (withEnd) {
          glo::StringToNumber(d, end, bad, "x.cpp", 3);
        } else {
          glo::StringToNumber(d, bad, "x.cpp", 3);
        }
        FAIL() << bad;
      } catch (const glo::BadNumberFormat_t& e) {
        EXPECT_EQ(e.GetMessage(), bad);
        EXPECT_EQ(e.GetLine(), 3);
        // A failed conversion leaves the end position untouched.
        EXPECT_EQ(end, 99u) << bad;
      }
    }
  }
  EXPECT_EQ(glo::NumberToString(1113), "1113");
}

TEST(Char, ClassesAndCase) {
  EXPECT_TRUE(glo::IsSpace(L'\t', kUs));
  EXPECT_TRUE(glo::IsSpace(L'\u00A0', kUs));
  EXPECT_FALSE(glo::IsSpace(L'x', kUs));
  EXPECT_TRUE(glo::IsAlnum(L'\u00E9', kUs));
  EXPECT_FALSE(glo::IsPrintable(L'\u0378', kUs));  // unassigned; controls count as defined
  EXPECT_TRUE(glo::IsPrintable('a', kUs));
  EXPECT_TRUE(glo::IsWordSeparator(' ', kUs));
  EXPECT_FALSE(glo::IsWordSeparator('\'', kUs));
  // E9 is a letter in code page 1252, but negative where char is signed, so it must not be
  // classified by its raw value.
  EXPECT_FALSE(glo::IsWordSeparator('\xE9', kUs));

  EXPECT_EQ(glo::ToUpper(std::string("caf\xE9"), kUs), "CAF\xC9");
  // The locale decides the mapping: here a small i becomes the dotted capital U+0130 instead of a
  // plain I.
  EXPECT_EQ(glo::ToUpper(std::wstring(L"istanbul"), glo::Locale_t(1055)), L"\u0130STANBUL");
  EXPECT_EQ(glo::ToUpper('q', kUs), 'Q');
  char text[] = "ABC\xC9";
  // Changes the range in place; text + 4 stops before the terminating null.
  glo::ToLower(text, text + 4, kUs);
  EXPECT_STREQ(text, "abc\xE9");

  try {
    glo::GetCharType('\xE9', glo::Locale_t(0x7FFF));
    FAIL();
  } catch (const win::Error_t& e) {
    // E9 is 233, which a signed char holds as 233 - 256 = -23.
    EXPECT_NE(e.GetMessage().find(L"Char Value: -23Locale: 32767"), std::wstring::npos);
  }
}

}  // namespace
