// Binding runtime: documents read into objects through the test schemas,
// written back, re-read, and checked by xmllint; wildcards, copies, lookups.
#include "XmlTest.h"

#include "GLO_StringConv.h"
#include "TempDir.h"
#include "XML_Reader.h"
#include "XML_Resource.h"
#include "XML_Utilities.h"
#include "XML_Wildcards.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <typeinfo>

namespace {

using xmltest::ReadText;
using xmltest::WriteText;

// A library in the default namespace, with a book carrying a registered
// extension and a foreign element, and extensions holding a note and an
// element of a namespace nobody registered (whose schema hint must not be read).
const char kLibrary[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<library xmlns="http://www.daviza.com/xmlschemas/TestLibrary/v1" version="1.0" public="1"
         xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"
         xsi:schemaLocation="urn:unknown HINT">
  <name>  Städtische Bücherei &amp; "Lesesaal" </name>
  <opened>2009-03-07T10:05:09+02:00</opened>
  <book id="1" rating="4">
    <title>Erste</title>
    <price> 12.5 </price>
    <year>2008Z</year>
    <copies>3</copies>
    <code>AB1-2345</code>
    <checksum>0aFF</checksum>
    <link>file://D:%5CMy%20Files%5Ca.gpx</link>
    <link>http://example.invalid/b</link>
    <n:Note xmlns:n="http://www.daviza.com/xmlschemas/TestNote/v1" level="7"><n:text>in book</n:text></n:Note>
  </book>
  <book id="4294967295">
    <title/>
  </book>
  <extensions>
    <Note xmlns="http://www.daviza.com/xmlschemas/TestNote/v1"><text>first</text><stars>5</stars></Note>
    <u:thing xmlns:u="urn:unknown"><u:inner>kept out</u:inner></u:thing>
  </extensions>
</library>
)";

std::string WithHint(const std::string& hintPath) {
  std::string text = kLibrary;
  text.replace(text.find("HINT"), 4, "file://" + hintPath);
  return text;
}

TEST(Binding, ReadsValidatedDocumentIntoObjects) {
  tst::TempDir_t dir;
  // A schema that would refuse the unknown element: reading it would fail the document.
  const auto hint = dir.Write("unknown.xsd", R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema"
      targetNamespace="urn:unknown"><xs:element name="thing" type="xs:int"/></xs:schema>)");
  // The unknown element holds a child element and no number, so this read succeeds only if the
  // hinted schema is left alone.
  const xml::Document_t document = ReadText(WithHint(hint.string()), xmltest::AllSchemas());

  ASSERT_TRUE(document.GetRoot().Is<toy::libraryType>());
  // 65001 is the Windows number for UTF-8, the encoding that the XML declaration names.
  EXPECT_EQ(document.GetCodePage().Get(), 65001);
  const auto& library = document.GetRoot().As<toy::libraryType>();
  EXPECT_EQ(library.GetNamespaceURI().Get(), toy::LibraryNamespace());
  // The library stands in the default namespace, so there is a namespace but no prefix.
  EXPECT_FALSE(library.GetPrefix().IsSet());
  // The text does have an xsi:schemaLocation, but reading doesn't carry it over into the object.
  EXPECT_FALSE(library.GetSchemaLocation().IsSet());
  // Strings keep their outer spaces, and the entity comes back as a plain "&". The number in "
  // 12.5 " below is read in spite of its spaces.
  EXPECT_EQ(library.name.Get(), L"  Städtische Bücherei & \"Lesesaal\" ");
  // 10:05:09 at two hours ahead of UTC is 08:05:09 UTC, so the offset has been applied.
  EXPECT_EQ(library.opened->Get().GetSeconds(), glo::Time_t(2009, 3, 7, 8, 5, 9).GetSeconds());
  EXPECT_TRUE(library.isPublic->Get());
  EXPECT_EQ(library.version.Get(), L"1.0");
  ASSERT_EQ(library.book.size(), 2u);

  const toy::bookType& first = library.book[0];
  EXPECT_EQ(first.title.Get(), L"Erste");
  EXPECT_DOUBLE_EQ(first.price->Get(), 12.5);
  // The text is "2008Z"; the time zone mark is accepted and leaves no trace in the number.
  EXPECT_EQ(first.year->Get(), 2008);
  EXPECT_EQ(first.copies->Get(), 3);
  EXPECT_EQ(first.code->Get(), L"AB1-2345");
  // Both cases of hexadecimal digits are read: "0aFF" gives the bytes 0x0A and 0xFF.
  EXPECT_EQ(first.checksum->Get(), (std::vector<std::uint8_t>{0x0A, 0xFF}));
  ASSERT_EQ(first.link.size(), 2u);
  EXPECT_EQ(first.link[1].Get(), L"http://example.invalid/b");
  EXPECT_EQ(first.id.Get(), 1u);
  EXPECT_EQ(first.rating->Get(), 4);
  // Every child of the book is an xs:any entry; only the note is known.
  ASSERT_EQ(first.any.size(), 9u);
  for (std::size_t i = 0; i < 8; ++i) EXPECT_TRUE(first.any[i].Is<xml::UnknownWildcard_t>()) << i;
  ASSERT_TRUE(first.any[8].Is<toy::Note_t>());
  EXPECT_EQ(first.any[8].As<toy::Note_t>().level->Get(), 7);
  // The prefix comes from the note's own element, not from the book around it, which has none.
  EXPECT_EQ(first.any[8].As<toy::Note_t>().GetPrefix().Get(), L"n");

  const toy::bookType& second = library.book[1];
  // An empty title element is a present, empty string. Elements that are left out show as unset
  // options or empty lists below.
  EXPECT_EQ(second.title.Get(), L"");
  EXPECT_FALSE(second.price.IsSet());
  EXPECT_TRUE(second.link.empty());
  // This is 2^32 - 1, the greatest unsignedInt, and would not fit a signed 32-bit number.
  EXPECT_EQ(second.id.Get(), 4294967295u);
  EXPECT_FALSE(second.rating.IsSet());

  const auto& extensions = library.extensions->any;
  ASSERT_EQ(extensions.size(), 2u);
  ASSERT_TRUE(extensions[0].Is<toy::Note_t>());
  EXPECT_EQ(extensions[0].As<toy::Note_t>().text.Get(), L"first");
  EXPECT_EQ(extensions[0].As<toy::Note_t>().stars->Get(), 5u);
  EXPECT_TRUE(extensions[1].Is<xml::UnknownWildcard_t>());
  EXPECT_FALSE(extensions[1].Is<toy::Note_t>());
  // A placeholder has no element name to give, but it still knows the namespace it was read from.
  EXPECT_EQ(extensions[1]->GetName(), L"");
  EXPECT_EQ(extensions[1]->GetNamespaceURI().Get(), L"urn:unknown");
  // Is answers false for the wrong type, while As throws, so callers that are unsure have to ask
  // Is first.
  EXPECT_THROW(extensions[1].As<toy::Note_t>(), std::bad_cast);
}

TEST(Binding, WritesBackAndRereadsEqual) {
  const xml::SchemaMap_t schemas = xmltest::AllSchemas();
  // The hint names a file that is not there, and the read still has to succeed.
  const xml::Document_t document = ReadText(WithHint("/nonexistent/unknown.xsd"), schemas);
  const std::string written = WriteText(*document.GetRoot());
  const xml::Document_t again = ReadText(written, schemas);
  // What is read back writes the same text again.
  EXPECT_EQ(WriteText(*again.GetRoot()), written);

  const auto& a = document.GetRoot().As<toy::libraryType>();
  const auto& b = again.GetRoot().As<toy::libraryType>();
  EXPECT_EQ(b.name.Get(), a.name.Get());
  // The times are compared as seconds, since the written text has another form: the offset is gone
  // and the hour is 08.
  EXPECT_EQ(b.opened->Get().GetSeconds(), a.opened->Get().GetSeconds());
  ASSERT_EQ(b.book.size(), 2u);
  EXPECT_DOUBLE_EQ(b.book[0].price->Get(), 12.5);
  EXPECT_EQ(b.book[0].checksum->Get(), a.book[0].checksum->Get());
  // The link is kept as the text it was, with its escapes; binding doesn't turn it into a path.
  EXPECT_EQ(b.book[0].link[0].Get(), L"file://D:%5CMy%20Files%5Ca.gpx");
  EXPECT_EQ(b.book[1].id.Get(), 4294967295u);
  // The book's placeholders wrote nothing; its note was written once.
  ASSERT_EQ(b.book[0].any.size(), 9u);
  EXPECT_TRUE(b.book[0].any[8].Is<toy::Note_t>());
  // The unknown extension is dropped, the note kept.
  ASSERT_EQ(b.extensions->any.size(), 1u);
  EXPECT_EQ(b.extensions->any[0].As<toy::Note_t>().stars->Get(), 5u);

  // The ampersand is escaped again on writing, while the quotes can stand as they are in element
  // text.
  EXPECT_NE(written.find("<name>  Städtische Bücherei &amp; \"Lesesaal\" </name>"), std::string::npos) << written;
  EXPECT_NE(written.find("<opened>2009-03-07T08:05:09Z</opened>"), std::string::npos);
  // Decimals are written with seven places, so 12.5 gains six zeros.
  EXPECT_NE(written.find("<price>12.5000000</price>"), std::string::npos);
  EXPECT_NE(written.find("<checksum>0aff</checksum>"), std::string::npos);
  // The value was read from "1" and is written in its word form.
  EXPECT_NE(written.find("public=\"true\""), std::string::npos);
  // Neither the unknown element nor the schema hint for its namespace may reach the output.
  EXPECT_EQ(written.find("urn:unknown"), std::string::npos);
}

// A tree built in code: the root prefixed, extensions in their own namespaces
// with schema locations that end up on the root, ordered by namespace.
xml::WildcardPtr_t BuildLibrary() {
  // Three notes share one namespace: the first names an old location, the second a newer one, the
  // third none. That shows which location the root ends up with.
  toy::Wildcards_t extensions{
      new toy::Note_t(toy::string_t(L"late"), {}, {}, std::wstring(L"note-old.xsd"), std::wstring(L"n")),
      new toy::Note_t(toy::string_t(L"later"), toy::positiveInteger_t(2u), toy::unsignedByte_t(255),
                      std::wstring(L"note.xsd"), std::wstring(L"n")),
      new toy::Note_t(toy::string_t(L"no location"), {}, {}, {}, std::wstring(L"n"))};
  xml::Vector_t<toy::bookType> books;
  // The values sit at edges: a title that needs escaping, more decimals than are written, a
  // negative year, the greatest unsignedShort, no bytes at all and a rating of 0.
  books.push_back(toy::bookType(toy::string_t(L"Ü <x> & y"), toy::decimal_t(0.123456789), toy::gYear_t(-44),
                                toy::unsignedShort_t(65535), toy::codeType(L"ÄB1-0000"),
                                toy::hexBinary_t(std::vector<std::uint8_t>{}), xml::Vector_t<toy::string_t>{}, {},
                                toy::unsignedInt_t(7u), toy::ratingType(0)));
  return new toy::libraryType(toy::string_t(L"built"), toy::dateTime_t(glo::Time_t(2009, 3, 7, 8, 5, 9)), books,
                              toy::extensionsType(extensions), {}, std::wstring(L"library.xsd"),
                              std::wstring(L"lib"));
}

TEST(Binding, BuiltTreeWritesSchemaLocationsAndValidates) {
  const xml::WildcardPtr_t root = BuildLibrary();
  const std::string written = WriteText(*root);
  // A search that must match at position 0 also shows that no byte order mark comes before the
  // declaration.
  EXPECT_EQ(written.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"", 0), 0u) << written;
  // One pair is expected per namespace. The later "note.xsd" has replaced "note-old.xsd", and the
  // third note, which has no location, has not removed it.
  const std::wstring pairs = toy::LibraryNamespace() + L" library.xsd " + toy::NoteNamespace() + L" note.xsd";
  EXPECT_NE(written.find("xsi:schemaLocation=\"" + glo::WideToNarrow(pairs, 65001) + "\""), std::string::npos)
      << written;
  EXPECT_EQ(written.find("note-old.xsd"), std::string::npos);

