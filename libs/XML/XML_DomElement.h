// A light handle on an element of a DOM document, through which the binding
// runtime builds and reads documents. It never outlives its document.
#pragma once

#include "XML_String.h"

#include <xercesc/dom/DOMAttr.hpp>
#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>

#include <string>

namespace xml {

class DomElement_t {
 public:
  // Asserts a non-null element.
  explicit DomElement_t(xercesc::DOMElement* element);
  DomElement_t(const DomElement_t&) = default;
  DomElement_t& operator=(const DomElement_t&) = default;
  virtual ~DomElement_t() = default;

  OptXercesString_t GetNamespaceURI() const;
  OptXercesString_t GetPrefix() const;
  xercesc::DOMDocument* GetOwnerDocument() const;
  xercesc::DOMElement* GetDomElement() const { return m_element; }

  // Appends as the last child.
  void AppendChild(const DomElement_t& child) const;
  void AppendChild(xercesc::DOMNode* node) const;

  void SetAttribute(const std::wstring& name, const std::wstring& value) const;
  // An attribute of the same name is replaced.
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
  xercesc::DOMElement* m_element;
};

}  // namespace xml
