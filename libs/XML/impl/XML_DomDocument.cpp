// DOM documents: created for writing or wrapped after parsing, and the code
// page of the declared encoding.
#include "XML_DomDocument.h"

#include "GLO_Exception.h"
#include "XML_Library.h"
#include "XML_Tree.h"

#include <xercesc/dom/DOMImplementation.hpp>

#include <map>

namespace xml {

namespace {

// Names in capitals; the declaration's name is compared without case, as
// encoding names are ("utf-8" is the common spelling).
const std::map<std::wstring, int>& EncodingCodePages() {
  // Built by the lambda on the first call and const from then on, so later lookups share one table
  // without locking.
  static const std::map<std::wstring, int> table = [] {
    std::map<std::wstring, int> t;
    for (const wchar_t* n : {L"US-ASCII", L"USASCII", L"ASCII", L"US_ASCII"}) t[n] = 20127;
    for (const wchar_t* n : {L"UTF8", L"UTF-8"}) t[n] = 65001;
    // The Latin-1 names share 1252 with WINDOWS-1252. The two encodings differ only in the bytes
    // 0x80 to 0x9F, which are control codes in ISO-8859-1 and mostly printable characters in 1252.
    for (const wchar_t* n : {L"ISO8859-1", L"ISO-8859-1", L"ISO_8859-1", L"IBM-819", L"IBM819", L"LATIN1", L"LATIN-1",
                             L"LATIN_1", L"CP819", L"CSISOLATIN1", L"ISO-IR-100", L"L1", L"WINDOWS-1252"}) {
      t[n] = 1252;
    }
    // Only names that carry a byte order are listed here and for UCS-4. A bare "UTF-16" is not in
    // the table, so CodePageOfEncoding returns an unset value for it.
    for (const wchar_t* n : {L"UTF-16 (LE)", L"UTF-16LE", L"IBM1200", L"IBM-1200"}) t[n] = 1200;
    for (const wchar_t* n : {L"UTF-16 (BE)", L"UTF-16BE"}) t[n] = 1201;
    for (const wchar_t* n : {L"UCS-4 (LE)", L"UCS-4LE"}) t[n] = 12000;
    for (const wchar_t* n : {L"UCS-4 (BE)", L"UCS-4BE"}) t[n] = 12001;
    return t;
  }();
  return table;
}

}  // namespace

DomDocument_t::DomDocument_t(const glo::Optional_t<std::wstring>& namespaceUri,
                             const glo::Optional_t<std::wstring>& prefix, const std::wstring& rootName)
    : m_owned(true), m_document(nullptr) {
  xercesc::DOMImplementation* implementation = xercesc::DOMImplementation::getImplementation();
  glo::Assert(implementation != nullptr, GLO_HERE);
  // Kept in locals because the lambda hands their c_str() pointers to the library. An unset
  // namespace goes in as null, while one that is set but empty goes in as an empty string.
  const XmlString_t uri = namespaceUri.IsSet() ? ToXmlString(namespaceUri.Get()) : XmlString_t();
  const XmlString_t name = ToXmlString(QualifiedName(prefix, rootName));
  m_document = detail::CallLibrary([&] {
    return implementation->createDocument(namespaceUri.IsSet() ? uri.c_str() : nullptr, name.c_str(), nullptr);
  });
  glo::Assert(m_document != nullptr, GLO_HERE);
}

// Builds a TreeDocument_t and leaves m_document null. GetDomDocument, CreateTextNode,
// CreateAttribute and GetCodePage assert on m_document, so they can't be used on such a document.
DomDocument_t::DomDocument_t(const glo::Optional_t<std::wstring>& namespaceUri,
                             const glo::Optional_t<std::wstring>& prefix, const std::wstring& rootName, ForWriting_t)
    : m_owned(true), m_document(nullptr), m_tree(new detail::TreeDocument_t(namespaceUri, prefix, rootName)) {}

// Wraps a document that someone else owns: the destructor leaves it alone, so it must outlive this
// object.
DomDocument_t::DomDocument_t(xercesc::DOMDocument* document) : m_owned(false), m_document(document) {}

// A view of the document the element belongs to. Neither the DOM document nor the tree is owned,
// so destroying this object frees nothing.
DomDocument_t::DomDocument_t(const DomElement_t& element)
    : m_owned(false),
      m_document(element.GetOwnerDocument()),
      m_tree(element.GetTreeElement() != nullptr ? element.GetTreeElement()->document : nullptr) {}

// m_owned covers whichever of the two representations is held. Deleting a null m_tree does
// nothing, and a document for writing returns before release() because it has no DOM document.
DomDocument_t::~DomDocument_t() {
  xercesc::DOMDocument* document = m_document;
  m_document = nullptr;
  if (m_owned) delete m_tree;
  m_tree = nullptr;
  if (!m_owned || document == nullptr) return;
  try {
    // Releasing the document frees its nodes too, so no DOM pointer obtained from it may be used
    // afterwards.
    document->release();
  } catch (...) {
    // Destructors never throw.
  }
}

xercesc::DOMDocument* DomDocument_t::GetDomDocument() const {
  glo::Assert(m_document != nullptr, GLO_HERE);
  return m_document;
}

DomElement_t DomDocument_t::GetDocumentElement() const {
  glo::Assert(IsValid(), GLO_HERE);
  // The tree is asked first, since a document made for writing has no m_document to fall back on.
  if (m_tree != nullptr) return DomElement_t(m_tree->GetRoot());
  xercesc::DOMElement* root = m_document->getDocumentElement();
  glo::Assert(root != nullptr, GLO_HERE);
  return DomElement_t(root);
}

// The new node belongs to the document but has no parent until the caller inserts it.
xercesc::DOMText* DomDocument_t::CreateTextNode(const std::wstring& text) const {
  glo::Assert(m_document != nullptr, GLO_HERE);
  return detail::CallLibrary([&] { return m_document->createTextNode(ToXmlString(ToXmlCharacters(text)).c_str()); });
}

DomElement_t DomDocument_t::CreateElement(const glo::Optional_t<std::wstring>& prefix,
                                          const std::wstring& name) const {
  glo::Assert(IsValid(), GLO_HERE);
  if (m_tree != nullptr) return DomElement_t(m_tree->CreateElement(prefix, name));
  // Without a namespace the prefix is merely part of the node name; nothing binds it to a URI.
  return DomElement_t(
      detail::CallLibrary([&] { return m_document->createElement(ToXmlString(QualifiedName(prefix, name)).c_str()); }));
}

DomElement_t DomDocument_t::CreateElementNS(const glo::Optional_t<std::wstring>& namespaceUri,
                                            const glo::Optional_t<std::wstring>& prefix,
                                            const std::wstring& name) const {
  glo::Assert(IsValid(), GLO_HERE);
  // Only an unset namespace takes this path. An empty one that is set still goes through the
  // namespace-aware calls below.
  if (!namespaceUri.IsSet()) return CreateElement(prefix, name);
  if (m_tree != nullptr) return DomElement_t(m_tree->CreateElementNS(namespaceUri, prefix, name));
  return DomElement_t(detail::CallLibrary([&] {
    return m_document->createElementNS(ToXmlString(namespaceUri.Get()).c_str(),
                                       ToXmlString(QualifiedName(prefix, name)).c_str());
  }));
}

xercesc::DOMAttr* DomDocument_t::CreateAttribute(const std::wstring& name) const {
  glo::Assert(m_document != nullptr, GLO_HERE);
  return detail::CallLibrary([&] { return m_document->createAttribute(ToXmlString(name).c_str()); });
}

// Reports the encoding named in the XML declaration, not one sensed from the bytes.
glo::Optional_t<int> DomDocument_t::GetCodePage() const {
  glo::Assert(m_document != nullptr, GLO_HERE);
  return CodePageOfEncoding(m_document->getXmlEncoding());
}

// The name is put in capitals and looked up whole: "utf-8" becomes "UTF-8" and gives 65001, while
// a name missing from the table gives an unset value, not an error.
glo::Optional_t<int> CodePageOfEncoding(const XMLCh* encoding) {
  const auto& table = EncodingCodePages();
  std::wstring name = ToWString(encoding);
  for (wchar_t& c : name) {
    // Folds a to z only, to match the capitals of the table whatever the locale; digits, hyphens
    // and other characters stay as they are.
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  }
  const auto found = table.find(name);
  if (found == table.end()) return glo::Optional_t<int>();
  return glo::Optional_t<int>(found->second);
}

}  // namespace xml
