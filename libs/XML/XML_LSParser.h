// The DOM load-and-save parser as the system sets it up: comments dropped,
// grammars only from the schema resources, nothing fetched from outside,
// entity expansion limited, and the bounds of XML_Bounds.h kept.
#pragma once

#include "GLO_NonCopyable.h"
#include "XML_DomErrorHandler.h"
#include "XML_Origin.h"
#include "XML_Schema.h"
#include "XML_XercesGuard.h"

#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMLSInput.hpp>
#include <xercesc/dom/DOMLSParser.hpp>
#include <xercesc/dom/DOMLSResourceResolver.hpp>
#include <xercesc/framework/XMLGrammarPool.hpp>
#include <xercesc/sax/InputSource.hpp>
#include <xercesc/util/SecurityManager.hpp>

namespace xml {

// Expansions of declared entities (the predefined ones and character
// references do not count). Far above what any document of the system uses,
// low enough that an expansion bomb is refused in a moment.
inline constexpr XMLSize_t kEntityExpansionLimit = 1000;

// An input without content.
class EmptyInputSource_t : public xercesc::InputSource {
 public:
  explicit EmptyInputSource_t(const XMLCh* systemId);
  xercesc::BinInputStream* makeStream() const override { return nullptr; }
};

// Answers every request for an outside entity (schema-location hints,
// external DTDs, schema imports and includes) with empty input.
class LSResourceResolver_t : public xercesc::DOMLSResourceResolver {
 public:
  xercesc::DOMLSInput* resolveResource(const XMLCh* resourceType, const XMLCh* namespaceUri, const XMLCh* publicId,
                                       const XMLCh* systemId, const XMLCh* baseUri) override;
};

namespace detail {
class BoundedParser_t;
}

class LSParser_t : public glo::NonCopyable_t {
 public:
  enum ValidationScheme_t { kNever = 0, kAlways = 1, kAuto = 2 };

  // With a grammar pool (the process-wide one of XML_GrammarCache), the
  // parser reads its grammars from there instead of loading them.
  explicit LSParser_t(xercesc::XMLGrammarPool* grammars = nullptr);
  virtual ~LSParser_t();

  void SetFeature(const XMLCh* name, bool value);
  void SetProperty(const XMLCh* name, const void* value);
  void SetNamespaces(bool value);
  // kAuto validates only when the document names a grammar; other values do
  // nothing.
  void SetValidation(int scheme);
  void ResetDocumentPool();
  // Validation always, against the grammars of the schema resources only;
  // a parser made with a grammar pool takes them from the pool.
  void LoadSchemas(const SchemaMap_t& schemas);
  // The parsed document, owned by the parser; the input is a byte stream.
  // Errors in the document throw xml::Exception_t, a document that crosses
  // a bound of XML_Bounds.h (the size of a tree's document among them, for
  // a document from outside) xml::RefusedDocument_t; asserts a document
  // with a root element.
  xercesc::DOMDocument* Parse(const xercesc::DOMLSInput& input, Origin_t origin = Origin_t::kOutside);

 private:
  XercesGuard_t m_guard;
  DomErrorHandler_t m_errorHandler;
  LSResourceResolver_t m_resolver;
  xercesc::SecurityManager m_securityManager;
  xercesc::XMLGrammarPool* m_grammars = nullptr;
  detail::BoundedParser_t* m_builder = nullptr;
};

}  // namespace xml
