#include "DIO_AccessPoint.h"

#include "DIO_Call.h"
#include "DIO_Exception.h"
#include "DIO_Reference.h"
#include "GLO_Exception.h"
#include "syserr.h"

namespace dio {

namespace {

// The desktop's code for a window handle that names no window.
constexpr std::uint32_t kInvalidWindowHandle = 1400;

// Takes the call out of the table whichever way the wait ends.
class InFlight_t {
 public:
  explicit InFlight_t(const std::shared_ptr<impl::Call_t>& call) : m_number(impl::AddCall(call)) {}
  ~InFlight_t() { impl::RemoveCall(m_number); }
  InFlight_t(const InFlight_t&) = delete;
  InFlight_t& operator=(const InFlight_t&) = delete;
  std::uint64_t GetNumber() const { return m_number; }

 private:
  std::uint64_t m_number;
};

}  // namespace

UIAccessPoint_t::UIAccessPoint_t(ui::Window_t owner, unsigned message, const thr::Event_t& terminate)
    : m_owner(owner), m_message(message), m_terminate(terminate) {}

void UIAccessPoint_t::Call(Stack_t& stack) {
  // The record owns the stack while the call is away: a worker that stops
  // waiting leaves nothing behind that the UI thread could still reach.
  auto call = std::make_shared<impl::Call_t>(std::move(stack));
  const InFlight_t inFlight(call);
  if (!m_owner.PostMessage(m_message, static_cast<std::uintptr_t>(inFlight.GetNumber()), 0)) {
    syserr::SetLastError(kInvalidWindowHandle);
    throw WindowsError_t(GLO_HERE);
  }
  thr::WaitAny({call->done, m_terminate}, thr::INFINITE);
  switch (call->Leave()) {
    case impl::Call_t::State_t::Done:
      stack = std::move(call->stack);
      return;
    case impl::Call_t::State_t::Released:
      return;
    case impl::Call_t::State_t::Failed:
      throw Exception_t(GLO_HERE);
    default:
      throw glo::Terminate_t(GLO_HERE);
  }
}

void LocalAccessPoint_t::Register(const ReferenceId_t& id, ReferenceIntf_t& reference) {
  Check(m_references.emplace(id, &reference).second, GLO_HERE);
}

void LocalAccessPoint_t::Unregister(const ReferenceId_t& id) { m_references.erase(id); }

void LocalAccessPoint_t::Call(Stack_t& stack) {
  const bool oneWay = stack.IsOneWay();
  const ReferenceId_t id = stack.PopId();
  const auto it = m_references.find(id);
  Check(it != m_references.end(), GLO_HERE);
  it->second->Dispatch(stack);
  if (!oneWay) stack.PushId(id);
}

}  // namespace dio
