// Writing: document shape, text round trips, schema-location attributes and
// file failures.
#include "XmlTest.h"

#include "GLO_StringConv.h"
#include "TempDir.h"
#include "WIN_Path.h"
#include "XML_DomDocument.h"
#include "XML_Namespaces.h"
#include "XML_SchemaLocations.h"
#include "XML_Writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace {

using xmltest::ReadText;
using xmltest::WriteText;

// Checks the bytes that come out of the XML writer, and what a reader makes of them again. The
// early tests write a small library element and look at its shape, its text and its
// schema-location attributes. The middle ones build the same content twice, once in the light tree
// made for writing and once through the XML library, and demand equal output and equal errors. The
// last ones go through real files, including a path that cannot be created and a device that takes
// no data.
std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  // The search moves on by one character, not by the length of part, so overlapping matches count:
  // "aa" is found twice in "aaa".
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

toy::libraryType Library(const std::wstring& name, const glo::Optional_t<std::wstring>& location) {
  // The location is the sixth argument and the prefix the seventh. The empty braces leave out the
  // date, books, extensions, public flag and prefix, so name is the one child that gets a value.
  return toy::libraryType(toy::string_t(name), {}, {}, {}, {}, location, {});
}

TEST(Writing, DocumentShape) {
  const std::string text = WriteText(Library(L"n", {}));
  // rfind with position 0 can match at the very start and nowhere else, so this is a starts-with
  // test. The pattern stops after the encoding, which leaves room for whatever else the
  // declaration holds.
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"", 0), 0u) << text;
  // No location was given, so nothing needs the xsi prefix and it must not be declared.
  EXPECT_EQ(text.find("xmlns:xsi"), std::string::npos);
  EXPECT_EQ(text.find("schemaLocation"), std::string::npos);
  EXPECT_NE(text.find("<library xmlns=\"" + glo::WideToNarrow(toy::LibraryNamespace(), 65001) + "\""),
            std::string::npos)
      << text;
  // Children indented; simple values stay in the default namespace.
  EXPECT_NE(text.find("\n  <name>n</name>"), std::string::npos) << text;
  // A child created outside the library's namespace would need xmlns="" to undo the default one,
  // so finding it would mean the namespace got lost on the way.
  EXPECT_EQ(text.find("xmlns=\"\""), std::string::npos);
}

TEST(Writing, TextSurvivesTheRoundTrip) {
  // These are texts a parser changes or rejects when they are written as they stand. It turns a
  // bare "\r\n" or "\r" into "\n", so a carriage return survives only as a character reference,
  // and "]]>" may not appear unescaped in content.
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
    // Reading goes through the schema map, so the whole path from binding to text and back to
    // binding has to keep the value.
    EXPECT_EQ(ReadText(text, schemas).GetRoot().As<toy::libraryType>().name.Get(), value) << text;
  }
}

// A text may hold a character XML cannot (a control from a unit's name or a
// pasted comment): the document is still written, whole and well formed,
// with U+FFFD in its place, by our serialiser and by the library's (which
// a C1 control brings in).
TEST(Writing, CharacterThatXmlCannotHoldIsWrittenAsTheReplacementCharacter) {
  // given is what the binding holds, read what must come back. U+0085 is a legal XML 1.0
  // character, so the third case keeps it and loses only the bell.
  const struct {
    std::wstring given;
    std::wstring read;
  } cases[] = {
      {L"bell \a", L"bell \xFFFD"},
      {std::wstring(L"esc ") + L'\x1B' + L" vt \v one \x1 end \xFFFF", L"esc \xFFFD vt \xFFFD one \xFFFD end \xFFFD"},
      {L"next line \x85 bell \a", L"next line \x85 bell \xFFFD"},
  };
  const xml::SchemaMap_t schemas = toy::GetLibrarySchemaMap(toy::kLibraryXsd);
  for (const auto& c : cases) {
    const std::string text = WriteText(Library(c.given, {}));
    EXPECT_EQ(ReadText(text, schemas).GetRoot().As<toy::libraryType>().name.Get(), c.read) << text;

    // The same in an attribute's value.
    const xml::DomDocument_t document(toy::LibraryNamespace(), {}, L"library");
    // Set straight on the tree, as the library binding has no such attribute; that is why the
    // check below looks at the text and does not read it back.
    document.GetDocumentElement().SetAttribute(L"note", c.given);
    xml::OStringStream_t out;
    xml::Writer_t().Write(out, document);
    // The leading space and both quotes pin down the whole attribute, so extra or missing
    // characters in the value fail too. U+0085 is expected as its plain UTF-8 bytes, not as a
    // character reference.
    EXPECT_NE(out.GetString().find(" note=\"" + glo::WideToNarrow(c.read, 65001) + "\""), std::string::npos)
        << out.GetString();
  }
}

