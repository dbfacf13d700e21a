// The errors of the device model.
#pragma once

#include "GLO_Exception.h"

#include <cstdint>
#include <string>

namespace gdx {

class Exception_t : public glo::Exception_t {
 public:
  Exception_t(const char* sourceFile, std::uint16_t line, const std::wstring& message);
};

// A device description file that is not valid, not of a known schema, or
// that names a path that would leave the unit.
class InvalidDavizaDeviceFile_t : public Exception_t {
 public:
  InvalidDavizaDeviceFile_t(const char* sourceFile, std::uint16_t line, const std::wstring& message);
};

}  // namespace gdx
