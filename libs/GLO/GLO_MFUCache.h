// Two small caches of movable values by key. The most-frequently-used
// cache counts every look-up of every key, cached or not, and gives a full
// cache's place to a key looked up at least as often as its least-used
// entry; the least-recently-used cache drops its oldest entry. A value
// leaves a cache by being destroyed, so a value that must be saved does so
// in its destructor.
#pragma once

#include "GLO_Exception.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <utility>

namespace glo {

template <class Key_t, class Value_t>
class MFUCache_t {
 public:
  explicit MFUCache_t(std::uint32_t capacity) : m_capacity(capacity) {}

  // Counts the look-up; moves a cached key up to the group of its new count.
  Value_t* Find(const Key_t& key) {
    const auto entry = m_entries.find(key);
    std::uint32_t& count = m_counts[key];
    if (entry != m_entries.end()) {
      const auto group = m_groups.find(count);
      GLO_ASSERT(group != m_groups.end());
      auto& keys = group->second;
      const auto at = std::find(keys.begin(), keys.end(), key);
      GLO_ASSERT(at != keys.end());
      keys.erase(at);
      if (keys.empty()) m_groups.erase(group);
      m_groups[count + 1].push_back(key);
    }
    ++count;
    return entry != m_entries.end() ? &entry->second : nullptr;
  }

  // The cached value and whether this value was taken. A full cache gives
  // up the last-placed key of its least-used group, unless the new key is
  // used less.
  std::pair<Value_t*, bool> Insert(const Key_t& key, Value_t&& value) {
    const auto cached = m_entries.find(key);
    if (cached != m_entries.end()) return {&cached->second, false};
    const std::uint32_t n = m_counts[key];
    if (m_entries.size() >= m_capacity) {
      if (m_groups.empty()) return {nullptr, false};
      const auto lowest = m_groups.begin();
      if (n < lowest->first) return {nullptr, false};
      const Key_t victim = lowest->second.back();
      lowest->second.pop_back();
      if (lowest->second.empty()) m_groups.erase(lowest);
      m_entries.erase(victim);
    }
    m_groups[n].push_back(key);
    return {&m_entries.emplace(key, std::move(value)).first->second, true};
  }

  // Drops every entry, in key order; the counts stay.
  void Clear() {
    m_groups.clear();
    while (!m_entries.empty()) m_entries.erase(m_entries.begin());
  }

  template <class F>
  void ForEach(F f) {
    for (auto& [key, value] : m_entries) f(value);
  }

  std::size_t GetSize() const { return m_entries.size(); }
  std::uint32_t GetCapacity() const { return m_capacity; }
  bool Contains(const Key_t& key) const { return m_entries.count(key) != 0; }

 private:
  std::uint32_t m_capacity;
  std::map<Key_t, Value_t> m_entries;
  std::map<Key_t, std::uint32_t> m_counts;
  std::map<std::uint32_t, std::deque<Key_t>> m_groups;
};

template <class Key_t, class Value_t>
class LRUCache_t {
 public:
  explicit LRUCache_t(std::uint32_t capacity) : m_capacity(capacity) {}

  // A cached key becomes the newest.
  Value_t* Find(const Key_t& key) {
    const auto found = m_keys.find(key);
    if (found == m_keys.end()) return nullptr;
    auto entry = m_ages.find(found->second);
    if (std::next(entry) != m_ages.end()) {
      auto node = m_ages.extract(entry);
      node.key() = m_nextAge++;
      found->second = node.key();
      entry = m_ages.insert(std::move(node)).position;
    }
    return &entry->second.second;
  }

  // Drops the oldest entry when full; a key already cached is replaced.
  Value_t* Insert(const Key_t& key, Value_t&& value) {
    const auto old = m_keys.find(key);
    if (old != m_keys.end()) {
      m_ages.erase(old->second);
      m_keys.erase(old);
    }
    if (m_keys.size() >= m_capacity && !m_ages.empty()) {
      const auto oldest = m_ages.begin();
      m_keys.erase(oldest->second.first);
      m_ages.erase(oldest);
    }
    const std::uint64_t age = m_nextAge++;
    m_keys[key] = age;
    return &m_ages.emplace(age, std::make_pair(key, std::move(value))).first->second.second;
  }

  // Drops every entry, oldest first.
  void Clear() {
    m_keys.clear();
    while (!m_ages.empty()) m_ages.erase(m_ages.begin());
  }

  template <class F>
  void ForEach(F f) {
    for (auto& [age, entry] : m_ages) f(entry.second);
  }

  std::size_t GetSize() const { return m_keys.size(); }
  bool Contains(const Key_t& key) const { return m_keys.count(key) != 0; }

 private:
  // Ages in 64 bits, so that refreshing can never wrap round the order.
  std::map<Key_t, std::uint64_t> m_keys;
  std::map<std::uint64_t, std::pair<Key_t, Value_t>> m_ages;
  std::uint64_t m_nextAge = 0;
  std::uint32_t m_capacity;
};

}  // namespace glo
