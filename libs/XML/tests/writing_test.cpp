// Writing: document shape, text round trips, schema-location attributes and
// file failures.
#include "XmlTest.h"

#include "GLO_StringConv.h"
#include "TempDir.h"
#include "WIN_Path.h"
#include "XML_DomDocument.h"
#include "XML_SchemaLocations.h"
#include "XML_Writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using xmltest::ReadText;
using xmltest::WriteText;

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

toy::libraryType Library(const std::wstring& name, const glo::Optional_t<std::wstring>& location) {
  return toy::libraryType(toy::string_t(name), {}, {}, {}, {}, location, {});
}

TEST(Writing, DocumentShape) {
  const std::string text = WriteText(Library(L"n", {}));
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"", 0), 0u) << text;
  EXPECT_EQ(text.find("xmlns:xsi"), std::string::npos);
  EXPECT_EQ(text.find("schemaLocation"), std::string::npos);
  EXPECT_NE(text.find("<library xmlns=\"" + glo::WideToNarrow(toy::LibraryNamespace(), 65001) + "\""),
            std::string::npos)
      << text;
  // Children indented; simple values stay in the default namespace.
  EXPECT_NE(text.find("\n  <name>n</name>"), std::string::npos) << text;
  EXPECT_EQ(text.find("xmlns=\"\""), std::string::npos);
}

TEST(Writing, TextSurvivesTheRoundTrip) {
  const std::wstring cases[] = {
      L"line one\r\nline two\rthree\n",
      L"\ttabs and  spaces  ",
      L"<&>\"'",
      L"Ünïcödé ☂ \U0001F600",
      L"]]>",
      L"",
  };
  const xml::SchemaMap_t schemas = toy::GetLibrarySchemaMap(toy::kLibraryXsd);
  for (const std::wstring& value : cases) {
    const std::string text = WriteText(Library(value, {}));
    EXPECT_EQ(ReadText(text, schemas).GetRoot().As<toy::libraryType>().name.Get(), value) << text;
  }
}

TEST(Writing, CharacterThatXmlCannotHoldFails) {
  // A control character cannot be written; no broken document is produced silently.
  try {
    WriteText(Library(L"bell \a", {}));
    FAIL() << "wrote a control character";
  } catch (const xml::Exception_t& e) {
    EXPECT_EQ(e.GetMessage().rfind(L"Fatal Error: ", 0), 0u) << glo::WideToNarrow(e.GetMessage(), 65001);
  }
}

TEST(Writing, XsiDeclaredOnceAndLocationsChecked) {
  const xml::DomDocument_t document(toy::LibraryNamespace(), {}, L"library");
  const xml::DomElement_t root = document.GetDocumentElement();
  const xml::DomElement_t child = document.CreateElementNS(toy::LibraryNamespace(), {}, L"name");
  root.AppendChild(child);
  toy::boolean_t(true).WriteAsAttribute(child, L"xsi:nil");
  toy::boolean_t(true).WriteAsAttribute(child, L"xsi:nil");  // replaces, declares nothing new
  toy::string_t(L"x").WriteAsAttribute(root, L"xsi:type");
  xml::SchemaLocations_t locations;
  locations.Add(toy::LibraryNamespace(), std::wstring(L"a.xsd"));
  locations.Write(root);
  xml::OStringStream_t out;
  xml::Writer_t().Write(out, document);
  const std::string text = out.GetString();
  EXPECT_EQ(Count(text, "xmlns:xsi="), 1u) << text;
  EXPECT_EQ(Count(text, "xsi:nil="), 1u) << text;

  // A second collector finds the attribute already there.
  EXPECT_THROW(locations.Write(root), glo::Assert_t);
  // "xmlns:xsi" bound to something else is a broken invariant.
  const xml::DomDocument_t other(std::wstring(L"urn:x"), {}, L"r");
  other.GetDocumentElement().SetAttribute(L"xmlns:xsi", L"urn:not-xsi");
  EXPECT_THROW(locations.Write(other.GetDocumentElement()), glo::Assert_t);
  xml::SchemaLocations_t noNamespace;
  noNamespace.Add({}, std::wstring(L"n.xsd"));
  noNamespace.Add(std::wstring(L"urn:y"), {});  // no location: nothing
  const xml::DomDocument_t third(std::wstring(L"urn:x"), {}, L"r");
  noNamespace.Write(third.GetDocumentElement());
  EXPECT_EQ(third.GetDocumentElement().GetAttribute(L"xsi:noNamespaceSchemaLocation"), L"n.xsd");
  EXPECT_FALSE(third.GetDocumentElement().HasAttribute(L"xsi:schemaLocation"));
  EXPECT_THROW(noNamespace.Write(third.GetDocumentElement()), glo::Assert_t);
}

TEST(Writing, FileStreamWritesAFileThatReadsBack) {
  tst::TempDir_t dir;
  const std::wstring path = win::FromFileSystemPath(dir.Path("Bibliothèque ☂.xml").string());
  {
    xml::OFileStream_t out(path);
    Library(L"in a file", std::wstring(L"lib.xsd")).WriteDocument(out);
  }
  const xml::IFileStream_t in(path, toy::GetLibrarySchemaMap(toy::kLibraryXsd));
  glo::Optional_t<int> codePage;
  const xml::WildcardPtr_t root = in.Read(codePage);
  EXPECT_EQ(root.As<toy::libraryType>().name.Get(), L"in a file");
  EXPECT_EQ(codePage.Get(), 65001);
  std::ifstream raw(dir.Path("Bibliothèque ☂.xml"), std::ios::binary);
  char first[3] = {};
  raw.read(first, 3);
  EXPECT_EQ(std::string(first, 3), "<?x");  // no byte-order mark
}

TEST(Writing, FileFailuresAreReported) {
  tst::TempDir_t dir;
  // The file cannot be created.
  try {
    xml::OFileStream_t out(dir.WPath("missing-folder/x.xml"));
    FAIL() << "created a file in a missing folder";
  } catch (const xml::Exception_t& e) {
    EXPECT_EQ(e.GetMessage().rfind(L"Exception message is: ", 0), 0u) << glo::WideToNarrow(e.GetMessage(), 65001);
    EXPECT_NE(e.GetMessage().find(L"missing-folder/x.xml"), std::wstring::npos);
  }
  // The writes fail: the device is full.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  xml::OFileStream_t full(L"/dev/full");
  EXPECT_THROW(Library(L"n", {}).WriteDocument(full), xml::Exception_t);
}

}  // namespace
