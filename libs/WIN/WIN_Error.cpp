/*
 * Fills in the messages of the path, mapping and registry errors as they are constructed. Errors
 * about a path also keep it in a member, so a handler can get it without parsing the text.
 */
#include "WIN_Error.h"

namespace win {

FileError_t::FileError_t(const char* sourceFile, std::uint16_t line, const std::wstring& path)
    : Error_t(sourceFile, line), m_path(path) {
  AppendMessage(L"Path: " + path);
}

FileError_t::FileError_t(const char* sourceFile, std::uint16_t line, const std::wstring& path, std::uint32_t code)
    : Error_t(sourceFile, line, code), m_path(path) {
  AppendMessage(L"Path: " + path);
}

DeviceNotReadyError_t::DeviceNotReadyError_t(const char* sourceFile, std::uint16_t line, const std::wstring& path,
                                             std::uint32_t code)
    : Error_t(sourceFile, line, code), m_path(path) {
  AppendMessage(L"Path: " + path);
}

MappedFileError_t::MappedFileError_t(const char* sourceFile, std::uint16_t line) : Error_t(sourceFile, line) {}

FileNotFound_t::FileNotFound_t(const char* sourceFile, std::uint16_t line, const std::wstring& path)
    : Exception_t(sourceFile, line, path), m_path(path) {}

// The name stands between quotes exactly as passed: a caller giving "\Width" gets "Reg name:
// '\Width'; ", ready for more detail.
RegException_t::RegException_t(const char* sourceFile, std::uint16_t line, const std::wstring& name)
    : Exception_t(sourceFile, line, L"Reg name: '" + name + L"'; ") {}

}  // namespace win
