// Grammars loaded once: a schema set is compiled by a SAX parser into a pool
// of its own, which is then locked so that parsers on any thread can read it.
#include "XML_GrammarCache.h"

#include "GLO_Exception.h"
#include "XML_IStream.h"
#include "XML_Library.h"
#include "XML_LSParser.h"
#include "XML_SaxErrors.h"
#include "XML_XercesGuard.h"

#include <xercesc/framework/XMLGrammarPoolImpl.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLUni.hpp>
#include <xercesc/validators/common/Grammar.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace xml::detail {

namespace {

using Key_t = std::vector<std::pair<std::wstring, std::int32_t>>;

std::unique_ptr<xercesc::XMLGrammarPool> LoadPool(const SchemaMap_t& schemas) {
  auto pool = std::make_unique<xercesc::XMLGrammarPoolImpl>(xercesc::XMLPlatformUtils::fgMemoryManager);
  DomErrorHandler_t errors;
  SaxErrorHandler_t handler(errors);
  xercesc::SecurityManager security;
  security.setEntityExpansionLimit(kEntityExpansionLimit);
  const std::unique_ptr<xercesc::SAX2XMLReader> loader(CallLibrary(
      [&] { return xercesc::XMLReaderFactory::createXMLReader(xercesc::XMLPlatformUtils::fgMemoryManager, pool.get()); }));
  CallLibrary([&] {
    loader->setFeature(xercesc::XMLUni::fgSAX2CoreNameSpaces, true);
    // With validation on, loading also builds every content model, which a
    // parse would otherwise build on first use; so the locked grammars are
    // never written to while parsers on several threads read them.
    loader->setFeature(xercesc::XMLUni::fgSAX2CoreValidation, true);
    loader->setFeature(xercesc::XMLUni::fgXercesSchema, true);
    loader->setFeature(xercesc::XMLUni::fgXercesSchemaFullChecking, true);
    loader->setFeature(xercesc::XMLUni::fgXercesLoadExternalDTD, false);
    loader->setFeature(xercesc::XMLUni::fgXercesDisableDefaultEntityResolution, true);
    loader->setProperty(xercesc::XMLUni::fgXercesSecurityManager, &security);
  });
  loader->setErrorHandler(&handler);
  loader->setEntityResolver(&handler);
  for (const auto& [namespaceUri, schema] : schemas) {
    const IResourceStream_t resource(schema.GetResourceId(), L"XSD");
    const xercesc::InputSource* input = resource.GetInputSource().getByteStream();
    glo::Assert(input != nullptr, GLO_HERE);
    const xercesc::Grammar* grammar = CallLibrary(
        errors, [&] { return loader->loadGrammar(*input, xercesc::Grammar::SchemaGrammarType, true); });
    errors.ThrowIfFailed();
    glo::Assert(grammar != nullptr, GLO_HERE);
  }
  pool->lockPool();
  return pool;
}

// Kept until exit; made after the parser platform, so it goes before it.
class Cache_t {
 public:
  xercesc::XMLGrammarPool* Get(const SchemaMap_t& schemas) {
    Key_t key;
    for (const auto& [namespaceUri, schema] : schemas) key.emplace_back(namespaceUri, schema.GetResourceId());
    const std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_pools.find(key);
    if (found == m_pools.end()) found = m_pools.emplace(key, LoadPool(schemas)).first;
    return found->second.get();
  }

 private:
  XercesGuard_t m_guard;
  std::mutex m_mutex;
  std::map<Key_t, std::unique_ptr<xercesc::XMLGrammarPool>> m_pools;
};

}  // namespace

xercesc::XMLGrammarPool* GetGrammarPool(const SchemaMap_t& schemas) {
  static Cache_t cache;
  return cache.Get(schemas);
}

}  // namespace xml::detail
