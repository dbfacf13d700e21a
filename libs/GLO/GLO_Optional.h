// A value that may be absent. Reading an absent value is a broken invariant.
#pragma once

#include "GLO_Exception.h"

#include <new>
#include <utility>

namespace glo {

// The value is held in place: an optional is read and copied per value in
// every record of a large file, and a heap cell each cost more than the
// reading itself.
// GCC cannot follow the set flag through inlined moves and warns that the
// value's destructor may read it uninitialised; it runs only when set.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
template <typename T>
class Optional_t {
 public:
  Optional_t() noexcept {}
  Optional_t(const T& value) { Construct(value); }  // NOLINT: values convert freely
  Optional_t(T&& value) { Construct(std::move(value)); }  // NOLINT
  Optional_t(const Optional_t& other) {
    if (other.m_set) Construct(other.m_value);
  }
  // The other one is left absent, as when its cell was taken over.
  Optional_t(Optional_t&& other) noexcept {
    if (other.m_set) {
      Construct(std::move(other.m_value));
      other.Reset();
    }
  }
  virtual ~Optional_t() { Reset(); }

  Optional_t& operator=(const Optional_t& other) {
    if (this == &other) return *this;
    if (other.m_set) {
      Assign(other.m_value);
    } else {
      Reset();
    }
    return *this;
  }
  Optional_t& operator=(Optional_t&& other) noexcept {
    if (this != &other) {
      Reset();
      if (other.m_set) {
        Construct(std::move(other.m_value));
        other.Reset();
      }
    }
    return *this;
  }
  Optional_t& operator=(const T& value) {
    Assign(value);
    return *this;
  }
  Optional_t& operator=(T&& value) {
    if (m_set) {
      m_value = std::move(value);
    } else {
      Construct(std::move(value));
    }
    return *this;
  }

  bool IsSet() const { return m_set; }

  const T& Get() const {
    if (!m_set) throw Assert_t(GLO_HERE);
    return m_value;
  }
  T& Get() {
    if (!m_set) throw Assert_t(GLO_HERE);
    return m_value;
  }
  const T& operator*() const { return Get(); }
  T& operator*() { return Get(); }
  const T* operator->() const { return &Get(); }
  T* operator->() { return &Get(); }

  // Assigns in place when a value is held, else makes a new one.
  void Assign(const T& value) {
    if (m_set) {
      m_value = value;
    } else {
      Construct(value);
    }
  }

  void Reset() noexcept {
    if (m_set) {
      m_set = false;
      m_value.~T();
    }
  }

 private:
  template <typename Arg>
  void Construct(Arg&& value) {
    new (&m_value) T(std::forward<Arg>(value));
    m_set = true;
  }

  union {
    T m_value;
  };
  bool m_set = false;
};
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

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
