// One parse: the parser and the document it read, released together.
#pragma once

#include "GLO_NonCopyable.h"
#include "GLO_Optional.h"
#include "XML_DomDocument.h"
#include "XML_LSParser.h"

namespace xml {

class Reader_t : public glo::NonCopyable_t {
 public:
  // Parses at once; with no schemas, validates only against a grammar the
  // document brings itself. The bounds of XML_Bounds.h hold as the origin
  // has them (but for the memory, which IStream_t::Read looks after).
  Reader_t(const xercesc::DOMLSInput& input, const SchemaMap_t& schemas, Origin_t origin = Origin_t::kOutside);
  virtual ~Reader_t() = default;

  DomElement_t GetRootElement() const { return m_document.GetDocumentElement(); }
  glo::Optional_t<int> GetCodePage() const { return m_document.GetCodePage(); }

 private:
  LSParser_t m_parser;
  DomDocument_t m_document;
};

}  // namespace xml
