// References: what a call is addressed to. On the UI side each object that
// workers call has a reference that decodes the stack and calls it; on the
// worker side a remote reference adds the id and sends the stack through an
// access point, and proxies build their calls on it.
#pragma once

#include "DIO_AccessPoint.h"
#include "DIO_Stack.h"

#include <cstdint>

namespace dio {

class ReferenceIntf_t {
 public:
  virtual ~ReferenceIntf_t() = default;
  // UI side: pops the selector and the arguments, calls the object, pushes
  // the results and, for a two-way call, the selector as the echo.
  virtual void Dispatch(Stack_t& stack) = 0;
};

class RemoteReference_t : public ReferenceIntf_t {
 public:
  // The access point stays the caller's.
  RemoteReference_t(const ReferenceId_t& id, AccessPointIntf_t& accessPoint);
  // Pushes the id and calls through the access point; a two-way reply must
  // echo the id (Exception_t otherwise).
  void Dispatch(Stack_t& stack) override;
  const ReferenceId_t& GetId() const { return m_id; }

 private:
  ReferenceId_t m_id;
  AccessPointIntf_t& m_accessPoint;
};

// Base of the worker-side stand-ins of UI objects.
class Proxy_t {
 public:
  // The reference stays the caller's.
  explicit Proxy_t(ReferenceIntf_t& reference) : m_reference(reference) {}
  virtual ~Proxy_t() = default;

 protected:
  // Pushes the selector and dispatches; a two-way reply must echo the
  // selector (Exception_t otherwise). The results are then on the stack.
  void Call(std::uint32_t selector, Stack_t& stack);

 private:
  ReferenceIntf_t& m_reference;
};

}  // namespace dio
