// A disk-image medium over a file of the computer.
#pragma once

#include "DSK_Media.h"

#include <cstdint>
#include <string>

namespace dsk {

class PosixMedia_t : public Media_t {
 public:
  // Opens an existing file (read-only or for update) or, with create, makes
  // a new empty one in its place. Failure: fil::FileNotFound_t with the path.
  PosixMedia_t(const std::wstring& path, bool readOnly, bool create = false);
  ~PosixMedia_t() override;

  // The size when opened, grown by this medium's writes: the file is ours
  // while an image lives on it.
  std::uint64_t GetSize() override { return m_size; }
  // Failures: glo::FileError_t with the path.
  void Write(const void* bytes, std::uint32_t count) override;
  std::uint32_t Read(void* buffer, std::uint32_t count) override;
  void Seek(std::uint64_t offset) override { m_position = offset; }
  std::wstring GetName() const override { return m_path; }
  bool IsReadOnly() const override { return m_readOnly; }
  // Closes the file, checked (a network file system tells a full disk only
  // here): glo::FileError_t with the path. No read or write follows.
  void Close();

 private:
  std::wstring m_path;
  int m_fd = -1;
  bool m_readOnly;
  std::uint64_t m_position = 0;
  std::uint64_t m_size = 0;  // kept up to date by our own writes
};

}  // namespace dsk
