// Streamed reading: the root and its children as they are read, the same
// checks and error texts as reading the whole tree, grammars shared between
// threads.
#include "XmlTest.h"

#include "GLO_StringConv.h"
#include "TempDir.h"
#include "WIN_Path.h"
#include "XML_StreamReader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using xmltest::AllSchemas;
using xmltest::ReadError;

const char kLibrary[] = R"(<library xmlns="http://www.daviza.com/xmlschemas/TestLibrary/v1" version="1.0">)";

std::string Narrow(const xml::XmlString_t& text) { return glo::WideToNarrow(xml::ToWString(text.c_str()), 65001); }

// Writes what it is handed as lines of text.
class Recorder_t : public xml::RecordHandler_t {
 public:
  explicit Recorder_t(bool takeRoot = true) : m_takeRoot(takeRoot) {}

  bool OnRoot(const xml::SaxElement_t& root) override {
    lines.push_back("root " + Narrow(root.GetQualifiedName()) + " children " +
                    std::to_string(root.GetChildren().size()) + Attributes(root));
    return m_takeRoot;
  }
  void OnRecord(const xml::SaxElement_t& root, const xml::SaxElement_t& record) override {
    lines.push_back("record " + Describe(record) + (xml::IsChildNamed(root, record, L"book") ? " (book)" : ""));
  }

  std::vector<std::string> lines;

 private:
  static std::string Attributes(const xml::SaxElement_t& element) {
    std::string text;
    for (std::size_t i = 0; i < element.GetAttributeCount(); ++i) {
      text += " @" + Narrow(element.GetAttribute(i).name) + "=" + Narrow(element.GetAttribute(i).value);
    }
    return text;
  }
  static std::string Describe(const xml::SaxElement_t& element) {
    std::string text = Narrow(element.GetQualifiedName()) + "{" + Narrow(element.GetNamespaceUri()) + "}" +
                       Attributes(element);
    if (element.HasText()) text += " '" + Narrow(element.GetText()) + "'";
    for (const xml::SaxElement_t* child : element.GetChildren()) text += " [" + Describe(*child) + "]";
    return text;
  }

  bool m_takeRoot;
};

std::vector<std::string> Stream(const std::string& text, const xml::SchemaMap_t& schemas, glo::Optional_t<int>* codePage = nullptr) {
  const xml::IStringStream_t stream(text, schemas);
  Recorder_t recorder;
  glo::Optional_t<int> page;
  stream.ReadRecords(recorder, page);
  if (codePage != nullptr) *codePage = page;
  return recorder.lines;
}

std::wstring StreamError(const std::string& text, const xml::SchemaMap_t& schemas) {
  try {
    Stream(text, schemas);
  } catch (const xml::Exception_t& e) {
    return e.GetMessage();
  }
  return L"(read)";
}

TEST(Streaming, RootThenEachChildWhole) {
  const std::string text = std::string("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n") +
                           R"(<lib:library xmlns:lib="http://www.daviza.com/xmlschemas/TestLibrary/v1" version="1.0">
  <!-- a comment is no content -->
  <lib:name>City &amp; <![CDATA[county]]></lib:name>
  <lib:book id=" 7 " rating="3"><lib:title>T</lib:title><lib:price> 12.5 </lib:price>
    <n:Note xmlns:n="http://www.daviza.com/xmlschemas/TestNote/v1" level="2"><n:text>x</n:text></n:Note>
  </lib:book>
  <lib:book id="8"><lib:title/></lib:book>
</lib:library>
)";
  glo::Optional_t<int> codePage;
  const std::vector<std::string> lines = Stream(text, AllSchemas(), &codePage);
  const std::string lib = "{http://www.daviza.com/xmlschemas/TestLibrary/v1}";
  const std::string note = "{http://www.daviza.com/xmlschemas/TestNote/v1}";
  const std::vector<std::string> expected = {
      "root lib:library children 0 @version=1.0",
      "record lib:name" + lib + " 'City & county'",
      // Values arrive normalised as their types require; whitespace between
      // elements is no text of their parent.
      "record lib:book" + lib + " @id=7 @rating=3 [lib:title" + lib + " 'T'] [lib:price" + lib +
          " '12.5'] [n:Note" + note + " @level=2 [n:text" + note + " 'x']] (book)",
      "record lib:book" + lib + " @id=8 [lib:title" + lib + "] (book)",
  };
  EXPECT_EQ(lines, expected);
  ASSERT_TRUE(codePage.IsSet());
  EXPECT_EQ(codePage.Get(), 1252);
  EXPECT_FALSE(Stream("<r/>", {}, &codePage).empty());
  EXPECT_FALSE(codePage.IsSet());
}

