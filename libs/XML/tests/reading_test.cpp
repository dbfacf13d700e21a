// Reading: code pages, the XML check, error texts, entity bombs, outside
// entities and schema resources.
#include "XmlTest.h"

#include "CpuTime.h"
#include "GLO_StringConv.h"
#include "GLO_WinError.h"
#include "TempDir.h"
#include "WIN_Path.h"
#include "XML_Bounds.h"
#include "XML_Reader.h"
#include "XML_Resource.h"
#include "XML_Text.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>

namespace {

using xmltest::ReadError;
using xmltest::ReadText;

glo::Optional_t<int> CodePageOf(const std::string& bytes) { return ReadText(bytes, {}).GetCodePage(); }

std::string Utf16Le(const std::string& ascii) {
  std::string bytes;
  for (const char c : ascii) bytes += std::string{c, '\0'};
  return bytes;
}

TEST(Reading, CodePageComesFromTheDeclaredEncoding) {
  struct Case {
    std::string bytes;
    int codePage;  // 0: none
  } const cases[] = {
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><r/>", 65001},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>\xE9</r>", 1252},
      {"<?xml version=\"1.0\" encoding=\"US-ASCII\"?><r/>", 20127},
      {"<?xml version=\"1.0\" encoding=\"LATIN1\"?><r/>", 1252},
      // Encoding names are compared without case.
      {"<?xml version=\"1.0\" encoding=\"utf-8\"?><r/>", 65001},
      {"<?xml version=\"1.0\" encoding=\"windows-1252\"?><r/>", 1252},
      {"<?xml version=\"1.0\" encoding=\"Latin1\"?><r/>", 1252},
      {"<?xml version=\"1.0\"?><r/>", 0},
      {"<r/>", 0},
      {Utf16Le("<?xml version=\"1.0\" encoding=\"UTF-16LE\"?><r/>"), 1200},
  };
  for (const Case& c : cases) {
    const glo::Optional_t<int> codePage = CodePageOf(c.bytes);
    if (c.codePage == 0) {
      EXPECT_FALSE(codePage.IsSet()) << c.bytes;
    } else {
      ASSERT_TRUE(codePage.IsSet()) << c.bytes;
      EXPECT_EQ(codePage.Get(), c.codePage) << c.bytes;
    }
  }
}

TEST(Reading, IsXmlFile) {
  tst::TempDir_t dir;
  std::string deep;
  for (std::size_t i = 0; i <= xml::kMaxElementDepth; ++i) deep += "<a>";
  struct Case {
    const char* name;
    const char* content;
    bool xml;
  } const cases[] = {
      {"points.csv", "name,lat,lon\nA,1,2\n", false},
      {"empty.gpx", "", false},
      {"broken.gpx", "<gpx><wpt></gpx>", false},
      {"any-root.xml", "<?xml version=\"1.0\"?><whatever xmlns=\"urn:x\"><a/></whatever>", true},
      // Typical GPX: schema hints that must neither be fetched nor fail the check.
      {"hinted.gpx",
       "<gpx xmlns=\"http://www.topografix.com/GPX/1/1\" "
       "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
       "xsi:schemaLocation=\"http://www.topografix.com/GPX/1/1 http://example.invalid/gpx.xsd\"><wpt/></gpx>",
       true},
      {"Ümlaut ☂.gpx", "<r/>", true},
      {"unbound-prefix.xml", "<p:r/>", false},
      // A document type declaration is refused where its name ends, as every
      // reader refuses it: XML as far as that, whatever follows (a grammar,
      // entities that grow into gigabytes, broken markup).
      {"dtd-valid.xml", "<!DOCTYPE r [<!ELEMENT r EMPTY>]><r/>", true},
      {"dtd-invalid.xml", "<!DOCTYPE r [<!ELEMENT r EMPTY>]><r><x/></r>", true},
      {"outside-dtd.xml", "<!DOCTYPE r SYSTEM \"http://example.invalid/r.dtd\"><r/>", true},
      {"outside-dtd-local.gpx", "<!DOCTYPE gpx SYSTEM \"gpx.dtd\"><gpx><wpt/></gpx>", true},
      {"outside-dtd-broken.gpx", "<!DOCTYPE gpx SYSTEM \"gpx.dtd\"><gpx><wpt></gpx>", true},
      {"laughs.xml",
       "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
       "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">]><r>&d;</r>",
       true},
      // Nesting is followed as far as every reader follows it: the rest,
      // unclosed here, is never looked at.
      {"deep.xml", deep.c_str(), true},
  };
  for (const Case& c : cases) {
    const auto path = dir.Write(c.name, c.content);
    EXPECT_EQ(xml::IsXmlFile(win::FromFileSystemPath(path.string())), c.xml) << c.name;
  }
  EXPECT_FALSE(xml::IsXmlFile(dir.WPath("missing.xml")));
  EXPECT_FALSE(xml::IsXmlFile(win::FromFileSystemPath(dir.Path().string())));  // a folder
  // A pipe would wait for a writer and a device never ends: neither is read.
  ASSERT_EQ(mkfifo(dir.Path("pipe.gpx").c_str(), 0600), 0);
  EXPECT_FALSE(xml::IsXmlFile(dir.WPath("pipe.gpx")));
  std::filesystem::create_symlink("/dev/zero", dir.Path("zero.gpx"));
  EXPECT_FALSE(xml::IsXmlFile(dir.WPath("zero.gpx")));
}

