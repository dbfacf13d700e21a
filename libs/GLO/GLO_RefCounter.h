// Intrusive reference count of shared objects and the smart pointer that holds them.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

namespace glo {

// Objects start with count 0; the first SmartPtr_t makes it 1 and the
// release that brings it back to 0 deletes the object. The count is atomic:
// shared objects do cross threads (files, device finders).
class RefCounter_t {
 public:
  void AddRef() { m_count.fetch_add(1, std::memory_order_relaxed); }
  void Release() {
    if (m_count.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  std::int32_t GetRefCount() const { return m_count.load(std::memory_order_relaxed); }

 protected:
  RefCounter_t() = default;
  RefCounter_t(const RefCounter_t&) : m_count(0) {}
  RefCounter_t& operator=(const RefCounter_t&) { return *this; }
  virtual ~RefCounter_t() = 0;

 private:
  std::atomic<std::int32_t> m_count{0};
};

inline RefCounter_t::~RefCounter_t() = default;

template <typename T>
class SmartPtr_t {
 public:
  SmartPtr_t(T* object = nullptr) : m_object(object) {  // NOLINT: pointers convert freely
    if (m_object) m_object->AddRef();
  }
  SmartPtr_t(const SmartPtr_t& other) : SmartPtr_t(other.m_object) {}
  template <typename U>
  SmartPtr_t(const SmartPtr_t<U>& other) : SmartPtr_t(other.Get()) {}  // NOLINT: upcasts
  SmartPtr_t(SmartPtr_t&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
  virtual ~SmartPtr_t() { ReleaseObject(); }

  SmartPtr_t& operator=(const SmartPtr_t& other) {
    if (m_object == other.m_object) return *this;
    ReleaseObject();
    m_object = other.m_object;
    if (m_object) m_object->AddRef();
    return *this;
  }
  SmartPtr_t& operator=(SmartPtr_t&& other) noexcept {
    if (this != &other) {
      ReleaseObject();
      m_object = std::exchange(other.m_object, nullptr);
    }
    return *this;
  }

  T* Get() const { return m_object; }
  T& operator*() const { return *m_object; }
  T* operator->() const { return m_object; }
  explicit operator bool() const { return m_object != nullptr; }

 private:
  void ReleaseObject() noexcept {
    if (!m_object) return;
    T* object = std::exchange(m_object, nullptr);
    try {
      object->Release();
    } catch (...) {
      // A failing destructor must not take the owner down with it.
    }
  }

  T* m_object;
};

}  // namespace glo
