// The abstract, reference-counted file through which every format is read
// and written, and the pointer type in which files are passed around.
#pragma once

#include "GLO_NonCopyable.h"
#include "GLO_RefCounter.h"

#include <cstdint>

namespace fil {

// Sizes and positions are 32-bit: files of 4 GiB or more are not supported.
class FileIntf_t : public glo::RefCounter_t, private glo::NonCopyable_t {
 public:
  ~FileIntf_t() override = default;

  virtual std::uint32_t GetSize() const = 0;
  // Reads up to count bytes at the position; fewer only at the end of the file.
  virtual std::uint32_t Read(void* buffer, std::uint32_t count) = 0;
  virtual void Write(const void* buffer, std::uint32_t count) = 0;
  virtual std::uint32_t Tell() const = 0;
  virtual void Skip(std::int32_t count) = 0;
  virtual void Seek(std::uint32_t position) = 0;
  // Points view at the buffered bytes from the position on and returns how
  // many there are (0 with a null view on failure). Readers that parse in
  // place use it; the block is not refreshed by writes. offset, when given,
  // receives the one-based offset of the position within the block.
  virtual std::uint32_t GetBlockView(const std::uint8_t*& view, std::uint32_t* offset = nullptr) = 0;

 protected:
  FileIntf_t() = default;
};

class FilePtr_t : public glo::SmartPtr_t<FileIntf_t> {
 public:
  using glo::SmartPtr_t<FileIntf_t>::SmartPtr_t;
  FilePtr_t() = default;
  FilePtr_t(const FilePtr_t&) = default;
  FilePtr_t(FilePtr_t&&) noexcept = default;
  FilePtr_t& operator=(const FilePtr_t&) = default;
  FilePtr_t& operator=(FilePtr_t&&) noexcept = default;
  ~FilePtr_t() override = default;
};

}  // namespace fil
