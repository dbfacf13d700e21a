// Failures of the USB link to a GPS unit.
#pragma once

#include "GLO_Exception.h"

namespace iou {

class Exception_t : public glo::CommunicationsError_t {
 public:
  Exception_t(const char* sourceFile, std::uint16_t line) : glo::CommunicationsError_t(sourceFile, line, L"") {}
};

}  // namespace iou
