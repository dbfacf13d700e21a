// Reading a document as a stream of records (the children of its root),
// validated as it goes, for documents too large to hold as a tree.
#pragma once

#include "XML_SaxElement.h"

namespace xml {

// Receives a document piece by piece as it is read (IStream_t::ReadRecords):
// first the root with its attributes but without children, then every child
// of the root with its whole subtree, as soon as it ends. The elements live
// only during the call. The document is checked up to the end of the piece
// before the piece is handed on, so a piece is never handed on with an error
// of its own; a later error still ends the read with xml::Exception_t, and
// the caller decides what becomes of what it took so far.
class RecordHandler_t {
 public:
  virtual ~RecordHandler_t() = default;
  // False ends the read at once (the rest is neither read nor checked).
  virtual bool OnRoot(const SaxElement_t& root) = 0;
  virtual void OnRecord(const SaxElement_t& root, const SaxElement_t& record) = 0;
};

}  // namespace xml
