// Global elements: the base of their binding classes, the placeholder for
// elements that no registered schema knows, and the shared handle by which
// both are held (document roots, xs:any lists).
#pragma once

#include "GLO_Exception.h"
#include "GLO_RefCounter.h"
#include "XML_DomElement.h"
#include "XML_SaxElement.h"
#include "XML_String.h"

#include <string>

namespace xml {

class OStream_t;

class Wildcard_t : public glo::RefCounter_t {
 public:
  // Namespace URI and prefix as the parser reports them; no schema location.
  explicit Wildcard_t(const xercesc::DOMElement* element);
  explicit Wildcard_t(const SaxElement_t* element);
  Wildcard_t(const glo::Optional_t<std::wstring>& namespaceUri, const glo::Optional_t<std::wstring>& schemaLocation,
             const glo::Optional_t<std::wstring>& prefix);
  // A copy starts with a reference count of its own.
  Wildcard_t(const Wildcard_t& other) = default;
  Wildcard_t& operator=(const Wildcard_t& other) = default;
  ~Wildcard_t() override = default;

  // The local name of the global element.
  virtual std::wstring GetName() const = 0;
  // Writes the object as a whole document, with "xsi:schemaLocation" naming
  // the schema locations of the namespaces written.
  virtual void WriteDocument(OStream_t& stream) const;
  // The same through the parser library's own tree and serialiser: the
  // slower way, whose bytes the other must equal.
  void WriteDocumentThroughLibrary(OStream_t& stream) const;
  // Writes the object as a child element in its own namespace (an extension
  // element) and records its schema location for the document's root.
  virtual void WriteAsChild(const DomElement_t& parent) const;
  virtual void WriteContents(const DomElement_t& element) const = 0;

  const OptXercesString_t& GetNamespaceURI() const { return m_namespaceUri; }
  const OptXercesString_t& GetSchemaLocation() const { return m_schemaLocation; }
  const OptXercesString_t& GetPrefix() const { return m_prefix; }

 private:
  void WriteDocumentAs(OStream_t& stream, bool light) const;

  OptXercesString_t m_namespaceUri;
  OptXercesString_t m_schemaLocation;
  OptXercesString_t m_prefix;
};

// An element for which no factory is registered. It never shows in written
// output.
class UnknownWildcard_t : public Wildcard_t {
 public:
  explicit UnknownWildcard_t(const xercesc::DOMElement* element) : Wildcard_t(element) {}
  explicit UnknownWildcard_t(const SaxElement_t* element) : Wildcard_t(element) {}

  std::wstring GetName() const override { return std::wstring(); }
  void WriteDocument(OStream_t&) const override {}
  void WriteAsChild(const DomElement_t&) const override {}
  void WriteContents(const DomElement_t&) const override {}
};

class WildcardPtr_t : public glo::SmartPtr_t<Wildcard_t> {
 public:
  WildcardPtr_t(Wildcard_t* object = nullptr) : glo::SmartPtr_t<Wildcard_t>(object) {}  // NOLINT: pointers convert

  // True when the object is a T or derived from T; false for a null handle.
  template <typename T>
  bool Is() const {
    return dynamic_cast<const T*>(Get()) != nullptr;
  }
  // Asserts a non-null handle; an object of another class throws std::bad_cast.
  template <typename T>
  T& As() const {
    glo::Assert(Get() != nullptr, GLO_HERE);
    return dynamic_cast<T&>(*Get());
  }
};

}  // namespace xml
