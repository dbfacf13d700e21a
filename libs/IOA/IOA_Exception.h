// Errors of the application protocol.
#pragma once

#include "IOL_Exception.h"

#include <cstdint>

namespace ioa {

class Exception_t : public iol::Exception_t {
 public:
  Exception_t(const char* sourceFile, std::uint16_t line) : iol::Exception_t(sourceFile, line) {}
};

// The unit uses a protocol or data type this system does not handle.
class DataTypeNotFound_t : public Exception_t {
 public:
  DataTypeNotFound_t(const char* sourceFile, std::uint16_t line) : Exception_t(sourceFile, line) {}
};

}  // namespace ioa
