// Global elements: reading their names, writing them as documents or as
// extension elements with their schema locations.
#include "XML_Wildcard.h"

#include "XML_DomDocument.h"
#include "XML_OStream.h"
#include "XML_SchemaLocations.h"
#include "XML_Writer.h"

namespace xml {

// Takes over just the namespace and the prefix. The schema location is left as it was, even where
// the document read has one.
Wildcard_t::Wildcard_t(const xercesc::DOMElement* element) {
  glo::Assert(element != nullptr, GLO_HERE);
  m_namespaceUri = OptXercesString_t(element->getNamespaceURI());
  m_prefix = OptXercesString_t(element->getPrefix());
}

Wildcard_t::Wildcard_t(const SaxElement_t* element) {
  glo::Assert(element != nullptr, GLO_HERE);
  m_namespaceUri = element->GetNamespaceUriText();
  m_prefix = element->GetPrefixText();
}

Wildcard_t::Wildcard_t(const glo::Optional_t<std::wstring>& namespaceUri,
                       const glo::Optional_t<std::wstring>& schemaLocation,
                       const glo::Optional_t<std::wstring>& prefix)
    : m_namespaceUri(namespaceUri), m_schemaLocation(schemaLocation), m_prefix(prefix) {}

void Wildcard_t::WriteDocument(OStream_t& stream) const { WriteDocumentAs(stream, true); }

void Wildcard_t::WriteDocumentThroughLibrary(OStream_t& stream) const { WriteDocumentAs(stream, false); }

// The contents come first, because nested extension elements add their schema locations while they
// are being written. The collected list then goes on the root, and after that the finished tree
// goes to the stream.
void Wildcard_t::WriteDocumentAs(OStream_t& stream, bool light) const {
  const DomDocument_t document = light ? DomDocument_t(m_namespaceUri, m_prefix, GetName(), DomDocument_t::ForWriting_t())
                                       : DomDocument_t(m_namespaceUri, m_prefix, GetName());
  const DomElement_t root = document.GetDocumentElement();
  SchemaLocations_t locations;
  locations.Add(m_namespaceUri, m_schemaLocation);
  // The root carries a pointer to a local object, which lets WriteAsChild find the collector from
  // further down the tree. It is cleared on both ways out, since the document is declared earlier
  // and so outlives the collector.
  root.SetUserData(kSchemaLocationsKey, &locations);
  try {
    WriteContents(root);
  } catch (...) {
    root.SetUserData(kSchemaLocationsKey, nullptr);
    throw;
  }
  root.SetUserData(kSchemaLocationsKey, nullptr);
  locations.Write(root);
  Writer_t writer;
  writer.Write(stream, document);
}

void Wildcard_t::WriteAsChild(const DomElement_t& parent) const {
  const DomDocument_t document(parent);
  const DomElement_t root = document.GetDocumentElement();
  const DomElement_t element = document.CreateElementNS(m_namespaceUri, m_prefix, GetName());
  // Outside a document that WriteDocument started there is no collector, and
  // the location is dropped.
  if (auto* locations = static_cast<SchemaLocations_t*>(root.GetUserData(kSchemaLocationsKey))) {
    locations->Add(m_namespaceUri, m_schemaLocation);
  }
  // The element is in its place before its contents are written; if WriteContents throws, it stays
  // in the parent.
  parent.AppendChild(element);
  WriteContents(element);
}

}  // namespace xml