TEST(Reading, InvalidDocumentNamesFileLineAndColumn) {
  tst::TempDir_t dir;
  const auto path = dir.Write("bad library.xml", R"(<?xml version="1.0"?>
<library xmlns="http://www.daviza.com/xmlschemas/TestLibrary/v1" version="1.0">
  <name>n</name><book><title>t</title></book>
</library>
)");
  const std::wstring widePath = win::FromFileSystemPath(path.string());
  try {
    const xml::IFileStream_t stream(widePath, toy::GetLibrarySchemaMap(toy::kLibraryXsd));
    glo::Optional_t<int> codePage;
    stream.Read(codePage);
    FAIL() << "read an invalid document";
  } catch (const xml::Exception_t& e) {
    const std::wstring expected = L"Error: \nFile Path: " + widePath + L", line: 3, char: ";
    EXPECT_EQ(e.GetMessage().substr(0, expected.size()), expected) << glo::WideToNarrow(e.GetMessage(), 65001);
    EXPECT_NE(e.GetMessage().find(L"\nMessage: "), std::wstring::npos);
    EXPECT_NE(e.GetMessage().find(L"'id'"), std::wstring::npos);
  }
}

TEST(Reading, ErrorKindsAndTheirTexts) {
  const xml::SchemaMap_t schemas = toy::GetLibrarySchemaMap(toy::kLibraryXsd);
  struct Case {
    const char* text;
    const wchar_t* start;
  } const cases[] = {
      // Not valid: a value that breaks its type's facets.
      {R"(<library xmlns="http://www.daviza.com/xmlschemas/TestLibrary/v1" version="1.0"><name>n</name>)"
       R"(<book id="1" rating="6"><title>t</title></book></library>)",
       L"Error: \nFile Path: String Stream, line: 1, char: "},
      {R"(<library xmlns="http://www.daviza.com/xmlschemas/TestLibrary/v1" version="2.0"><name>n</name></library>)",
       L"Error: \nFile Path: String Stream, line: 1, char: "},
      // Not well-formed.
      {R"(<library xmlns="http://www.daviza.com/xmlschemas/TestLibrary/v1" version="1.0"><name>n</name>)",
       L"Fatal Error: \nFile Path: String Stream, line: 1, char: "},
      {"", L"Fatal Error: \nFile Path: String Stream, line: 1, char: "},
  };
  for (const Case& c : cases) {
    const std::wstring message = ReadError(c.text, schemas);
    EXPECT_EQ(message.rfind(c.start, 0), 0u) << c.text << "\n" << glo::WideToNarrow(message, 65001);
  }
}

// The bomb's declarations are never read: its document type declaration is
// refused first.
TEST(Reading, EntityExpansionBombIsRefusedQuickly) {
  std::string text = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ELEMENT lolz (#PCDATA)><!ENTITY lol0 \"lol\">";
  for (int i = 1; i <= 9; ++i) {
    text += "<!ENTITY lol" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; ++j) text += "&lol" + std::to_string(i - 1) + ";";
    text += "\">";
  }
  text += "]><lolz>&lol9;</lolz>";
  const tst::CpuTimer_t timer;
  const std::wstring message = ReadError(text, {});
  const tst::Spent_t spent = timer.Spent();
  EXPECT_EQ(message.rfind(L"Fatal Error: ", 0), 0u) << glo::WideToNarrow(message, 65001);
  EXPECT_NE(message.find(L"document type declaration"), std::wstring::npos);
  EXPECT_TRUE(spent.Within(2.0));  // a billion expansions would never finish

  // Escapes are no entity expansions: any number of them is fine.
  std::string escaped = "<r>";
  for (int i = 0; i < 5000; ++i) escaped += "&amp;&lt;&#x263A;";
  escaped += "</r>";
  const xml::IStringStream_t stream(escaped, {});
  const xml::Reader_t reader(stream.GetInputSource(), {});
  EXPECT_EQ(xml::GetTextContents(reader.GetRootElement().GetDomElement())[0].size(), 15000u);
}

