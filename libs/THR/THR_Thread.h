// How every thread of the system starts: the fault translator first, so that
// a fault on it reaches the fault reporter as one on the UI thread does.
#pragma once

#include "WIN_StructuredException.h"

#include <thread>
#include <utility>

namespace thr {

// A thread that installs the translator, then calls body(). Failure to start
// throws std::system_error, as std::thread does.
template <typename Body>
std::thread StartThread(Body&& body) {
  return std::thread([body = std::forward<Body>(body)]() mutable {
    win::InstallStructuredExceptionTranslator();
    body();
  });
}

}  // namespace thr
