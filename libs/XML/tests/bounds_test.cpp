// The bounds every read keeps, on both roads (the tree and the stream of
// records), with and without schemas: a document type declaration, nesting
// deeper than the bound, and the memory running out are refused documents.
#include "XmlTest.h"

#include "GLO_StringConv.h"
#include "XML_Bounds.h"
#include "XML_StreamReader.h"

#include <gtest/gtest.h>
#include <xercesc/framework/Wrapper4InputSource.hpp>
#include <xercesc/sax/InputSource.hpp>
#include <xercesc/util/BinInputStream.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <new>

namespace {

const char kLibrary[] =
    R"(<library xmlns="http://www.daviza.com/xmlschemas/TestLibrary/v1" xmlns:o="urn:example:other" version="1.0">)";

// Counts what it is handed.
class Counter_t : public xml::RecordHandler_t {
 public:
  bool OnRoot(const xml::SaxElement_t&) override { return true; }
  void OnRecord(const xml::SaxElement_t&, const xml::SaxElement_t&) override { ++records; }
  std::size_t records = 0;
};

struct Road_t {
  const char* name;
  std::function<void(const xml::IStream_t&)> read;
};

const Road_t kRoads[] = {
    {"tree",
     [](const xml::IStream_t& stream) {
       glo::Optional_t<int> codePage;
       stream.Read(codePage);
     }},
    {"records",
     [](const xml::IStream_t& stream) {
       Counter_t counter;
       glo::Optional_t<int> codePage;
       stream.ReadRecords(counter, codePage);
     }},
};

struct Outcome_t {
  bool read = false;
  bool refused = false;
  std::wstring text;  // the refusal's, or the error's message
  double seconds = 0;
};

Outcome_t ReadOn(const Road_t& road, const xml::IStream_t& stream) {
  Outcome_t outcome;
  const auto start = std::chrono::steady_clock::now();
  try {
    road.read(stream);
    outcome.read = true;
  } catch (const xml::RefusedDocument_t& e) {
    outcome.refused = true;
    outcome.text = e.GetText();
  } catch (const xml::Exception_t& e) {
    outcome.text = e.GetMessage();
  }
  outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return outcome;
}

Outcome_t ReadOn(const Road_t& road, const std::string& text, const xml::SchemaMap_t& schemas) {
  const xml::IStringStream_t stream(text, schemas);
  return ReadOn(road, stream);
}

// A valid library whose extensions hold elements of another namespace,
// nested to the given depth counting the root as 1; before the nest, empty
// elements that end as soon as they start, one level above the deepest.
std::string Nested(std::size_t depth, std::size_t emptyBefore = 0) {
  std::string text = std::string(kLibrary) + "<name>n</name><extensions>";
  for (std::size_t level = 3; level <= depth; ++level) {
    if (level + 1 == depth) {
      for (std::size_t i = 0; i < emptyBefore; ++i) text += "<o:e/>";
    }
    text += "<o:n>";
  }
  for (std::size_t level = 3; level <= depth; ++level) text += "</o:n>";
  return text + "</extensions></library>";
}

TEST(Bounds, ADocumentTypeDeclarationIsRefusedBeforeItsSubsets) {
  const std::string valid = std::string(kLibrary) + "<name>n</name></library>";
  const std::string named = std::string(kLibrary) + "<name>&e;&e;&e;</name></library>";
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"an internal entity named in the text", "<!DOCTYPE library [<!ENTITY e \"entity\">]>" + named},
      {"an empty internal subset", "<!DOCTYPE library []>" + valid},
      {"no subset", "<?xml version=\"1.0\"?>\n<!DOCTYPE library>\n" + valid},
      {"an outside DTD", "<!DOCTYPE library SYSTEM \"library.dtd\">" + valid},
      // Refused where the name ends: the broken subset is never read.
      {"a subset that breaks off", "<!DOCTYPE library [<!ENTITY e \"never read"},
  };
  for (const auto& c : cases) {
    for (const Road_t& road : kRoads) {
      for (const bool withSchemas : {false, true}) {
        SCOPED_TRACE(std::string(c.what) + " on the " + road.name + (withSchemas ? " with schemas" : ""));
        const Outcome_t outcome = ReadOn(road, c.text, withSchemas ? xmltest::AllSchemas() : xml::SchemaMap_t());
        EXPECT_TRUE(outcome.refused) << glo::WideToNarrow(outcome.text, 65001);
        EXPECT_NE(outcome.text.find(L"(<!DOCTYPE ...>)"), std::wstring::npos);
      }
    }
  }
}

