// Where a call goes: on the worker side the UI access point posts it to the
// owner window and waits; on the UI side the local access point hands it to
// the reference registered under its id.
#pragma once

#include "DIO_Stack.h"
#include "THR_Event.h"
#include "ui.h"

#include <map>

namespace dio {

class ReferenceIntf_t;

class AccessPointIntf_t {
 public:
  virtual ~AccessPointIntf_t() = default;
  virtual void Call(Stack_t& stack) = 0;
};

// Worker side. Copies share the terminate event; any number of calls may be
// made through one, one at a time per thread.
class UIAccessPoint_t : public AccessPointIntf_t {
 public:
  UIAccessPoint_t(ui::Window_t owner, unsigned message, const thr::Event_t& terminate);

  // Posts the call to the owner window (wParam: the call's number) and waits
  // until the UI thread has served it; the results are then on the stack. A
  // one-way call returns once the UI side has taken its arguments, with the
  // stack left empty. Throws WindowsError_t when the window is gone,
  // glo::Terminate_t as soon as the terminate event is set (the UI side then
  // skips the call), Exception_t when serving it failed on the UI thread.
  void Call(Stack_t& stack) override;

  ui::Window_t GetOwner() const { return m_owner; }
  unsigned GetMessage() const { return m_message; }
  const thr::Event_t& GetTerminateEvent() const { return m_terminate; }

 private:
  ui::Window_t m_owner;
  unsigned m_message;
  thr::Event_t m_terminate;
};

// UI side: the references of one window, by id; not owned.
class LocalAccessPoint_t : public AccessPointIntf_t {
 public:
  // An id registered already throws Exception_t.
  void Register(const ReferenceId_t& id, ReferenceIntf_t& reference);
  void Unregister(const ReferenceId_t& id);
  // Pops the id, dispatches to its reference (an unknown id throws
  // Exception_t) and, for a two-way call, pushes the id back as the echo.
  void Call(Stack_t& stack) override;

 private:
  std::map<ReferenceId_t, ReferenceIntf_t*> m_references;
};

}  // namespace dio
