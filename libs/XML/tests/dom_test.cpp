// DOM wrapper: lookups by prefixed name, attributes, text nodes, patterns,
// the error handler and exception texts.
#include "XmlTest.h"

#include "GLO_StringConv.h"
#include "XML_DomDocument.h"
#include "XML_DomErrorHandler.h"
#include "XML_Reader.h"
#include "XML_String.h"
#include "XML_Text.h"
#include "XML_Utilities.h"
#include "XML_XercesGuard.h"

#include <gtest/gtest.h>

#include <xercesc/dom/DOMLocator.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/IOException.hpp>

#include <functional>

namespace {

// An unvalidated parse kept alive for DOM lookups.
class Parsed_t {
 public:
  // Both option arguments are left empty, so the text is parsed without a schema, and names and
  // prefixes reach the DOM as written.
  explicit Parsed_t(const std::string& text) : m_stream(text, {}), m_reader(m_stream.GetInputSource(), {}) {}
  // The node belongs to the reader's document, so the pointer must not be used after this object
  // is gone.
  xercesc::DOMElement* Root() const { return m_reader.GetRootElement().GetDomElement(); }

 private:
  // Has to stay in front of the reader, which is built from this stream's input source.
  xml::IStringStream_t m_stream;
  xml::Reader_t m_reader;
};

// Null gets a text of its own, so a failed lookup shows up as a mismatch in the test and not as a
// crash.
std::wstring NameOf(const xercesc::DOMNode* node) { return node ? xml::ToWString(node->getNodeName()) : L"(none)"; }

TEST(Dom, ChildLookupUsesTheParentsPrefix) {
  // All three forms of wpt are in the same namespace, yet only those written with the parent's
  // prefix "g" are found. The lookup goes by prefixed name, not by namespace, and the first match
  // in document order is n="3".
  const Parsed_t prefixed(R"(<g:gpx xmlns:g="urn:gpx" xmlns:h="urn:gpx" xmlns="urn:gpx">
    <wpt n="1"/><h:wpt n="2"/><g:wpt n="3"/><g:wpt n="4"/><!-- c --></g:gpx>)");
  EXPECT_EQ(NameOf(xml::GetChildElement(prefixed.Root(), L"wpt")), L"g:wpt");
  EXPECT_EQ(xml::ToWString(xml::GetChildElement(prefixed.Root(), L"wpt")->getAttribute(u"n")), L"3");
  EXPECT_EQ(xml::GetChildElements(prefixed.Root(), L"wpt").size(), 2u);
  EXPECT_EQ(xml::GetChildElement(prefixed.Root(), L"trk"), nullptr);

  // The reverse case: the parent has no prefix, so g:wpt is passed over even though its namespace
  // is the same.
  const Parsed_t plain(R"(<gpx xmlns="urn:gpx" xmlns:g="urn:gpx"><g:wpt/><wpt/></gpx>)");
  const auto found = xml::GetChildElements(plain.Root(), L"wpt");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(NameOf(found[0]), L"wpt");

  // Names outside the 16-bit range compare whole: the surrogate pair, not a prefix of it.
  const Parsed_t wide("<r><x\xF0\x9D\x92\xB3/><x\xF0\x9D\x92\xB3y/></r>");
  EXPECT_EQ(NameOf(xml::GetChildElement(wide.Root(), L"x\U0001D4B3y")), L"x\U0001D4B3y");
  EXPECT_EQ(xml::GetChildElements(wide.Root(), L"x\U0001D4B3").size(), 1u);
  EXPECT_EQ(xml::GetChildElement(wide.Root(), L"x"), nullptr);

  // A null parent is a caller's error and asserts, while a child that is merely missing gives null
  // or an empty list.
  EXPECT_THROW(xml::GetChildElement(nullptr, L"wpt"), glo::Assert_t);
  EXPECT_THROW(xml::GetChildElements(nullptr, L"wpt"), glo::Assert_t);
  EXPECT_THROW(xml::GetAttributeNode(nullptr, L"lat"), glo::Assert_t);
}

TEST(Dom, AttributesByNameAsWritten) {
  const Parsed_t parsed(R"(<g:wpt xmlns:g="urn:gpx" g:lat="1" lon="2"/>)");
  // Unlike children, attributes do not take over the element's prefix: "lat" is not found here
  // because it was written as "g:lat".
  EXPECT_EQ(xml::GetAttributeNode(parsed.Root(), L"lat"), nullptr);
  EXPECT_NE(xml::GetAttributeNode(parsed.Root(), L"g:lat"), nullptr);
  EXPECT_NE(xml::GetAttributeNode(parsed.Root(), L"lon"), nullptr);

  const xml::DomElement_t element(parsed.Root());
  EXPECT_EQ(element.GetAttribute(L"lon"), L"2");
  // GetAttribute demands that the attribute exists; GetAttributeNode is the one to use for a
  // possible absence, since it gives null.
  EXPECT_THROW(element.GetAttribute(L"lat"), glo::Assert_t);
  // Adding an attribute again with the same value is accepted and changes nothing; a different
  // value asserts, so a value already set is never silently replaced.
  element.AddAttribute(L"lon", L"2");
  EXPECT_EQ(element.GetAttribute(L"lon"), L"2");
  EXPECT_THROW(element.AddAttribute(L"lon", L"3"), glo::Assert_t);
  element.AddAttribute(L"ele", L"5");
  EXPECT_EQ(element.GetAttribute(L"ele"), L"5");
  EXPECT_EQ(element.GetPrefix().Get(), L"g");
  EXPECT_EQ(element.GetNamespaceURI().Get(), L"urn:gpx");
}

TEST(Dom, TextContentsAndTextNodes) {
  // Only the element's own text and CDATA nodes count, each as a separate entry in document order.
  // Text inside a child element is left out.
  const Parsed_t parsed("<r>text<child>skipped</child><![CDATA[<cdata>]]></r>");
  EXPECT_EQ(xml::GetTextContents(parsed.Root()), (std::vector<std::wstring>{L"text", L"<cdata>"}));
  EXPECT_THROW(xml::GetTextContents(nullptr), glo::Assert_t);

  const xml::DomDocument_t document({}, {}, L"r");
  // Each string becomes a node of its own, even the empty one, and neighbours are not merged, so
  // the same list can be read back.
  xml::AppendTextNodes({L"a", L"", L"b"}, document.GetDocumentElement());
  EXPECT_EQ(xml::GetTextContents(document.GetDocumentElement().GetDomElement()),
            (std::vector<std::wstring>{L"a", L"", L"b"}));
}

TEST(Dom, NamesAndDocuments) {
  EXPECT_EQ(xml::QualifiedName({}, L"name"), L"name");
  EXPECT_EQ(xml::QualifiedName(std::wstring(L"g"), L"name"), L"g:name");
  // A null pointer means unset and an empty string means set but empty. The cast selects the
  // constructor that takes a pointer.
  EXPECT_FALSE(xml::OptXercesString_t(static_cast<const XMLCh*>(nullptr)).IsSet());
  EXPECT_EQ(xml::OptXercesString_t(u"").Get(), L"");
  // U+1F600 needs a surrogate pair in 16-bit XMLCh, so both directions of the conversion must keep
  // the two halves together.
  EXPECT_EQ(xml::ToWString(xml::ToXmlString(L"a\U0001F600b").c_str()), L"a\U0001F600b");

  // The arguments are namespace, prefix and local name, the first two optional.
  const xml::DomDocument_t created(std::wstring(L"urn:x"), std::wstring(L"p"), L"root");
  EXPECT_TRUE(created.IsValid());
  EXPECT_EQ(NameOf(created.GetDocumentElement().GetDomElement()), L"p:root");
  // This document was built in memory and not read from a text, so there is no code page to
  // report.
  EXPECT_FALSE(created.GetCodePage().IsSet());
  EXPECT_EQ(NameOf(created.CreateElementNS({}, std::wstring(L"q"), L"e").GetDomElement()), L"q:e");
  EXPECT_FALSE(created.CreateElementNS({}, {}, L"e").GetNamespaceURI().IsSet());

  // Wrapping an element leads to the document that owns it; the check below compares the pointers,
  // so no copy may be made.
  const xml::DomDocument_t wrapped(created.GetDocumentElement());
  EXPECT_EQ(wrapped.GetDomDocument(), created.GetDomDocument());

  // DOM errors carry their code and the library's text.
  try {
    // An XML name can neither start with a digit nor contain a space, so Xerces refuses it with
    // code 5, INVALID_CHARACTER_ERR.
    created.CreateElement({}, L"1 bad");
    FAIL();
  } catch (const xml::DomException_t& e) {
    EXPECT_EQ(e.GetCode(), xercesc::DOMException::INVALID_CHARACTER_ERR);
    // rfind with position 0 matches only at the start, so this tests the beginning of the message
    // and leaves the wording that Xerces adds open.
    EXPECT_EQ(e.GetMessage().rfind(L"Dom Exception code is: 5\nDom Exception Message is: ", 0), 0u)
        << glo::WideToNarrow(e.GetMessage(), 65001);
  }
  EXPECT_THROW(xml::DomElement_t(nullptr), glo::Assert_t);
  EXPECT_THROW(xml::DomDocument_t(static_cast<xercesc::DOMDocument*>(nullptr)).GetDocumentElement(), glo::Assert_t);
}

TEST(Dom, MatchesPattern) {
  // Patterns follow XML Schema syntax, where \p{Lu} is any Unicode capital letter: "Ä" matches,
  // "abc" does not. No anchors are needed, as "a123b" fails against three digits.
  struct Case {
    const wchar_t* value;
    const wchar_t* pattern;
    bool matches;
  } const cases[] = {
      {L"ABC-12345-0X", L"[\\p{Lu}\\d]{3}-[\\p{Lu}\\d]{5}-[\\p{Lu}\\d]{2}", true},
      {L"ÄBC-12345-0X", L"[\\p{Lu}\\d]{3}-[\\p{Lu}\\d]{5}-[\\p{Lu}\\d]{2}", true},
      {L"abc-12345-0X", L"[\\p{Lu}\\d]{3}-[\\p{Lu}\\d]{5}-[\\p{Lu}\\d]{2}", false},
      {L"a123b", L"[0-9]{3}", false},  // the whole value must match
      {L"123", L"[0-9]{3}", true},
      {L"", L"[0-9]*", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(xml::MatchesPattern(c.value, c.pattern), c.matches) << glo::WideToNarrow(c.value, 65001);
  }
  // A pattern that cannot be compiled is reported as an exception, not as a failed match.
  EXPECT_THROW(xml::MatchesPattern(L"x", L"[unclosed"), xml::Exception_t);
}

// A location with fixed values for the handler tests. It keeps only the pointer to the URI, so the
// string must outlive it; the tests pass literals or null.
class FakeLocator_t : public xercesc::DOMLocator {
 public:
  FakeLocator_t(const XMLCh* uri, XMLFileLoc line, XMLFileLoc column) : m_uri(uri), m_line(line), m_column(column) {}
  XMLFileLoc getLineNumber() const override { return m_line; }
  XMLFileLoc getColumnNumber() const override { return m_column; }
  XMLFilePos getByteOffset() const override { return 0; }
  XMLFilePos getUtf16Offset() const override { return 0; }
  xercesc::DOMNode* getRelatedNode() const override { return nullptr; }
  const XMLCh* getURI() const override { return m_uri; }

 private:
  const XMLCh* m_uri;
  XMLFileLoc m_line;
  XMLFileLoc m_column;
};

// A DOM error with chosen contents. Neither the message nor the location is copied or owned, and
// both may be null.
class FakeError_t : public xercesc::DOMError {
 public:
  // The severity is a plain short so that a test can pass a number that is no ErrorSeverity value,
  // such as 7.
  FakeError_t(short severity, const XMLCh* message, xercesc::DOMLocator* location)
      : m_severity(severity), m_message(message), m_location(location) {}
  ErrorSeverity getSeverity() const override { return static_cast<ErrorSeverity>(m_severity); }
  const XMLCh* getMessage() const override { return m_message; }
  xercesc::DOMLocator* getLocation() const override { return m_location; }
  void* getRelatedException() const override { return nullptr; }
  const XMLCh* getType() const override { return u""; }
  void* getRelatedData() const override { return nullptr; }

 private:
  short m_severity;
  const XMLCh* m_message;
  xercesc::DOMLocator* m_location;
};

TEST(Dom, ErrorHandlerTexts) {
  FakeLocator_t located(u"/data/a b.gpx", 12, 34);
  // Has a line and a column but no URI; the expected texts show that the whole location line is
  // then left out.
  FakeLocator_t noUri(nullptr, 1, 2);
  struct Case {
    short severity;
    const XMLCh* message;
    xercesc::DOMLocator* location;
    const wchar_t* text;
  } const cases[] = {
      {xercesc::DOMError::DOM_SEVERITY_ERROR, nullptr, nullptr, L"Error: "},
      {xercesc::DOMError::DOM_SEVERITY_ERROR, u"", &noUri, L"Error: "},
      {xercesc::DOMError::DOM_SEVERITY_ERROR, u"bad", &located,
       L"Error: \nFile Path: /data/a b.gpx, line: 12, char: 34\nMessage: bad"},
      {xercesc::DOMError::DOM_SEVERITY_FATAL_ERROR, u"worse", &noUri, L"Fatal Error: \nMessage: worse"},
  };
  for (const Case& c : cases) {
    xml::DomErrorHandler_t handler;
    // Returning false tells the parser to stop. The warning further down returns true and lets it
    // go on.
    EXPECT_FALSE(handler.handleError(FakeError_t(c.severity, c.message, c.location)));
    // Only the first report counts.
    handler.handleError(FakeError_t(xercesc::DOMError::DOM_SEVERITY_ERROR, u"later", nullptr));
    try {
      handler.ThrowIfFailed();
      ADD_FAILURE() << "nothing thrown";
    } catch (const xml::Exception_t& e) {
      EXPECT_EQ(e.GetMessage(), c.text);
    }
    // The first call throws the stored report and clears it, so a second call finds nothing.
    EXPECT_NO_THROW(handler.ThrowIfFailed());  // reported once
  }
  xml::DomErrorHandler_t handler;
  // A warning is not stored, so it can neither make ThrowIfFailed throw nor take the place of a
  // later error.
  EXPECT_TRUE(handler.handleError(FakeError_t(xercesc::DOMError::DOM_SEVERITY_WARNING, u"w", &located)));
  EXPECT_NO_THROW(handler.ThrowIfFailed());
  // handleError takes an unknown severity without complaint; the assertion comes only when
  // ThrowIfFailed turns the report into an exception.
  handler.handleError(FakeError_t(7, u"odd", nullptr));
  EXPECT_THROW(handler.ThrowIfFailed(), glo::Assert_t);
}

TEST(Dom, LibraryExceptionTexts) {
  // The exceptions below load their texts from Xerces, which must be initialised for that, so the
  // guard comes first and is destroyed last.
  const xml::XercesGuard_t guard;
  const xercesc::IOException io(__FILE__, __LINE__, xercesc::XMLExcepts::File_CouldNotOpenFile, u"f.xml");
  const xercesc::SAXException sax(u"sax text");
  const xercesc::DOMException domWithText(xercesc::DOMException::NOT_FOUND_ERR);
  // The code 999 is not a standard DOM error and has no text, so the message ends after the code
  // line.
  const xercesc::DOMException domWithout(999);
  struct Case {
    // Wrapping each call in a function lets three different throwing functions share one table. An
    // empty document name leaves out the line that names the document.
    std::function<void()> raise;
    std::wstring text;
  } const cases[] = {
      {[&] { xml::ThrowXmlException(io, L""); }, L"Exception message is: unable to open file 'f.xml'"},
      {[&] { xml::ThrowXmlException(io, L"doc.xml"); },
       L"Error in document: 'doc.xml'\nException message is: unable to open file 'f.xml'"},
      {[&] { xml::ThrowSaxException(sax, L""); }, L"Sax Exception message is: sax text"},
      {[&] { xml::ThrowSaxException(sax, L"d"); }, L"Sax Error in document: 'd'\nSax Exception message is: sax text"},
      {[&] { xml::ThrowDomException(domWithout, L""); }, L"Dom Exception code is: 999"},
      {[&] { xml::ThrowDomException(domWithout, L"d"); }, L"Dom Error in document: 'd'\nDom Exception code is: 999"},
  };
  for (const Case& c : cases) {
    try {
      c.raise();
    } catch (const xml::Exception_t& e) {  // every kind is an xml::Exception_t
      EXPECT_EQ(e.GetMessage(), c.text);
      EXPECT_EQ(e.GetSubId(), "");
    }
  }
  // The loop above catches by the common base class; this checks that the more specific type is
  // thrown as well.
  EXPECT_THROW(xml::ThrowSaxException(sax, L""), xml::SaxException_t);
  try {
    xml::ThrowDomException(domWithText, L"");
  } catch (const xml::DomException_t& e) {
    EXPECT_EQ(e.GetCode(), xercesc::DOMException::NOT_FOUND_ERR);
    // Only the label is checked, because the text after it comes from Xerces.
    EXPECT_NE(e.GetMessage().find(L"\nDom Exception Message is: "), std::wstring::npos);
  }
}

}  // namespace
