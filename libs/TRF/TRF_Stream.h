// A reader's bit stream over the source file, closed on every way out.
#pragma once

#include "MDB_Bits.h"
#include "TRF_Exception.h"

#include <cstdint>

namespace trf {

class Stream_t {
 public:
  Stream_t(const fil::FilePtr_t& file, std::uint32_t position, const char* failure) {
    if (MDB_open_bit_stream(file, position, 0, &m_stream) != 0) {
      MDB_close_bit_stream(&m_stream);
      TRF_FAIL(failure);
    }
  }
  ~Stream_t() { MDB_close_bit_stream(&m_stream); }
  Stream_t(const Stream_t&) = delete;
  Stream_t& operator=(const Stream_t&) = delete;

  // n from 0 to 32; 0 bits read as 0.
  bool Bits(std::uint32_t n, std::uint32_t& out) {
    out = 0;
    return n == 0 || MDB_read_bits(&m_stream, n, &out) == 0;
  }
  std::uint32_t Bits(std::uint32_t n, const char* failure) {
    std::uint32_t v = 0;
    if (!Bits(n, v)) TRF_FAIL(failure);
    return v;
  }
  bool Bytes(void* out, std::uint32_t n) { return MDB_read_bytes(&m_stream, out, n) == 0; }
  // Little-endian value of n bytes (1-4), whether or not the stream is at a
  // byte boundary.
  bool Le(std::uint32_t n, std::uint32_t& out) {
    out = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
      std::uint32_t b = 0;
      if (!Bits(8, b)) return false;
      out |= b << (8 * i);
    }
    return true;
  }
  void SkipToByte() { m_stream.unread -= m_stream.unread % 8; }
  // The byte position of the next unread bit's byte, at a byte boundary.
  std::uint32_t BytePosition() const { return m_stream.position - m_stream.unread / 8; }
  bool MoveTo(std::uint32_t position) {
    m_stream.cache = 0;
    m_stream.unread = 0;
    m_stream.position = position;
    m_stream.refill(&m_stream);
    return m_stream.data != nullptr;
  }

 private:
  MDB_bit_stream_type m_stream;
};

}  // namespace trf
