// Error reports of the parser and the serialiser, kept until the library
// call returns and then thrown.
#include "XML_DomErrorHandler.h"

#include "GLO_Exception.h"
#include "XML_Exception.h"
#include "XML_String.h"

#include <xercesc/dom/DOMLocator.hpp>

namespace xml {

// Keeps the first error or fatal error reported during a library call, with its text and position,
// until ThrowIfFailed turns it into a ParseError_t. Warnings are dropped and let the library go
// on, while anything else returns false to stop it. SetOrigin has to come before the reports whose
// positions it should shift.
bool DomErrorHandler_t::handleError(const xercesc::DOMError& error) {
  const short severity = error.getSeverity();
  if (severity == xercesc::DOMError::DOM_SEVERITY_WARNING) return true;
  const xercesc::DOMLocator* location = error.getLocation();
  if (location != nullptr) {
    Report(severity, location->getURI(), location->getLineNumber(), location->getColumnNumber(), error.getMessage());
  } else {
    Report(severity, nullptr, 0, 0, error.getMessage());
  }
  return false;
}

void DomErrorHandler_t::SetOrigin(XMLFileLoc ownLines, XMLFileLoc line, XMLFileLoc column) {
  m_hasOrigin = true;
  m_ownLines = ownLines;
  m_originLine = line;
  m_originColumn = column;
}

void DomErrorHandler_t::Report(short severity, const XMLCh* uri, XMLFileLoc line, XMLFileLoc column,
                               const XMLCh* message) {
  if (severity == xercesc::DOMError::DOM_SEVERITY_WARNING || m_failed) return;
  if (m_hasOrigin && line > m_ownLines) {
    // The part begins on its first line, at the first column.
    if (line == m_ownLines + 1 && column > 0) column += m_originColumn - 1;
    line += m_originLine - m_ownLines - 1;
  }
  try {
    std::wstring detail;
    if (uri != nullptr && *uri != 0) {
      detail += L"\nFile Path: " + ToWString(uri) + L", line: " + std::to_wstring(line) + L", char: " +
                std::to_wstring(column);
    }
    std::wstring text;
    if (message != nullptr && *message != 0) text = ToWString(message);
    if (!text.empty()) detail += L"\nMessage: " + text;
    m_detail = std::move(detail);
    m_text = std::move(text);
    m_line = line;
    m_column = column;
  } catch (...) {
    // Nothing may unwind through the library; the severity alone still stops it.
    m_detail.clear();
    m_text.clear();
    m_line = m_column = 0;
  }
  m_failed = true;
  m_severity = severity;
}

void DomErrorHandler_t::ThrowIfFailed() {
  if (!m_failed) return;
  // Cleared before throwing, so the same handler can serve the next library call.
  m_failed = false;
  const std::wstring detail = std::move(m_detail);
  const std::wstring text = std::move(m_text);
  // A moved-from string has an unspecified value, so both are emptied explicitly.
  m_detail.clear();
  m_text.clear();
  if (m_severity == xercesc::DOMError::DOM_SEVERITY_ERROR) {
    throw ParseError_t(GLO_HERE, L"Error: " + detail, m_line, m_column, text);
  }
  // Report filters out warnings, so after the error case only a fatal error may remain.
  glo::Assert(m_severity == xercesc::DOMError::DOM_SEVERITY_FATAL_ERROR, GLO_HERE);
  throw ParseError_t(GLO_HERE, L"Fatal Error: " + detail, m_line, m_column, text);
}

}  // namespace xml
