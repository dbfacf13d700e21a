// The bounds of a document's markup, counted over its bytes as they arrive.
#include "XML_BoundedInput.h"

#include "XML_Bounds.h"

#include <xercesc/framework/XMLRecognizer.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLString.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <algorithm>
#include <cstring>
#include <utility>

namespace xml::detail {

namespace {

// The units decoded at a time from an encoding of more than one byte.
constexpr std::size_t kBlock = 4096;

bool IsSpace(char32_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsQuote(char32_t c) { return c == '"' || c == '\''; }

// What ends a name in a start tag.
bool EndsName(char32_t c) { return IsSpace(c) || IsQuote(c) || c == '>' || c == '/' || c == '='; }

template <typename Unit>
const Unit* FindUnit(const Unit* from, const Unit* to, char32_t c) {
  if constexpr (sizeof(Unit) == 1) {
    const void* at = std::memchr(from, static_cast<int>(c), static_cast<std::size_t>(to - from));
    return at != nullptr ? static_cast<const Unit*>(at) : to;
  } else {
    return std::find(from, to, static_cast<Unit>(c));
  }
}

bool StartsWithDigits(const std::u16string& name, std::size_t from, std::size_t most) {
  if (from >= name.size() || name.size() - from > most) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(from), name.end(),
                     [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

// Single-byte encodings that keep each byte below 0x80 for its ASCII
// character (the ISO 8859 parts and the Windows code pages of Europe):
// their bytes are looked at as they are, as UTF-8's are. Any other is
// decoded as the parser decodes it.
bool KeepsAscii(const std::u16string& name) {
  for (const char16_t* prefix : {u"ISO-8859-", u"ISO8859-", u"ISO_8859-"}) {
    const std::u16string p(prefix);
    if (name.compare(0, p.size(), p) == 0 && StartsWithDigits(name, p.size(), 2)) return true;
  }
  for (const char16_t* prefix : {u"WINDOWS-125", u"CP125", u"X-CP125"}) {
    const std::u16string p(prefix);
    if (name.compare(0, p.size(), p) == 0 && StartsWithDigits(name, p.size(), 1)) return true;
  }
  return name == u"LATIN1" || name == u"L1";
}

bool IsOneOf(const std::u16string& name, std::initializer_list<const XMLCh*> names) {
  return std::any_of(names.begin(), names.end(), [&](const XMLCh* other) { return name == other; });
}

// The value of the encoding in the text of an XML declaration, or empty.
std::string DeclaredEncoding(const std::string& declaration) {
  for (std::size_t key = declaration.find("encoding"); key != std::string::npos;
       key = declaration.find("encoding", key + 1)) {
    std::size_t at = key + 8;
    while (at < declaration.size() && IsSpace(static_cast<unsigned char>(declaration[at]))) ++at;
    if (at >= declaration.size() || declaration[at] != '=') continue;
    ++at;
    while (at < declaration.size() && IsSpace(static_cast<unsigned char>(declaration[at]))) ++at;
    if (at >= declaration.size() || !IsQuote(static_cast<unsigned char>(declaration[at]))) continue;
    const std::size_t end = declaration.find(declaration[at], at + 1);
    if (end == std::string::npos) return {};
    return declaration.substr(at + 1, end - at - 1);
  }
  return {};
}

}  // namespace

BoundsScanner_t::BoundsScanner_t(std::uint64_t documentBytes, const XMLCh* encoding) : m_documentBytes(documentBytes) {
  if (encoding != nullptr && *encoding != 0) {
    UseEncoding(encoding, false);
    m_forced = true;
  }
}

BoundsScanner_t::~BoundsScanner_t() = default;

std::size_t BoundsScanner_t::Look(const XMLByte* bytes, std::size_t count) {
  if (m_crossed) return 0;
  std::size_t limit = count;
  bool tooLarge = false;
  if (m_documentBytes != 0 && count > m_documentBytes - m_seen) {
    limit = static_cast<std::size_t>(m_documentBytes - m_seen);
    tooLarge = true;
  }
  m_seen += limit;
  std::size_t at = 0;
  while (at < limit) {
    m_switch = false;
    switch (m_decoder) {
      case Decoder_t::kProbe:
        // What the parser senses from the same first bytes, until the
        // declaration names another encoding.
        switch (xercesc::XMLRecognizer::basicEncodingProbe(bytes, limit)) {
          case xercesc::XMLRecognizer::UTF_16L: m_decoder = Decoder_t::kUtf16LE; break;
          case xercesc::XMLRecognizer::UTF_16B: m_decoder = Decoder_t::kUtf16BE; break;
          case xercesc::XMLRecognizer::UCS_4L: m_decoder = Decoder_t::kUcs4LE; break;
          case xercesc::XMLRecognizer::UCS_4B: m_decoder = Decoder_t::kUcs4BE; break;
          case xercesc::XMLRecognizer::EBCDIC: {
            xercesc::XMLTransService::Codes code;
            UseTranscoder(std::unique_ptr<xercesc::XMLTranscoder>(xercesc::XMLPlatformUtils::fgTransService->makeNewTranscoderFor(
                xercesc::XMLRecognizer::EBCDIC, code, kBlock)));
            break;
          }
          default:
            m_decoder = Decoder_t::kBytes;
            m_utf8 = true;
            break;
        }
        break;
      case Decoder_t::kPass:
        at = limit;
        break;
      case Decoder_t::kBytes:
        at += Scan(bytes + at, limit - at);
        break;
      default:
        at += Decode(bytes + at, limit - at);
        break;
    }
    if (m_crossed) return at;
  }
  if (tooLarge) Cross(Refusal_t::kTreeDocument);
  return at;
}

void BoundsScanner_t::UseTranscoder(std::unique_ptr<xercesc::XMLTranscoder> transcoder) {
  m_transcoder = std::move(transcoder);
  // None can be made: the parser cannot make one either, and stops where
  // the encoding is named.
  m_decoder = m_transcoder != nullptr ? Decoder_t::kTranscoder : Decoder_t::kPass;
}

// As the parser takes an encoding's name: the names of UTF-16 and UCS-4
// only confirm what the first bytes told, anything else replaces it.
void BoundsScanner_t::UseEncoding(const XMLCh* encoding, bool declared) {
  std::u16string name(encoding);
  for (char16_t& c : name) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  using xercesc::XMLUni;
  if (declared && IsOneOf(name, {XMLUni::fgUTF16EncodingString, XMLUni::fgUTF16EncodingString2,
                                 XMLUni::fgUTF16EncodingString3, XMLUni::fgUTF16EncodingString4,
                                 XMLUni::fgUTF16EncodingString5, XMLUni::fgUTF16EncodingString6,
                                 XMLUni::fgUTF16EncodingString7, XMLUni::fgUCS4EncodingString,
                                 XMLUni::fgUCS4EncodingString2, XMLUni::fgUCS4EncodingString3,
                                 XMLUni::fgUCS4EncodingString4, XMLUni::fgUCS4EncodingString5})) {
    return;
  }
  m_switch = declared;
  m_transcoder.reset();
  xercesc::XMLTransService::Codes code;
  switch (xercesc::XMLRecognizer::encodingForName(name.c_str())) {
    case xercesc::XMLRecognizer::UTF_8:
    case xercesc::XMLRecognizer::US_ASCII:
      m_decoder = Decoder_t::kBytes;
      m_utf8 = true;
      return;
    case xercesc::XMLRecognizer::UTF_16L: m_decoder = Decoder_t::kUtf16LE; return;
    case xercesc::XMLRecognizer::UTF_16B: m_decoder = Decoder_t::kUtf16BE; return;
    case xercesc::XMLRecognizer::UCS_4L: m_decoder = Decoder_t::kUcs4LE; return;
    case xercesc::XMLRecognizer::UCS_4B: m_decoder = Decoder_t::kUcs4BE; return;
    case xercesc::XMLRecognizer::XERCES_XMLCH:
      m_decoder = xercesc::XMLPlatformUtils::fgXMLChBigEndian ? Decoder_t::kUtf16BE : Decoder_t::kUtf16LE;
      return;
    case xercesc::XMLRecognizer::EBCDIC:
      UseTranscoder(std::unique_ptr<xercesc::XMLTranscoder>(xercesc::XMLPlatformUtils::fgTransService->makeNewTranscoderFor(
          xercesc::XMLRecognizer::EBCDIC, code, kBlock)));
      return;
    default:
      break;
  }
  if (KeepsAscii(name)) {
    m_decoder = Decoder_t::kBytes;
    m_utf8 = false;
    return;
  }
  UseTranscoder(std::unique_ptr<xercesc::XMLTranscoder>(
      xercesc::XMLPlatformUtils::fgTransService->makeNewTranscoderFor(name.c_str(), code, kBlock)));
}

// Decodes into units and scans them; a character whose bytes are not all
// here yet waits for the next bytes. The count is of these bytes, those of
// an earlier call that began a character left out.
std::size_t BoundsScanner_t::Decode(const XMLByte* bytes, std::size_t count) {
  const std::size_t carried = m_partial.size();
  m_work.assign(m_partial.begin(), m_partial.end());
  m_work.insert(m_work.end(), bytes, bytes + count);
  m_partial.clear();
  const auto stopped = [&](std::size_t at) { return at > carried ? at - carried : 0; };
  const std::size_t total = m_work.size();
  std::size_t at = 0;
  while (at < total) {
    const Decoder_t decoder = m_decoder;
    std::size_t used = 0;
    if (decoder == Decoder_t::kUtf16LE || decoder == Decoder_t::kUtf16BE) {
      const std::size_t n = std::min((total - at) / 2, kBlock);
      if (n == 0) break;
      m_units.resize(n);
      const bool little = decoder == Decoder_t::kUtf16LE;
      for (std::size_t k = 0; k < n; ++k) {
        const XMLByte* unit = &m_work[at + 2 * k];
        m_units[k] = static_cast<char16_t>(little ? unit[0] | unit[1] << 8 : unit[0] << 8 | unit[1]);
      }
      used = Scan(m_units.data(), n);
      at += used * 2;
    } else if (decoder == Decoder_t::kUcs4LE || decoder == Decoder_t::kUcs4BE) {
      const std::size_t n = std::min((total - at) / 4, kBlock);
      if (n == 0) break;
      m_units.resize(n);
      const bool little = decoder == Decoder_t::kUcs4LE;
      for (std::size_t k = 0; k < n; ++k) {
        const XMLByte* unit = &m_work[at + 4 * k];
        const std::uint32_t value = little ? unit[0] | unit[1] << 8 | unit[2] << 16 | std::uint32_t{unit[3]} << 24
                                           : std::uint32_t{unit[0]} << 24 | unit[1] << 16 | unit[2] << 8 | unit[3];
        // Only the markup matters: anything above, or a value that would
        // read as half a pair, stands for a character.
        m_units[k] = static_cast<char16_t>(value >= 0xD800 && value < 0xE000 ? 0xFFFD
                                                                             : std::min<std::uint32_t>(value, 0xFFFD));
      }
      used = Scan(m_units.data(), n);
      at += used * 4;
    } else {
      m_units.resize(kBlock);
      m_sizes.resize(kBlock);
      XMLSize_t eaten = 0;
      std::size_t n = 0;
      try {
        n = m_transcoder->transcodeFrom(&m_work[at], std::min(total - at, kBlock), m_units.data(), kBlock, eaten,
                                        m_sizes.data());
      } catch (const xercesc::XMLException&) {
        // Bytes the encoding does not have: the parser stops at them.
        m_decoder = Decoder_t::kPass;
        return count;
      }
      if (n == 0 && eaten == 0) break;
      used = Scan(m_units.data(), n);
      if (used < n) {
        for (std::size_t k = 0; k < used; ++k) at += m_sizes[k];
      } else {
        at += eaten;
      }
    }
    if (m_decoder == Decoder_t::kPass) return count;
    if (m_crossed || m_switch) return stopped(at);
  }
  m_partial.assign(m_work.begin() + static_cast<std::ptrdiff_t>(at), m_work.end());
  return count;
}

template <typename Unit>
bool BoundsScanner_t::GoesOn(Unit unit) const {
  if constexpr (sizeof(Unit) == 1) {
    return m_utf8 && (unit & 0xC0) == 0x80;
  } else {
    return (unit & 0xFC00) == 0xDC00;
  }
}

template <typename Unit>
std::size_t BoundsScanner_t::Characters(const Unit* from, const Unit* to) const {
  // Most text is ASCII, or a byte a character: nothing goes on.
  if constexpr (sizeof(Unit) == 1) {
    if (!m_utf8) return static_cast<std::size_t>(to - from);
  }
  return static_cast<std::size_t>(to - from) -
         static_cast<std::size_t>(std::count_if(from, to, [this](Unit unit) { return GoesOn(unit); }));
}

template <typename Unit>
std::size_t BoundsScanner_t::UnitsOf(const Unit* from, const Unit* to, std::size_t characters) const {
  const Unit* at = from;
  for (std::size_t seen = 0; at < to; ++at) {
    if (!GoesOn(*at) && seen++ == characters) break;
  }
  return static_cast<std::size_t>(at - from);
}

// The units before the first that crosses a bound, or up to the one that
// ends the markup where another encoding or no more looking begins. Lengths
// are counted in characters, as the bounds are.
template <typename Unit>
std::size_t BoundsScanner_t::Scan(const Unit* units, std::size_t count) {
  std::size_t i = 0;
  while (i < count) {
    // Text and values are most of a document: their ends are searched for.
    if (m_state == State_t::kText || m_state == State_t::kValue) {
      const bool text = m_state == State_t::kText;
      std::size_t& length = text ? m_text : m_value;
      const std::size_t most = text ? kMaxTextCharacters : kMaxValueCharacters;
      const Unit* end = FindUnit(units + i, units + count, text ? U'<' : m_quote);
      const Refusal_t why = text ? Refusal_t::kText : Refusal_t::kValue;
      // A reference counts as the one character it stands for: its "&"
      // counts, the rest up to its ";" does not. One longer than a name may
      // be is none, and counts as written.
      for (const Unit* at = units + i; at < end;) {
        const Unit* stop = FindUnit(at, end, m_inReference ? U';' : U'&');
        const std::size_t run = Characters(at, stop) + (stop < end ? 1 : 0);
        if (!m_inReference) {
          if (run > most - length) {
            Cross(why);
            return static_cast<std::size_t>(at - units) + UnitsOf(at, end, most - length);
          }
          length += run;
          m_inReference = stop < end;
          m_reference = 0;
        } else if (m_reference + run > kMaxNameCharacters) {
          m_inReference = false;
          if (m_reference > most - length) {
            Cross(why);
            return static_cast<std::size_t>(at - units);
          }
          length += m_reference;
          continue;
        } else {
          m_reference += run;
          m_inReference = stop == end;
        }
        at = stop < end ? stop + 1 : end;
      }
      i = static_cast<std::size_t>(end - units);
      if (i == count) break;
      m_inReference = false;
      ++i;
      m_state = text ? State_t::kMarkup : State_t::kInTag;
      continue;
    }
    // So are names and the space between attributes, in start and end tags.
    if (m_state == State_t::kTagName || m_state == State_t::kEndTag) {
      std::size_t at = i;
      if (m_state == State_t::kEndTag) {
        at = static_cast<std::size_t>(FindUnit(units + i, units + count, U'>') - units);
      } else {
        for (; at < count && !EndsName(static_cast<char32_t>(units[at])); ++at) {
          const auto c = static_cast<char32_t>(units[at]);
          if (m_xmlns != 0 || c == U'x') MatchXmlns(c);
        }
      }
      const std::size_t run = Characters(units + i, units + at);
      if (run > kMaxNameCharacters - m_name) {
        i += UnitsOf(units + i, units + at, kMaxNameCharacters - m_name);
        Cross(Refusal_t::kName);
        return i;
      }
      m_name += run;
      i = at;
      if (i == count) break;
    } else if (m_state == State_t::kInTag) {
      while (i < count && IsSpace(static_cast<char32_t>(units[i]))) ++i;
      if (i == count) break;
    }
    // The rest of a character begun before is no character of its own, and
    // never markup.
    if (GoesOn(units[i])) {
      ++i;
      continue;
    }
    if (!Step(static_cast<char32_t>(units[i]))) return i;
    ++i;
    if (m_switch || m_decoder == Decoder_t::kPass) return i;
  }
  return count;
}

void BoundsScanner_t::MatchXmlns(char32_t c) {
  static constexpr char32_t kXmlns[] = U"xmlns";
  if (c == kXmlns[m_xmlns]) {
    if (++m_xmlns == 5) {
      m_tokenDeclares = true;
      m_xmlns = 0;
    }
  } else {
    m_xmlns = c == U'x' ? 1 : 0;
  }
}

bool BoundsScanner_t::Cross(Refusal_t why) {
  m_crossed = true;
  m_why = why;
  return false;
}

void BoundsScanner_t::OpenElement() {
  if (m_declared > 0) {
    m_scopes.push_back({m_depth, m_declared});
    m_inForce += m_declared;
  }
  ++m_depth;
  m_state = State_t::kText;
  m_text = 0;
}

void BoundsScanner_t::CloseElement() {
  if (m_depth > 0) --m_depth;
  if (!m_scopes.empty() && m_scopes.back().depth == m_depth) {
    m_inForce -= m_scopes.back().declarations;
    m_scopes.pop_back();
  }
  m_state = State_t::kText;
  m_text = 0;
}

void BoundsScanner_t::EndDeclaration() {
  const std::string encoding = DeclaredEncoding(m_declaration);
  m_declaration.clear();
  if (m_forced || encoding.empty()) return;
  std::u16string name(encoding.begin(), encoding.end());
  UseEncoding(name.c_str(), true);
}

// One character of markup. A document that is not XML may be followed in
// any way: the parser refuses it at the latest where the scanner is, and
// what the scanner counted past that never matters.
bool BoundsScanner_t::Step(char32_t c) {
  // A name token in a start tag: "xmlns" anywhere in it makes the value
  // that follows a namespace declaration. (Where a line end of XML 1.1 runs
  // two names together the scanner sees one, and counts the declaration.)
  const auto token = [&] {
    if (++m_name > kMaxNameCharacters) return Cross(Refusal_t::kName);
    MatchXmlns(c);
    return true;
  };
  const auto startToken = [&] {
    m_name = 0;
    m_xmlns = 0;
    m_tokenDeclares = false;
    m_state = State_t::kTagName;
    return token();
  };
  const auto startValue = [&] {
    if (++m_attributes > kMaxAttributes) return Cross(Refusal_t::kAttributes);
    if (m_lastDeclares && ++m_declared + m_inForce > kMaxNamespaceDeclarations) return Cross(Refusal_t::kNamespaces);
    m_lastDeclares = false;
    m_quote = c;
    m_value = 0;
    m_state = State_t::kValue;
    return true;
  };
  // The character starts text after markup that was none after all.
  const auto asText = [&] {
    m_state = State_t::kText;
    return Step(c);
  };
  switch (m_state) {
    case State_t::kText:
      if (c == U'<') {
        m_state = State_t::kMarkup;
      } else if (++m_text > kMaxTextCharacters) {
        return Cross(Refusal_t::kText);
      }
      return true;
    case State_t::kValue:
      if (c == m_quote) {
        m_state = State_t::kInTag;
      } else if (++m_value > kMaxValueCharacters) {
        return Cross(Refusal_t::kValue);
      }
      return true;
    case State_t::kMarkup:
      if (c == U'/') {
        m_state = State_t::kEndTag;
        m_name = 0;
        m_text = 0;
      } else if (c == U'?') {
        m_state = State_t::kPi;
        m_comment = 0;
        m_closers = 0;
        m_piStart = 0;
        m_isDeclaration = false;
      } else if (c == U'!') {
        m_state = State_t::kBang;
      } else {
        m_text = 0;
        m_attributes = 0;
        m_declared = 0;
        m_lastDeclares = false;
        return startToken();
      }
      return true;
    case State_t::kTagName:
      if (IsSpace(c) || c == U'=') {
        m_lastDeclares = m_tokenDeclares;
        m_state = State_t::kInTag;
      } else if (IsQuote(c)) {
        m_lastDeclares = m_tokenDeclares;
        return startValue();
      } else if (c == U'>') {
        OpenElement();
      } else if (c == U'/') {
        m_state = State_t::kSlash;
      } else {
        return token();
      }
      return true;
    case State_t::kInTag:
      if (IsQuote(c)) return startValue();
      if (c == U'>') {
        OpenElement();
      } else if (c == U'/') {
        m_state = State_t::kSlash;
      } else if (!IsSpace(c) && c != U'=') {
        return startToken();
      }
      return true;
    case State_t::kSlash:
      if (c == U'>') {
        // An empty element: its declarations end with it.
        m_state = State_t::kText;
        m_text = 0;
        return true;
      }
      m_state = State_t::kInTag;
      return Step(c);
    case State_t::kEndTag:
      if (c == U'>') {
        CloseElement();
      } else if (++m_name > kMaxNameCharacters) {
        return Cross(Refusal_t::kName);
      }
      return true;
    case State_t::kBang:
      if (c == U'-') {
        m_state = State_t::kBangDash;
      } else if (c == U'[' || c == U'D') {
        m_state = c == U'[' ? State_t::kCdataKeyword : State_t::kDoctypeKeyword;
        m_keyword = 1;
      } else {
        return asText();
      }
      return true;
    case State_t::kBangDash:
      if (c != U'-') return asText();
      m_state = State_t::kComment;
      m_comment = 0;
      m_closers = 0;
      return true;
    case State_t::kComment:
      // Its length is its text's: the "--" of its end counts until the ">".
      if (c == U'>' && m_closers >= 2) {
        m_state = State_t::kText;
        return true;
      }
      if (++m_comment > kMaxTextCharacters + 2) return Cross(Refusal_t::kComment);
      m_closers = c == U'-' ? m_closers + 1 : 0;
      return true;
    case State_t::kCdataKeyword:
    case State_t::kDoctypeKeyword: {
      const bool cdata = m_state == State_t::kCdataKeyword;
      const std::u32string_view keyword = cdata ? U"[CDATA[" : U"DOCTYPE";
      if (c != keyword[m_keyword]) return asText();
      if (++m_keyword == keyword.size()) {
        m_state = cdata ? State_t::kCdata : State_t::kDoctype;
        m_closers = 0;
        m_name = 0;
      }
      return true;
    }
    case State_t::kCdata:
      // A CDATA section is text, and the text around it goes on.
      if (++m_text > kMaxTextCharacters) return Cross(Refusal_t::kText);
      if (c == U']') {
        ++m_closers;
      } else {
        if (c == U'>' && m_closers >= 2) m_state = State_t::kText;
        m_closers = 0;
      }
      return true;
    case State_t::kPi:
      // Target and data; the "?" of its end counts until the ">".
      if (c == U'>' && m_closers > 0) {
        m_state = State_t::kText;
        if (m_isDeclaration) EndDeclaration();
        return true;
      }
      if (++m_comment > kMaxTextCharacters + 1) return Cross(Refusal_t::kComment);
      if (m_piStart < 3) {
        m_piStart = c == U"xml"[m_piStart] ? m_piStart + 1 : 4;
      } else if (m_piStart == 3) {
        m_isDeclaration = IsSpace(c);
        m_piStart = 4;
      }
      if (m_isDeclaration) m_declaration += c < 0x80 ? static_cast<char>(c) : '?';
      m_closers = c == U'?' ? 1 : 0;
      return true;
    case State_t::kDoctype:
      // Its name and outside identifiers are bounded like any; the parser
      // refuses the declaration before it reads further, and so does the
      // scanner where one of them is too long.
      if (IsQuote(c)) {
        m_quote = c;
        m_value = 0;
        m_state = State_t::kDoctypeLiteral;
      } else if (c == U'[' || c == U'>') {
        m_decoder = Decoder_t::kPass;
      } else if (IsSpace(c)) {
        m_name = 0;
      } else if (++m_name > kMaxNameCharacters) {
        return Cross(Refusal_t::kDocumentType);
      }
      return true;
    case State_t::kDoctypeLiteral:
      if (c == m_quote) {
        m_state = State_t::kDoctype;
        m_name = 0;
      } else if (++m_value > kMaxValueCharacters) {
        return Cross(Refusal_t::kDocumentType);
      }
      return true;
  }
  return true;
}

namespace {

class BoundedStream_t : public xercesc::BinInputStream {
 public:
  BoundedStream_t(std::unique_ptr<xercesc::BinInputStream> stream, std::uint64_t documentBytes, const XMLCh* encoding)
      : m_stream(std::move(stream)), m_scanner(documentBytes, encoding) {}

  XMLFilePos curPos() const override { return m_position; }
  const XMLCh* getContentType() const override { return m_stream->getContentType(); }

  // The bytes before a crossed bound are handed on, the crossing is thrown
  // at the next read: never from the parser's first read, which it makes
  // while it sets itself up.
  XMLSize_t readBytes(XMLByte* const toFill, const XMLSize_t maxToRead) override {
    if (m_scanner.HasCrossed()) throw BoundCrossed_t{m_scanner.GetCrossed()};
    const XMLSize_t got = m_stream->readBytes(toFill, maxToRead);
    if (got == 0) return 0;
    const std::size_t passed = m_scanner.Look(toFill, got);
    if (passed == 0 && m_scanner.HasCrossed()) throw BoundCrossed_t{m_scanner.GetCrossed()};
    m_position += passed;
    return passed;
  }

 private:
  std::unique_ptr<xercesc::BinInputStream> m_stream;
  BoundsScanner_t m_scanner;
  XMLFilePos m_position = 0;
};

}  // namespace

BoundedSource_t::BoundedSource_t(const xercesc::InputSource& input, std::uint64_t documentBytes)
    : xercesc::InputSource(input.getSystemId(), input.getPublicId()), m_input(input), m_documentBytes(documentBytes) {
  if (input.getEncoding() != nullptr) setEncoding(input.getEncoding());
  setIssueFatalErrorIfNotFound(input.getIssueFatalErrorIfNotFound());
}

xercesc::BinInputStream* BoundedSource_t::makeStream() const {
  std::unique_ptr<xercesc::BinInputStream> stream(m_input.makeStream());
  if (stream == nullptr) return nullptr;
  return new BoundedStream_t(std::move(stream), m_documentBytes, m_input.getEncoding());
}

}  // namespace xml::detail
