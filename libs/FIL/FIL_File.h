// A file over the C library's buffered file functions.
#pragma once

#include "FIL_FileIntf.h"
#include "GLO_Optional.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace fil {

class File_t : public FileIntf_t {
 public:
  // The C library's mode strings, in this order: "rb", "wb", "ab", "r+b",
  // "w+b", "a+b". The append modes start at the end of the file.
  enum Mode_t : int {
    eRead = 0,
    eWrite = 1,
    eAppend = 2,
    eReadUpdate = 3,
    eWriteUpdate = 4,
    eAppendUpdate = 5,
  };

  File_t() = default;
  File_t(const std::wstring& path, Mode_t mode);
  ~File_t() override;

  // Closes any open file first. Throws FileNotFound_t when the file cannot
  // be opened and BadFile_t when it is 4 GiB or larger.
  void Open(const std::wstring& path, Mode_t mode);
  // Closing a closed file does nothing. A failure to flush what was written
  // throws FileError_t, as a failed write does, with the system's reason as
  // the thread's last error (syserr); the file is closed all the same.
  void Close();
  bool IsOpen() const { return m_file != nullptr; }

  std::uint32_t GetSize() const override;
  std::uint32_t Read(void* buffer, std::uint32_t count) override;
  void Write(const void* buffer, std::uint32_t count) override;
  std::uint32_t Tell() const override;
  void Skip(std::int32_t count) override;
  void Seek(std::uint32_t position) override;
  std::uint32_t GetBlockView(const std::uint8_t*& view, std::uint32_t* offset = nullptr) override;
  virtual const std::wstring& GetPath() const { return m_path; }

 private:
  // The C library needs a positioning call between reading and writing.
  enum class LastOp_t { eNone, eRead, eWrite };

  void RequireOpen(const char* sourceFile, std::uint16_t line) const;
  void SwitchTo(LastOp_t op);

  std::FILE* m_file = nullptr;
  std::uint32_t m_size = 0;
  std::uint32_t m_position = 0;
  bool m_append = false;
  LastOp_t m_lastOp = LastOp_t::eNone;
  std::wstring m_path;
  std::vector<std::uint8_t> m_block;
  glo::Optional_t<std::uint32_t> m_blockStart;
};

}  // namespace fil
