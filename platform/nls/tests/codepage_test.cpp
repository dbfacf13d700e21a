#include "nls.h"
#include "syserr.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

TEST(CodePage, Windows1252EveryByteRoundTrips) {
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  for (bool strict : {true, false}) {
    std::wstring wide;
    ASSERT_TRUE(nls::MultiByteToWide(1252, strict, all, wide));
    ASSERT_EQ(wide.size(), all.size());
    EXPECT_EQ(wide[0x80 - 1], L'\u20AC');  // euro sign
    EXPECT_EQ(wide[0x81 - 1], L'\u0081');  // undefined bytes keep their value, as on Windows
    EXPECT_EQ(wide[0x9D - 1], L'\u009D');
    std::string back;
    ASSERT_TRUE(nls::WideToMultiByte(1252, wide, back));
    EXPECT_EQ(back, all);
  }
}

TEST(CodePage, MissingCharactersBecomeQuestionMarkWithoutBestFit) {
  std::string out;
  ASSERT_TRUE(nls::WideToMultiByte(1252, L"a\u0100b\u3042", out));  // A-macron would best-fit to 'A'
  EXPECT_EQ(out, "a?b?");
  ASSERT_TRUE(nls::WideToMultiByte(65001, L"a\u0100\U0001F600", out));
  EXPECT_EQ(out, "a\xC4\x80\xF0\x9F\x98\x80");
}

struct StrictCase {
  std::uint32_t cp;
  std::string bytes;
  bool strictOk;
  std::wstring lenient;
};

TEST(CodePage, StrictAndLenientTable) {
  const StrictCase cases[] = {
      {932, "\x82\xA0", true, L"\u3042"},
      {932, "\x82\xA0\x82", false, L"\u3042\u30FB"},  // lead byte at the end
      {65001, "\xC3\xA9", true, L"\u00E9"},
      {65001, "a\xC3(", false, L"a\uFFFD("},
      {65001, "\xF0\x9F\x98\x80", true, L"\U0001F600"},
      {20127, "az", true, L"az"},
      {20127, "a\xE9", false, L"a?"},
  };
  for (const StrictCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cp << " " << testing::PrintToString(c.bytes));
    std::wstring out;
    syserr::SetLastError(0);
    EXPECT_EQ(nls::MultiByteToWide(c.cp, true, c.bytes, out), c.strictOk);
    if (!c.strictOk) {
      EXPECT_EQ(syserr::GetLastError(), 1113u);
    }
    ASSERT_TRUE(nls::MultiByteToWide(c.cp, false, c.bytes, out));
    EXPECT_EQ(out, c.lenient);
  }
}

TEST(CodePage, UnknownCodePageAndEmptyInput) {
  std::wstring out = L"x";
  EXPECT_FALSE(nls::MultiByteToWide(4711, false, "a", out));
  EXPECT_EQ(syserr::GetLastError(), 87u);
  EXPECT_FALSE(nls::IsCodePageAvailable(4711));
  EXPECT_TRUE(nls::IsCodePageAvailable(20127));
  EXPECT_TRUE(nls::MultiByteToWide(4711, true, "", out));  // nothing to convert, nothing to fail
  EXPECT_TRUE(out.empty());
}

// Files from other programs name code page 0 for "the ANSI code page"; it
// converts as the user's one, here chosen by the setting before first use.
TEST(CodePage, ZeroIsTheUsersAnsiCodePage) {
  setenv("DAVIZA_ANSI_CODEPAGE", "1250", 1);
  ASSERT_EQ(nls::UserAnsiCodePage(), 1250u);
  unsetenv("DAVIZA_ANSI_CODEPAGE");
  EXPECT_TRUE(nls::IsCodePageAvailable(nls::CP_ACP));
  for (bool strict : {true, false}) {
    std::wstring wide;
    ASSERT_TRUE(nls::MultiByteToWide(nls::CP_ACP, strict, "Kr\xA5", wide));
    EXPECT_EQ(wide, L"Kr\u0104");  // 1252 would read a yen sign
  }
  std::string narrow;
  ASSERT_TRUE(nls::WideToMultiByte(nls::CP_ACP, L"\u0104\u00A5", narrow));
  EXPECT_EQ(narrow, "\xA5?");
}

// An object that lives as long as the process and converts text as it goes,
// after the thread's own storage has gone (as an error made at exit does).
struct ConvertsAtExit_t {
  ~ConvertsAtExit_t() {
    std::wstring wide;
    std::string narrow;
    const bool ok = nls::MultiByteToWide(1252, false, "Caf\xE9", wide) && nls::WideToMultiByte(1252, wide, narrow);
    std::fprintf(stderr, "at exit: %s\n", ok && narrow == "Caf\xE9" ? "converted" : "failed");
  }
};

TEST(CodePageDeathTest, ConversionsStillWorkWhileTheProcessEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static ConvertsAtExit_t atExit;
        std::wstring wide;
        nls::MultiByteToWide(1252, false, "x", wide);  // the thread's cache exists
        std::exit(0);
      },
      testing::ExitedWithCode(0), "at exit: converted");
}

TEST(CodePage, Utf16BoundaryPairsSupplementaryCharacters) {
  const std::u16string u = nls::ToUtf16(L"a\U0001F600");
  ASSERT_EQ(u.size(), 3u);
  EXPECT_EQ(u[1], 0xD83D);
  EXPECT_EQ(nls::FromUtf16(u), L"a\U0001F600");
  EXPECT_EQ(nls::FromUtf16(u"\xD800x"), L"\uFFFDx");  // lone surrogate
}

}  // namespace
