// Registration of the binding classes of a schema: factories for its global
// elements, and the map from namespace URI to schema resource and factories
// that an input stream reads with.
#pragma once

#include "GLO_Exception.h"
#include "GLO_RefCounter.h"
#include "XML_SaxElement.h"
#include "XML_Wildcard.h"

#include <xercesc/dom/DOMElement.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <type_traits>

namespace xml {

class IStream_t;

class WildcardFactoryBase_t : public glo::RefCounter_t {
 public:
  ~WildcardFactoryBase_t() override = default;
  // A new object (reference count 0) read from the element.
  virtual Wildcard_t* Create(const xercesc::DOMElement* element, const IStream_t& stream) const = 0;
  // The same from an element of a streamed record.
  virtual Wildcard_t* Create(const SaxElement_t* element, const IStream_t& stream) const = 0;
};

// T is a binding class of a global element with a reader constructor
// (element, stream).
template <typename T>
class WildcardFactory_t : public WildcardFactoryBase_t {
 public:
  Wildcard_t* Create(const xercesc::DOMElement* element, const IStream_t& stream) const override {
    return new T(element, stream);
  }
  // Only classes with a reader of streamed elements can be streamed.
  Wildcard_t* Create(const SaxElement_t* element, const IStream_t& stream) const override {
    if constexpr (std::is_constructible_v<T, const SaxElement_t*, const IStream_t&>) {
      return new T(element, stream);
    } else {
      glo::Assert(false, GLO_HERE);
      return nullptr;
    }
  }
};

// Local name of a global element -> its factory.
using FactoryMap_t = std::map<std::wstring, glo::SmartPtr_t<WildcardFactoryBase_t>>;

class Schema_t {
 public:
  // The id of the schema text, a resource of type "XSD", and the factories.
  Schema_t(std::int32_t resourceId, const FactoryMap_t& factories)
      : m_resourceId(resourceId), m_factories(factories) {}

  std::int32_t GetResourceId() const { return m_resourceId; }
  const FactoryMap_t& GetFactories() const { return m_factories; }

 private:
  std::int32_t m_resourceId;
  FactoryMap_t m_factories;
};

// Namespace URI (empty for elements without a namespace) -> schema.
using SchemaMap_t = std::map<std::wstring, Schema_t>;

}  // namespace xml
