// The errors of the user-data list files. They carry only where they were
// raised; the image functions turn them into messages for the user.
#pragma once

#include "GLO_Exception.h"

#include <cstdint>

namespace adm {

class Exception_t : public glo::Exception_t {
 public:
  Exception_t(const char* sourceFile, std::uint16_t line);
};

// The bytes break the list layout: a record type, the checksum or a field
// width that is not what it must be.
class InvalidFileFormat_t : public Exception_t {
 public:
  InvalidFileFormat_t(const char* sourceFile, std::uint16_t line);
};

// The list was written by a newer format version than this reader knows.
class VersionMismatch_t : public Exception_t {
 public:
  VersionMismatch_t(const char* sourceFile, std::uint16_t line);
};

}  // namespace adm