// Whatever the tree reader refuses, the stream refuses with the same text.
TEST(Streaming, SameChecksAndTextsAsTheTree) {
  const std::string book = R"(<book id="1"><title>t</title></book>)";
  struct Case {
    const char* name;
    std::string text;
    bool schemas;
  } const cases[] = {
      {"facet broken", std::string(kLibrary) + "<name>n</name>" + book + R"(<book id="2" rating="6"><title>t</title></book></library>)", true},
      {"fixed attribute", R"(<library xmlns="http://www.daviza.com/xmlschemas/TestLibrary/v1" version="2.0"><name>n</name></library>)", true},
      {"missing attribute", std::string(kLibrary) + "<name>n</name>" + book + "<book><title>t</title></book></library>", true},
      {"missing child", std::string(kLibrary) + "<name>n</name>" + book + R"(<book id="3"></book></library>)", true},
      {"out of order", std::string(kLibrary) + book + "<name>n</name></library>", true},
      {"unknown element", std::string(kLibrary) + "<name>n</name>" + book + "<shelf/></library>", true},
      {"root of no schema", R"(<r xmlns="urn:none"/>)", true},
      {"cut short", std::string(kLibrary) + "<name>n</name>" + book, true},
      {"not closed", std::string(kLibrary) + "<name>n</library>", true},
      {"empty", "", true},
      {"not XML", "name,lat,lon\n", false},
      {"own grammar broken", "<!DOCTYPE r [<!ELEMENT r EMPTY>]><r><x/></r>", false},
      {"outside DTD", "<!DOCTYPE r SYSTEM \"http://example.invalid/r.dtd\"><r>&e;</r>", false},
      {"entity bomb",
       "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
       "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">]><r>&d;</r>",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const xml::SchemaMap_t schemas = c.schemas ? AllSchemas() : xml::SchemaMap_t();
    const std::wstring tree = ReadError(c.text, schemas);
    EXPECT_NE(tree, L"(read)");
    EXPECT_EQ(StreamError(c.text, schemas), tree) << glo::WideToNarrow(tree, 65001);
  }

  // A file names its path, and one that cannot be opened fails the same way.
  tst::TempDir_t dir;
  const auto path = dir.Write("bad library.xml", std::string(kLibrary) + "\n<name>n</name>\n<book><title>t</title></book></library>");
  for (const std::wstring& file : {win::FromFileSystemPath(path.string()), dir.WPath("missing.xml")}) {
    const xml::IFileStream_t stream(file, AllSchemas());
    std::wstring tree;
    std::wstring streamed;
    try {
      glo::Optional_t<int> codePage;
      stream.Read(codePage);
    } catch (const xml::Exception_t& e) {
      tree = e.GetMessage();
    }
    try {
      Recorder_t recorder;
      glo::Optional_t<int> codePage;
      stream.ReadRecords(recorder, codePage);
    } catch (const xml::Exception_t& e) {
      streamed = e.GetMessage();
    }
    EXPECT_EQ(tree.rfind(L"Fatal Error: \n", 0) == 0 || tree.rfind(L"Error: \nFile Path: ", 0) == 0, true)
        << glo::WideToNarrow(tree, 65001);
    EXPECT_EQ(streamed, tree);
  }
}

// What is handed on before an error has been checked up to its end; the
// error itself still ends the read.
TEST(Streaming, ErrorsEndTheReadAfterTheValidRecords) {
  const xml::IStringStream_t stream(std::string(kLibrary) + R"(<name>n</name><book id="1"><title>t</title></book>)" +
                                        R"(<book id="2"><title>t</title><price>cheap</price></book></library>)",
                                    AllSchemas());
  Recorder_t recorder;
  glo::Optional_t<int> codePage;
  EXPECT_THROW(stream.ReadRecords(recorder, codePage), xml::Exception_t);
  ASSERT_EQ(recorder.lines.size(), 3u);
  EXPECT_EQ(recorder.lines[2].find("@id=1"), std::string("record book").size() +
                                                  std::string("{http://www.daviza.com/xmlschemas/TestLibrary/v1} ").size());
}

TEST(Streaming, HandlerEndsOrBreaksTheRead) {
  // Declining the root reads and checks nothing after it.
  const xml::IStringStream_t broken(std::string(kLibrary) + "<name>n</name><oops></library>", AllSchemas());
  Recorder_t decline(false);
  glo::Optional_t<int> codePage;
  broken.ReadRecords(decline, codePage);
  EXPECT_EQ(decline.lines.size(), 1u);

  // A handler's own error passes through, and the stream reads again after it.
  class Thrower_t : public xml::RecordHandler_t {
   public:
    bool OnRoot(const xml::SaxElement_t&) override { return true; }
    void OnRecord(const xml::SaxElement_t&, const xml::SaxElement_t&) override { throw std::runtime_error("stop"); }
  } thrower;
  const xml::IStringStream_t valid(std::string(kLibrary) + "<name>n</name></library>", AllSchemas());
  EXPECT_THROW(valid.ReadRecords(thrower, codePage), std::runtime_error);
  Recorder_t recorder;
  valid.ReadRecords(recorder, codePage);
  EXPECT_EQ(recorder.lines.size(), 2u);
}

// Takes the links of a book, and the notes' lines inside a book's element of
// another namespace, as parts; writes what it is handed as lines of text.
class PartRecorder_t : public Recorder_t {
 public:
  bool IsPart(const xml::SaxElement_t&, std::span<const xml::SaxElement_t* const> open,
              const xml::SaxElement_t& element) const override {
    return (open.size() == 1 && element.GetLocalName() == L"link") ||
           (open.size() == 2 && open[1]->GetLocalName() == L"notes" && element.GetLocalName() == L"line");
  }
  void OnPart(const xml::SaxElement_t&, const xml::SaxElement_t& part) override {
    lines.push_back("part " + Narrow(part.GetQualifiedName()) + " '" + Narrow(part.GetText()) + "'");
  }
  void OnRecord(const xml::SaxElement_t& root, const xml::SaxElement_t& record) override {
    Recorder_t::OnRecord(root, record);
    lines.back() += " parts " + std::to_string(record.GetPartCount());
    for (const xml::SaxElement_t* child : record.GetChildren()) {
      if (child->GetPartCount() > 0) lines.back() += " " + Narrow(child->GetQualifiedName()) + " parts " + std::to_string(child->GetPartCount());
    }
  }
};

// A record that comes in parts: each part alone as soon as it ends, in
// document order, then the record without them, each element telling how
// many of its children went as parts. Text between the parts is no text of
// their parent (a document read without schemas has it).
TEST(Streaming, ARecordComesInPartsWhereTheHandlerSaysSo) {
  const std::string text = std::string(kLibrary) +
                           "<name>n</name>\n<book id=\"1\"><title>t</title>\n  <link>a</link>\n  <link>b</link>\n"
                           "  <o:notes xmlns:o=\"urn:o\"><o:line>1</o:line>\n    <o:line>2</o:line>\n  </o:notes>\n"
                           "</book>\n<book id=\"2\"><title>u</title></book></library>";
  const std::string lib = "{http://www.daviza.com/xmlschemas/TestLibrary/v1}";
  for (const bool withSchemas : {true, false}) {
    SCOPED_TRACE(withSchemas ? "with schemas" : "without");
    const xml::IStringStream_t stream(text, withSchemas ? AllSchemas() : xml::SchemaMap_t());
    PartRecorder_t recorder;
    glo::Optional_t<int> codePage;
    stream.ReadRecords(recorder, codePage);
    const std::vector<std::string> expected = {
        "root library children 0 @version=1.0",
        "record name" + lib + " 'n' parts 0",
        "part link 'a'",
        "part link 'b'",
        "part o:line '1'",
        "part o:line '2'",
        "record book" + lib + " @id=1 [title" + lib + " 't'] [o:notes{urn:o}] (book) parts 2 o:notes parts 2",
        "record book" + lib + " @id=2 [title" + lib + " 'u'] (book) parts 0",
    };
    EXPECT_EQ(recorder.lines, expected);
  }
}

// A byte that is no UTF-8 past the root's start tag is the document's own
// error, told in words with its line and the bytes in hexadecimal, never
// with the parser's text, which shows the byte as a character it cannot be.
TEST(Streaming, BytesThatAreNoUtf8AreToldInWords) {
  const struct {
    const char* what;
    std::string bytes;
    std::wstring text;
  } cases[] = {
      {"a byte that starts nothing", "\xFC", L"The text is not UTF-8: it holds the byte 0xFC."},
      {"a Latin-1 letter", "Caf\xE9 ", L"The text is not UTF-8: it holds the byte 0xE9."},
      // The character that breaks a sequence off is no part of it.
      {"a sequence broken off", "\xC3(", L"The text is not UTF-8: it holds the byte 0xC3."},
      {"a surrogate", "\xED\xA0\x80", L"The text is not UTF-8: it holds the bytes 0xED 0xA0."},
      {"a sequence longer than any", "\xF8\x88\x80\x80\x80", L"The text is not UTF-8: it holds the byte 0xF8."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const xml::IStringStream_t stream(std::string(kLibrary) + "\n<name>n</name>\n<book id=\"1\"><title>" + c.bytes +
                                          "</title></book></library>",
                                      AllSchemas());
    Recorder_t recorder;
    glo::Optional_t<int> codePage;
    try {
      stream.ReadRecords(recorder, codePage);
      ADD_FAILURE() << "read";
    } catch (const xml::EncodingError_t& e) {
      EXPECT_EQ(e.GetText(), c.text);
      EXPECT_EQ(e.GetDocumentLine(), 3u);
      const std::wstring message = e.GetMessage();
      EXPECT_EQ(message.substr(message.find(L"\nMessage: ")), L"\nMessage: " + c.text);
      EXPECT_NE(message.find(L"line: 3"), std::wstring::npos) << glo::WideToNarrow(message, 65001);
    }
    EXPECT_EQ(recorder.lines.size(), 2u) << "the root and the name";
  }
}

// In a document of another encoding the same bytes are its letters: an
// error after them is told in the parser's own words, as the tree tells it,
// and only a document read as UTF-8 is told "not UTF-8".
TEST(Streaming, OnlyADocumentReadAsUtf8IsToldNotUtf8) {
  const auto document = [](const std::string& declaration, const std::string& laterBook) {
    return declaration + std::string(kLibrary) + "\n<name>Caf\xE9 \xB0</name>\n<book id=\"1\"><title>\xE9t\xE9</title></book>\n" +
           laterBook + "</library>";
  };
  const std::string badBook = "<book id=\"x\"><title>t</title></book>";
  const struct {
    const char* what;
    std::string text;
    bool read;
    bool notUtf8;
  } cases[] = {
      {"ISO-8859-1", document("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n", "<book id=\"2\"><title>\xFF</title></book>"),
       true, false},
      {"ISO-8859-1 with a later error", document("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n", badBook),
       false, false},
      {"windows-1252", document("<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n", "<book id=\"2\"><title>\x80</title></book>"),
       true, false},
      {"windows-1252 with a later error", document("<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n", badBook),
       false, false},
      {"UTF-8 declared", document("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", badBook), false, true},
      {"UTF-8 by default", document("", badBook), false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const xml::IStringStream_t stream(c.text, AllSchemas());
    Recorder_t recorder;
    glo::Optional_t<int> codePage;
    try {
      stream.ReadRecords(recorder, codePage);
      EXPECT_TRUE(c.read);
      EXPECT_EQ(recorder.lines.size(), 4u) << "the root, the name and two books";
    } catch (const xml::EncodingError_t& e) {
      EXPECT_TRUE(c.notUtf8) << glo::WideToNarrow(e.GetMessage(), 65001);
      EXPECT_EQ(e.GetText(), L"The text is not UTF-8: it holds the byte 0xE9.");
      EXPECT_EQ(e.GetDocumentLine(), 2u + (c.text.rfind("<?xml", 0) == 0 ? 1 : 0));
    } catch (const xml::Exception_t& e) {
      EXPECT_FALSE(c.read || c.notUtf8) << glo::WideToNarrow(e.GetMessage(), 65001);
      EXPECT_EQ(e.GetMessage(), ReadError(c.text, AllSchemas()));
      EXPECT_NE(e.GetMessage().find(L"'x'"), std::wstring::npos) << glo::WideToNarrow(e.GetMessage(), 65001);
    }
  }
}

// The grammars are compiled once and then read by parsers on any thread.
TEST(Streaming, GrammarsServeSeveralThreads) {
  const std::string good = std::string(kLibrary) + R"(<name>n</name><book id="1"><title>t</title></book></library>)";
  const std::string bad = std::string(kLibrary) + R"(<name>n</name><book id="x"><title>t</title></book></library>)";
  const std::wstring badText = ReadError(bad, AllSchemas());
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        try {
          if (Stream(good, AllSchemas()).size() != 3) ++wrong;
        } catch (...) {
          ++wrong;
        }
        if (StreamError(bad, AllSchemas()) != badText) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
