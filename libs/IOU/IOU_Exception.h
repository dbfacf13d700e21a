// Failures of the USB link to a GPS unit.
#pragma once

#include "GLO_Exception.h"

#include <string>

namespace iou {

class Exception_t : public glo::CommunicationsError_t {
 public:
  Exception_t(const char* sourceFile, std::uint16_t line, const std::wstring& message = {})
      : glo::CommunicationsError_t(sourceFile, line, message) {}
};

// The unit's driver interface is newer than this link understands.
class FutureApi_t : public Exception_t {
 public:
  FutureApi_t(const char* sourceFile, std::uint16_t line) : Exception_t(sourceFile, line) {}
};

}  // namespace iou
