/*
 * Wraps a call in two layers: Proxy_t pushes the selector and RemoteReference_t the id above it,
 * so on a two-way reply the id's echo is popped first and the selector's second.
 */
#include "DIO_Reference.h"

#include "DIO_Exception.h"

namespace dio {

RemoteReference_t::RemoteReference_t(const ReferenceId_t& id, AccessPointIntf_t& accessPoint)
    : m_id(id), m_accessPoint(accessPoint) {}

void RemoteReference_t::Dispatch(Stack_t& stack) {
  stack.PushId(m_id);
  const bool oneWay = stack.IsOneWay();
  m_accessPoint.Call(stack);
  if (!oneWay) Check(stack.PopId() == m_id, GLO_HERE);
}

void Proxy_t::Call(std::uint32_t selector, Stack_t& stack) {
  stack.Push32(selector);
  const bool oneWay = stack.IsOneWay();
  m_reference.Dispatch(stack);
  if (!oneWay) Check(stack.Pop32() == selector, GLO_HERE);
}

}  // namespace dio
