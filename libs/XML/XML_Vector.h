// A repeated member (maxOccurs above 1), in document order.
#pragma once

#include "XML_DomElement.h"
#include "XML_SaxElement.h"

#include <xercesc/dom/DOMElement.hpp>

#include <string>
#include <vector>

namespace xml {

class IStream_t;

template <typename T>
class Vector_t : public std::vector<T> {
 public:
  using std::vector<T>::vector;
  Vector_t() = default;
  Vector_t(const std::vector<T>& values) : std::vector<T>(values) {}  // NOLINT: lists convert freely
  // One T per element, in list order, each read in place.
  Vector_t(const std::vector<xercesc::DOMElement*>& elements, const IStream_t& stream) {
    this->reserve(elements.size());
    for (const xercesc::DOMElement* element : elements) this->emplace_back(element, stream);
  }
  Vector_t(const std::vector<const SaxElement_t*>& elements, const IStream_t& stream) {
    this->reserve(elements.size());
    for (const SaxElement_t* element : elements) this->emplace_back(element, stream);
  }
  Vector_t(const Vector_t&) = default;
  Vector_t(Vector_t&&) noexcept = default;
  Vector_t& operator=(const Vector_t&) = default;
  Vector_t& operator=(Vector_t&&) noexcept = default;
  virtual ~Vector_t() = default;

  // Every value as a child element "name" of the parent, in order.
  void Write(const DomElement_t& parent, const std::wstring& name) const {
    for (const T& value : *this) value.WriteAsChild(parent, name);
  }
};

}  // namespace xml
