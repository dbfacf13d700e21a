// Element handles: names, children, attributes and user data, on the
// library's tree or on a tree built for writing.
#include "XML_DomElement.h"

#include "GLO_Exception.h"
#include "XML_Library.h"
#include "XML_Tree.h"
#include "XML_Utilities.h"

#include <xercesc/dom/DOMText.hpp>

namespace xml {

// A handle holds one of two pointers, a library element or a node of a tree built for writing, and
// the constructor used decides which. Methods that serve both kinds test m_tree first and fall
// through to m_element only when it is null. Members are const because they change the node
// pointed to, not the handle, so copies of a handle edit the same node. Calls that change library
// nodes go through detail::CallLibrary.
DomElement_t::DomElement_t(xercesc::DOMElement* element) : m_element(element) {
  glo::Assert(m_element != nullptr, GLO_HERE);
}

// The null test comes first, so ns is read only from a real node. A node whose ns is below
// kNoNamespace is refused.
DomElement_t::DomElement_t(detail::TreeNode_t* element) : m_tree(element) {
  glo::Assert(m_tree != nullptr && m_tree->ns >= detail::TreeNode_t::kNoNamespace, GLO_HERE);
}

OptXercesString_t DomElement_t::GetNamespaceURI() const {
  if (m_tree != nullptr) {
    // A null result means no namespace and gives an unset optional, which callers can tell apart
    // from a set but empty text.
    const auto* ns = m_tree->document->GetNamespace(m_tree);
    return ns != nullptr ? OptXercesString_t(ns->uri) : OptXercesString_t();
  }
  return OptXercesString_t(m_element->getNamespaceURI());
}

OptXercesString_t DomElement_t::GetPrefix() const {
  if (m_tree != nullptr) {
    const auto* ns = m_tree->document->GetNamespace(m_tree);
    return ns != nullptr ? OptXercesString_t(ns->prefix) : OptXercesString_t();
  }
  return OptXercesString_t(m_element->getPrefix());
}

xercesc::DOMDocument* DomElement_t::GetOwnerDocument() const {
  // A tree handle has no library document, so callers must expect null here.
  return m_element != nullptr ? m_element->getOwnerDocument() : nullptr;
}

DomElement_t DomElement_t::GetLastChild() const {
  if (m_tree != nullptr) {
    // back() on an empty vector is undefined, so an element without children has to stop here.
    glo::Assert(!m_tree->children.empty(), GLO_HERE);
    return DomElement_t(m_tree->children.back());
  }
  xercesc::DOMNode* last = m_element->getLastChild();
  // Only the very last node counts: in <a><b/>text</a> it is the text, so the assertion fails
  // instead of b being found.
  glo::Assert(last != nullptr && last->getNodeType() == xercesc::DOMNode::ELEMENT_NODE, GLO_HERE);
  return DomElement_t(static_cast<xercesc::DOMElement*>(last));
}

void DomElement_t::AppendChild(const DomElement_t& child) const {
  if (m_tree != nullptr) {
    // The parent keeps the child's bare pointer, so both nodes must belong to the same document. A
    // handle on a library element fails here as well.
    glo::Assert(child.m_tree != nullptr && child.m_tree->document == m_tree->document, GLO_HERE);
    m_tree->children.push_back(child.m_tree);
    return;
  }
  AppendChild(child.GetDomElement());
}

void DomElement_t::AppendChild(xercesc::DOMNode* node) const {
  glo::Assert(m_element != nullptr, GLO_HERE);
  detail::CallLibrary([&] { m_element->appendChild(node); });
}

void DomElement_t::AppendSimpleChild(const std::wstring& name, const std::wstring& text) const {
  if (m_tree != nullptr) {
    detail::TreeDocument_t& document = *m_tree->document;
    detail::TreeNode_t* child = document.CreateSibling(m_tree, name);
    // The text goes in before the child is linked, so an exception from it leaves the parent's
    // list of children as it was.
    document.AppendText(child, text);
    m_tree->children.push_back(child);
    return;
  }
  xercesc::DOMDocument* document = m_element->getOwnerDocument();
  // In the parent's namespace, so that the serialiser keeps the element in
  // the namespace in scope instead of undeclaring a default namespace for it.
  const OptXercesString_t uri = GetNamespaceURI();
  const XmlString_t qualified = ToXmlString(QualifiedName(GetPrefix(), name));
  detail::CallLibrary([&] {
    // Without a namespace the plain createElement is used; the DOM gives such a node no local
    // name.
    xercesc::DOMElement* child = uri.IsSet() ? document->createElementNS(ToXmlString(uri.Get()).c_str(), qualified.c_str())
                                             : document->createElement(qualified.c_str());
    child->appendChild(document->createTextNode(ToXmlString(ToXmlCharacters(text)).c_str()));
    m_element->appendChild(child);
  });
}

void DomElement_t::AppendText(const std::wstring& text) const {
  if (m_tree != nullptr) {
    m_tree->document->AppendText(m_tree, text);
    return;
  }
  detail::CallLibrary(
      [&] { m_element->appendChild(m_element->getOwnerDocument()->createTextNode(ToXmlString(ToXmlCharacters(text)).c_str())); });
}

void DomElement_t::AppendImported(const xercesc::DOMElement* element) const {
  if (m_tree != nullptr) {
    m_tree->document->AppendImported(m_tree, element);
    return;
  }
  // The DOM refuses to append a node owned by another document, so a deep copy is made in this one
  // and the source stays untouched.
  detail::CallLibrary([&] { m_element->appendChild(m_element->getOwnerDocument()->importNode(element, true)); });
}

void DomElement_t::SetAttribute(const std::wstring& name, const std::wstring& value) const {
  if (m_tree != nullptr) {
    m_tree->document->SetAttribute(m_tree, name, value);
    return;
  }
  detail::CallLibrary(
      [&] { m_element->setAttribute(ToXmlString(name).c_str(), ToXmlString(ToXmlCharacters(value)).c_str()); });
}

void DomElement_t::SetAttributeNode(xercesc::DOMAttr* attribute) const {
  glo::Assert(m_element != nullptr, GLO_HERE);
  // The DOM refuses an attribute that another element still holds, and replaces one of the same
  // name on this element.
  detail::CallLibrary([&] { m_element->setAttributeNode(attribute); });
}

bool DomElement_t::HasAttribute(const std::wstring& name) const {
  if (m_tree != nullptr) {
    for (const auto& attribute : m_tree->attributes) {
      // Names are stored encoded, so each is decoded for the comparison, and the search costs time
      // in proportion to the number of attributes.
      if (detail::DecodeTreeText(attribute.first) == name) return true;
    }
    return false;
  }
  return GetAttributeNode(m_element, name) != nullptr;
}

std::wstring DomElement_t::GetAttribute(const std::wstring& name) const {
  if (m_tree != nullptr) {
    for (const auto& attribute : m_tree->attributes) {
      if (detail::DecodeTreeText(attribute.first) == name) return detail::DecodeTreeText(attribute.second);
    }
    // A missing attribute is an error, not an empty value; callers that are unsure ask
    // HasAttribute first.
    glo::Assert(false, GLO_HERE);
  }
  const xercesc::DOMAttr* attribute = GetAttributeNode(m_element, name);
  glo::Assert(attribute != nullptr, GLO_HERE);
  return ToWString(attribute->getValue());
}

void DomElement_t::AddAttribute(const std::wstring& name, const std::wstring& value) const {
  // Adding id="1" twice leaves one attribute, while adding id="2" after it fails the assertion
  // instead of overwriting the value.
  if (HasAttribute(name)) {
    glo::Assert(GetAttribute(name) == value, GLO_HERE);
    return;
  }
  SetAttribute(name, value);
}

void DomElement_t::SetUserData(const std::wstring& key, void* data) const {
  if (m_tree != nullptr) {
    m_tree->document->SetUserData(m_tree, key, data);
    return;
  }
  // With a null handler the library tells no one when the node is copied or deleted, so it never
  // frees the data; that stays with the caller.
  detail::CallLibrary([&] { m_element->setUserData(ToXmlString(key).c_str(), data, nullptr); });
}

void* DomElement_t::GetUserData(const std::wstring& key) const {
  if (m_tree != nullptr) return m_tree->document->GetUserData(m_tree, key);
  return m_element->getUserData(ToXmlString(key).c_str());
}

}  // namespace xml
