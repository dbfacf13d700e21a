// Binary streams over a caller's memory block. The block's size bounds
// every read and write.
#pragma once

#include "BIN_istream.h"
#include "BIN_ostream.h"
#include "GLO_NonCopyable.h"

#include <cstdint>

namespace bin {

class imemstream : private glo::NonCopyable_t, public istream {
 public:
  // The caller owns the block and keeps it alive while the stream reads.
  imemstream(const void* start, std::uint32_t size);

  void ignore(std::uint32_t count) override;
  std::int32_t peek() override;
  void seekg(std::uint32_t position) override;
  std::int32_t tellg() const override;
  void read(void* buffer, std::uint32_t count) override;
  std::uint32_t available() const override;

 private:
  const std::uint8_t* m_start;
  std::uint32_t m_size;
  std::uint32_t m_position = 0;
};

class omemstream : private glo::NonCopyable_t, public ostream {
 public:
  // The caller owns the block and keeps it alive while the stream writes.
  omemstream(void* start, std::uint32_t size);

  // The number of bytes from the start to the write position.
  std::uint32_t GetSize() const { return m_position; }

  void seekp(std::uint32_t position) override;
  std::int32_t tellp() const override;
  void write(const void* buffer, std::uint32_t count) override;

 private:
  std::uint8_t* m_start;
  std::uint32_t m_size;
  std::uint32_t m_position = 0;
};

}  // namespace bin