  const xml::Document_t again = ReadText(written, xmltest::AllSchemas());
  const auto& library = again.GetRoot().As<toy::libraryType>();
  EXPECT_EQ(library.GetPrefix().Get(), L"lib");
  EXPECT_EQ(library.book[0].title.Get(), L"Ü <x> & y");
  // 0.123456789 rounded to the seven places that are written.
  EXPECT_DOUBLE_EQ(library.book[0].price->Get(), 0.1234568);
  EXPECT_EQ(library.book[0].year->Get(), -44);
  // The capital umlaut passes the code's pattern, both when the value is built and when the
  // document is validated.
  EXPECT_EQ(library.book[0].code->Get(), L"ÄB1-0000");
  // The empty value comes back as a member that is present and holds no bytes, not as a missing
  // one.
  EXPECT_TRUE(library.book[0].checksum->Get().empty());
  EXPECT_EQ(library.book[0].rating->Get(), 0);
  ASSERT_EQ(library.extensions->any.size(), 3u);
  EXPECT_EQ(library.extensions->any[1].As<toy::Note_t>().level->Get(), 255);
  // The note without a location is still written and read back, so a location is not needed for
  // that.
  EXPECT_EQ(library.extensions->any[2].As<toy::Note_t>().text.Get(), L"no location");
}