// Each element costs work that grows with its depth: a document nested
// without end is refused at the bound, however deep it goes, in a moment.
TEST(Bounds, NestingIsFollowedToItsBoundAndNoFurther) {
  const struct {
    const char* what;
    std::string text;
    bool read;
  } cases[] = {
      {"at the bound", Nested(xml::kMaxElementDepth), true},
      // Empty elements end where they start: thousands of them leave the depth as it was.
      {"at the bound after empty elements", Nested(xml::kMaxElementDepth, 3000), true},
      {"one level deeper", Nested(xml::kMaxElementDepth + 1), false},
      {"100,000 levels", Nested(100000), false},
  };
  for (const auto& c : cases) {
    for (const Road_t& road : kRoads) {
      for (const bool withSchemas : {false, true}) {
        SCOPED_TRACE(std::string(c.what) + " on the " + road.name + (withSchemas ? " with schemas" : ""));
        const Outcome_t outcome = ReadOn(road, c.text, withSchemas ? xmltest::AllSchemas() : xml::SchemaMap_t());
        EXPECT_EQ(outcome.read, c.read) << glo::WideToNarrow(outcome.text, 65001);
        if (!c.read) {
          EXPECT_TRUE(outcome.refused);
          EXPECT_EQ(outcome.text, L"Elements are nested more than 1024 levels deep.");
        }
        EXPECT_LT(outcome.seconds, 2.0);
      }
    }
  }
}

// A document's bytes that end in what the parser throws when the memory
// runs out, as if it had while reading them.
class FailingBytes_t : public xercesc::BinInputStream {
 public:
  FailingBytes_t(const std::string& bytes, bool parserKind) : m_bytes(bytes), m_parserKind(parserKind) {}
  XMLFilePos curPos() const override { return m_at; }
  const XMLCh* getContentType() const override { return nullptr; }
  XMLSize_t readBytes(XMLByte* const toFill, const XMLSize_t maxToRead) override {
    if (m_at == m_bytes.size()) {
      if (m_parserKind) throw xercesc::OutOfMemoryException();
      throw std::bad_alloc();
    }
    const std::size_t count = std::min<std::size_t>(maxToRead, m_bytes.size() - m_at);
    std::memcpy(toFill, m_bytes.data() + m_at, count);
    m_at += count;
    return count;
  }

 private:
  const std::string& m_bytes;
  bool m_parserKind;
  std::size_t m_at = 0;
};

class FailingSource_t : public xercesc::InputSource {
 public:
  FailingSource_t(const std::string& bytes, bool parserKind) : m_bytes(bytes), m_parserKind(parserKind) {
    setSystemId(u"Failing Stream");
  }
  xercesc::BinInputStream* makeStream() const override { return new FailingBytes_t(m_bytes, m_parserKind); }

 private:
  const std::string& m_bytes;
  bool m_parserKind;
};

class FailingStream_t : public xml::IStream_t {
 public:
  FailingStream_t(const std::string& bytes, bool parserKind, const xml::SchemaMap_t& schemas)
      : IStream_t(schemas), m_input(new FailingSource_t(bytes, parserKind)) {}
  const xercesc::DOMLSInput& GetInputSource() const override { return m_input; }

 private:
  xercesc::Wrapper4InputSource m_input;
};

TEST(Bounds, RunningOutOfMemoryRefusesTheDocument) {
  // Half a valid library, with records already read when the memory runs out.
  std::string bytes = std::string(kLibrary) + "<name>n</name>";
  while (bytes.size() < 20000) bytes += R"(<book id="1"><title>t</title></book>)";
  for (const bool parserKind : {true, false}) {
    for (const Road_t& road : kRoads) {
      for (const bool withSchemas : {false, true}) {
        SCOPED_TRACE(std::string(parserKind ? "the parser's" : "the standard") + " exception on the " + road.name +
                     (withSchemas ? " with schemas" : ""));
        const FailingStream_t stream(bytes, parserKind, withSchemas ? xmltest::AllSchemas() : xml::SchemaMap_t());
        Outcome_t outcome;
        try {
          outcome = ReadOn(road, stream);
        } catch (...) {
          ADD_FAILURE() << "not refused";
          continue;
        }
        EXPECT_TRUE(outcome.refused) << glo::WideToNarrow(outcome.text, 65001);
        EXPECT_EQ(outcome.text, L"The document needs more memory than there is.");
      }
    }
  }
}

}  // namespace
