// Reading a document as a stream of records (the children of its root),
// validated as it goes, for documents too large to hold as a tree.
#pragma once

#include "XML_Bounds.h"
#include "XML_SaxElement.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace xml {

// Receives a document piece by piece as it is read (IStream_t::ReadRecords):
// first the root with its attributes but without children, then every child
// of the root it wants (Wants) with its whole subtree, as soon as it ends
// (or, for a record that comes in parts, each part and then the rest); the
// others are checked all the same. The elements live only during the
// call. The document is checked up to the end of the piece
// before the piece is handed on, so a piece is never handed on with an error
// of its own; a later error still ends the read with xml::Exception_t, and
// the caller decides what becomes of what it took so far.
class RecordHandler_t {
 public:
  virtual ~RecordHandler_t() = default;
  // False ends the read at once (the rest is neither read nor checked).
  virtual bool OnRoot(const SaxElement_t& root) = 0;
  virtual void OnRecord(const SaxElement_t& root, const SaxElement_t& record) = 0;

  // Whether the handler wants a record, told by its start tag: the element
  // with its name and attributes, before any child. A record not wanted is
  // checked as it is read like any other, but its elements are not gathered
  // and it is handed on nowhere (neither to Bind nor to OnRecord), so that
  // what a handler would drop costs no memory, however large (a track log
  // of hundreds of MB beside the waypoints a reader keeps). Called on the
  // parsing threads; the same record must always get the same answer. By
  // default every record is wanted.
  virtual bool Wants(const SaxElement_t& /*root*/, const SaxElement_t& /*record*/) const { return true; }
  // Whether an element inside a wanted record is a part of it: a part is
  // gathered alone and handed on (OnPart) as soon as it ends, and is not
  // gathered into its record, so that a record of any length (a track log
  // of a million points) is never held whole; each part is bounded as a
  // record is (XML_Bounds.h). A part may hold parts of its own (the entries
  // of a point), which come before it as its own come before the record.
  // The record comes after its parts, and each of its elements tells how
  // many of its children went as parts (SaxElement_t::GetPartCount): the
  // parts come in the order they end, so where no element with parts holds
  // another one with parts, each element's count takes the next of them.
  // Asked on the parsing threads for each element inside a record, parts
  // included, with the elements open around it (the record's top first,
  // its parent last: their names, attributes and the children before it);
  // the same element must always get the same answer. None by default.
  virtual bool IsPart(const SaxElement_t& /*root*/, std::span<const SaxElement_t* const> /*open*/,
                      const SaxElement_t& /*element*/) const {
    return false;
  }
  virtual void OnPart(const SaxElement_t& /*root*/, const SaxElement_t& /*part*/) {}

  // Called between the steps of the parse on the parsing threads, inside
  // records not wanted too: what it throws ends the read and comes out of
  // ReadRecords (a build cancelled, say). By default nothing.
  virtual void CheckContinue() const {}

  // A root whose content repeats records of these local names (in its own
  // namespace) without bound, whatever stands around them. A large document
  // with such a root is checked in pieces side by side; the handler sees no
  // difference. Nothing is declared by default.
  struct RepeatedRecords_t {
    std::wstring rootNamespace;
    std::wstring rootName;
    std::vector<std::wstring> records;
  };
  virtual std::vector<RepeatedRecords_t> GetRepeatedRecords() const { return {}; }

  // Work on a record or a part that needs nothing but itself and the root
  // (its binding, say), which a read in pieces does on the thread that
  // checked the piece, possibly before earlier records are handed on; what
  // it makes comes with the record to OnBoundRecord (or with the part to
  // OnBoundPart), in order. It may throw: the error comes out where that
  // record or part would have been handed on. By default there is nothing
  // to do, and OnBoundRecord is OnRecord, OnBoundPart OnPart.
  virtual std::shared_ptr<void> Bind(const SaxElement_t& /*root*/, const SaxElement_t& /*record*/) const {
    return nullptr;
  }
  // The record comes along only when nothing was bound (else null: its
  // elements were let go once bound, so a handler whose Bind makes
  // something takes it here).
  virtual void OnBoundRecord(const SaxElement_t& root, const SaxElement_t* record, std::shared_ptr<void> /*bound*/) {
    if (record != nullptr) OnRecord(root, *record);
  }
  virtual void OnBoundPart(const SaxElement_t& root, const SaxElement_t* part, std::shared_ptr<void> /*bound*/) {
    if (part != nullptr) OnPart(root, *part);
  }
};

namespace detail {

// The size a large document is cut into pieces at, and the threads that
// check them; tests make pieces small and want them read side by side on
// any machine. Zero for either: as chosen for the machine.
void SetRecordPieces(std::size_t bytes, std::size_t parsers);
// The bytes that the parsers of streamed reads were handed, every read of
// the process together: the work a read costs, apart from how it is shared.
std::uint64_t GetParsedBytes();

}  // namespace detail

}  // namespace xml
