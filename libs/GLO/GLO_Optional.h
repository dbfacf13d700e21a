// A value that may be absent. Reading an absent value is a broken invariant.
#pragma once

#include "GLO_Exception.h"

#include <utility>

namespace glo {

template <typename T>
class Optional_t {
 public:
  Optional_t() = default;
  Optional_t(const T& value) : m_value(new T(value)) {}  // NOLINT: values convert freely
  Optional_t(T&& value) : m_value(new T(std::move(value))) {}  // NOLINT
  Optional_t(const Optional_t& other) : m_value(other.m_value ? new T(*other.m_value) : nullptr) {}
  Optional_t(Optional_t&& other) noexcept : m_value(std::exchange(other.m_value, nullptr)) {}
  virtual ~Optional_t() { delete m_value; }

  Optional_t& operator=(const Optional_t& other) {
    if (this == &other) return *this;
    if (other.m_value) {
      Assign(*other.m_value);
    } else {
      Reset();
    }
    return *this;
  }
  Optional_t& operator=(Optional_t&& other) noexcept {
    if (this != &other) {
      delete m_value;
      m_value = std::exchange(other.m_value, nullptr);
    }
    return *this;
  }
  Optional_t& operator=(const T& value) {
    Assign(value);
    return *this;
  }

  bool IsSet() const { return m_value != nullptr; }

  const T& Get() const {
    if (!m_value) throw Assert_t(GLO_HERE);
    return *m_value;
  }
  T& Get() {
    if (!m_value) throw Assert_t(GLO_HERE);
    return *m_value;
  }
  const T& operator*() const { return Get(); }
  T& operator*() { return Get(); }
  const T* operator->() const { return &Get(); }
  T* operator->() { return &Get(); }

  // Assigns in place when a value is held, else makes a new cell.
  void Assign(const T& value) {
    if (m_value) {
      *m_value = value;
    } else {
      m_value = new T(value);
    }
  }

  void Reset() {
    delete m_value;
    m_value = nullptr;
  }

 private:
  T* m_value = nullptr;
};

// True when the optional is absent or holds another value.
template <typename T>
bool operator!=(const T& value, const Optional_t<T>& optional) {
  return !optional.IsSet() || !(optional.Get() == value);
}

// Both absent, or both holding equal values.
template <typename T>
bool SameOptional(const Optional_t<T>& a, const Optional_t<T>& b) {
  return a.IsSet() == b.IsSet() && (!a.IsSet() || a.Get() == b.Get());
}

}  // namespace glo