TEST(Reading, OutsideEntitiesAreNeverRead) {
  tst::TempDir_t dir;
  const auto secret = dir.Write("secret.txt", "fetched");
  const auto dtd = dir.Write("r.dtd", "<!ELEMENT r (#PCDATA)><!ENTITY greeting \"fetched\">");

  // An external general entity resolves to nothing.
  const std::string entity = "<!DOCTYPE r [<!ELEMENT r (#PCDATA)><!ENTITY e SYSTEM \"file://" + secret.string() +
                             "\">]><r>[&e;]</r>";
  try {
    const xml::IStringStream_t stream(entity, {});
    const xml::Reader_t reader(stream.GetInputSource(), {});
    const std::vector<std::wstring> texts = xml::GetTextContents(reader.GetRootElement().GetDomElement());
    std::wstring all;
    for (const auto& t : texts) all += t;
    EXPECT_EQ(all.find(L"fetched"), std::wstring::npos);
  } catch (const xml::Exception_t& e) {
    EXPECT_EQ(e.GetMessage().find(L"fetched"), std::wstring::npos);
  }

  // An external DTD is not read: its entity stays unknown.
  const std::string external = "<!DOCTYPE r SYSTEM \"file://" + dtd.string() + "\"><r>&greeting;</r>";
  const std::wstring message = ReadError(external, {});
  EXPECT_EQ(message.rfind(L"Fatal Error: ", 0), 0u) << glo::WideToNarrow(message, 65001);
  EXPECT_EQ(message.find(L"fetched"), std::wstring::npos);
}

TEST(Reading, SchemaResourcesMustExist) {
  struct Case {
    std::int32_t id;
    std::uint32_t code;
  } const cases[] = {{899, 1814}, {toy::kLibraryXsd + 3, 1812}};  // missing; empty
  for (const Case& c : cases) {
    try {
      ReadText("<r/>", xml::SchemaMap_t{{L"urn:x", xml::Schema_t(c.id, xml::FactoryMap_t())}});
      ADD_FAILURE() << c.id;
    } catch (const win::Error_t& e) {
      EXPECT_EQ(e.GetCode(), c.code) << c.id;
    }
  }
  EXPECT_EQ(xml::ReadCustomResource(toy::kLibraryXsd, L"XSD").rfind("<?xml", 0), 0u);
  EXPECT_THROW(xml::ReadCustomResource(toy::kLibraryXsd, L"BITMAP"), win::Error_t);
}

TEST(Reading, AddSchemasKeepsExistingEntries) {
  xml::IStringStream_t stream("<r/>", toy::GetLibrarySchemaMap(toy::kLibraryXsd));
  xml::SchemaMap_t more = toy::GetNoteSchemaMap(toy::kNoteXsd);
  more.emplace(toy::LibraryNamespace(), xml::Schema_t(1, xml::FactoryMap_t()));
  stream.AddSchemas(more);
  ASSERT_EQ(stream.GetSchemas().size(), 2u);
  EXPECT_EQ(stream.GetSchemas().at(toy::LibraryNamespace()).GetResourceId(), toy::kLibraryXsd);
  EXPECT_EQ(stream.GetSchemas().at(toy::NoteNamespace()).GetResourceId(), toy::kNoteXsd);
}

TEST(Reading, StreamsCanBeReadAgain) {
  tst::TempDir_t dir;
  const auto path = dir.Write("twice.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r/>");
  const xml::IFileStream_t stream(win::FromFileSystemPath(path.string()), {});
  for (int i = 0; i < 2; ++i) {
    glo::Optional_t<int> codePage;
    EXPECT_TRUE(stream.Read(codePage).Is<xml::UnknownWildcard_t>());
    EXPECT_EQ(codePage.Get(), 65001);
  }
}

}  // namespace
