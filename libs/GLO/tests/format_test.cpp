/*
 * Pins the expansion of numbered placeholders such as %1$@, counted from 1, through the copying
 * and the in-place forms. Arguments may be used out of order or repeatedly, but text and arguments
 * must match, or an assertion names the caller.
 */
#include "GLO_Exception.h"
#include "GLO_Format.h"

#include <gtest/gtest.h>

namespace {

TEST(Format, ExpansionTable) {
  struct Case {
    const wchar_t* text;
    std::vector<std::wstring> args;
    const wchar_t* result;
  } const cases[] = {
      {L"%1$@ KB", {L"12"}, L"12 KB"},
      {L"%2$@ before %1$@", {L"a", L"b"}, L"b before a"},
      {L"%1$@ and %1$@", {L"x"}, L"x and x"},
      {L"no placeholders", {}, L"no placeholders"},
      {L"100% done", {}, L"100% done"},
      {L"[%1$@]", {L"%1$@"}, L"[%1$@]"},  // an inserted argument is not expanded again
      {L"%1$@%2$@", {L"$", L"@"}, L"$@"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(glo::ExpandArgumentsCopy(c.text, c.args, GLO_HERE), c.result) << c.text;
  }
}

TEST(Format, MalformedTextsAssertAtCallersPosition) {
  struct Case {
    const wchar_t* text;
    // Each argument must be used: %1$@ with a and b fails because b is left over, just as %3$@
    // fails with only two arguments.
    std::vector<std::wstring> args;
  } const cases[] = {
      {L"no placeholders", {L"unused"}},
      {L"%3$@", {L"a", L"b"}},
      {L"%0$@", {L"a"}},
      {L"$@ at start", {}},
      {L"x$@", {}},
      {L"%a$@", {L"a"}},
      {L"%1$@", {L"a", L"b"}},
  };
  for (const Case& c : cases) {
    try {
      glo::ExpandArgumentsCopy(c.text, c.args, "caller.cpp", 42);
      // Reached only when no assertion was thrown; ADD_FAILURE lets the remaining rows run.
      ADD_FAILURE() << "accepted " << testing::PrintToString(std::wstring(c.text));
    } catch (const glo::Assert_t& e) {
      EXPECT_STREQ(e.GetSourceFile(), "caller.cpp");
      EXPECT_EQ(e.GetLine(), 42);
    }
  }
}

TEST(Format, InPlaceForms) {
  std::wstring t = L"%1$@ KB";
  glo::ExpandArgument(t, L"7", GLO_HERE);
  EXPECT_EQ(t, L"7 KB");
  std::wstring u = L"%1$@-%2$@";
  glo::ExpandArguments(u, {L"a", L"b"}, GLO_HERE);
  EXPECT_EQ(u, L"a-b");
}

}  // namespace
