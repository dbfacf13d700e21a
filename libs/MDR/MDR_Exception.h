// The index trimmer's errors. Callers turn Exception_t (and Assert_t) into
// their own errors; Abort_t only says that the progress callback asked to stop.
#pragma once

#include "GLO_Exception.h"

#include <cstdint>
#include <exception>
#include <string>

namespace mdr {

// A read of the source or a write of the output failed, or the source is inconsistent.
class Exception_t : public glo::Exception_t {
 public:
  Exception_t(const char* sourceFile, std::uint16_t line, const std::string& message = {})
      : glo::Exception_t(sourceFile, line, message, std::string()) {}
};

// A check of the trimmer's own invariants failed.
class Assert_t : public Exception_t {
 public:
  Assert_t(const char* sourceFile, std::uint16_t line, const std::string& message = {})
      : Exception_t(sourceFile, line, message) {}
};

class Abort_t : public std::exception {
 public:
  const char* what() const noexcept override { return "trim stopped"; }
};

}  // namespace mdr
