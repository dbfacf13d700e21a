// The DOM serialiser as the system sets it up: UTF-8 without byte-order
// mark, pretty-printed, default content kept, CDATA sections not split.
#pragma once

#include "GLO_NonCopyable.h"
#include "XML_DomDocument.h"
#include "XML_DomErrorHandler.h"
#include "XML_OStream.h"
#include "XML_XercesGuard.h"

#include <xercesc/dom/DOMLSSerializer.hpp>

namespace xml {

class Writer_t : public glo::NonCopyable_t {
 public:
  Writer_t();
  virtual ~Writer_t();

  // Serialises the document into the stream and flushes it. Errors throw
  // xml::Exception_t; what reached a file by then stays in it.
  bool Write(OStream_t& stream, const DomDocument_t& document);

 private:
  XercesGuard_t m_guard;
  DomErrorHandler_t m_errorHandler;
  xercesc::DOMLSSerializer* m_writer = nullptr;
};

}  // namespace xml
