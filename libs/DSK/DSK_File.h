// A file inside a directory of a disk image, offered through the file
// interface, and the copies of whole files between the computer and an image.
#pragma once

#include "DSK_Disk.h"
#include "FIL_FileIntf.h"
#include "GLO_Optional.h"

#include <array>
#include <cstdint>
#include <string>

namespace dsk {

class Directory_t;
class FileBuffer_t;

// The 8.3 form of a name: fil::BadFileName_t with more than 8 characters
// before the first '.' or more than 3 after it; a trailing '.' is dropped.
std::wstring NormalizeName(const std::wstring& name);

class File_t : public fil::FileIntf_t {
 public:
  enum Mode_t : int { eRead = 0, eWrite = 1, eAppend = 2 };

  // Detached: no disk, no entry, not open.
  File_t();
  // Looks the name up; a missing name fails in eRead (fil::FileNotFound_t)
  // and is created otherwise. Then opens it in the mode.
  File_t(const std::wstring& name, Directory_t& directory, int mode, const DiskPtr_t& disk);
  ~File_t() override;

  std::uint32_t GetSize() const override;
  std::uint32_t Read(void* buffer, std::uint32_t count) override;
  void Write(const void* buffer, std::uint32_t count) override;
  std::uint32_t Tell() const override;
  void Skip(std::int32_t count) override;
  void Seek(std::uint32_t position) override;
  // Mode eRead only: the bytes of the position's 512-byte window.
  std::uint32_t GetBlockView(const std::uint8_t*& view, std::uint32_t* offset = nullptr) override;
  virtual bool IsOpen() const { return m_open; }
  // Closes the entry when open and detaches from it in every case.
  virtual void Close();

  // fil::BadFile_t without an entry (a closed file cannot be reopened).
  void Open(int mode);
  FileBuffer_t& GetEntry() const;
  bool IsReadOnly() const;
  bool GetEntryFlag() const;
  int GetMode() const;
  bool IsAtEnd() const;
  // Copies the source's contents over this file's (which ends where the
  // source ends).
  void CopyFrom(File_t& source);

  // The directory iterator's attachment: the entry without opening it.
  void Attach(FileBuffer_t* entry, const DiskPtr_t& disk);

 private:
  void RequireOpen(const char* sourceFile, std::uint16_t line) const;
  void RequireWritable(const char* sourceFile, std::uint16_t line) const;
  std::wstring EntryName() const;

  DiskPtr_t m_disk;
  FileBuffer_t* m_entry = nullptr;
  std::uint32_t m_position = 0;
  int m_mode = 0;
  bool m_open = false;
  std::array<std::uint8_t, 512> m_window{};
  glo::Optional_t<std::uint32_t> m_windowStart;
};

using DskFilePtr_t = glo::SmartPtr_t<File_t>;

// Copies a computer file into an open, writable image file, which then ends
// where the computer file ends. glo::FileError_t with the path when the
// computer file cannot be opened.
void CopyHostFileIn(const std::wstring& hostPath, File_t& file);
// Copies an open image file to a computer file, written beside the target
// as a partial copy of the program's mark (win::PartialCopy_t, locked
// while written), synced and renamed into place; the copies that a copy
// killed midway left beside the target go first. glo::FileError_t with the
// path on failure.
void CopyHostFileOut(File_t& file, const std::wstring& hostPath);

}  // namespace dsk
