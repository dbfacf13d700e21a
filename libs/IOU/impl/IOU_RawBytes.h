// One USB packet as a reader assembles it from consecutive reads.
#pragma once

#include "GLO_RefCounter.h"

#include <algorithm>
#include <cstdint>
#include <memory>

namespace iou {

class RawBytes_t : public glo::RefCounter_t {
 public:
  RawBytes_t(std::uint32_t chunk, std::uint32_t capacity)
      : m_chunk(chunk), m_capacity(capacity), m_bytes(new std::uint8_t[capacity]) {}

  std::uint32_t GetChunk() const { return m_chunk; }
  std::uint32_t GetUsed() const { return m_used; }
  std::uint32_t GetCapacity() const { return m_capacity; }
  const std::uint8_t* GetBytes() const { return m_bytes.get(); }
  // Room for one more chunk at the end, growing fourfold when short of it.
  std::uint8_t* PrepareChunk() {
    if (m_capacity - m_used < m_chunk) {
      const std::uint32_t capacity = m_capacity * 4;
      std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[capacity]);
      std::copy(m_bytes.get(), m_bytes.get() + m_used, bytes.get());
      m_bytes = std::move(bytes);
      m_capacity = capacity;
    }
    return m_bytes.get() + m_used;
  }
  void Commit(std::uint32_t count) { m_used += count; }
  // Gives back the room a finished packet does not use: a queued packet
  // otherwise holds a whole read chunk, and a long transfer piles these up.
  void ShrinkToUsed() {
    if (m_capacity == m_used) return;
    std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[m_used]);
    std::copy(m_bytes.get(), m_bytes.get() + m_used, bytes.get());
    m_bytes = std::move(bytes);
    m_capacity = m_used;
  }

 private:
  ~RawBytes_t() override = default;

  std::uint32_t m_chunk;
  std::uint32_t m_used = 0;
  std::uint32_t m_capacity;
  std::unique_ptr<std::uint8_t[]> m_bytes;
};

}  // namespace iou
