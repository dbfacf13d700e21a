// The medium under a disk image, and a medium held in memory.
#pragma once

#include "GLO_NonCopyable.h"
#include "GLO_RefCounter.h"

#include <cstdint>
#include <string>
#include <vector>

namespace dsk {

// Offsets and sizes are 64-bit: an image of 2^23 sectors ends exactly at
// 4 GiB, one past what 32 bits can address.
class Media_t : public glo::RefCounter_t, private glo::NonCopyable_t {
 public:
  ~Media_t() override = default;

  virtual std::uint64_t GetSize() = 0;
  // Writes at the current position, growing the medium as needed.
  virtual void Write(const void* bytes, std::uint32_t count) = 0;
  // Reads at the current position; fewer bytes (or none) at the end.
  virtual std::uint32_t Read(void* buffer, std::uint32_t count) = 0;
  virtual void Seek(std::uint64_t offset) = 0;
  virtual std::wstring GetName() const = 0;
  virtual bool IsReadOnly() const = 0;

 protected:
  Media_t() = default;
};

using MediaPtr_t = glo::SmartPtr_t<Media_t>;

// A medium over a byte vector. Tests can make it read-only or make every
// write fail from some point on.
class MemoryMedia_t : public Media_t {
 public:
  explicit MemoryMedia_t(std::vector<std::uint8_t> bytes = {}, bool readOnly = false,
                         std::wstring name = L"memory");

  std::uint64_t GetSize() override { return m_bytes.size(); }
  void Write(const void* bytes, std::uint32_t count) override;
  std::uint32_t Read(void* buffer, std::uint32_t count) override;
  void Seek(std::uint64_t offset) override { m_position = offset; }
  std::wstring GetName() const override { return m_name; }
  bool IsReadOnly() const override { return m_readOnly; }

  const std::vector<std::uint8_t>& GetBytes() const { return m_bytes; }
  std::vector<std::uint8_t>& GetBytes() { return m_bytes; }
  // Writes fail with fil::MediaUnavailable_t while set.
  void SetWriteFailure(bool fail) { m_failWrites = fail; }
  // Reads fail with glo::FileError_t while set.
  void SetReadFailure(bool fail) { m_failReads = fail; }
  std::uint64_t GetWriteCount() const { return m_writeCount; }

 private:
  std::vector<std::uint8_t> m_bytes;
  std::uint64_t m_position = 0;
  bool m_readOnly;
  bool m_failWrites = false;
  bool m_failReads = false;
  std::uint64_t m_writeCount = 0;
  std::wstring m_name;
};

}  // namespace dsk