TEST(Binding, ValueConstructorsCheckFacets) {
  EXPECT_THROW(toy::codeType(L"ab1-2345"), glo::OutOfRange_t);
  // The end of this text, "AB1-2345", is a valid code by itself. It is refused because the pattern
  // has to match from the first character.
  EXPECT_THROW(toy::codeType(L"XAB1-2345"), glo::OutOfRange_t);
  // One above the top of the range; the next line shows that 5 itself is still allowed.
  EXPECT_THROW(toy::ratingType(6), glo::OutOfRange_t);
  EXPECT_NO_THROW(toy::ratingType(5));
}

TEST(Binding, WrittenDocumentPassesXmllint) {
  // A shell status other than 0 means that the tool was not found, and the test is then skipped,
  // not failed.
  if (std::system("command -v xmllint >/dev/null 2>&1") != 0) GTEST_SKIP() << "xmllint is missing";
  tst::TempDir_t dir;
  const std::string written = WriteText(*BuildLibrary());
  const auto document = dir.Write("library.xml", written);
  // xmllint needs one schema that covers both namespaces.
  dir.Write("library.xsd", xml::ReadCustomResource(toy::kLibraryXsd, L"XSD"));
  // The file names have to be the ones that the imports in "both.xsd" give, as these are looked up
  // next to that file.
  dir.Write("note.xsd", xml::ReadCustomResource(toy::kNoteXsd, L"XSD"));
  const auto both = dir.Write("both.xsd", R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema">
  <xs:import namespace="http://www.daviza.com/xmlschemas/TestLibrary/v1" schemaLocation="library.xsd"/>
  <xs:import namespace="http://www.daviza.com/xmlschemas/TestNote/v1" schemaLocation="note.xsd"/>
</xs:schema>)");
  // The quotes keep paths with spaces together in the shell. Error output goes to a file so that a
  // failure can show it, and --nonet keeps the check off the network.
  const std::string command = "xmllint --noout --nonet --schema '" + both.string() + "' '" + document.string() +
                              "' 2>'" + dir.Path("lint.txt").string() + "'";
  const int status = std::system(command.c_str());
  std::ifstream lint(dir.Path("lint.txt"));
  const std::string report((std::istreambuf_iterator<char>(lint)), std::istreambuf_iterator<char>());
  EXPECT_EQ(status, 0) << report << "\n" << written;
}