// Uses the xsi prefix on a child first and on the root afterwards. A declaration placed on the
// child would not cover the root, so a count of one means it has to sit where both can see it.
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
  // Adds a third use of xsi on the root, which must share the existing declaration as well.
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
  // The root is in urn:x, yet the location without a namespace must still be written: the
  // attributes depend on what was added to the collector, not on the root's own namespace.
  const xml::DomDocument_t third(std::wstring(L"urn:x"), {}, L"r");
  noNamespace.Write(third.GetDocumentElement());
  EXPECT_EQ(third.GetDocumentElement().GetAttribute(L"xsi:noNamespaceSchemaLocation"), L"n.xsd");
  EXPECT_FALSE(third.GetDocumentElement().HasAttribute(L"xsi:schemaLocation"));
  // The check for an attribute that is already there covers the form without a namespace too.
  EXPECT_THROW(noNamespace.Write(third.GetDocumentElement()), glo::Assert_t);
}

// The tree built for writing must give, byte for byte, what the library's own
// tree and serialiser give for the same calls; an error must be the same too.
struct SameBytesCase_t {
  const char* what;
  glo::Optional_t<std::wstring> ns;
  glo::Optional_t<std::wstring> prefix;
  // Runs twice, first on the library's tree and then on the light one, so it must make the same
  // calls both times and leave no state behind in what it captures.
  std::function<void(const xml::DomDocument_t&, const xml::DomElement_t&)> build;
};

// Returns what was written, followed by the message if writing threw. The stream is declared
// outside the try so that bytes put out before the failure are compared as well.
std::string WriteOrError(const xml::DomDocument_t& document) {
  xml::OStringStream_t out;
  try {
    xml::Writer_t().Write(out, document);
  } catch (const xml::Exception_t& e) {
    return out.GetString() + "\nthrown: " + glo::WideToNarrow(e.GetMessage(), 65001);
  }
  return out.GetString();
}

// Appends a child that takes over its parent's namespace and prefix. A null text makes no
// AppendText call, while an empty one makes the call with nothing in it; the cases below use both,
// as "none" and "empty".
xml::DomElement_t Add(const xml::DomDocument_t& document, const xml::DomElement_t& parent, const std::wstring& name,
                      const wchar_t* text) {
  const xml::DomElement_t element = document.CreateElementNS(parent.GetNamespaceURI(), parent.GetPrefix(), name);
  if (text != nullptr) element.AppendText(text);
  parent.AppendChild(element);
  return element;
}

