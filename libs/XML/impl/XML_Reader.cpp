// One parse with the system's parser set-up.
#include "XML_Reader.h"

#include "XML_GrammarCache.h"

namespace xml {

namespace {

xercesc::DOMDocument* ParseWith(LSParser_t& parser, const xercesc::DOMLSInput& input, const SchemaMap_t& schemas,
                               Origin_t origin) {
  parser.ResetDocumentPool();
  parser.SetNamespaces(true);
  if (schemas.empty()) {
    parser.SetValidation(LSParser_t::kAuto);
  } else {
    parser.LoadSchemas(schemas);
  }
  return parser.Parse(input, origin);
}

}  // namespace

// The grammars of the schemas are compiled once per process and shared.
Reader_t::Reader_t(const xercesc::DOMLSInput& input, const SchemaMap_t& schemas, Origin_t origin)
    : m_parser(schemas.empty() ? nullptr : detail::GetGrammarPool(schemas)),
      m_document(ParseWith(m_parser, input, schemas, origin)) {}

}  // namespace xml
