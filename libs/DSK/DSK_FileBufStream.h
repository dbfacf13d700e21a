// Binary streams over a file buffer, through which the directory code reads
// and writes its records.
#pragma once

#include "BIN_istream.h"
#include "BIN_ostream.h"
#include "GLO_NonCopyable.h"

#include <cstdint>

namespace dsk {

class FileBuffer_t;

class IFileBufStream_t : private glo::NonCopyable_t, public bin::istream {
 public:
  IFileBufStream_t(FileBuffer_t& buffer, std::uint32_t position);

  void ignore(std::uint32_t count) override;
  std::int32_t peek() override;
  void seekg(std::uint32_t position) override;
  std::int32_t tellg() const override;
  void read(void* buffer, std::uint32_t count) override;
  std::uint32_t available() const override;

 private:
  FileBuffer_t& m_buffer;
  std::uint32_t m_position;
};

class OFileBufStream_t : private glo::NonCopyable_t, public bin::ostream {
 public:
  OFileBufStream_t(FileBuffer_t& buffer, std::uint32_t position);

  void seekp(std::uint32_t position) override;
  std::int32_t tellp() const override;
  // Grows the file; the buffer's exceptions pass through.
  void write(const void* buffer, std::uint32_t count) override;

 private:
  FileBuffer_t& m_buffer;
  std::uint32_t m_position;
};

}  // namespace dsk
