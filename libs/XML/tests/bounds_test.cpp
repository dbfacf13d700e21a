// The bounds every read keeps, on both roads (the tree and the stream of
// records), with and without schemas: a document type declaration, nesting
// deeper than the bound, elements wider than their bounds, tokens longer
// than theirs, a tree of a document too large, and the memory running out
// are refused documents.
#include "XmlTest.h"

#include "GLO_StringConv.h"
#include "CpuTime.h"
#include "HeapPeak.h"
#include "MadeDocument.h"
#include "XML_Bounds.h"
#include "XML_Document.h"
#include "XML_StreamReader.h"

#include <gtest/gtest.h>
#include <xercesc/framework/Wrapper4InputSource.hpp>
#include <xercesc/sax/InputSource.hpp>
#include <xercesc/util/BinInputStream.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <string_view>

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
  tst::Spent_t spent;
};

Outcome_t ReadOn(const Road_t& road, const xml::IStream_t& stream) {
  Outcome_t outcome;
  const tst::CpuTimer_t timer;
  try {
    road.read(stream);
    outcome.read = true;
  } catch (const xml::RefusedDocument_t& e) {
    outcome.refused = true;
    outcome.text = e.GetText();
  } catch (const xml::Exception_t& e) {
    outcome.text = e.GetMessage();
  }
  outcome.spent = timer.Spent();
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
          EXPECT_EQ(outcome.text, L"Elements are nested more than 1,024 levels deep.");
        }
        EXPECT_TRUE(outcome.spent.Within(2.0));
      }
    }
  }
}

// A valid library whose extensions hold the given content (elements of
// another namespace, which the schema lets pass unchecked).
std::string Extended(const std::string& content) {
  return std::string(kLibrary) + "<name>n</name><extensions>" + content + "</extensions></library>";
}

// An element of the other namespace with the attributes named in turn.
std::string Attributes(std::size_t count, const std::string& prefix = "a", const std::string& value = "v") {
  std::string element = "<o:e";
  for (std::size_t i = 0; i < count; ++i) {
    element += " " + prefix + std::to_string(i) + "=\"" + value + "\"";
  }
  return element + "/>";
}

// Namespace declarations with their prefixes numbered after the given one.
std::string Declarations(std::size_t count, const std::string& prefix) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += " xmlns:" + prefix + std::to_string(i) + "=\"urn:" + prefix + "\"";
  return text;
}

// The declarations of the root (xmlns and xmlns:o) count with those of the
// elements inside it.
constexpr std::size_t kRootDeclarations = 2;

struct Shape_t {
  const char* what;
  std::string atBound;  // read
  std::string beyond;   // refused with the text
  std::wstring text;
};

std::vector<Shape_t> WidthAndLengthShapes() {
  const std::size_t inElement = xml::kMaxNamespaceDeclarations - kRootDeclarations;
  const std::string name = "o:" + std::string(xml::kMaxNameCharacters - 2, 'n');
  return {
      {"attributes of an element", Extended(Attributes(xml::kMaxAttributes)),
       Extended(Attributes(xml::kMaxAttributes + 1)), L"An element has more than 256 attributes."},
      {"namespace declarations on an element", Extended("<o:e" + Declarations(inElement, "p") + "/>"),
       Extended("<o:e" + Declarations(inElement + 1, "p") + "/>"),
       L"An element has more than 64 namespace declarations in force (its own and those of the elements around "
       L"it)."},
      // Those of an element and of its parent add up; those of siblings do not.
      {"namespace declarations in force",
       Extended("<o:e" + Declarations(inElement / 2, "p") + "><o:e" + Declarations(inElement - inElement / 2, "q") +
                "/></o:e><o:e" + Declarations(inElement, "r") + "/>"),
       Extended("<o:e" + Declarations(inElement / 2, "p") + "><o:e" +
                Declarations(inElement - inElement / 2 + 1, "q") + "/></o:e>"),
       L"An element has more than 64 namespace declarations in force (its own and those of the elements around "
       L"it)."},
      {"a name", Extended("<" + name + "></" + name + ">"), Extended("<" + name + "n/>"),
       L"A name in the document is longer than 1,024 characters."},
      {"a name in an end tag", Extended("<" + name + "></" + name + ">"),
       Extended("<" + name + "></" + name + " >"), L"A name in the document is longer than 1,024 characters."},
      {"an attribute value", Extended(Attributes(1, "a", std::string(xml::kMaxValueCharacters, 'v'))),
       Extended(Attributes(1, "a", std::string(xml::kMaxValueCharacters + 1, 'v'))),
       L"An attribute value is longer than 65,536 characters."},
      {"a text", Extended("<o:t>" + std::string(xml::kMaxTextCharacters, 't') + "</o:t>"),
       Extended("<o:t>" + std::string(xml::kMaxTextCharacters + 1, 't') + "</o:t>"),
       L"A text between two tags is longer than 262,144 characters."},
      // Comments are dropped, and the text around one goes on as one.
      {"a text around a comment",
       Extended("<o:t>" + std::string(xml::kMaxTextCharacters / 2, 't') + "<!-- c -->" +
                std::string(xml::kMaxTextCharacters / 2, 't') + "</o:t>"),
       Extended("<o:t>" + std::string(xml::kMaxTextCharacters / 2, 't') + "<!-- c -->" +
                std::string(xml::kMaxTextCharacters / 2 + 1, 't') + "</o:t>"),
       L"A text between two tags is longer than 262,144 characters."},
      {"a comment", Extended("<!--" + std::string(xml::kMaxTextCharacters, 'c') + "-->"),
       Extended("<!--" + std::string(xml::kMaxTextCharacters + 1, 'c') + "-->"),
       L"A comment or processing instruction is longer than 262,144 characters."},
      {"a processing instruction", Extended("<?p " + std::string(xml::kMaxTextCharacters - 2, 'd') + "?>"),
       Extended("<?p " + std::string(xml::kMaxTextCharacters - 1, 'd') + "?>"),
       L"A comment or processing instruction is longer than 262,144 characters."},
  };
}