TEST(Binding, CopiesShareExtensionObjectsOnly) {
  const xml::Document_t document = ReadText(WithHint("/nonexistent/unknown.xsd"), xmltest::AllSchemas());
  const auto& library = document.GetRoot().As<toy::libraryType>();
  // The copy has its own members, but the entries of its xs:any list are pointers to the same
  // objects as in the original.
  toy::bookType copy = library.book[0];
  copy.title = toy::string_t(L"changed");
  // Get returns a reference here, so this changes the copy's own price and must leave the original
  // at 12.5.
  copy.price->Get() = 1;
  copy.link.clear();
  // This goes through the shared pointer, so the original's note changes with it, as the last
  // check of this group expects.
  copy.any[8].As<toy::Note_t>().text = toy::string_t(L"shared");
  EXPECT_EQ(library.book[0].title.Get(), L"Erste");
  EXPECT_DOUBLE_EQ(library.book[0].price->Get(), 12.5);
  EXPECT_EQ(library.book[0].link.size(), 2u);
  EXPECT_EQ(library.book[0].any[8].As<toy::Note_t>().text.Get(), L"shared");

  // A copied global element starts with its own reference count.
  const toy::libraryType libraryCopy(library);
  // The original is held by the document's pointer, the copy by none. Copying the count along
  // would give the new object owners that it doesn't have.
  EXPECT_EQ(libraryCopy.GetRefCount(), 0);
  EXPECT_EQ(libraryCopy.GetNamespaceURI().Get(), toy::LibraryNamespace());
}

