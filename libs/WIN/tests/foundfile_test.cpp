/*
 * Checks that win::FoundFile_t walks the entries matching a wildcard pattern, using files made in
 * a temporary folder; most checks compare a whole walk, gathered by Names, with the expected list.
 */
#include "GLO_Exception.h"
#include "TempDir.h"
#include "WIN_FoundFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace {

// The loop asks IsValid before each GetName and Next, as both assert past the end; no match gives
// an empty vector.
std::vector<std::wstring> Names(const std::wstring& pattern) {
  std::vector<std::wstring> names;
  for (win::FoundFile_t f(pattern); f.IsValid(); f.Next()) names.push_back(f.GetName());
  return names;
}

TEST(FoundFile, MatchesWithoutCaseInUpperCaseOrder) {
  tst::TempDir_t dir;
  dir.Write("b.csv", "12345");
  dir.Write("A.CSV", "");
  dir.Write("c.Csv", "");
  dir.Write("d.gpx", "");
  dir.Write("sub/x.csv", "");
  const std::wstring folder = dir.Path().wstring();
  EXPECT_EQ(Names(folder + L"/*.csv"), (std::vector<std::wstring>{L"A.CSV", L"b.csv", L"c.Csv"}));
  EXPECT_EQ(Names(folder + L"/*"),
            (std::vector<std::wstring>{L".", L"..", L"A.CSV", L"b.csv", L"c.Csv", L"d.gpx", L"sub"}));
  EXPECT_EQ(Names(folder + L"/SUB/"), std::vector<std::wstring>{L"sub"});  // a trailing separator is ignored

  // Only b.csv matches, so one Next ends the walk.
  win::FoundFile_t f(folder + L"/b.*");
  ASSERT_TRUE(f.IsValid());
  EXPECT_EQ(f.GetSize(), 5u);
  EXPECT_FALSE(f.IsDirectory());
  EXPECT_GT(f.GetLastWriteTime().GetSeconds(), 0);
  f.Next();
  EXPECT_FALSE(f.IsValid());
  EXPECT_THROW(f.Next(), glo::Assert_t);
  EXPECT_THROW(f.GetName(), glo::Assert_t);
}

TEST(FoundFile, NoMatchIsNoEntry) {
  tst::TempDir_t dir;
  EXPECT_TRUE(Names(dir.Path().wstring() + L"/*.none").empty());
  EXPECT_TRUE(Names(dir.Path().wstring() + L"/missing/*.csv").empty());
  EXPECT_TRUE(Names(L"").empty());
}

}  // namespace
