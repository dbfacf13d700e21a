// A DOM document: one this object creates and owns (for writing), or one
// that a parser or an element owns (for reading).
#pragma once

#include "GLO_NonCopyable.h"
#include "GLO_Optional.h"
#include "XML_DomElement.h"
#include "XML_XercesGuard.h"

#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMText.hpp>

#include <string>

namespace xml {

namespace detail {
class TreeDocument_t;
}  // namespace detail

class DomDocument_t : public glo::NonCopyable_t {
 public:
  // A new document whose root is "prefix:rootName" in the namespace (none
  // when absent). Owned: released by the destructor.
  DomDocument_t(const glo::Optional_t<std::wstring>& namespaceUri, const glo::Optional_t<std::wstring>& prefix,
                const std::wstring& rootName);
  // The same, built for writing only: a light tree that xml::Writer_t
  // serialises directly. Element handles on it have no library element.
  struct ForWriting_t {};
  DomDocument_t(const glo::Optional_t<std::wstring>& namespaceUri, const glo::Optional_t<std::wstring>& prefix,
                const std::wstring& rootName, ForWriting_t);
  // Wraps a parsed document; not owned.
  explicit DomDocument_t(xercesc::DOMDocument* document);
  // Wraps the element's owner document; not owned.
  explicit DomDocument_t(const DomElement_t& element);
  virtual ~DomDocument_t();

  bool IsValid() const { return m_document != nullptr || m_tree != nullptr; }
  // Asserts a document of the library's own tree.
  xercesc::DOMDocument* GetDomDocument() const;
  // Null unless built for writing.
  detail::TreeDocument_t* GetTreeDocument() const { return m_tree; }
  // Asserts that the document has a root element.
  DomElement_t GetDocumentElement() const;

  // Asserts a document of the library's own tree.
  xercesc::DOMText* CreateTextNode(const std::wstring& text) const;
  // An element without namespace, tagged "prefix:name".
  DomElement_t CreateElement(const glo::Optional_t<std::wstring>& prefix, const std::wstring& name) const;
  // An element in the namespace; without one, as CreateElement.
  DomElement_t CreateElementNS(const glo::Optional_t<std::wstring>& namespaceUri,
                               const glo::Optional_t<std::wstring>& prefix, const std::wstring& name) const;
  // Asserts a document of the library's own tree.
  xercesc::DOMAttr* CreateAttribute(const std::wstring& name) const;

  // The Windows code page of the encoding named in the XML declaration;
  // absent when none is named or the name is not known.
  glo::Optional_t<int> GetCodePage() const;

 private:
  XercesGuard_t m_guard;
  bool m_owned;
  xercesc::DOMDocument* m_document;
  detail::TreeDocument_t* m_tree = nullptr;
};

// The Windows code page of an encoding name as an XML declaration gives it
// (null or empty: none); absent when the name is not known.
glo::Optional_t<int> CodePageOfEncoding(const XMLCh* encoding);

}  // namespace xml
