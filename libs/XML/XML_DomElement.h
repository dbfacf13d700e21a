// A light handle on an element of a DOM document, through which the binding
// runtime builds and reads documents. It never outlives its document.
#pragma once

#include "XML_String.h"

#include <xercesc/dom/DOMAttr.hpp>
#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>

#include <cstddef>
#include <string>

namespace xml {

namespace detail {
struct TreeNode_t;
}  // namespace detail

class DomElement_t {
 public:
  // Asserts a non-null element.
  explicit DomElement_t(xercesc::DOMElement* element);
  // An element of a document built for writing (see DomDocument_t).
  explicit DomElement_t(detail::TreeNode_t* element);
  explicit DomElement_t(std::nullptr_t) : DomElement_t(static_cast<xercesc::DOMElement*>(nullptr)) {}
  DomElement_t(const DomElement_t&) = default;
  DomElement_t& operator=(const DomElement_t&) = default;
  virtual ~DomElement_t() = default;

  OptXercesString_t GetNamespaceURI() const;
  OptXercesString_t GetPrefix() const;
  // Null for an element of a document built for writing.
  xercesc::DOMDocument* GetOwnerDocument() const;
  xercesc::DOMElement* GetDomElement() const { return m_element; }
  detail::TreeNode_t* GetTreeElement() const { return m_tree; }

  // Asserts that the last child is an element.
  DomElement_t GetLastChild() const;
  // Appends as the last child.
  void AppendChild(const DomElement_t& child) const;
  // Asserts an element of the library's own tree.
  void AppendChild(xercesc::DOMNode* node) const;
  // Appends a new child element "name" in this element's namespace and with
  // its prefix, holding one text node.
  void AppendSimpleChild(const std::wstring& name, const std::wstring& text) const;
  // Appends a text node.
  void AppendText(const std::wstring& text) const;
  // Appends a deep copy of an element of another document, which must
  // outlive the writing of this one.
  void AppendImported(const xercesc::DOMElement* element) const;

  void SetAttribute(const std::wstring& name, const std::wstring& value) const;
  // An attribute of the same name is replaced. Asserts an element of the
  // library's own tree.
  void SetAttributeNode(xercesc::DOMAttr* attribute) const;
  bool HasAttribute(const std::wstring& name) const;
  // Asserts that the attribute exists.
  std::wstring GetAttribute(const std::wstring& name) const;
  // Sets the attribute when it is missing; when it exists, asserts that it
  // already has this value.
  void AddAttribute(const std::wstring& name, const std::wstring& value) const;

  // DOM user data, without a handler.
  void SetUserData(const std::wstring& key, void* data) const;
  void* GetUserData(const std::wstring& key) const;

 private:
  xercesc::DOMElement* m_element = nullptr;
  detail::TreeNode_t* m_tree = nullptr;
};

}  // namespace xml