TEST(Binding, UnregisteredRootsBecomePlaceholders) {
  const std::string note =
      R"(<Note xmlns="http://www.daviza.com/xmlschemas/TestNote/v1"><text>t</text></Note>)";
  const xml::SchemaMap_t cases[] = {
      // The schema validates, but no class is registered for the element.
      xml::SchemaMap_t{{toy::NoteNamespace(), xml::Schema_t(toy::kNoteXsd, xml::FactoryMap_t())}},
      xml::SchemaMap_t(),  // no schemas at all
  };
  // Both maps lead to the same result: the root is readable, but as a placeholder that gives its
  // namespace and no name.
  for (const xml::SchemaMap_t& schemas : cases) {
    const xml::Document_t document = ReadText(note, schemas);
    ASSERT_TRUE(document.GetRoot().Is<xml::UnknownWildcard_t>());
    EXPECT_FALSE(document.GetRoot().Is<toy::Note_t>());
    EXPECT_EQ(document.GetRoot()->GetName(), L"");
    EXPECT_EQ(document.GetRoot()->GetNamespaceURI().Get(), toy::NoteNamespace());
    // A placeholder as root writes nothing at all, not even an XML declaration.
    EXPECT_EQ(WriteText(*document.GetRoot()), "");
  }
  // A root that no registered schema declares fails validation.
  EXPECT_NE(xmltest::ReadError(note, toy::GetLibrarySchemaMap(toy::kLibraryXsd)).find(L"no declaration found"),
            std::wstring::npos);
}

TEST(Binding, ElementsWithoutNamespaceNeedTheEmptyKey) {
  const std::string text =
      R"(<plain xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xsi:noNamespaceSchemaLocation="x.xsd">)"
      R"(<value>-3</value><value> 12 </value></plain>)";
  xml::SchemaMap_t schemas = toy::GetPlainSchemaMap(toy::kPlainXsd);
  const xml::Document_t document = ReadText(text, schemas);
  ASSERT_TRUE(document.GetRoot().Is<toy::plainType>());
  const auto& plain = document.GetRoot().As<toy::plainType>();
  ASSERT_EQ(plain.value.size(), 2u);
  // The second value stands in the text as " 12 ", so white space around integers is accepted too.
  EXPECT_EQ(plain.value[0].Get(), -3);
  EXPECT_EQ(plain.value[1].Get(), 12);
  // Validation against the cached no-namespace grammar applies.
  EXPECT_NE(xmltest::ReadError("<plain><value>x</value></plain>", schemas).find(L"Error: "), std::wstring::npos);

  // Builds a new root from the values read and gives it a location, which the root that was read
  // doesn't have.
  const std::string written = WriteText(toy::plainType(plain.value, std::wstring(L"plain.xsd")));
  // A location without a namespace goes into an attribute of its own, as a bare location and not
  // as a pair; the usual attribute must then be absent.
  EXPECT_NE(written.find("xsi:noNamespaceSchemaLocation=\"plain.xsd\""), std::string::npos) << written;
  EXPECT_EQ(written.find("xsi:schemaLocation"), std::string::npos);
  EXPECT_EQ(ReadText(written, schemas).GetRoot().As<toy::plainType>().value.size(), 2u);
}

