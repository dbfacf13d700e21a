// A member that may be absent: an element with minOccurs 0 and maxOccurs 1,
// or an attribute that is not required.
#pragma once

#include "GLO_Optional.h"
#include "XML_DomElement.h"

#include <string>
#include <utility>

namespace xml {

class IStream_t;

template <typename T>
class Optional_t : public glo::Optional_t<T> {
 public:
  Optional_t() = default;
  Optional_t(const T& value) : glo::Optional_t<T>(value) {}  // NOLINT: values convert freely
  Optional_t(T&& value) : glo::Optional_t<T>(std::move(value)) {}  // NOLINT
  Optional_t(const glo::Optional_t<T>& other) : glo::Optional_t<T>(other) {}  // NOLINT
  // Present exactly when the node is not null. The value read is moved into
  // its cell, not copied.
  template <typename Node>
  Optional_t(const Node* node, const IStream_t& stream)
      : glo::Optional_t<T>(node != nullptr ? glo::Optional_t<T>(T(node, stream)) : glo::Optional_t<T>()) {}
  Optional_t(const Optional_t&) = default;
  Optional_t(Optional_t&&) noexcept = default;
  Optional_t& operator=(const Optional_t&) = default;
  Optional_t& operator=(Optional_t&&) noexcept = default;
  ~Optional_t() override = default;

  // When present, the value as the child element "name" of the parent.
  void Write(const DomElement_t& parent, const std::wstring& name) const {
    if (this->IsSet()) this->Get().WriteAsChild(parent, name);
  }
  // When present, the simple value as the attribute "name" of the parent.
  void WriteAttribute(const DomElement_t& parent, const std::wstring& name) const {
    if (this->IsSet()) this->Get().WriteAsAttribute(parent, name);
  }
};

}  // namespace xml
