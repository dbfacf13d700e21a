/*
 * Carries message-box calls from a worker to the UI thread and shows them there. The proxy packs
 * the arguments on a stack and sends them under a selector. Dispatch unpacks them, calls the box
 * it was given and, for a question, puts the answer back on the same stack. A notice brings
 * nothing back.
 */
#include "TUI_MessageBox.h"

#include "AFX_MessageBox.h"
#include "DIO_Exception.h"

namespace tui {

namespace {

enum : std::uint32_t { kAsk = 0, kShow = 1 };

// Dispatch pops in the opposite order, help id first and text last, so a change here needs the
// same change in both of its cases.
void PushArguments(dio::Stack_t& s, const std::wstring& text, std::uint32_t type, std::uint32_t helpId) {
  s.PushWString(text);
  s.Push32(type);
  s.Push32(helpId);
}

}  // namespace

int MessageBox_t::Ask(const std::wstring& text, std::uint32_t type, std::uint32_t) {
  return afx::MessageBox(text, type);
}

void MessageBox_t::Show(const std::wstring& text, std::uint32_t type, std::uint32_t helpId) {
  Ask(text, type, helpId);
}

int ProxyMessageBox_t::Ask(const std::wstring& text, std::uint32_t type, std::uint32_t helpId) {
  dio::Stack_t s;
  PushArguments(s, text, type, helpId);
  Call(kAsk, s);
  return static_cast<int>(s.Pop32());
}

void ProxyMessageBox_t::Show(const std::wstring& text, std::uint32_t type, std::uint32_t helpId) {
  dio::Stack_t s;
  PushArguments(s, text, type, helpId);
  s.SetOneWay(true);
  Call(kShow, s);
}

void MessageBoxRef_t::Dispatch(dio::Stack_t& stack) {
  const std::uint32_t selector = stack.Pop32();
  switch (selector) {
    case kAsk: {
      const std::uint32_t helpId = stack.Pop32();
      const std::uint32_t type = stack.Pop32();
      const std::wstring text = stack.PopWString();
      dio::Check(stack.IsEmpty(), GLO_HERE);
      const int result = m_box.Ask(text, type, helpId);
      // The answer lies under the selector, which goes back on top as it came in.
      stack.Push32(static_cast<std::uint32_t>(result));
      stack.Push32(selector);
      return;
    }
    case kShow: {
      const std::uint32_t helpId = stack.Pop32();
      const std::uint32_t type = stack.Pop32();
      const std::wstring text = stack.PopWString();
      dio::Check(stack.IsEmpty(), GLO_HERE);
      // The arguments are ours now: the worker goes on while the box is open.
      stack.ReleaseCaller();
      m_box.Show(text, type, helpId);
      return;
    }
    default:
      throw dio::Exception_t(GLO_HERE);
  }
}

}  // namespace tui
