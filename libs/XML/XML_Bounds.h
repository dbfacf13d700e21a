// The bounds every read of a document keeps, whichever reader takes it (a
// tree, a stream of records, or the check whether a file is XML), so that a
// reader of a new kind of document has them without asking:
// - a document type declaration is refused as soon as its name is read,
//   before its subsets: no format of ours has a DTD, and the entities one
//   declares grow a small file into gigabytes;
// - an element nested deeper than kMaxElementDepth is refused before it is
//   built;
// - an element with more attributes than kMaxAttributes, or with more
//   namespace declarations in force than kMaxNamespaceDeclarations, is
//   refused before it is built: the parser's work for each attribute grows
//   with the attributes and declarations before it;
// - a name, an attribute value, a text or a comment longer than its bound
//   is refused as its bytes arrive, before the parser holds it whole;
//   lengths count characters, alike in every encoding;
// - a document read as a tree is refused past kMaxTreeDocumentBytes: a tree
//   costs many times its document, and no document of ours read that way
//   comes near the bound;
// - a document read as a stream of records is refused where a record that
//   its reader keeps (and so gathers as a tree), or a part of one that it
//   takes alone (a point of a track), passes kMaxRecordNodes or
//   kMaxRecordCharacters;
// - the parser running out of memory refuses the document, like a document
//   that is too large, instead of ending the program.
// Each refusal is an xml::RefusedDocument_t whose text says which bound the
// document crossed, in the words below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace xml {

// The deepest element a read follows, the root counting as level 1. The
// parser's work for each element grows with its depth, so a document of
// endless nesting would cost time that grows with the square of its size.
// No document of ours needs more than a few levels; this leaves 1,000 and
// more to what other programs write into extensions.
inline constexpr std::size_t kMaxElementDepth = 1024;

// Attributes of one element, namespace declarations counted. Ours carry a
// handful; the root of a GPX file of another program a dozen or two.
inline constexpr std::size_t kMaxAttributes = 256;

// Namespace declarations in force on an element: its own and those of the
// elements around it. Programs that extend GPX declare up to twenty.
inline constexpr std::size_t kMaxNamespaceDeclarations = 64;

// Lengths in characters, whatever the encoding takes for one (one byte or
// four in UTF-8, two bytes or four in UTF-16): the same text counts alike
// in every encoding. A name of an element or attribute: ours are a few
// dozen.
inline constexpr std::size_t kMaxNameCharacters = 1024;
// An attribute value: coordinates, a creator, a list of schema locations.
inline constexpr std::size_t kMaxValueCharacters = 64 * 1024;
// A text between two tags (a reference counting as the one character it
// stands for, a CDATA section as written), a comment, a processing instruction: a description
// of a point is a few kB, one written as a web page some dozens.
inline constexpr std::size_t kMaxTextCharacters = 256 * 1024;

// A document read as a tree (xml::Reader_t, IStream_t::Read) rather than
// as a stream of records. Those are unit description files, handheld status
// files and map-bundle descriptions of a few kB and the update server's
// answers (held to 1 MiB by the transfer already); the error log, our own
// file, is read without it (XML_Origin.h).
// A tree costs up to 90 times the bytes of its document, and about
// 1.3 s a MiB to build (text between empty elements, the costliest shape):
// at this bound a read stays within 2 s and 128 MB.
inline constexpr std::uint64_t kMaxTreeDocumentBytes = std::uint64_t{1} << 20;

// The elements and attributes of one record that a stream of records hands
// its reader whole (a waypoint of a GPX file, a route or a track without
// its points), or of one part of a record that comes in parts (a point of
// a route or a track), gathered as a tree. Each is held as some hundreds
// of bytes, up to 80 times its bytes in the document (empty elements): a
// record holds about 80 MB at most at this bound, and one such is held at
// a time. A waypoint or a point of a track holds a few dozen; a point of a
// route three for each point of the road the unit worked out to it.
inline constexpr std::size_t kMaxRecordNodes = std::size_t{1} << 18;
// The characters one such record or part keeps (its names, values and
// texts), held as two bytes each and again in its binding: each text
// within its bound, a waypoint of a thousand long descriptions would
// still hold hundreds of MB. Ours keep a point's comment twice, a few kB.
inline constexpr std::size_t kMaxRecordCharacters = std::size_t{1} << 22;

// A bound as every refusal of a file from outside tells it (those of
// documents here, a point file's record bound beside them): its thousands
// grouped ("1,048,576").
std::wstring GroupedNumber(std::uint64_t number);
// The words of a refusal for a bound of a document: "<what> is longer than
// <most> <unit>." for one token, "<what> holds more than <most> <unit>."
// for what something gathers.
std::wstring LongerThanText(const std::wstring& what, std::uint64_t most, const std::wstring& unit);
std::wstring HoldsMoreThanText(const std::wstring& what, std::uint64_t most, const std::wstring& unit);

}  // namespace xml
