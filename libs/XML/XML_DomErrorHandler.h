// Turns the errors that the parser and the serialiser report into
// xml::Exception_t. The library is not safe to unwind through, so the
// handler stops the library and keeps the report; its owner throws it once
// the library call has returned.
#pragma once

#include <xercesc/dom/DOMError.hpp>
#include <xercesc/dom/DOMErrorHandler.hpp>

#include <string>

namespace xml {

class DomErrorHandler_t : public xercesc::DOMErrorHandler {
 public:
  // Warnings let the library go on; errors and fatal errors stop it. Only
  // the first report counts.
  bool handleError(const xercesc::DOMError& error) override;
  // The same for a report that reaches us another way (a SAX parser):
  // severity as DOMError has it, the document's URI, line and column, and
  // the parser's message.
  void Report(short severity, const XMLCh* uri, XMLFileLoc line, XMLFileLoc column, const XMLCh* message);

  // For a parse of a document that begins with lines of its own (the
  // beginning of a larger one) and goes on with a part of the larger one
  // that starts at line, column there: reports past those lines are told
  // where they stand in the larger document.
  void SetOrigin(XMLFileLoc ownLines, XMLFileLoc line, XMLFileLoc column);

  // Throws the kept report ("Error: " or "Fatal Error: " and its details)
  // as ParseError_t and forgets it; does nothing when there is none.
  void ThrowIfFailed();
  bool HasFailed() const { return m_failed; }

 private:
  bool m_failed = false;
  short m_severity = 0;
  std::wstring m_detail;
  XMLFileLoc m_line = 0;
  XMLFileLoc m_column = 0;
  std::wstring m_text;
  bool m_hasOrigin = false;
  XMLFileLoc m_ownLines = 0;
  XMLFileLoc m_originLine = 0;
  XMLFileLoc m_originColumn = 0;
};

}  // namespace xml
