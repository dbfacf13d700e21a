// Set-up of the load-and-save parser: features, schema grammars from the
// resources, the resolver that keeps every outside entity empty, the
// entity-expansion limit, and the bounds every read keeps.
#include "XML_LSParser.h"

#include "GLO_Exception.h"
#include "XML_BoundedInput.h"
#include "XML_Bounds.h"
#include "XML_Exception.h"
#include "XML_IStream.h"
#include "XML_Library.h"
#include "XML_Refusals.h"

#include <xercesc/dom/DOMConfiguration.hpp>
#include <xercesc/framework/Wrapper4InputSource.hpp>
#include <xercesc/parsers/DOMLSParserImpl.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLUni.hpp>
#include <xercesc/validators/common/Grammar.hpp>

namespace xml {

namespace detail {

// The parser that stops where a bound is crossed, while it scans: at a
// document type declaration before its subsets are read, and at an element
// too deep before it is built, so that neither the entities of the one nor
// the time that grows with the depth of the other are ever spent. The
// scanner cleans up after an exception from its handler, as it must for a
// handler that stops the parse; Parse makes the refusal.
class BoundedParser_t : public xercesc::DOMLSParserImpl {
 public:
  explicit BoundedParser_t(xercesc::XMLGrammarPool* grammars)
      : DOMLSParserImpl(nullptr, xercesc::XMLPlatformUtils::fgMemoryManager, grammars) {}

  void Begin(bool ownFile) {
    m_depth = 0;
    m_ownFile = ownFile;
  }

  void doctypeDecl(const xercesc::DTDElementDecl& root, const XMLCh* const publicId, const XMLCh* const systemId,
                   const bool hasIntSubset, const bool hasExtSubset) override {
    if (!m_ownFile || !DeclaresNothing(publicId, systemId, hasIntSubset, hasExtSubset)) throw DocumentTypeSeen_t();
    DOMLSParserImpl::doctypeDecl(root, publicId, systemId, hasIntSubset, hasExtSubset);
  }
  // An empty element has no end event of its own: the base class ends it
  // through endElement.
  void startElement(const xercesc::XMLElementDecl& declaration, const unsigned int uriId, const XMLCh* const prefix,
                    const xercesc::RefVectorOf<xercesc::XMLAttr>& attributes, const XMLSize_t attributeCount,
                    const bool isEmpty, const bool isRoot) override {
    if (++m_depth > kMaxElementDepth) throw TooDeep_t();
    DOMLSParserImpl::startElement(declaration, uriId, prefix, attributes, attributeCount, isEmpty, isRoot);
  }
  void endElement(const xercesc::XMLElementDecl& declaration, const unsigned int uriId, const bool isRoot,
                  const XMLCh* const prefix) override {
    --m_depth;
    DOMLSParserImpl::endElement(declaration, uriId, isRoot, prefix);
  }

