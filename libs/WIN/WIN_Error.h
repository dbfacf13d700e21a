// Errors of the Windows layer built on win::Error_t: files, drives that are
// not ready, file mappings, missing files and registry names.
#pragma once

#include "GLO_WinError.h"

namespace win {

// The message is followed by "Path: " and the path.
class FileError_t : public Error_t {
 public:
  FileError_t(const char* sourceFile, std::uint16_t line, const std::wstring& path);
  FileError_t(const char* sourceFile, std::uint16_t line, const std::wstring& path, std::uint32_t code);
  const std::wstring& GetPath() const { return m_path; }

 private:
  std::wstring m_path;
};

class DeviceNotReadyError_t : public Error_t {
 public:
  DeviceNotReadyError_t(const char* sourceFile, std::uint16_t line, const std::wstring& path, std::uint32_t code);
  const std::wstring& GetPath() const { return m_path; }

 private:
  std::wstring m_path;
};

class MappedFileError_t : public Error_t {
 public:
  MappedFileError_t(const char* sourceFile, std::uint16_t line);
};

// The message is the path itself.
class FileNotFound_t : public glo::Exception_t {
 public:
  FileNotFound_t(const char* sourceFile, std::uint16_t line, const std::wstring& path);
  const std::wstring& GetPath() const { return m_path; }

 private:
  std::wstring m_path;
};

// "Reg name: '<name>'; " followed by whatever detail the thrower appends.
class RegException_t : public glo::Exception_t {
 public:
  RegException_t(const char* sourceFile, std::uint16_t line, const std::wstring& name);
};

}  // namespace win
