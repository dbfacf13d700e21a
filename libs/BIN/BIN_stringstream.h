// A binary stream over a growable byte buffer, with separate read and
// write positions.
#pragma once

#include "BIN_iostream.h"
#include "GLO_NonCopyable.h"

#include <cstdint>
#include <vector>

namespace bin {

class stringstream : private glo::NonCopyable_t, public iostream {
 public:
  // Copies the bytes; both positions start at 0.
  explicit stringstream(const std::vector<std::uint8_t>& bytes = {});

  const std::vector<std::uint8_t>& GetBuffer() const { return m_buffer; }

  void ignore(std::uint32_t count) override;
  std::int32_t peek() override;
  void seekg(std::uint32_t position) override;
  std::int32_t tellg() const override;
  void read(void* buffer, std::uint32_t count) override;
  std::uint32_t available() const override;

  // Seeking past the end grows the buffer with zeros.
  void seekp(std::uint32_t position) override;
  std::int32_t tellp() const override;
  void write(const void* buffer, std::uint32_t count) override;

 protected:
  // Empties the buffer and rewinds both positions.
  void Reset();

 private:
  std::vector<std::uint8_t> m_buffer;
  std::uint32_t m_readPosition = 0;
  std::uint32_t m_writePosition = 0;
};

}  // namespace bin