TEST(Binding, LookupsUseTheParentsPrefix) {
  // A book in the right namespace but not written with the parent's prefix
  // is valid, yet not a member: lists stay empty, optional members absent.
  const std::string text = R"(<l:library xmlns:l="http://www.daviza.com/xmlschemas/TestLibrary/v1" version="1.0">
  <l:name>n</l:name>
  <book xmlns="http://www.daviza.com/xmlschemas/TestLibrary/v1" id="1"><title>t</title></book>
  <extensions xmlns="http://www.daviza.com/xmlschemas/TestLibrary/v1"/>
</l:library>)";
  // Validation goes by namespace and accepts this text. The lookup goes by written name: it wants
  // "l:book" and meets "book".
  const xml::Document_t document = ReadText(text, toy::GetLibrarySchemaMap(toy::kLibraryXsd));
  const auto& library = document.GetRoot().As<toy::libraryType>();
  EXPECT_EQ(library.name.Get(), L"n");
  EXPECT_TRUE(library.book.empty());
  EXPECT_FALSE(library.extensions.IsSet());
}

// Binds the root of an unvalidated document as a factory would.
template <typename T>
void BindUnvalidated(const std::string& text, const std::function<void(const T&)>& check) {
  // The empty schema map leaves validation out, so texts that break the schema reach the
  // constructor of T. The stream and the reader live until the check has returned.
  const xml::IStringStream_t stream(text, {});
  const xml::Reader_t reader(stream.GetInputSource(), {});
  check(T(reader.GetRootElement().GetDomElement(), stream));
}

// The schema would refuse these doubles, so they can be tested only without validation. The first
// match in document order wins, for the library's name as for the title inside the book.
TEST(Binding, FirstOfTwoSingleValuedChildrenIsRead) {
  BindUnvalidated<toy::libraryType>(
      R"(<library version="1.0"><name>first</name><name>second</name>)"
      R"(<book id="2"><title>a</title><title>b</title></book></library>)",
      [](const toy::libraryType& library) {
        EXPECT_EQ(library.name.Get(), L"first");
        ASSERT_EQ(library.book.size(), 1u);
        EXPECT_EQ(library.book[0].title.Get(), L"a");
      });
}

TEST(Binding, WildcardEdgeCases) {
  // As asserts on an empty pointer, while Is just answers false for it.
  EXPECT_THROW(xml::WildcardPtr_t().As<toy::Note_t>(), glo::Assert_t);
  EXPECT_FALSE(xml::WildcardPtr_t().Is<toy::Note_t>());
  // The null element is refused before the empty stream is used.
  EXPECT_THROW(xml::ReadWildcards(nullptr, xml::IStringStream_t("", {})), glo::Assert_t);
  // Outside a written document an extension element has no collector for its location.
  const xml::DomDocument_t document(std::wstring(L"urn:x"), {}, L"root");
  // The root carries no collector here, so the location is dropped without an error and the
  // element itself is still added.
  toy::Note_t(toy::string_t(L"t"), {}, {}, std::wstring(L"n.xsd"), {}).WriteAsChild(document.GetDocumentElement());
  EXPECT_TRUE(xml::GetChildElement(document.GetDocumentElement().GetDomElement(), L"Note") != nullptr);
}

// The first text leaves out the book's id attribute, the second the library's name element. In
// both the lookup itself gives null, and the assertion comes from the code that then uses the
// result.
TEST(Binding, RequiredMemberMissingWithoutValidationAsserts) {
  // Without validation a required attribute may be missing: the value's reader meets a null node.
  EXPECT_THROW(BindUnvalidated<toy::libraryType>(
                   R"(<library version="1.0"><name>n</name><book><title/></book></library>)",
                   [](const toy::libraryType&) {}),
               glo::Assert_t);
  // A required complex child that is missing asserts in its first lookup.
  EXPECT_THROW(BindUnvalidated<toy::libraryType>(R"(<library version="1.0"/>)", [](const toy::libraryType&) {}),
               glo::Assert_t);
}

}  // namespace
