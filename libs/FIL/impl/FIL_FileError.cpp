// The file errors: each keeps the file's name as its message.
#include "FIL_FileError.h"

namespace fil {

FileError_t::FileError_t(const char* sourceFile, std::uint16_t line, const std::wstring& name)
    : glo::Exception_t(sourceFile, line, name), m_name(name) {}

BadFilePosition_t::BadFilePosition_t(const char* sourceFile, std::uint16_t line, const std::wstring& name,
                                     std::uint32_t position)
    : FileError_t(sourceFile, line, name), m_position(position) {}

MediaUnavailable_t::MediaUnavailable_t(const char* sourceFile, std::uint16_t line, const std::wstring& message)
    : glo::Exception_t(sourceFile, line, message) {}

}  // namespace fil
