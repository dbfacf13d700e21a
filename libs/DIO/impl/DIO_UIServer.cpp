/*
 * Serves one worker call on the thread that handles its message: finds the call's record by the
 * message parameter, claims it, dispatches its stack through the access point, and finishes it as
 * done, released or failed.
 */
#include "DIO_UIServer.h"

#include "DIO_Call.h"
#include "DIO_Exception.h"

namespace dio {

UIServer_t::UIServer_t(LocalAccessPoint_t& accessPoint, FailureHandler_t onFailure)
    : m_accessPoint(accessPoint), m_onFailure(std::move(onFailure)) {}

void UIServer_t::Serve(std::uintptr_t wParam) {
  Check(wParam != 0, GLO_HERE);
  const std::shared_ptr<impl::Call_t> call = impl::FindCall(wParam);
  // Gone from the table or no longer waiting: the worker has given up.
  if (!call || !call->Take()) return;
  Stack_t& stack = call->stack;
  const bool oneWay = stack.IsOneWay();
  stack.SetCaller(call.get());
  try {
    m_accessPoint.Call(stack);
  } catch (...) {
    stack.SetCaller(nullptr);
    // Finished before the error goes any further, so the worker is released even when the rethrow
    // below leaves Serve.
    call->Finish(impl::Call_t::State_t::Failed);
    if (!m_onFailure) throw;
    m_onFailure(std::current_exception());
    return;
  }
  stack.SetCaller(nullptr);
  call->Finish(oneWay ? impl::Call_t::State_t::Released : impl::Call_t::State_t::Done);
}

}  // namespace dio
