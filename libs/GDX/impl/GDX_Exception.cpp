// The errors of the device model.
#include "GDX_Exception.h"

namespace gdx {

// Passes the source position and message on to glo::Exception_t, so a handler for that type also
// catches the device model's own errors.
Exception_t::Exception_t(const char* sourceFile, std::uint16_t line, const std::wstring& message)
    : glo::Exception_t(sourceFile, line, message) {}

InvalidDavizaDeviceFile_t::InvalidDavizaDeviceFile_t(const char* sourceFile, std::uint16_t line,
                                                     const std::wstring& message)
    : Exception_t(sourceFile, line, message) {}

}  // namespace gdx
