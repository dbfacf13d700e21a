// A vector that owns the objects its pointers point to.
#pragma once

#include "GLO_NonCopyable.h"

#include <vector>

namespace glo {

template <typename T>
class PointerVector_t : private NonCopyable_t {
 public:
  using iterator = typename std::vector<T*>::iterator;
  using const_iterator = typename std::vector<T*>::const_iterator;

  PointerVector_t() = default;
  virtual ~PointerVector_t() {
    try {
      for (T* item : m_items) delete item;
    } catch (...) {
      // An element that fails to go away ends the deletion; the rest is dropped.
    }
    m_items.clear();
  }

  // Takes ownership.
  void push_back(T* item) {
    try {
      m_items.push_back(item);
    } catch (...) {
      delete item;
      throw;
    }
  }
  std::size_t size() const { return m_items.size(); }
  bool empty() const { return m_items.empty(); }
  T* operator[](std::size_t i) const { return m_items[i]; }
  T* back() const { return m_items.back(); }
  iterator begin() { return m_items.begin(); }
  iterator end() { return m_items.end(); }
  const_iterator begin() const { return m_items.begin(); }
  const_iterator end() const { return m_items.end(); }

 private:
  std::vector<T*> m_items;
};

}  // namespace glo