TEST(Writing, LightTreeWritesTheLibrarysBytes) {
  using Doc = const xml::DomDocument_t&;
  using Elem = const xml::DomElement_t&;
  const std::wstring a = L"urn:a", x = L"urn:x", y = L"urn:y";
  // An element of another document, copied in whole (a log keeps elements
  // it does not know this way).
  const xml::DomDocument_t other(x, std::wstring(L"o"), L"Kept");
  other.GetDocumentElement().SetAttribute(L"k", L"v");
  Add(other, other.GetDocumentElement(), L"Inner", L"t");
  // Some lambdas capture x, y or other by reference; those locals outlive the loop that runs them.
  const SameBytesCase_t cases[] = {
      {"texts, empty and blank ones, escapes, unicode", a, {},
       [](Doc d, Elem root) {
         Add(d, root, L"plain", L"text");
         Add(d, root, L"empty", L"");
         Add(d, root, L"blank", L"   ");
         Add(d, root, L"escapes", L"x\r\ny\tz<&>\"' ]]>");
         Add(d, root, L"unicode", L"Ünïcödé ☂ \U0001F600");
         Add(d, root, L"none", nullptr);
         root.AppendSimpleChild(L"simple", L"1 < 2");
       }},
      {"nesting, attributes replaced in place and escaped", a, std::wstring(L"p"),
       [](Doc d, Elem root) {
         const xml::DomElement_t outer = Add(d, root, L"outer", nullptr);
         const xml::DomElement_t inner = Add(d, outer, L"inner", nullptr);
         Add(d, inner, L"deep", L"v");
         // first is set again after second, so the output shows whether a replaced attribute keeps
         // its place and value handling matches the library's.
         outer.SetAttribute(L"first", L"v<&>\"'\r\n\t end");
         outer.SetAttribute(L"second", L"2");
         outer.SetAttribute(L"first", L"replaced");
         inner.AddAttribute(L"k", L"1");
         root.SetAttribute(L"xmlns:xsi", xml::kXsiNamespace);
       }},
      {"attributes in the library's order", a, {},
       [](Doc d, Elem root) {
         const xml::DomElement_t element = Add(d, root, L"e", L"t");
         // The names mix case, digits, punctuation and prefixes in no sorted order, so an ordering
         // rule that differs from the library's shows up. beta comes twice and must replace
         // itself, not appear twice.
         for (const wchar_t* name : {L"zeta", L"Alpha", L"beta", L"xsi:nil", L"a-b", L"a.b", L"a_b", L"a1", L"A", L"aa",
                                     L"xmlns:q", L"beta"}) {
           element.SetAttribute(name, name);
         }
       }},
      {"mixed content", a, {},
       [](Doc d, Elem root) {
         // Text before, between and after child elements is where added indentation would change
         // the content, so m1 starts with text, m2 with an element, and m3 holds two texts in a
         // row.
         const xml::DomElement_t textFirst = Add(d, root, L"m1", L"before");
         Add(d, textFirst, L"n", L"inner");
         textFirst.AppendText(L"after");
         const xml::DomElement_t elementFirst = Add(d, root, L"m2", nullptr);
         Add(d, elementFirst, L"n", L"inner");
         elementFirst.AppendText(L"after");
         const xml::DomElement_t texts = Add(d, root, L"m3", L"a\nb");
         texts.AppendText(L" ");
       }},
      {"namespaces declared once per scope, redeclared when rebound", a, {},
       [&](Doc d, Elem root) {
         const xml::DomElement_t ext = d.CreateElementNS(x, std::wstring(L"px"), L"Ext");
         root.AppendChild(ext);
         Add(d, ext, L"Inner", L"v");
         // px now stands for urn:y inside an element where it stands for urn:x, and the child
         // below binds it back. A writer that remembers only that px was declared would put
         // elements into the wrong namespace.
         const xml::DomElement_t rebound = d.CreateElementNS(y, std::wstring(L"px"), L"Other");
         ext.AppendChild(rebound);
         rebound.AppendChild(d.CreateElementNS(x, std::wstring(L"px"), L"Back"));
         // A sibling of the first Ext, whose declaration ended with it, so px has to be declared
         // again here.
         root.AppendChild(d.CreateElementNS(x, std::wstring(L"px"), L"Ext"));
         // Without a prefix, urn:y has to replace urn:a as the default namespace on this element.
         root.AppendChild(d.CreateElementNS(y, {}, L"Default"));
       }},
      {"no namespace anywhere, and a prefixed namespace inside", {}, {},
       [&](Doc d, Elem root) {
         Add(d, root, L"plain", L"t");
         const xml::DomElement_t ext = d.CreateElementNS(x, std::wstring(L"px"), L"Ext");
         root.AppendChild(ext);
         ext.AppendChild(d.CreateElement(std::wstring(L"q"), L"level1"));
       }},
      {"a no-namespace element under a default namespace", a, {},
       [](Doc d, Elem root) {
         // The parent's default namespace would take in an unprefixed child, so the output has to
         // handle an element that belongs to none. The child added below it inherits that absence
         // from its parent.
         const xml::DomElement_t plain = d.CreateElement({}, L"plain");
         root.AppendChild(plain);
         Add(d, plain, L"under", L"t");
       }},
      {"an element copied from another document", a, {},
       [&](Doc d, Elem root) {
         Add(d, root, L"before", L"t");
         root.AppendImported(other.GetDocumentElement().GetDomElement());
       }},
      {"a root with text only", a, {}, [](Doc, Elem root) { root.AppendText(L"only text"); }},
      {"an empty root", {}, {}, [](Doc, Elem) {}},
      {"a C1 control character", a, {}, [](Doc d, Elem root) { Add(d, root, L"c1", L"x\u0085y"); }},
      {"a character XML cannot hold", a, {}, [](Doc d, Elem root) { Add(d, root, L"bell", L"\a"); }},
      {"an attribute XML cannot hold", a, {}, [](Doc, Elem root) { root.SetAttribute(L"bell", L"\a"); }},
      {"a name the library refuses", a, {}, [](Doc d, Elem root) { Add(d, root, L"1st", L"t"); }},
      {"a prefix without namespace", {}, std::wstring(L"p"), [](Doc, Elem) {}},
  };
  for (const SameBytesCase_t& c : cases) {
    std::string expected, written;
    // The document is created inside the try because the constructor may already refuse the root,
    // as a prefix without a namespace invites.
    try {
      const xml::DomDocument_t library(c.ns, c.prefix, L"root");
      c.build(library, library.GetDocumentElement());
      expected = WriteOrError(library);
    } catch (const xml::Exception_t& e) {
      // Same form as WriteOrError gives when nothing was written. One tree may therefore find an
      // error while building and the other while writing, and still match, as long as no bytes
      // went out first.
      expected = "\nthrown: " + glo::WideToNarrow(e.GetMessage(), 65001);
    }
    try {
      // The ForWriting_t tag selects the light tree; everything else repeats the steps above, so a
      // difference can come only from the tree and its serialiser.
      const xml::DomDocument_t light(c.ns, c.prefix, L"root", xml::DomDocument_t::ForWriting_t());
      c.build(light, light.GetDocumentElement());
      written = WriteOrError(light);
    } catch (const xml::Exception_t& e) {
      written = "\nthrown: " + glo::WideToNarrow(e.GetMessage(), 65001);
    }
    EXPECT_EQ(written, expected) << c.what;
  }
}

