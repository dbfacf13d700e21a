// Message boxes for jobs that may run on a worker: on the UI thread the box
// is shown directly; a worker's proxy sends the call to the dialog that owns
// the worker, whose reference (kind 1, instance 1) shows it. A question
// blocks the worker until it is answered; a notice lets it go on at once.
#pragma once

#include "DIO_Reference.h"

#include <cstdint>
#include <string>

namespace tui {

class MessageBoxIntf_t {
 public:
  virtual ~MessageBoxIntf_t() = default;
  // type: MB_ flags; helpId: help context, 0 for none. Returns the button
  // pressed (IDYES, IDNO, IDOK, ...).
  virtual int Ask(const std::wstring& text, std::uint32_t type, std::uint32_t helpId) = 0;
  virtual void Show(const std::wstring& text, std::uint32_t type, std::uint32_t helpId) = 0;
};

constexpr dio::ReferenceId_t kMessageBoxId{dio::kMessageBoxKind, 1};

// UI thread: the message-box service; there is no help for a box here, so
// the help id is not used.
class MessageBox_t : public MessageBoxIntf_t {
 public:
  int Ask(const std::wstring& text, std::uint32_t type, std::uint32_t helpId) override;
  // Ask, answer dropped.
  void Show(const std::wstring& text, std::uint32_t type, std::uint32_t helpId) override;
};

// Worker side: Ask waits for the answer; Show returns as soon as the UI
// thread has taken the call.
class ProxyMessageBox_t : public MessageBoxIntf_t, public dio::Proxy_t {
 public:
  // The reference (to kMessageBoxId) stays the caller's.
  explicit ProxyMessageBox_t(dio::ReferenceIntf_t& reference) : dio::Proxy_t(reference) {}
  int Ask(const std::wstring& text, std::uint32_t type, std::uint32_t helpId) override;
  void Show(const std::wstring& text, std::uint32_t type, std::uint32_t helpId) override;
};

// UI side: selector 0 Ask (two-way, answer returned), 1 Show (one-way).
class MessageBoxRef_t : public dio::ReferenceIntf_t {
 public:
  // The box stays the caller's.
  explicit MessageBoxRef_t(MessageBoxIntf_t& box) : m_box(box) {}
  void Dispatch(dio::Stack_t& stack) override;

 private:
  MessageBoxIntf_t& m_box;
};

}  // namespace tui
