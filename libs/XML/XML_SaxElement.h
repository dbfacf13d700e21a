// Elements of a document read as a stream: one record's subtree at a time,
// held just long enough to build its binding objects. The binding runtime
// reads them by the same rules as DOM elements.
#pragma once

#include "XML_String.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace xml {

struct SaxAttribute_t {
  XmlString_t name;   // as written
  XmlString_t value;  // normalised as its schema type requires
};

class SaxElement_t {
 public:
  // The tag as written ("prefix:name" or "name").
  const XmlString_t& GetQualifiedName() const { return m_name; }
  // Empty for an element without a namespace.
  const XmlString_t& GetNamespaceUri() const { return m_namespaceUri; }
  // Absent when the element has none, as the DOM reports them.
  const OptXercesString_t& GetNamespaceUriText() const;
  OptXercesString_t GetPrefixText() const;
  std::wstring GetLocalName() const;
  std::u16string_view GetLocalNameView() const {
    return std::u16string_view(m_name).substr(m_prefixLength > 0 ? m_prefixLength + 1 : 0);
  }
  // The prefix as written; empty when there is none.
  std::u16string_view GetPrefix() const { return std::u16string_view(m_name).substr(0, m_prefixLength); }
  bool HasPrefix() const { return m_prefixLength > 0; }

  const std::vector<const SaxElement_t*>& GetChildren() const { return m_children; }
  std::size_t GetAttributeCount() const { return m_attributeCount; }
  const SaxAttribute_t& GetAttribute(std::size_t index) const { return m_attributes[index]; }
  // The character data before the first child element (or part); HasText
  // is false when there was none.
  bool HasText() const { return m_hasText; }
  const XmlString_t& GetText() const { return m_text; }
  // How many of its children were handed on as parts of their own
  // (RecordHandler_t::IsPart) and are not among GetChildren.
  std::size_t GetPartCount() const { return m_parts; }

 private:
  friend class SaxTree_t;

  void Clear();

  XmlString_t m_name;
  // Kept from record to record while the parser's id for it stays the same,
  // with its wide text once a binding has asked for it.
  XmlString_t m_namespaceUri;
  std::size_t m_namespaceId = static_cast<std::size_t>(-1);
  mutable OptXercesString_t m_namespaceText;
  mutable bool m_hasNamespaceText = false;
  std::size_t m_prefixLength = 0;
  std::vector<SaxAttribute_t> m_attributes;  // slots are reused; the first m_attributeCount count
  std::size_t m_attributeCount = 0;
  std::vector<const SaxElement_t*> m_children;
  XmlString_t m_text;
  bool m_hasText = false;
  std::size_t m_parts = 0;
};

// The elements of one record. Clearing keeps every element and string
// buffer for the next record, so that a long stream of records allocates
// next to nothing after the first few; a tree handed back after a large
// record is shrunk to what a small one needs.
class SaxTree_t {
 public:
  // A new, empty element; the first one of the tree is its top. The
  // namespace is named by the parser's id for it and its text; the prefix
  // may be null or empty.
  SaxElement_t& Start(std::size_t namespaceId, const XMLCh* namespaceUri, const XMLCh* prefix,
                      const XMLCh* localName);
  void AddAttribute(SaxElement_t& element, const XMLCh* name, const XMLCh* value);
  void AddChild(SaxElement_t& parent, const SaxElement_t& child) { parent.m_children.push_back(&child); }
  // A child of the parent went as a part of its own.
  void AddPart(SaxElement_t& parent) { ++parent.m_parts; }
  // Takes back the element started last, with its attributes, before it is
  // anyone's child.
  void DropLast();
  // Text counts only before the first child element or part.
  void AddText(SaxElement_t& element, const XMLCh* text, std::size_t length);
  void Clear() {
    m_used = 0;
    m_nodes = 0;
    m_characters = 0;
  }
  // Empties the tree, and lets go of its elements where a record larger
  // than a small one (more elements, attributes or text) was read into it
  // since the last time. Kept, one large record would leave every tree it
  // passed through, in a pool of hundreds, as large as itself. For a tree
  // no one reads any more.
  void Shrink();
  bool IsEmpty() const { return m_used == 0; }
  std::size_t GetElementCount() const { return m_used; }
  // Its elements and attributes.
  std::size_t GetNodeCount() const { return m_nodes; }
  // The characters of their names, values and texts.
  std::size_t GetCharacterCount() const { return m_characters; }
  const SaxElement_t& GetTop() const { return *m_elements.front(); }

 private:
  std::vector<std::unique_ptr<SaxElement_t>> m_elements;
  std::size_t m_used = 0;
  std::size_t m_nodes = 0;
  std::size_t m_characters = 0;
  bool m_large = false;  // a record since the last Shrink held more than a small one
};

// Overloads for streamed nodes are templates limited to these types, so
// that a plain null pointer still picks the DOM form.
template <typename Node>
using IfSaxElement_t = std::enable_if_t<std::is_same_v<Node, SaxElement_t>, int>;
template <typename Node>
using IfSaxNode_t =
    std::enable_if_t<std::is_same_v<Node, SaxElement_t> || std::is_same_v<Node, SaxAttribute_t>, int>;

namespace detail {

const SaxElement_t* GetChildElement(const SaxElement_t* element, std::wstring_view localName);
std::vector<const SaxElement_t*> GetChildElements(const SaxElement_t* element, std::wstring_view localName);
const SaxAttribute_t* GetAttributeNode(const SaxElement_t* element, std::wstring_view name);

// Up to the first null, as a literal is read.
template <std::size_t N>
std::wstring_view LiteralView(const wchar_t (&text)[N]) {
  std::size_t length = 0;
  while (length < N && text[length] != L'\0') ++length;
  return std::wstring_view(text, length);
}

}  // namespace detail

// The lookups of the binding rules, as for DOM elements (XML_Utilities.h):
// children by the parent's prefix and a local name, attributes by name.
template <typename Element, IfSaxElement_t<Element> = 0>
const SaxElement_t* GetChildElement(const Element* element, std::wstring_view localName) {
  return detail::GetChildElement(element, localName);
}
template <typename Element, IfSaxElement_t<Element> = 0>
std::vector<const SaxElement_t*> GetChildElements(const Element* element, std::wstring_view localName) {
  return detail::GetChildElements(element, localName);
}
template <typename Element, IfSaxElement_t<Element> = 0>
const SaxAttribute_t* GetAttributeNode(const Element* element, std::wstring_view name) {
  return detail::GetAttributeNode(element, name);
}
// The bindings name children and attributes by literals: their length is
// told without a call to the library for every lookup.
template <typename Element, std::size_t N, IfSaxElement_t<Element> = 0>
const SaxElement_t* GetChildElement(const Element* element, const wchar_t (&localName)[N]) {
  return detail::GetChildElement(element, detail::LiteralView(localName));
}
template <typename Element, std::size_t N, IfSaxElement_t<Element> = 0>
std::vector<const SaxElement_t*> GetChildElements(const Element* element, const wchar_t (&localName)[N]) {
  return detail::GetChildElements(element, detail::LiteralView(localName));
}
template <typename Element, std::size_t N, IfSaxElement_t<Element> = 0>
const SaxAttribute_t* GetAttributeNode(const Element* element, const wchar_t (&name)[N]) {
  return detail::GetAttributeNode(element, detail::LiteralView(name));
}
// Whether the child is tagged with the parent's prefix and the local name,
// as the lookups above would find it.
bool IsChildNamed(const SaxElement_t& parent, const SaxElement_t& child, std::wstring_view localName);

}  // namespace xml
