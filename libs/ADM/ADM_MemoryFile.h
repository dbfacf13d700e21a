// A list file held in memory: lists are written here first when an image
// must be sized to them, and tests read and write lists without an image.
#pragma once

#include "FIL_FileIntf.h"

#include <cstdint>
#include <string>
#include <vector>

namespace adm {

// Behaves as a file inside an image: reads and seeks beyond the end fail
// with fil::BadFilePosition_t, writes grow the file.
class MemoryFile_t : public fil::FileIntf_t {
 public:
  explicit MemoryFile_t(std::vector<std::uint8_t> bytes = {}, std::wstring name = L"memory");

  std::uint32_t GetSize() const override { return static_cast<std::uint32_t>(m_bytes.size()); }
  std::uint32_t Read(void* buffer, std::uint32_t count) override;
  void Write(const void* buffer, std::uint32_t count) override;
  std::uint32_t Tell() const override { return m_position; }
  void Skip(std::int32_t count) override;
  void Seek(std::uint32_t position) override;
  std::uint32_t GetBlockView(const std::uint8_t*& view, std::uint32_t* offset = nullptr) override;

  const std::vector<std::uint8_t>& GetBytes() const { return m_bytes; }

 private:
  std::vector<std::uint8_t> m_bytes;
  std::wstring m_name;
  std::uint32_t m_position = 0;
};

}  // namespace adm
