// The SAX parser's error reports and entity requests, handled as the DOM
// parser's are: errors kept with the same texts and thrown once the library
// call has returned, every outside entity answered with empty input.
#pragma once

#include "XML_DomErrorHandler.h"
#include "XML_LSParser.h"

#include <xercesc/dom/DOMError.hpp>
#include <xercesc/sax/EntityResolver.hpp>
#include <xercesc/sax/ErrorHandler.hpp>
#include <xercesc/sax/SAXParseException.hpp>

namespace xml::detail {

class SaxErrorHandler_t : public xercesc::ErrorHandler, public xercesc::EntityResolver {
 public:
  explicit SaxErrorHandler_t(DomErrorHandler_t& errors) : m_errors(errors) {}

  void warning(const xercesc::SAXParseException&) override {}
  void error(const xercesc::SAXParseException& e) override {
    Keep(xercesc::DOMError::DOM_SEVERITY_ERROR, e);
  }
  void fatalError(const xercesc::SAXParseException& e) override {
    Keep(xercesc::DOMError::DOM_SEVERITY_FATAL_ERROR, e);
  }
  void resetErrors() override {}

  xercesc::InputSource* resolveEntity(const XMLCh* const /*publicId*/, const XMLCh* const systemId) override {
    return new EmptyInputSource_t(systemId);
  }

 private:
  void Keep(short severity, const xercesc::SAXParseException& e) {
    m_errors.Report(severity, e.getSystemId(), e.getLineNumber(), e.getColumnNumber(), e.getMessage());
  }

  DomErrorHandler_t& m_errors;
};

}  // namespace xml::detail
