// The XML layer's errors: one type for callers to catch, with DOM and SAX
// kinds, and the conversion of the parser library's own exceptions.
#pragma once

#include "GLO_Exception.h"

#include <xercesc/dom/DOMException.hpp>
#include <xercesc/sax/SAXException.hpp>
#include <xercesc/util/XMLException.hpp>

#include <string>

namespace xml {

class Exception_t : public glo::Exception_t {
 public:
  Exception_t(const char* sourceFile, std::uint16_t line, const std::wstring& message);
};

class DomException_t : public Exception_t {
 public:
  DomException_t(const char* sourceFile, std::uint16_t line, const std::wstring& message, int code);
  // The library's DOM exception code.
  int GetCode() const { return m_code; }

 private:
  int m_code;
};

class SaxException_t : public Exception_t {
 public:
  SaxException_t(const char* sourceFile, std::uint16_t line, const std::wstring& message);
};

// An error the parser found in a document, with where it stands (line and
// column from 1, 0 when the parser could not tell) and the parser's own
// text, so that a caller can tell the user why without taking the whole
// message apart.
class ParseError_t : public Exception_t {
 public:
  ParseError_t(const char* sourceFile, std::uint16_t line, const std::wstring& message, std::uint64_t documentLine,
               std::uint64_t column, const std::wstring& text);
  std::uint64_t GetDocumentLine() const { return m_documentLine; }
  std::uint64_t GetColumn() const { return m_column; }
  const std::wstring& GetText() const { return m_text; }

 private:
  std::uint64_t m_documentLine;
  std::uint64_t m_column;
  std::wstring m_text;
};

// A document refused for its shape before it was read through (a document
// type declaration where schemas check the document, elements nested deeper
// or wider than a reader follows, a token longer than it takes, a tree's
// document larger). It is XML as far as it was read; looking at the rest
// would cost what the refusal saves.
class RefusedDocument_t : public ParseError_t {
 public:
  using ParseError_t::ParseError_t;
};

// Refused because the memory ran out while it was read: the document may
// be sound, and read where there is more.
class OutOfMemoryDocument_t : public RefusedDocument_t {
 public:
  using RefusedDocument_t::RefusedDocument_t;
};

// A file written while it was read (another program saving into it): what
// was read may be of two versions, so nothing of it counts, and whether the
// rest is XML is not asked.
class ChangedDocument_t : public RefusedDocument_t {
 public:
  using RefusedDocument_t::RefusedDocument_t;
};

// A byte that is no UTF-8 where the document is read as UTF-8, after its
// root's start tag: the document is XML as far as it goes, and the parser's
// error says where the byte stands. (A file that is not XML at all fails
// before its root.)
class EncodingError_t : public RefusedDocument_t {
 public:
  using RefusedDocument_t::RefusedDocument_t;
};

// The document path names the document in the message; empty leaves it out.
[[noreturn]] void ThrowXmlException(const xercesc::XMLException& error, const std::wstring& documentPath);
[[noreturn]] void ThrowDomException(const xercesc::DOMException& error, const std::wstring& documentPath);
[[noreturn]] void ThrowSaxException(const xercesc::SAXException& error, const std::wstring& documentPath);

}  // namespace xml
