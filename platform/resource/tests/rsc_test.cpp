/*
 * Looks up texts, resources and version blocks, both in the data built into the test program and
 * in catalogue files that the tests write themselves. Folder and WriteTemp supply those files;
 * LoadCatalogue turns a path into a module to query, while ReadVersionBlock takes the path
 * directly. Where a test checks the last error, it reads it straight after the failing call,
 * because the next failure on the thread would replace it.
 */
#include "rsc.h"
#include "syserr.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdlib.h>
#include <fstream>
#include <string>

namespace {

// A folder of this process's own: other test runs may share the temp folder.
const std::string& Folder() {
  // mkdtemp fills in the X's inside the string itself, so tmpl must be writable; the static makes
  // one folder per process.
  static const std::string folder = [] {
    std::string tmpl = testing::TempDir() + "rsc-XXXXXX";
    return std::string(mkdtemp(tmpl.data())) + "/";
  }();
  return folder;
}

std::string WriteTemp(const std::string& name, const std::string& text) {
  const std::string path = Folder() + name;
  // The temporary stream is closed at the end of this statement, so the file is complete before a
  // test opens it.
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

TEST(Resources, ProgramStringsAndEscapes) {
  std::wstring text;
  ASSERT_TRUE(rsc::LoadString(rsc::ProgramModule(), 10101, text));
  EXPECT_EQ(text, L"%1$@ KB");
  ASSERT_TRUE(rsc::LoadString(rsc::ProgramModule(), 7, text));
  EXPECT_EQ(text, L"line one\nline two \\ \u00e9");
  EXPECT_FALSE(rsc::LoadString(rsc::ProgramModule(), 99, text));
  EXPECT_EQ(syserr::GetLastError(), 1814u);
}

TEST(Resources, KindsAndNamesOverlapFreely) {
  std::string_view data;
  ASSERT_TRUE(rsc::FindResource(rsc::ProgramModule(), "XSD", "101", data));
  EXPECT_EQ(data, "<xs:schema/>");
  ASSERT_TRUE(rsc::FindResource(rsc::ProgramModule(), "bitmap", "LOGO", data));  // names ignore case
  EXPECT_EQ(data, "BMxx");
  // XSD exists but has no 102, which gives 1814; the 1813 below means that the kind itself was not
  // found.
  EXPECT_FALSE(rsc::FindResource(rsc::ProgramModule(), "XSD", "102", data));
  EXPECT_EQ(syserr::GetLastError(), 1814u);
  EXPECT_FALSE(rsc::FindResource(rsc::ProgramModule(), "DIALOG", "101", data));
  EXPECT_EQ(syserr::GetLastError(), 1813u);
}

TEST(Resources, ProgramCarriesItsVersionBlock) {
  const std::string self = rsc::ModuleFileName(rsc::ProgramModule());
  std::string block;
  ASSERT_TRUE(rsc::ReadVersionBlock(self, block));
  EXPECT_NE(block.find("FileVersion="), std::string::npos);
  EXPECT_NE(block.find("StringFileInfo\\040904b0\\ProductName=Zirareroz\n"), std::string::npos);
}

TEST(Resources, CatalogueReplacesTexts) {
  const std::string path = WriteTemp("de.cat",
                                     "ZIRAREROZ-CATALOGUE 1\n[VERSION]\nFileVersion=1.2.3.4\nTranslation=040704b0\n"
                                     "[STRING]\n10101\t%1$@ kB\n");
  const rsc::Module_t* cat = rsc::LoadCatalogue(path);
  ASSERT_NE(cat, nullptr);
  EXPECT_EQ(rsc::ModuleFileName(cat), path);
  std::wstring text;
  ASSERT_TRUE(rsc::LoadString(cat, 10101, text));
  EXPECT_EQ(text, L"%1$@ kB");
  EXPECT_FALSE(rsc::LoadString(cat, 4004, text));  // no fallback to the program's texts
  std::string block;
  ASSERT_TRUE(rsc::ReadVersionBlock(path, block));
  // The block leaves out the section line, stops before [STRING] and keeps its last line end.
  EXPECT_EQ(block, "FileVersion=1.2.3.4\nTranslation=040704b0\n");
}

TEST(Resources, BadFilesAreRefused) {
  EXPECT_EQ(rsc::LoadCatalogue(Folder() + "missing.cat"), nullptr);
  EXPECT_EQ(syserr::GetLastError(), 2u);
  EXPECT_EQ(rsc::LoadCatalogue(WriteTemp("plain.txt", "hello\n")), nullptr);
  EXPECT_EQ(syserr::GetLastError(), 13u);
  // The id x1 is not decimal, and one such line refuses the whole catalogue.
  EXPECT_EQ(rsc::LoadCatalogue(WriteTemp("badline.cat", "ZIRAREROZ-CATALOGUE 1\n[STRING]\nx1\ttext\n")), nullptr);
  std::string block;
  EXPECT_FALSE(rsc::ReadVersionBlock(WriteTemp("nover.cat", "ZIRAREROZ-CATALOGUE 1\n[STRING]\n"), block));
  EXPECT_EQ(syserr::GetLastError(), 1812u);
  EXPECT_FALSE(rsc::ReadVersionBlock("/bin/true", block));  // a program without our block
  EXPECT_EQ(syserr::GetLastError(), 1813u);
}

}  // namespace