// Each bound holds on both roads, with and without schemas, to the byte:
// a document at the bound is read, one a byte or an item beyond is refused
// with words that say which bound it crossed.
TEST(Bounds, WideElementsAndLongTokensAreRefused) {
  for (const Shape_t& shape : WidthAndLengthShapes()) {
    for (const Road_t& road : kRoads) {
      for (const bool withSchemas : {false, true}) {
        SCOPED_TRACE(std::string(shape.what) + " on the " + road.name + (withSchemas ? " with schemas" : ""));
        const xml::SchemaMap_t schemas = withSchemas ? xmltest::AllSchemas() : xml::SchemaMap_t();
        const Outcome_t read = ReadOn(road, shape.atBound, schemas);
        EXPECT_TRUE(read.read) << glo::WideToNarrow(read.text, 65001);
        const Outcome_t refused = ReadOn(road, shape.beyond, schemas);
        EXPECT_TRUE(refused.refused) << glo::WideToNarrow(refused.text, 65001);
        EXPECT_EQ(refused.text, shape.text);
      }
    }
  }
}

// The program's own file (the error log) read as a tree is taken whole past
// the bounds on the size and on the texts, which a document from outside
// keeps, and with a document type declaration that declares nothing, as an
// editor may add; what no writer of ours writes is refused from either.
TEST(Bounds, TheProgramsOwnFileIsReadWholeAndAnOutsideDocumentIsBounded) {
  std::string elements;
  while (elements.size() <= xml::kMaxTreeDocumentBytes) elements += "<o:t>text</o:t>";
  const struct {
    const char* what;
    std::string text;
    bool ownRead;
  } cases[] = {
      {"a tree's document past its bound", Extended(elements), true},
      {"a text past its bound", Extended("<o:t>" + std::string(xml::kMaxTextCharacters + 1, 't') + "</o:t>"), true},
      {"an attribute value past its bound", Extended(Attributes(1, "a", std::string(xml::kMaxValueCharacters + 1, 'v'))),
       true},
      {"a document type declaration", "<!DOCTYPE library []>" + Extended(""), false},
      {"a document type declaration that declares nothing", "<!DOCTYPE library>" + Extended(""), true},
      {"elements nested past their bound", Nested(xml::kMaxElementDepth + 1), false},
  };
  for (const auto& c : cases) {
    for (const bool withSchemas : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (withSchemas ? " with schemas" : ""));
      const xml::SchemaMap_t schemas = withSchemas ? xmltest::AllSchemas() : xml::SchemaMap_t();
      const Outcome_t own = ReadOn(kRoads[0], xml::IStringStream_t(c.text, schemas, xml::Origin_t::kOwnFile));
      EXPECT_EQ(own.read, c.ownRead) << glo::WideToNarrow(own.text, 65001);
      EXPECT_EQ(own.refused, !c.ownRead);
      const Outcome_t outside = ReadOn(kRoads[0], c.text, schemas);
      EXPECT_TRUE(outside.refused) << glo::WideToNarrow(outside.text, 65001);
    }
  }
}

