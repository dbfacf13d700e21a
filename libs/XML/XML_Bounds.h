// The bounds every read of a document keeps, whichever reader takes it (a
// tree, a stream of records, or the check whether a file is XML), so that a
// reader of a new kind of document has them without asking:
// - a document type declaration is refused as soon as its name is read,
//   before its subsets: no format of ours has a DTD, and the entities one
//   declares grow a small file into gigabytes;
// - an element nested deeper than kMaxElementDepth is refused before it is
//   built;
// - the parser running out of memory refuses the document, like a document
//   that is too large, instead of ending the program.
// Each refusal is an xml::RefusedDocument_t.
#pragma once

#include <cstddef>

namespace xml {

// The deepest element a read follows, the root counting as level 1. The
// parser's work for each element grows with its depth, so a document of
// endless nesting would cost time that grows with the square of its size.
// No document of ours needs more than a few levels; this leaves 1,000 and
// more to what other programs write into extensions.
inline constexpr std::size_t kMaxElementDepth = 1024;

}  // namespace xml
