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

// The document path names the document in the message; empty leaves it out.
[[noreturn]] void ThrowXmlException(const xercesc::XMLException& error, const std::wstring& documentPath);
[[noreturn]] void ThrowDomException(const xercesc::DOMException& error, const std::wstring& documentPath);
[[noreturn]] void ThrowSaxException(const xercesc::SAXException& error, const std::wstring& documentPath);

}  // namespace xml