// The document in other encodings than UTF-8: the bounds count what the
// parser reads, whether the bytes are its characters as they are, pairs of
// them, or an encoding the parser decodes through its converters; an
// encoding named in the declaration takes over after it, as for the parser.
TEST(Bounds, TheBoundsHoldInEveryEncoding) {
  const auto utf16 = [](const std::string& text, bool little) {
    std::string bytes = little ? "\xFF\xFE" : "\xFE\xFF";
    for (const char c : text) {
      bytes += little ? std::string{c, '\0'} : std::string{'\0', c};
    }
    return bytes;
  };
  const auto declared = [](const std::string& text, const std::string& encoding) {
    return "<?xml version=\"1.0\" encoding=\"" + encoding + "\"?>\n" + text;
  };
  // The ASCII characters in the EBCDIC code page 37, by their codes.
  static const char kEbcdic[] =
      "\x00\x01\x02\x03\x37\x2D\x2E\x2F\x16\x05\x25\x0B\x0C\x0D\x0E\x0F\x10\x11\x12\x13\x3C\x3D\x32\x26\x18\x19"
      "\x3F\x27\x1C\x1D\x1E\x1F\x40\x5A\x7F\x7B\x5B\x6C\x50\x7D\x4D\x5D\x5C\x4E\x6B\x60\x4B\x61\xF0\xF1\xF2\xF3"
      "\xF4\xF5\xF6\xF7\xF8\xF9\x7A\x5E\x4C\x7E\x6E\x6F\x7C\xC1\xC2\xC3\xC4\xC5\xC6\xC7\xC8\xC9\xD1\xD2\xD3\xD4"
      "\xD5\xD6\xD7\xD8\xD9\xE2\xE3\xE4\xE5\xE6\xE7\xE8\xE9\xBA\xE0\xBB\xB0\x6D\x79\x81\x82\x83\x84\x85\x86"
      "\x87\x88\x89\x91\x92\x93\x94\x95\x96\x97\x98\x99\xA2\xA3\xA4\xA5\xA6\xA7\xA8\xA9\xC0\x4F\xD0\xA1\x07";
  const auto ebcdic = [&](const std::string& text) {
    std::string bytes = declared(text, "IBM037");
    for (char& c : bytes) c = kEbcdic[static_cast<unsigned char>(c) & 0x7F];
    return bytes;
  };
  const struct {
    const char* what;
    std::function<std::string(const std::string&)> encode;
  } encodings[] = {
      {"UTF-8", [](const std::string& text) { return text; }},
      {"UTF-16LE", [&](const std::string& text) { return utf16(declared(text, "UTF-16"), true); }},
      {"UTF-16BE", [&](const std::string& text) { return utf16(declared(text, "UTF-16"), false); }},
      {"ISO-8859-1", [&](const std::string& text) { return declared(text, "ISO-8859-1"); }},
      {"windows-1252", [&](const std::string& text) { return declared(text, "windows-1252"); }},
      // Decoded through the parser's converters, as the parser does.
      {"Shift_JIS", [&](const std::string& text) { return declared(text, "Shift_JIS"); }},
      {"KOI8-R", [&](const std::string& text) { return declared(text, "KOI8-R"); }},
      // Sensed from its first bytes as the parser senses it.
      {"IBM037", ebcdic},
  };
  const std::vector<Shape_t> shapes = WidthAndLengthShapes();
  for (const auto& encoding : encodings) {
    for (const Shape_t& shape : {shapes[0], shapes[2], shapes[5]}) {
      for (const Road_t& road : kRoads) {
        SCOPED_TRACE(std::string(shape.what) + " in " + encoding.what + " on the " + road.name);
        const Outcome_t read = ReadOn(road, encoding.encode(shape.atBound), xmltest::AllSchemas());
        EXPECT_TRUE(read.read) << glo::WideToNarrow(read.text, 65001);
        const Outcome_t refused = ReadOn(road, encoding.encode(shape.beyond), xmltest::AllSchemas());
        EXPECT_EQ(refused.text, shape.text);
      }
    }
  }
}

