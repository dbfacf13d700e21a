// A pause that a terminate event cuts short, for loops that must stay
// cancellable while they wait.
#pragma once

#include "GLO_NonCopyable.h"
#include "THR_Event.h"

#include <cstdint>

namespace thr {

class Delay_t : public glo::NonCopyable_t {
 public:
  // Returns after the given time; throws glo::Terminate_t as soon as the
  // event is signalled.
  Delay_t(std::uint32_t milliseconds, const Event_t& terminate);
};

}  // namespace thr
