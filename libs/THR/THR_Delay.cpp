/*
 * A time-out is the normal return here; a signal becomes the exception.
 */
#include "THR_Delay.h"

#include "GLO_Exception.h"

namespace thr {

Delay_t::Delay_t(std::uint32_t milliseconds, const Event_t& terminate) {
  if (terminate.Wait(milliseconds)) throw glo::Terminate_t(GLO_HERE);
}

}  // namespace thr
