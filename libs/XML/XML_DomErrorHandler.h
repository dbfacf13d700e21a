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

  // Throws the kept report ("Error: " or "Fatal Error: " and its details)
  // and forgets it; does nothing when there is none.
  void ThrowIfFailed();
  bool HasFailed() const { return m_failed; }

 private:
  bool m_failed = false;
  short m_severity = 0;
  std::wstring m_detail;
};

}  // namespace xml