// Makes the same comparison from the bindings down: one library object is written by both routes,
// with the awkward text in its name, a book's title and link, and a foreign note.
TEST(Writing, BindingsWriteTheLibrarysBytes) {
  const std::wstring names[] = {L"n", L"line one\r\nline two", L"<&>\"'", L"   ", L"bell \a", L"Ünïcödé ☂"};
  for (const std::wstring& name : names) {
    // A note in its own namespace, with its schema location for the root.
    const xml::WildcardPtr_t note(new toy::Note_t(toy::string_t(name), toy::positiveInteger_t(3), {},
                                                  std::wstring(L"note.xsd"), std::wstring(L"n")));
    // The note goes into the book's wildcard list and carries its own namespace, prefix n and
    // schema location.
    const toy::bookType book(toy::string_t(L"T " + name), toy::decimal_t(1.25), {}, {}, toy::codeType(L"ÄB1-2024"), {},
                             {toy::string_t(name)}, {note}, toy::unsignedInt_t(7), toy::ratingType(3));
    // The same book is listed twice, so the note's prefix and namespace come up in two sibling
    // scopes of one document.
    const toy::libraryType library(toy::string_t(name), {}, {book, book}, {}, toy::boolean_t(true),
                                   std::wstring(L"lib.xsd"), {});
    xml::OStringStream_t light, through;
    // These stay empty when nothing is thrown. Comparing them along with the output catches a
    // route that fails alone or with another message.
    std::string lightError, throughError;
    try {
      library.WriteDocument(light);
    } catch (const xml::Exception_t& e) {
      lightError = glo::WideToNarrow(e.GetMessage(), 65001);
    }
    try {
      library.WriteDocumentThroughLibrary(through);
    } catch (const xml::Exception_t& e) {
      throughError = glo::WideToNarrow(e.GetMessage(), 65001);
    }
    EXPECT_EQ(light.GetString(), through.GetString());
    EXPECT_EQ(lightError, throughError);
  }
}

TEST(Writing, FileStreamWritesAFileThatReadsBack) {
  tst::TempDir_t dir;
  const std::wstring path = win::FromFileSystemPath(dir.Path("Bibliothèque ☂.xml").string());
  {
    // The inner block destroys the stream, and so closes the file, before it is opened for
    // reading.
    xml::OFileStream_t out(path);
    Library(L"in a file", std::wstring(L"lib.xsd")).WriteDocument(out);
  }
  const xml::IFileStream_t in(path, toy::GetLibrarySchemaMap(toy::kLibraryXsd));
  glo::Optional_t<int> codePage;
  const xml::WildcardPtr_t root = in.Read(codePage);
  EXPECT_EQ(root.As<toy::libraryType>().name.Get(), L"in a file");
  // 65001 is the Windows code page number of UTF-8, the encoding the document declares.
  EXPECT_EQ(codePage.Get(), 65001);
  std::ifstream raw(dir.Path("Bibliothèque ☂.xml"), std::ios::binary);
  // Zeroed first, so a file shorter than three bytes fails the comparison instead of leaving stray
  // values in it.
  char first[3] = {};
  raw.read(first, 3);
  EXPECT_EQ(std::string(first, 3), "<?x");  // no byte-order mark
}

TEST(Writing, FileFailuresAreReported) {
  tst::TempDir_t dir;
  // The file cannot be created.
  try {
    // The constructor itself has to throw; FAIL ends the test if it does not.
    xml::OFileStream_t out(dir.WPath("missing-folder/x.xml"));
    FAIL() << "created a file in a missing folder";
  } catch (const xml::Exception_t& e) {
    // Another starts-with test; the message must also name the path, which the next check looks
    // for.
    EXPECT_EQ(e.GetMessage().rfind(L"Exception message is: ", 0), 0u) << glo::WideToNarrow(e.GetMessage(), 65001);
    EXPECT_NE(e.GetMessage().find(L"missing-folder/x.xml"), std::wstring::npos);
  }
  // The writes fail: the device is full.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // Opening the device works and writing to it fails, so the constructor stays outside the check.
  xml::OFileStream_t full(L"/dev/full");
  // The error has to come out of WriteDocument itself, not be left for when the stream is
  // destroyed.
  EXPECT_THROW(Library(L"n", {}).WriteDocument(full), xml::Exception_t);
}

}  // namespace
