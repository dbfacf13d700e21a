// Where the bytes of a document come from, which decides the bounds its
// read keeps.
#pragma once

namespace xml {

// The bounds of XML_Bounds.h guard what comes from outside, and every read
// keeps them unless its document is said to be the program's own. A
// document the program wrote itself into a folder that only the user's own
// processes write (the error log) was never held to them by its writer: a
// tree read of it takes it whole, whatever its size and the length of its
// texts and values. What no writer of ours comes near (a document type
// declaration, elements nested deeper than kMaxElementDepth) and the memory
// running out still refuse it; the reader of such a file bounds it by what
// its own writer writes.
enum class Origin_t { kOutside, kOwnFile };

}  // namespace xml
