// Input streams: a document in a file, in memory or in a resource, with the
// schemas that validate it and whose factories build its binding objects.
#pragma once

#include "GLO_AutoPtr.h"
#include "GLO_NonCopyable.h"
#include "GLO_Optional.h"
#include "WIN_InputFile.h"
#include "XML_Origin.h"
#include "XML_SaxElement.h"
#include "XML_Schema.h"
#include "XML_StreamReader.h"
#include "XML_Wildcard.h"
#include "XML_XercesGuard.h"

#include <xercesc/dom/DOMLSInput.hpp>
#include <xercesc/framework/Wrapper4InputSource.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace xml {

// Documents in files are read to this size at most; a larger file is one
// that cannot be opened.
inline constexpr std::uint64_t kDocumentLimit = std::uint64_t{1} << 30;

class IStream_t : public glo::NonCopyable_t {
 public:
  virtual ~IStream_t() = default;

  virtual const xercesc::DOMLSInput& GetInputSource() const = 0;

  // A namespace already present keeps its entry.
  void AddSchemas(const SchemaMap_t& schemas);
  const SchemaMap_t& GetSchemas() const { return m_schemas; }

  // Parses the input, validating against the registered schemas (when there
  // are none, only against a grammar the document brings itself), and
  // returns the root's binding object. The code page of the declared
  // encoding goes to codePage. Nothing is fetched from outside while parsing.
  // A document that crosses a bound of XML_Bounds.h (a document type
  // declaration, elements nested too deep or too wide, a token too long, a
  // document too large for a tree, more memory than there is) throws
  // xml::RefusedDocument_t; the program's own document only where its
  // origin keeps the bound (XML_Origin.h).
  WildcardPtr_t Read(glo::Optional_t<int>& codePage) const;
  // The same parse as Read, but streamed: the root and then each of its
  // children go to the handler as they are read, and no document tree is
  // built. The grammars come from a process-wide cache. The code page of the
  // declared encoding goes to codePage before the root is handed on.
  // Errors in the document throw xml::Exception_t with the texts of Read,
  // and the bounds of XML_Bounds.h hold as they do for a document from
  // outside, whatever its origin.
  // The parsing runs on threads of its own; the handler is called on this
  // one (apart from RecordHandler_t::Bind).
  void ReadRecords(RecordHandler_t& handler, glo::Optional_t<int>& codePage) const;

  // Whether the document's file was written since it was opened (a program
  // saving into it meanwhile): what was read of it may then be of two
  // versions. False for a document in memory. ReadRecords tells it.
  virtual bool HasChanged() const { return false; }

  // The object for a global element: made by the factory registered for its
  // namespace and local name, else a placeholder. Never null.
  WildcardPtr_t CreateWildcard(const xercesc::DOMElement* element) const;
  WildcardPtr_t CreateWildcard(const SaxElement_t* element) const;

 protected:
  explicit IStream_t(const SchemaMap_t& schemas, Origin_t origin = Origin_t::kOutside);

 private:
  // The streamed read itself; ReadRecords refuses the document when the
  // memory runs out.
  void StreamRecords(RecordHandler_t& handler, glo::Optional_t<int>& codePage) const;

  XercesGuard_t m_guard;
  SchemaMap_t m_schemas;
  Origin_t m_origin;
};

class FileInputSource_t;

// The file is opened when it is first read, and every later read of the
// stream reads the same open file, never the path again.
class IFileStream_t : public IStream_t {
 public:
  IFileStream_t(const std::wstring& path, const SchemaMap_t& schemas);
  // A file the caller opened; its path names it in messages.
  IFileStream_t(std::shared_ptr<const win::InputHandle_t> file, const SchemaMap_t& schemas);
  const xercesc::DOMLSInput& GetInputSource() const override { return *m_input; }
  bool HasChanged() const override;

 private:
  glo::AutoPtr_t<xercesc::Wrapper4InputSource> m_input;
  const FileInputSource_t* m_source = nullptr;  // m_input's
};

// Reads a private copy of the bytes; the document's URI is "String Stream".
// Bytes from outside unless the origin says they are the program's own.
class IStringStream_t : public IStream_t {
 public:
  IStringStream_t(const std::string& bytes, const SchemaMap_t& schemas, Origin_t origin = Origin_t::kOutside);
  const xercesc::DOMLSInput& GetInputSource() const override { return *m_input; }

 private:
  std::string m_bytes;
  glo::AutoPtr_t<xercesc::Wrapper4InputSource> m_input;
};

// A resource of the program, e.g. a schema (type "XSD"); no schemas.
class IResourceStream_t : public IStringStream_t {
 public:
  IResourceStream_t(std::int32_t resourceId, const std::wstring& resourceType);
};

}  // namespace xml
