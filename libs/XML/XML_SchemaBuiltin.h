// A value of a simple schema type, read from an element or attribute and
// written as a child element with one text node or as an attribute. The
// converter fixes the value type and its text.
#pragma once

#include "XML_DomElement.h"
#include "XML_SaxElement.h"
#include "XML_TypeConverters.h"

#include <xercesc/dom/DOMNode.hpp>

#include <string>
#include <type_traits>
#include <utility>

namespace xml {

class IStream_t;

namespace detail {

// The text of an element or attribute: its leading run of text and CDATA
// children. False when the node has no children. Asserts a node whose first
// child is text or CDATA.
bool ReadSimpleText(const xercesc::DOMNode* node, std::wstring& text);
// The same for a streamed element (its text before the first child element)
// or attribute; asserts a non-null node.
bool ReadSimpleText(const SaxElement_t* element, std::wstring& text);
bool ReadSimpleText(const SaxAttribute_t* attribute, std::wstring& text);
void WriteSimpleChild(const DomElement_t& parent, const std::wstring& name, const std::wstring& text);
void WriteSimpleAttribute(const DomElement_t& parent, const std::wstring& name, const std::wstring& text);

}  // namespace detail

template <typename Converter>
class SchemaBuiltIn_t {
 public:
  using Converter_t = Converter;
  using Value_t = typename Converter::Value_t;

  // An empty node gives an empty string, the current time for a dateTime,
  // and 0 or false otherwise.
  SchemaBuiltIn_t(const xercesc::DOMNode* node, const IStream_t& /*stream*/) : m_value(Read(node)) {}
  // A streamed element or attribute.
  template <typename Node, IfSaxNode_t<Node> = 0>
  SchemaBuiltIn_t(const Node* node, const IStream_t& /*stream*/) : m_value(Read(node)) {}
  SchemaBuiltIn_t(const Value_t& value) : m_value(value) {}  // NOLINT: values convert freely
  SchemaBuiltIn_t(const SchemaBuiltIn_t&) = default;
  SchemaBuiltIn_t(SchemaBuiltIn_t&&) = default;
  SchemaBuiltIn_t& operator=(const SchemaBuiltIn_t&) = default;
  SchemaBuiltIn_t& operator=(SchemaBuiltIn_t&&) = default;
  virtual ~SchemaBuiltIn_t() = default;

  const Value_t& Get() const { return m_value; }
  Value_t& Get() { return m_value; }
  void Set(const Value_t& value) { m_value = value; }

  // A child element "name" with the parent's prefix, holding the text.
  virtual void WriteAsChild(const DomElement_t& parent, const std::wstring& name) const {
    detail::WriteSimpleChild(parent, name, Converter::ToString(m_value));
  }
  // Replaces an attribute of that name; an "xsi:" name also declares the
  // xsi prefix on the document's root.
  virtual void WriteAsAttribute(const DomElement_t& parent, const std::wstring& name) const {
    detail::WriteSimpleAttribute(parent, name, Converter::ToString(m_value));
  }

 private:
  template <typename Node>
  static Value_t Read(const Node* node) {
    if constexpr (!std::is_same_v<Value_t, std::wstring> && !std::is_same_v<Node, xercesc::DOMNode>) {
      // A number of a streamed record is read through one buffer per
      // thread: a long stream reads millions of them.
      thread_local std::wstring buffer;
      if (!detail::ReadSimpleText(node, buffer)) return Value_t{};
      return Converter::FromString(buffer);
    } else {
      std::wstring text;
      if (!detail::ReadSimpleText(node, text)) return Value_t{};
      return Converter::FromString(std::move(text));
    }
  }

  Value_t m_value;
};

}  // namespace xml