// The same text counts alike in every encoding: a character is one,
// however many bytes or units the encoding takes for it, and the refusal
// names that unit.
TEST(Bounds, TheSameTextCountsAlikeInEveryEncoding) {
  const auto utf8 = [](const std::u32string& text) {
    std::string bytes;
    for (const char32_t c : text) {
      if (c < 0x80) {
        bytes += static_cast<char>(c);
      } else if (c < 0x800) {
        bytes += {static_cast<char>(0xC0 | c >> 6), static_cast<char>(0x80 | (c & 0x3F))};
      } else if (c < 0x10000) {
        bytes += {static_cast<char>(0xE0 | c >> 12), static_cast<char>(0x80 | (c >> 6 & 0x3F)),
                  static_cast<char>(0x80 | (c & 0x3F))};
      } else {
        bytes += {static_cast<char>(0xF0 | c >> 18), static_cast<char>(0x80 | (c >> 12 & 0x3F)),
                  static_cast<char>(0x80 | (c >> 6 & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
      }
    }
    return bytes;
  };
  const auto utf16 = [](const std::u32string& text, bool little) {
    std::string bytes = little ? "\xFF\xFE" : "\xFE\xFF";
    const auto unit = [&](char32_t u) {
      const char low = static_cast<char>(u & 0xFF), high = static_cast<char>(u >> 8);
      bytes += little ? std::string{low, high} : std::string{high, low};
    };
    for (const char32_t c : U"<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + text) {
      if (c < 0x10000) {
        unit(c);
      } else {
        unit(0xD800 + ((c - 0x10000) >> 10));
        unit(0xDC00 + ((c - 0x10000) & 0x3FF));
      }
    }
    return bytes;
  };
  const auto singleByte = [](const std::u32string& text, const std::string& encoding) {
    std::string bytes = "<?xml version=\"1.0\" encoding=\"" + encoding + "\"?>";
    for (const char32_t c : text) bytes += static_cast<char>(c);
    return bytes;
  };
  const struct {
    const char* what;
    std::function<std::string(const std::u32string&)> encode;
    bool latin;  // holds only the Latin-1 letters
  } encodings[] = {
      {"UTF-8", utf8, false},
      {"UTF-16LE", [&](const std::u32string& text) { return utf16(text, true); }, false},
      {"UTF-16BE", [&](const std::u32string& text) { return utf16(text, false); }, false},
      {"ISO-8859-1", [&](const std::u32string& text) { return singleByte(text, "ISO-8859-1"); }, true},
      {"windows-1252", [&](const std::u32string& text) { return singleByte(text, "windows-1252"); }, true},
  };
  const std::u32string library(kLibrary, kLibrary + std::strlen(kLibrary));
  const auto extended = [&](const std::u32string& content) {
    return library + U"<name>n</name><extensions>" + content + U"</extensions></library>";
  };
  const struct {
    const char* what;
    std::function<std::u32string(std::u32string)> shape;  // of the token's characters
    std::size_t most;
    std::wstring text;
  } tokens[] = {
      {"a text", [&](std::u32string t) { return extended(U"<o:t>" + t + U"</o:t>"); }, xml::kMaxTextCharacters,
       L"A text between two tags is longer than 262,144 characters."},
      {"an attribute value", [&](std::u32string t) { return extended(U"<o:e a=\"" + t + U"\"/>"); },
       xml::kMaxValueCharacters, L"An attribute value is longer than 65,536 characters."},
      // The name counts with its prefix.
      {"a name", [&](std::u32string t) { return extended(U"<o:" + t.substr(2) + U"/>"); }, xml::kMaxNameCharacters,
       L"A name in the document is longer than 1,024 characters."},
  };
  const struct {
    const char* what;
    std::u32string written;  // one character
    bool latin;
    bool inNames;
  } characters[] = {
      {"a letter of three bytes in UTF-8", U"\u65E5", false, true},
      {"a character of four bytes in UTF-8 and a pair in UTF-16", U"\U0001D11E", false, false},
      {"a Latin-1 letter", U"\u00E9", true, true},
      // Counted as the one character it stands for, not the nine it is written with.
      {"a character reference", U"&#x1F600;", true, false},
  };
  const auto repeated = [](const std::u32string& written, std::size_t count) {
    std::u32string text;
    text.reserve(written.size() * count);
    for (std::size_t i = 0; i < count; ++i) text += written;
    return text;
  };
  const Road_t& records = kRoads[1];
  for (const auto& encoding : encodings) {
    for (const auto& token : tokens) {
      for (const auto& character : characters) {
        if ((encoding.latin && !character.latin) || (!character.inNames && std::string(token.what) == "a name")) {
          continue;
        }
        // A text of the bound is a MB: one encoding of each kind for it.
        const std::string name = encoding.what;
        if (std::string(token.what) == "a text" && (name == "UTF-16BE" || name == "windows-1252")) continue;
        // A reference is the same in every encoding: one of single bytes, one of pairs.
        if (character.written.size() > 1 && name != "UTF-8" && name != "UTF-16LE") continue;
        SCOPED_TRACE(std::string(token.what) + " of " + character.what + " in " + encoding.what);
        const Outcome_t read = ReadOn(records, encoding.encode(token.shape(repeated(character.written, token.most))),
                                      xmltest::AllSchemas());
        EXPECT_TRUE(read.read) << glo::WideToNarrow(read.text, 65001);
        const Outcome_t refused = ReadOn(
            records, encoding.encode(token.shape(repeated(character.written, token.most + 1))), xmltest::AllSchemas());
        EXPECT_TRUE(refused.refused) << glo::WideToNarrow(refused.text, 65001);
        EXPECT_EQ(refused.text, token.text);
      }
    }
  }
}

using tst::MadeStream_t;

// A token or an element far beyond its bound is refused once the bytes of
// the bound (and the parser's next read) have arrived, however long it would
// go on, and the parser never holds it: the memory of the read stays small
// and the rest is never read. A tree is refused likewise once its document
// passes its bound, before the tree grows large.
TEST(Bounds, ADocumentBeyondABoundIsRefusedAfterABoundedRead) {
  constexpr std::size_t kSize = 8 << 20;
  const std::string head = Extended("");
  const std::string start = head.substr(0, head.find("</extensions>"));
  const std::string end = "</extensions></library>";
  const struct {
    const char* what;
    std::string head;
    std::string filler;
    std::string tail;
    std::wstring text;
    bool treeOnly;
  } cases[] = {
      {"attributes", start + "<o:e", " a=\"\"", "/>" + end, L"An element has more than 256 attributes.", false},
      {"namespace declarations", start + "<o:e", " xmlns:p=\"urn:p\"", "/>" + end,
       L"An element has more than 64 namespace declarations in force (its own and those of the elements around "
       L"it).",
       false},
      {"a name", start + "<o:", "n", "/>" + end, L"A name in the document is longer than 1,024 characters.", false},
      {"an attribute value", start + "<o:e a=\"", "v", "\"/>" + end,
       L"An attribute value is longer than 65,536 characters.", false},
      {"a text", start + "<o:t>", "t", "</o:t>" + end, L"A text between two tags is longer than 262,144 characters.",
       false},
      // A reference counts as one character only while it could be one.
      {"a reference that does not end", start + "<o:t>&#x", "0", "41;</o:t>" + end,
       L"A text between two tags is longer than 262,144 characters.", false},
      {"a comment", start + "<!--", "c", "-->" + end,
       L"A comment or processing instruction is longer than 262,144 characters.", false},
      {"the name of a document type", "<!DOCTYPE ", "l", ">" + head,
       L"A document type declaration (<!DOCTYPE ...>) is not accepted in this kind of file.", false},
      {"an outside identifier of a document type", "<!DOCTYPE library SYSTEM \"", "l", "\">" + head,
       L"A document type declaration (<!DOCTYPE ...>) is not accepted in this kind of file.", false},
      {"a tree", start, "<o:e>" + std::string(100, 't') + "</o:e>", end,
       L"The document is larger than 1,048,576 bytes, more than a document of this kind ever holds.", true},
  };
  for (const auto& c : cases) {
    for (const Road_t& road : kRoads) {
      for (const bool withSchemas : {false, true}) {
        // A stream of records has no bound of its size.
        if (c.treeOnly && std::string(road.name) != "tree") continue;
        SCOPED_TRACE(std::string(c.what) + " on the " + road.name + (withSchemas ? " with schemas" : ""));
        const MadeStream_t stream(c.head, c.filler, c.tail, kSize,
                                  withSchemas ? xmltest::AllSchemas() : xml::SchemaMap_t());
        const tst::HeapPeak_t peak;
        const Outcome_t outcome = ReadOn(road, stream);
        EXPECT_TRUE(outcome.refused) << glo::WideToNarrow(outcome.text, 65001);
        EXPECT_EQ(outcome.text, c.text);
        // The bound and the parser's reads ahead of it.
        EXPECT_LT(stream.GetRead(), xml::kMaxTreeDocumentBytes + (256u << 10));
        if (tst::HeapPeak_t::IsAvailable()) {
          EXPECT_LT(peak.Get(), c.treeOnly ? 256 << 20 : 16 << 20);
        }
      }
    }
    // Whether the file is XML: as far as it was read, without reading it all.
    const MadeStream_t stream(c.head, c.filler, c.tail, kSize, xml::SchemaMap_t());
    EXPECT_TRUE(xml::IsXmlFile(stream)) << c.what;
    if (!c.treeOnly) {
      EXPECT_LT(stream.GetRead(), xml::kMaxTreeDocumentBytes + (256u << 10)) << c.what;
    }
  }
}

// A document in memory is read where it is, however often it is read: a
// read holds no copy of it.
TEST(Bounds, ADocumentInMemoryIsReadWhereItIs) {
  if (!tst::HeapPeak_t::IsAvailable()) GTEST_SKIP() << "no heap counts";
  std::string text = std::string(kLibrary) + "<name>n</name>";
  while (text.size() < (4u << 20)) text += R"(<book id="1"><title>t</title></book>)";
  text += "</library>";
  const xml::IStringStream_t stream(text, xmltest::AllSchemas());
  for (int read = 0; read < 2; ++read) {
    const tst::HeapPeak_t peak;
    Counter_t counter;
    glo::Optional_t<int> codePage;
    stream.ReadRecords(counter, codePage);
    EXPECT_GT(counter.records, 100000u);
    // The records under way and the parser's list of the root's children
    // (for its schema) take less than the document.
    EXPECT_LT(peak.Get(), static_cast<std::int64_t>(text.size()));
  }
}

// Wants every record but the extensions.
class AllButExtensions_t : public Counter_t {
 public:
  bool Wants(const xml::SaxElement_t&, const xml::SaxElement_t& record) const override {
    return record.GetLocalName() != L"extensions";
  }
};

// A record that a stream of records hands its reader is gathered as a tree,
// each element and attribute held as some hundreds of bytes, each character
// as two: it is gathered up to kMaxRecordNodes and kMaxRecordCharacters and
// no further, and the rest of the document is not read. A record the reader
// does not want is not gathered, and has no such bound (a track log beside
// the waypoints).
TEST(Bounds, ARecordIsGatheredToItsBoundAndNoFurther) {
  // Elements of 255 attributes each: with the extensions element that holds
  // them, the last is one node beyond the bound.
  std::string element = "<o:e";
  for (int i = 0; i < 255; ++i) element += " a" + std::to_string(i) + "=\"\"";
  const std::string full = element + "/>";
  std::string elements;
  for (std::size_t i = 0; i + 1 < xml::kMaxRecordNodes / 256; ++i) elements += full;
  // Texts of a whole bound each, the last one shorter: with the names of
  // their elements and of the extensions element, at the bound.
  const std::string text = "<o:t>" + std::string(xml::kMaxTextCharacters - 3, 't') + "</o:t>";
  std::string texts;
  for (std::size_t i = 0; i + 1 < xml::kMaxRecordCharacters / xml::kMaxTextCharacters; ++i) texts += text;
  const std::size_t last = xml::kMaxTextCharacters - 3 - std::strlen("extensions");
  const struct {
    const char* what;
    std::string atBound;
    std::string beyond;
    std::string filler;  // repeated far beyond
    std::wstring text;
  } cases[] = {
      {"elements and attributes", Extended(elements + element.substr(0, element.rfind(' ')) + "/>"),
       Extended(elements + full), full,
       L"The element \"extensions\" holds more than 262,144 elements and attributes."},
      {"characters", Extended(texts + "<o:t>" + std::string(last, 't') + "</o:t>"),
       Extended(texts + "<o:t>" + std::string(last + 1, 't') + "</o:t>"),
       "<o:t>" + std::string(250000, 't') + "</o:t>",
       L"The element \"extensions\" holds more than 4,194,304 characters."},
  };
  const Road_t& records = kRoads[1];
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome_t read = ReadOn(records, c.atBound, xmltest::AllSchemas());
    EXPECT_TRUE(read.read) << glo::WideToNarrow(read.text, 65001);
    const Outcome_t refused = ReadOn(records, c.beyond, xmltest::AllSchemas());
    EXPECT_TRUE(refused.refused) << glo::WideToNarrow(refused.text, 65001);
    EXPECT_EQ(refused.text, c.text);
    AllButExtensions_t others;
    const xml::IStringStream_t notWanted(c.beyond, xmltest::AllSchemas());
    glo::Optional_t<int> codePage;
    EXPECT_NO_THROW(notWanted.ReadRecords(others, codePage));
    EXPECT_EQ(others.records, 1u) << "the name";

    // Far beyond (a thousand texts of 250,000 characters, 250 MB): the
    // record is refused once it holds the bound, after a read of little
    // more than the bound, in memory of its size (a few MB; the whole
    // record took 500 MB).
    const std::string head = Extended("");
    const MadeStream_t stream(head.substr(0, head.find("</extensions>")), c.filler, "</extensions></library>",
                              std::max<std::size_t>(c.beyond.size() * 4, 1000 * c.filler.size()), xmltest::AllSchemas());
    const tst::HeapPeak_t peak;
    const Outcome_t outcome = ReadOn(records, stream);
    EXPECT_TRUE(outcome.refused) << glo::WideToNarrow(outcome.text, 65001);
    EXPECT_EQ(outcome.text, c.text);
    EXPECT_LT(stream.GetRead(), c.beyond.size() + (256u << 10));
    if (tst::HeapPeak_t::IsAvailable()) {
      EXPECT_LT(peak.Get(), 64 << 20);
    }
  }
}

// Takes the elements of another namespace that an extensions element holds
// as parts, one at a time.
class Parts_t : public Counter_t {
 public:
  bool IsPart(const xml::SaxElement_t&, std::span<const xml::SaxElement_t* const> open,
              const xml::SaxElement_t& element) const override {
    return open.size() == 1 && open[0]->GetLocalName() == L"extensions" && element.GetLocalName() == L"e";
  }
  void OnPart(const xml::SaxElement_t&, const xml::SaxElement_t&) override { ++parts; }
  std::size_t parts = 0;
};

// A record that comes in parts holds any number of them, each part bounded
// alone: a record of parts that hold many times the bound between them is
// read whole in the memory of one, and a part beyond the bound is refused by
// its name.
TEST(Bounds, EachPartIsBoundedAlone) {
  std::string element = "<o:e";
  for (int i = 0; i < 255; ++i) element += " a" + std::to_string(i) + "=\"\"";
  const std::string full = element + "/>";
  const std::string head = Extended("");
  const std::string start = head.substr(0, head.find("</extensions>"));
  const std::string end = "</extensions></library>";
  {
    const std::size_t parts = 4 * xml::kMaxRecordNodes / 256;
    const auto stream = MadeStream_t::Repeated(start, full, end, parts, xmltest::AllSchemas());
    Parts_t handler;
    glo::Optional_t<int> codePage;
    const tst::HeapPeak_t peak;
    EXPECT_NO_THROW(stream.ReadRecords(handler, codePage));
    EXPECT_EQ(handler.parts, parts);
    EXPECT_EQ(handler.records, 2u) << "the name and the extensions";
    if (tst::HeapPeak_t::IsAvailable()) {
      EXPECT_LT(peak.Get(), 16 << 20);
    }
  }
  // One part of elements of 256 nodes each, one beyond the bound.
  std::string inner = "<o:f";
  for (int i = 0; i < 255; ++i) inner += " a" + std::to_string(i) + "=\"\"";
  inner += "/>";
  std::string children;
  for (std::size_t i = 0; i < xml::kMaxRecordNodes / 256; ++i) children += inner;
  const xml::IStringStream_t beyond(start + "<o:e>" + children + "</o:e>" + end, xmltest::AllSchemas());
  Parts_t handler;
  const Outcome_t outcome = ReadOn({"parts", [&](const xml::IStream_t& stream) {
                                      glo::Optional_t<int> codePage;
                                      stream.ReadRecords(handler, codePage);
                                    }},
                                   beyond);
  EXPECT_TRUE(outcome.refused) << glo::WideToNarrow(outcome.text, 65001);
  EXPECT_EQ(outcome.text, L"The element \"e\" holds more than 262,144 elements and attributes.");
  EXPECT_EQ(handler.parts, 0u);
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
