// Streamed elements: their reuse from record to record and the lookups of
// the binding rules.
#include "XML_SaxElement.h"

#include "GLO_Exception.h"
#include "nls.h"

#include <utility>

namespace xml {

namespace {

// A small record, whose elements a tree keeps for the next one: a waypoint
// with its extensions, a text of a few kB. Past any of these it is large.
constexpr std::size_t kSmallElements = 64;
constexpr std::size_t kSmallAttributes = 16;
constexpr std::size_t kSmallUnits = 4096;

std::size_t Length(const XMLCh* text) {
  std::size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

// The characters of a text: the second half of a pair is none of its own.
std::size_t Characters(const XmlString_t& text, std::size_t from = 0) {
  std::size_t pairs = 0;
  for (std::size_t i = from; i < text.size(); ++i) pairs += (text[i] & 0xFC00) == 0xDC00 ? 1 : 0;
  return text.size() - from - pairs;
}

// Whether the tag is the prefix, ":" and the local name (just the local name
// when the prefix is empty), compared in place.
bool NameIs(std::u16string_view tag, std::u16string_view prefix, std::wstring_view localName) {
  std::size_t at = 0;
  if (!prefix.empty()) {
    if (tag.size() <= prefix.size() || tag.compare(0, prefix.size(), prefix) != 0 || tag[prefix.size()] != u':') {
      return false;
    }
    at = prefix.size() + 1;
  }
  for (const wchar_t c : localName) {
    const auto code = static_cast<char32_t>(c);
    if (code < 0x10000) {
      if (at >= tag.size() || tag[at++] != static_cast<XMLCh>(code)) return false;
    } else {
      const char32_t above = code - 0x10000;
      if (at + 1 >= tag.size() || tag[at++] != static_cast<XMLCh>(0xD800 + (above >> 10)) ||
          tag[at++] != static_cast<XMLCh>(0xDC00 + (above & 0x3FF))) {
        return false;
      }
    }
  }
  return at == tag.size();
}

// NameIs for one name against many tags. Most tags looked at are not the
// one asked for: one too short for the name (UTF-16 is never shorter than
// the wide text), or whose local name starts with another character, is
// told without comparing the prefix.
class NameMatch_t {
 public:
  NameMatch_t(std::u16string_view prefix, std::wstring_view localName)
      : m_prefix(prefix),
        m_localName(localName),
        m_start(prefix.empty() ? 0 : prefix.size() + 1),
        m_minimum(m_start + localName.size()),
        m_first(!localName.empty() && static_cast<char32_t>(localName[0]) < 0x10000
                    ? static_cast<XMLCh>(localName[0])
                    : XMLCh{0}) {}

  bool operator()(std::u16string_view tag) const {
    if (tag.size() < m_minimum || (m_first != 0 && tag[m_start] != m_first)) return false;
    return NameIs(tag, m_prefix, m_localName);
  }

 private:
  std::u16string_view m_prefix;
  std::wstring_view m_localName;
  std::size_t m_start;
  std::size_t m_minimum;
  XMLCh m_first;
};

}  // namespace

const OptXercesString_t& SaxElement_t::GetNamespaceUriText() const {
  // Every extension element of a long stream asks for it.
  if (!m_hasNamespaceText) {
    m_namespaceText = m_namespaceUri.empty() ? OptXercesString_t() : OptXercesString_t(m_namespaceUri.c_str());
    m_hasNamespaceText = true;
  }
  return m_namespaceText;
}

OptXercesString_t SaxElement_t::GetPrefixText() const {
  if (m_prefixLength == 0) return OptXercesString_t();
  // Converted in place, without a copy of the prefix first.
  OptXercesString_t prefix;
  prefix.glo::Optional_t<std::wstring>::operator=(glo::Optional_t<std::wstring>(nls::FromUtf16(GetPrefix())));
  return prefix;
}

std::wstring SaxElement_t::GetLocalName() const {
  return ToWString(m_name.c_str() + (m_prefixLength > 0 ? m_prefixLength + 1 : 0));
}

void SaxElement_t::Clear() {
  m_name.clear();
  m_prefixLength = 0;
  m_attributeCount = 0;
  m_children.clear();
  m_text.clear();
  m_hasText = false;
  m_parts = 0;
}

void SaxTree_t::Shrink() {
  Clear();
  // Small records keep their elements, and the next record finds them warm.
  if (std::exchange(m_large, false)) std::vector<std::unique_ptr<SaxElement_t>>().swap(m_elements);
}

SaxElement_t& SaxTree_t::Start(std::size_t namespaceId, const XMLCh* namespaceUri, const XMLCh* prefix,
                               const XMLCh* localName) {
  if (m_used == m_elements.size()) {
    m_elements.push_back(std::make_unique<SaxElement_t>());
    if (m_elements.size() > kSmallElements) m_large = true;
  }
  SaxElement_t& element = *m_elements[m_used++];
  ++m_nodes;
  element.Clear();
  // The same element of the next record mostly has the same namespace.
  if (element.m_namespaceId != namespaceId) {
    element.m_namespaceUri.assign(namespaceUri != nullptr ? namespaceUri : u"");
    element.m_namespaceId = namespaceId;
    element.m_hasNamespaceText = false;
  }
  const std::size_t prefixLength = prefix != nullptr ? Length(prefix) : 0;
  if (prefixLength > 0) {
    element.m_name.assign(prefix, prefixLength);
    element.m_name += u':';
    element.m_prefixLength = prefixLength;
  }
  element.m_name.append(localName, Length(localName));
  m_characters += Characters(element.m_name);
  return element;
}

void SaxTree_t::DropLast() {
  const SaxElement_t& element = *m_elements[--m_used];
  m_nodes -= 1 + element.m_attributeCount;
  m_characters -= Characters(element.m_name);
  for (std::size_t i = 0; i < element.m_attributeCount; ++i) {
    m_characters -= Characters(element.m_attributes[i].name) + Characters(element.m_attributes[i].value);
  }
}

void SaxTree_t::AddAttribute(SaxElement_t& element, const XMLCh* name, const XMLCh* value) {
  if (element.m_attributeCount == element.m_attributes.size()) element.m_attributes.emplace_back();
  SaxAttribute_t& attribute = element.m_attributes[element.m_attributeCount++];
  ++m_nodes;
  attribute.name.assign(name, Length(name));
  attribute.value.assign(value, Length(value));
  m_characters += Characters(attribute.name) + Characters(attribute.value);
  if (element.m_attributeCount > kSmallAttributes || attribute.value.size() > kSmallUnits) m_large = true;
}

void SaxTree_t::AddText(SaxElement_t& element, const XMLCh* text, std::size_t length) {
  if (!element.m_children.empty() || element.m_parts > 0) return;
  const std::size_t before = element.m_text.size();
  element.m_text.append(text, length);
  m_characters += Characters(element.m_text, before);
  element.m_hasText = true;
  if (element.m_text.size() > kSmallUnits) m_large = true;
}

const SaxElement_t* detail::GetChildElement(const SaxElement_t* element, std::wstring_view localName) {
  glo::Assert(element != nullptr, GLO_HERE);
  const NameMatch_t match(element->GetPrefix(), localName);
  for (const SaxElement_t* child : element->GetChildren()) {
    if (match(child->GetQualifiedName())) return child;
  }
  return nullptr;
}

std::vector<const SaxElement_t*> detail::GetChildElements(const SaxElement_t* element, std::wstring_view localName) {
  glo::Assert(element != nullptr, GLO_HERE);
  const NameMatch_t match(element->GetPrefix(), localName);
  std::vector<const SaxElement_t*> result;
  for (const SaxElement_t* child : element->GetChildren()) {
    if (match(child->GetQualifiedName())) result.push_back(child);
  }
  return result;
}

const SaxAttribute_t* detail::GetAttributeNode(const SaxElement_t* element, std::wstring_view name) {
  glo::Assert(element != nullptr, GLO_HERE);
  const NameMatch_t match(std::u16string_view(), name);
  for (std::size_t i = 0; i < element->GetAttributeCount(); ++i) {
    const SaxAttribute_t& attribute = element->GetAttribute(i);
    if (match(attribute.name)) return &attribute;
  }
  return nullptr;
}

bool IsChildNamed(const SaxElement_t& parent, const SaxElement_t& child, std::wstring_view localName) {
  return NameMatch_t(parent.GetPrefix(), localName)(child.GetQualifiedName());
}

}  // namespace xml
