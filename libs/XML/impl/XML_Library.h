// Calls into the parser library with its exceptions turned into the layer's.
#pragma once

#include "XML_DomErrorHandler.h"
#include "XML_Exception.h"

#include <string>

namespace xml::detail {

template <typename Call>
decltype(auto) CallLibrary(Call&& call) {
  try {
    return call();
  } catch (const xercesc::DOMException& e) {
    ThrowDomException(e, std::wstring());
  } catch (const xercesc::XMLException& e) {
    ThrowXmlException(e, std::wstring());
  } catch (const xercesc::SAXException& e) {
    ThrowSaxException(e, std::wstring());
  }
}

// For calls that report through an error handler: a report the handler kept
// explains a library exception better than the exception itself.
template <typename Call>
decltype(auto) CallLibrary(DomErrorHandler_t& handler, Call&& call) {
  try {
    return call();
  } catch (const xercesc::DOMException& e) {
    handler.ThrowIfFailed();
    ThrowDomException(e, std::wstring());
  } catch (const xercesc::XMLException& e) {
    handler.ThrowIfFailed();
    ThrowXmlException(e, std::wstring());
  } catch (const xercesc::SAXException& e) {
    handler.ThrowIfFailed();
    ThrowSaxException(e, std::wstring());
  }
}

}  // namespace xml::detail
