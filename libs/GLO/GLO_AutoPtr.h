// Single owner of a heap object.
#pragma once

#include "GLO_Exception.h"

#include <utility>

namespace glo {

template <typename T>
class AutoPtr_t {
 public:
  explicit AutoPtr_t(T* object = nullptr) : m_object(object) {}
  AutoPtr_t(AutoPtr_t&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
  template <typename U>
  AutoPtr_t(AutoPtr_t<U>&& other) noexcept : m_object(other.Release()) {}  // NOLINT: upcasts
  AutoPtr_t(const AutoPtr_t&) = delete;
  AutoPtr_t& operator=(const AutoPtr_t&) = delete;
  AutoPtr_t& operator=(AutoPtr_t&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  ~AutoPtr_t() { delete m_object; }

  T* Get() const { return m_object; }
  T& operator*() const {
    if (!m_object) throw Assert_t(GLO_HERE);
    return *m_object;
  }
  T* operator->() const {
    if (!m_object) throw Assert_t(GLO_HERE);
    return m_object;
  }

  // Takes a new object; the old one is deleted unless it is the same.
  void Reset(T* object = nullptr) {
    if (object != m_object) {
      delete m_object;
      m_object = object;
    }
  }

  // Gives up ownership.
  T* Release() { return std::exchange(m_object, nullptr); }

 private:
  T* m_object;
};

}  // namespace glo
