// The errors of file operations. Each keeps the file's name, which is also
// its message.
#pragma once

#include "GLO_Exception.h"

#include <cstdint>
#include <string>

namespace fil {

class FileError_t : public glo::Exception_t {
 public:
  FileError_t(const char* sourceFile, std::uint16_t line, const std::wstring& name);
  const std::wstring& GetName() const { return m_name; }

 private:
  std::wstring m_name;
};

// Opening the file failed.
class FileNotFound_t : public FileError_t {
 public:
  using FileError_t::FileError_t;
};

// The operation needs an open file.
class FileNotOpen_t : public FileError_t {
 public:
  using FileError_t::FileError_t;
};

class FileIsOpen_t : public FileError_t {
 public:
  using FileError_t::FileError_t;
};

// The file cannot be used for the operation (not writable, too large...).
class BadFile_t : public FileError_t {
 public:
  using FileError_t::FileError_t;
};

class BadFileName_t : public FileError_t {
 public:
  using FileError_t::FileError_t;
};

// A seek failed; keeps the position asked for.
class BadFilePosition_t : public FileError_t {
 public:
  BadFilePosition_t(const char* sourceFile, std::uint16_t line, const std::wstring& name, std::uint32_t position);
  std::uint32_t GetPosition() const { return m_position; }

 private:
  std::uint32_t m_position;
};

// A file opened again by its path is no longer the file it was read from
// (another file, or one of another size or time); the message is the text
// given. Readers pass it to their caller rather than read on.
class FileChanged_t : public glo::Exception_t {
 public:
  FileChanged_t(const char* sourceFile, std::uint16_t line, const std::wstring& message, const std::wstring& path)
      : glo::Exception_t(sourceFile, line, message), m_path(path) {}
  const std::wstring& GetPath() const { return m_path; }

 private:
  std::wstring m_path;
};

// A file could not be opened for want of descriptors: the process (or the
// system) has as many files open as it may. Readers pass it to their caller,
// since a result code cannot say why.
class OutOfDescriptors_t : public glo::Exception_t {
 public:
  OutOfDescriptors_t(const char* sourceFile, std::uint16_t line, const std::wstring& message, const std::wstring& path)
      : glo::Exception_t(sourceFile, line, message), m_path(path) {}
  const std::wstring& GetPath() const { return m_path; }

 private:
  std::wstring m_path;
};

// The medium that holds the file is not there; the message is the text given.
class MediaUnavailable_t : public glo::Exception_t {
 public:
  MediaUnavailable_t(const char* sourceFile, std::uint16_t line, const std::wstring& message);
};

}  // namespace fil
