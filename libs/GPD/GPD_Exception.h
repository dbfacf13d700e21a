// The errors of the GPX documents: the module's base error and the error of a
// stream that holds no usable GPX document.
#pragma once

#include <cstdint>
#include <string>

#include "GLO_Exception.h"

namespace gpx {

class Exception_t : public glo::Exception_t {
 public:
  Exception_t(const char* sourceFile, std::uint16_t line, const std::wstring& message = {})
      : glo::Exception_t(sourceFile, line, message) {}
};

// Missing, unreadable, malformed or invalid file, or a root that is not a
// GPX 1.0 or 1.1 "gpx"; the message is the XML layer's text when it had one.
class InvalidGpxFile_t : public Exception_t {
 public:
  InvalidGpxFile_t(const char* sourceFile, std::uint16_t line, const std::wstring& message = {})
      : Exception_t(sourceFile, line, message) {}
};

}  // namespace gpx
