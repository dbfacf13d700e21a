// The user-data database's errors: the module's base error and the error of
// a binary stream that cannot be read.
#pragma once

#include "GLO_Exception.h"

#include <string>

namespace gdb {

class Exception_t : public glo::Exception_t {
 public:
  Exception_t(const char* sourceFile, std::uint16_t line, const std::wstring& message)
      : glo::Exception_t(sourceFile, line, message) {}
};

// A stream that is short, holds a value out of range or clashes with the
// database; it carries no text of its own, only where it was found.
class BadStream_t : public Exception_t {
 public:
  BadStream_t(const char* sourceFile, std::uint16_t line) : Exception_t(sourceFile, line, std::wstring()) {}
};

}  // namespace gdb
