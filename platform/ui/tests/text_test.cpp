// Shortening paths to a width.
#include "ui_text.h"

#include <gtest/gtest.h>

namespace {

// Every character 1 pixel wide, so widths are lengths.
int Length(const std::wstring& s) { return static_cast<int>(s.size()); }

// The full path is 20 long. At 19 the start folder and the name fit as 5 + 4 + 7 = 16; at 15 the
// start gives way to one more folder at the end. Below 11 only the name is left, and then it is
// cut itself.
TEST(CompactPath, KeepsTheEndAndAsMuchOfTheStartAsFits) {
  const struct {
    const wchar_t* path;
    int width;
    const wchar_t* expected;
  } cases[] = {
      {L"/home/ann/poi/alerts", 40, L"/home/ann/poi/alerts"},
      {L"/home/ann/poi/alerts", 20, L"/home/ann/poi/alerts"},
      {L"/home/ann/poi/alerts", 19, L"/home/.../alerts"},
      {L"/home/ann/poi/alerts", 16, L"/home/.../alerts"},
      {L"/home/ann/poi/alerts", 15, L"/.../poi/alerts"},
      {L"/home/ann/poi/alerts", 11, L"/.../alerts"},
      {L"/home/ann/poi/alerts", 10, L"alerts"},
      {L"/home/ann/poi/alerts", 5, L"al..."},
      {L"/home/ann/poi/alerts/", 16, L"/home/.../alerts"},
      {L"/verylongname", 8, L"veryl..."},
      {L"/a", 1, L"a"},
      {L"/abc", 2, L"..."},
  };
  for (const auto& c : cases) {
    const std::wstring got = ui::CompactPath(c.path, c.width, Length);
    EXPECT_EQ(got, c.expected) << "width " << c.width;
    // The bare ellipsis is the shortest cut form and may exceed the width: 3 against 2 in the last
    // case.
    if (got != L"...") {
      EXPECT_LE(static_cast<int>(got.size()), c.width);
    }
  }
}

}  // namespace
