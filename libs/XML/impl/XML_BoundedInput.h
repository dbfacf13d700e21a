// The bytes a parser reads, looked at as they arrive for the bounds of
// XML_Bounds.h that the parser itself would see only once it held a whole
// token or a whole start tag: the width of an element, the length of a
// name, a value, a text or a comment, the size of a document read as a
// tree.
#pragma once

#include "XML_Refusals.h"

#include <xercesc/sax/InputSource.hpp>
#include <xercesc/util/BinInputStream.hpp>
#include <xercesc/util/TransService.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace xml::detail {

// Thrown out of the parser where it asks for the bytes after those before a
// crossed bound: what came before is parsed first, so an error there is
// told first, and the parser never holds the token that crossed it.
struct BoundCrossed_t {
  Refusal_t why;
};

// Follows the markup of a document over its bytes as a parser would read
// them, in every encoding the parser reads: the encoding it senses from the
// first bytes, then the one the XML declaration names. It follows only as
// far as it must to count: a document that is not XML is the parser's to
// refuse, and the parser stops there before the count can matter.
class BoundsScanner_t {
 public:
  // documentBytes: the most bytes of the document, 0 for no bound.
  // encoding: the encoding the input source forces, or null.
  BoundsScanner_t(std::uint64_t documentBytes, const XMLCh* encoding);
  ~BoundsScanner_t();
  BoundsScanner_t(const BoundsScanner_t&) = delete;
  BoundsScanner_t& operator=(const BoundsScanner_t&) = delete;

  // Looks at the next bytes of the document: how many of them come before
  // the first that crosses a bound (all, when none does). Once one is
  // crossed, GetCrossed tells which.
  std::size_t Look(const XMLByte* bytes, std::size_t count);
  bool HasCrossed() const { return m_crossed; }
  Refusal_t GetCrossed() const { return m_why; }

 private:
  enum class Decoder_t { kProbe, kBytes, kUtf16LE, kUtf16BE, kUcs4LE, kUcs4BE, kTranscoder, kPass };
  enum class State_t {
    kText,
    kMarkup,
    kTagName,
    kInTag,
    kValue,
    kSlash,
    kEndTag,
    kBang,
    kBangDash,
    kComment,
    kCdataKeyword,
    kCdata,
    kPi,
    kDoctypeKeyword,
    kDoctype,
    kDoctypeLiteral,
  };
  struct Scope_t {
    std::size_t depth;
    std::size_t declarations;
  };

  void UseEncoding(const XMLCh* name, bool declared);
  void UseTranscoder(std::unique_ptr<xercesc::XMLTranscoder> transcoder);
  std::size_t Decode(const XMLByte* bytes, std::size_t count);
  template <typename Unit>
  std::size_t Scan(const Unit* units, std::size_t count);
  // Whether a unit goes on a character begun before it (a UTF-8 byte after
  // the first, the second half of a UTF-16 pair): no character of its own.
  template <typename Unit>
  bool GoesOn(Unit unit) const;
  // The characters of the units from to to.
  template <typename Unit>
  std::size_t Characters(const Unit* from, const Unit* to) const;
  // The units from from on that hold the given characters whole.
  template <typename Unit>
  std::size_t UnitsOf(const Unit* from, const Unit* to, std::size_t characters) const;
  bool Step(char32_t c);
  // Follows "xmlns" through a name token.
  void MatchXmlns(char32_t c);
  bool Cross(Refusal_t why);
  void OpenElement();
  void CloseElement();
  void EndDeclaration();

  std::uint64_t m_documentBytes;
  std::uint64_t m_seen = 0;
  bool m_crossed = false;
  Refusal_t m_why = Refusal_t::kName;

  Decoder_t m_decoder = Decoder_t::kProbe;
  // The bytes looked at as they are: UTF-8, or one a character.
  bool m_utf8 = true;
  // The encoding a declaration names takes over after the declaration,
  // unless the input source forced one.
  bool m_forced = false;
  bool m_switch = false;
  std::unique_ptr<xercesc::XMLTranscoder> m_transcoder;
  std::vector<XMLByte> m_partial;  // bytes of a character not yet whole
  std::vector<XMLByte> m_work;
  std::vector<char16_t> m_units;
  std::vector<unsigned char> m_sizes;

  State_t m_state = State_t::kText;
  // Characters of:
  std::size_t m_text = 0;     // the text since the last tag
  std::size_t m_name = 0;     // the name token being read
  std::size_t m_value = 0;    // the value or literal being read
  std::size_t m_comment = 0;  // the comment or processing instruction
  // A reference in the text or value, and its characters after the "&".
  bool m_inReference = false;
  std::size_t m_reference = 0;
  std::size_t m_attributes = 0;
  std::size_t m_declared = 0;  // namespace declarations of the open start tag
  std::size_t m_inForce = 0;   // those of the elements around it
  std::size_t m_depth = 0;
  std::vector<Scope_t> m_scopes;
  char32_t m_quote = 0;
  std::size_t m_keyword = 0;  // characters of "[CDATA[" or "DOCTYPE" matched
  std::size_t m_closers = 0;  // "-", "]" or "?" just before a possible end
  std::size_t m_xmlns = 0;    // characters of "xmlns" matched in the token
  bool m_tokenDeclares = false;
  bool m_lastDeclares = false;
  // The processing instruction is the XML declaration, kept to read its encoding.
  std::size_t m_piStart = 0;  // characters of "xml" and a space matched
  bool m_isDeclaration = false;
  std::string m_declaration;
};

// The input, read through a BoundsScanner_t.
class BoundedSource_t : public xercesc::InputSource {
 public:
  // documentBytes: the most bytes of the document, 0 for no bound.
  BoundedSource_t(const xercesc::InputSource& input, std::uint64_t documentBytes);
  xercesc::BinInputStream* makeStream() const override;

 private:
  const xercesc::InputSource& m_input;
  std::uint64_t m_documentBytes;
};

}  // namespace xml::detail
