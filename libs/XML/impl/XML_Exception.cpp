// The XML layer's exceptions and their messages.
#include "XML_Exception.h"

#include "XML_String.h"

#include <xercesc/dom/DOMImplementation.hpp>

namespace xml {

// Gives the XML layer its own exception types and turns the library's three kinds of exception
// into them. The types here share Exception_t as their base, so one catch of it covers them all.
// The Throw functions never return: each builds a message, led by the document path when there is
// one, and throws.
Exception_t::Exception_t(const char* sourceFile, std::uint16_t line, const std::wstring& message)
    : glo::Exception_t(sourceFile, line, message) {}

DomException_t::DomException_t(const char* sourceFile, std::uint16_t line, const std::wstring& message, int code)
    : Exception_t(sourceFile, line, message), m_code(code) {}

SaxException_t::SaxException_t(const char* sourceFile, std::uint16_t line, const std::wstring& message)
    : Exception_t(sourceFile, line, message) {}

// The line parameter is the place in the program's source, while documentLine and column are the
// place in the XML document.
ParseError_t::ParseError_t(const char* sourceFile, std::uint16_t line, const std::wstring& message,
                           std::uint64_t documentLine, std::uint64_t column, const std::wstring& text)
    : Exception_t(sourceFile, line, message), m_documentLine(documentLine), m_column(column), m_text(text) {}

void ThrowXmlException(const xercesc::XMLException& error, const std::wstring& documentPath) {
  std::wstring message;
  if (!documentPath.empty()) message = L"Error in document: '" + documentPath + L"'\n";
  message += L"Exception message is: " + ToWString(error.getMessage());
  throw Exception_t(GLO_HERE, message);
}

void ThrowDomException(const xercesc::DOMException& error, const std::wstring& documentPath) {
  std::wstring message;
  if (!documentPath.empty()) message = L"Dom Error in document: '" + documentPath + L"'\n";
  message += L"Dom Exception code is: " + std::to_wstring(error.code);
  // The limit of 2047 leaves the last of the 2048 zeroed units as terminator. If no text is found
  // for the code, the message carries the number alone.
  XMLCh text[2048] = {};
  if (xercesc::DOMImplementation::loadDOMExceptionMsg(error.code, text, 2047)) {
    message += L"\nDom Exception Message is: " + ToWString(text);
  }
  // The code is also passed as a number, so a handler need not parse it out of the message.
  throw DomException_t(GLO_HERE, message, error.code);
}

void ThrowSaxException(const xercesc::SAXException& error, const std::wstring& documentPath) {
  std::wstring message;
  if (!documentPath.empty()) message = L"Sax Error in document: '" + documentPath + L"'\n";
  message += L"Sax Exception message is: " + ToWString(error.getMessage());
  throw SaxException_t(GLO_HERE, message);
}

}  // namespace xml
