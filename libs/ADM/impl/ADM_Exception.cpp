// The errors of the user-data list files.
#include "ADM_Exception.h"

#include <string>

namespace adm {

Exception_t::Exception_t(const char* sourceFile, std::uint16_t line)
    : glo::Exception_t(sourceFile, line, std::wstring()) {}

InvalidFileFormat_t::InvalidFileFormat_t(const char* sourceFile, std::uint16_t line) : Exception_t(sourceFile, line) {}

VersionMismatch_t::VersionMismatch_t(const char* sourceFile, std::uint16_t line) : Exception_t(sourceFile, line) {}

}  // namespace adm