 private:
  std::size_t m_depth = 0;
  bool m_ownFile = false;
};

}  // namespace detail

EmptyInputSource_t::EmptyInputSource_t(const XMLCh* systemId) {
  if (systemId != nullptr) setSystemId(systemId);
}

xercesc::DOMLSInput* LSResourceResolver_t::resolveResource(const XMLCh* /*resourceType*/,
                                                          const XMLCh* /*namespaceUri*/,
                                                          const XMLCh* /*publicId*/, const XMLCh* systemId,
                                                          const XMLCh* /*baseUri*/) {
  // The system id only names the entity in the parser's report.
  return new xercesc::Wrapper4InputSource(new EmptyInputSource_t(systemId));
}

LSParser_t::LSParser_t(xercesc::XMLGrammarPool* grammars) : m_grammars(grammars) {
  m_builder = detail::CallLibrary([&] { return new detail::BoundedParser_t(m_grammars); });
  glo::Assert(m_builder != nullptr, GLO_HERE);
  try {
    SetProperty(xercesc::XMLUni::fgDOMErrorHandler, static_cast<xercesc::DOMErrorHandler*>(&m_errorHandler));
    SetProperty(xercesc::XMLUni::fgDOMResourceResolver, static_cast<xercesc::DOMLSResourceResolver*>(&m_resolver));
    SetFeature(xercesc::XMLUni::fgDOMComments, false);
    // Nothing outside the document is read, and entity expansion is bounded.
    SetFeature(xercesc::XMLUni::fgXercesLoadExternalDTD, false);
    SetFeature(xercesc::XMLUni::fgXercesDisableDefaultEntityResolution, true);
    m_securityManager.setEntityExpansionLimit(kEntityExpansionLimit);
    SetProperty(xercesc::XMLUni::fgXercesSecurityManager, static_cast<xercesc::SecurityManager*>(&m_securityManager));
    // Entity references are replaced by their text, so that a value arrives
    // as text and not as a reference node.
    SetFeature(xercesc::XMLUni::fgDOMEntities, false);
  } catch (...) {
    m_builder->release();
    m_builder = nullptr;
    throw;
  }
}

LSParser_t::~LSParser_t() {
  try {
    if (m_builder != nullptr) m_builder->release();
  } catch (...) {
    // Destructors never throw.
  }
}

void LSParser_t::SetFeature(const XMLCh* name, bool value) {
  detail::CallLibrary([&] { m_builder->getDomConfig()->setParameter(name, value); });
}

void LSParser_t::SetProperty(const XMLCh* name, const void* value) {
  detail::CallLibrary([&] { m_builder->getDomConfig()->setParameter(name, value); });
}

void LSParser_t::SetNamespaces(bool value) { SetFeature(xercesc::XMLUni::fgDOMNamespaces, value); }

void LSParser_t::SetValidation(int scheme) {
  switch (scheme) {
    case kNever:
      SetFeature(xercesc::XMLUni::fgDOMValidate, false);
      break;
    case kAlways:
      SetFeature(xercesc::XMLUni::fgDOMValidate, true);
      break;
    case kAuto:
      SetFeature(xercesc::XMLUni::fgDOMValidateIfSchema, true);
      break;
    default:
      break;
  }
}

void LSParser_t::ResetDocumentPool() {
  detail::CallLibrary([&] { m_builder->resetDocumentPool(); });
}

void LSParser_t::LoadSchemas(const SchemaMap_t& schemas) {
  SetValidation(kAlways);
  SetFeature(xercesc::XMLUni::fgXercesSchema, true);
  SetFeature(xercesc::XMLUni::fgXercesSchemaFullChecking, true);
  // Whitespace-only text in element-only content stays out of the DOM.
  SetFeature(xercesc::XMLUni::fgDOMElementContentWhitespace, false);
  SetFeature(xercesc::XMLUni::fgXercesUseCachedGrammarInParse, true);
  // A shared pool is read-only: nothing found while parsing goes into it.
  SetFeature(xercesc::XMLUni::fgXercesCacheGrammarFromParse, m_grammars == nullptr);
  // Values reach the DOM normalised as their schema types require.
  SetFeature(xercesc::XMLUni::fgDOMDatatypeNormalization, true);
  if (m_grammars == nullptr) {
    detail::CallLibrary([&] { m_builder->resetCachedGrammarPool(); });
    for (const auto& [namespaceUri, schema] : schemas) {
      const IResourceStream_t resource(schema.GetResourceId(), L"XSD");
      const xercesc::Grammar* grammar = detail::CallLibrary(m_errorHandler, [&] {
        return m_builder->loadGrammar(&resource.GetInputSource(), xercesc::Grammar::SchemaGrammarType, true);
      });
      m_errorHandler.ThrowIfFailed();
      glo::Assert(grammar != nullptr, GLO_HERE);
    }
  }
  if (schemas.count(std::wstring()) != 0) {
    SetProperty(xercesc::XMLUni::fgXercesSchemaExternalNoNameSpaceSchemaLocation, u"");
  }
}

xercesc::DOMDocument* LSParser_t::Parse(const xercesc::DOMLSInput& input, Origin_t origin) {
  const xercesc::InputSource* source = input.getByteStream();
  glo::Assert(source != nullptr, GLO_HERE);
  // The bytes from outside are looked at as they arrive; a tree is bounded
  // in size too. The program's own document is read as it is.
  detail::BoundedSource_t bounded(*source, kMaxTreeDocumentBytes);
  const xercesc::Wrapper4InputSource boundedInput(&bounded, false);
  const xercesc::DOMLSInput* read = origin == Origin_t::kOwnFile ? &input : &boundedInput;
  m_builder->Begin(origin == Origin_t::kOwnFile);
  xercesc::DOMDocument* document = nullptr;
  try {
    document = detail::CallLibrary(m_errorHandler, [&] { return m_builder->parse(read); });
  } catch (const detail::DocumentTypeSeen_t&) {
    detail::ThrowRefused(input.getSystemId(), detail::Refusal_t::kDocumentType);
  } catch (const detail::TooDeep_t&) {
    detail::ThrowRefused(input.getSystemId(), detail::Refusal_t::kTooDeep);
  } catch (const detail::BoundCrossed_t& crossed) {
    m_errorHandler.ThrowIfFailed();
    detail::ThrowRefused(input.getSystemId(), crossed.why);
  }
  m_errorHandler.ThrowIfFailed();
  glo::Assert(document != nullptr, GLO_HERE);
  glo::Assert(document->getDocumentElement() != nullptr, GLO_HERE);
  return document;
}

}  // namespace xml
