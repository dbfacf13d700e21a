// Where the root of a document stands in its bytes, found by one validating
// read of it as a stream: no tree is built, so the memory the read takes
// stays the same whatever the document's size.
#pragma once

#include "XML_Schema.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace xml {

struct RootSpan_t {
  std::wstring namespaceUri;
  std::wstring localName;
  std::uint64_t contentStart = 0;  // the byte after the root's start tag
  std::uint64_t end = 0;           // the byte after the root's end tag
  // The encoding the parser read the document in, as its declaration
  // names it; empty without a declaration (UTF-8, or what a byte-order mark
  // tells).
  std::wstring encoding;
};

// Fills the buffer with the document's next bytes, up to its size; 0 at
// the end.
using ByteSource_t = std::function<std::size_t(char* buffer, std::size_t size)>;

// Reads the document, validating it against the schemas. It is taken as
// the program's own file (Origin_t::kOwnFile): no bound of a document from
// outside holds but a document type declaration and the depth of elements,
// which throw xml::RefusedDocument_t, as running out of memory throws
// xml::OutOfMemoryDocument_t. A document that is not well formed or not
// valid throws xml::Exception_t at its first error, so that no more of it
// is read.
RootSpan_t ReadRootSpan(const ByteSource_t& bytes, const SchemaMap_t& schemas);

}  // namespace xml
