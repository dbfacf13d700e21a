// The UI side of a window that workers post calls to: the owner window's
// handler of the message passes each call here.
#pragma once

#include "DIO_AccessPoint.h"

#include <cstdint>
#include <exception>
#include <functional>

namespace dio {

// UI side of a window that workers post calls to: serves each call from
// the owner window's handler of the message.
class UIServer_t {
 public:
  // Receives what serving a call threw, after the worker has been let go
  // with Exception_t; without a handler the exception passes on.
  using FailureHandler_t = std::function<void(std::exception_ptr error)>;

  explicit UIServer_t(LocalAccessPoint_t& accessPoint, FailureHandler_t onFailure = {});
  virtual ~UIServer_t() = default;

  // The message's wParam names the call (0 is Exception_t). A call whose
  // worker has stopped waiting is skipped.
  virtual void Serve(std::uintptr_t wParam);

 private:
  LocalAccessPoint_t& m_accessPoint;
  FailureHandler_t m_onFailure;
};

}  // namespace dio
