// An owner window for worker calls (served in its handler of WM_APP + 1)
// and a small object that workers call: it adds numbers, takes notes one
// way, and fails on request.
#pragma once

#include "DIO_AccessPoint.h"
#include "DIO_Exception.h"
#include "DIO_Reference.h"
#include "DIO_Thread.h"
#include "DIO_UIServer.h"
#include "ui.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace diotest {

// Owner_t's handler and the worker threads must use the same number, or a posted call never
// reaches Serve.
constexpr unsigned kCallMessage = ui::WM_APP + 1;
constexpr dio::ReferenceId_t kAdderId{9, 1};

enum : std::uint32_t { kAdd = 0, kNote = 1, kFail = 2 };

// UI side.
class AdderRef_t : public dio::ReferenceIntf_t {
 public:
  // Expects the selector on top of the stack, with the arguments below it, last one first. For
  // Add(40, 2) it pops 0, then 2 into b and 40 into a, and pushes 42 and then the selector 0 as
  // the echo on top.
  void Dispatch(dio::Stack_t& stack) override {
    // Counted before the selector is looked at, so failing and refused calls count too.
    ++calls;
    const std::uint32_t selector = stack.Pop32();
    switch (selector) {
      case kAdd: {
        const std::uint32_t b = stack.Pop32();
        const std::uint32_t a = stack.Pop32();
        dio::Check(stack.IsEmpty(), GLO_HERE);
        // Runs while the worker is still waiting for its result, with the arguments already off
        // the stack.
        if (whileServing) whileServing();
        stack.Push32(a + b);
        break;
      }
      case kNote: {
        const std::wstring text = stack.PopWString();
        dio::Check(stack.IsEmpty(), GLO_HERE);
        // The text has to be off the stack before this, as the worker may go on from here. What
        // follows runs alongside it.
        stack.ReleaseCaller();
        notes.push_back(text);
        if (afterRelease) afterRelease();
        // Leaves without the selector echo, since a one-way call brings no reply back.
        return;
      }
      case kFail:
        throw glo::Exception_t(GLO_HERE, L"failed on the UI thread");
      default:
        throw dio::Exception_t(GLO_HERE);
    }
    stack.Push32(selector);
  }

  int calls = 0;
  std::vector<std::wstring> notes;
  std::function<void()> whileServing;
  std::function<void()> afterRelease;
};

// Worker side.
class AdderProxy_t : public dio::Proxy_t {
 public:
  using dio::Proxy_t::Proxy_t;
  std::uint32_t Add(std::uint32_t a, std::uint32_t b) {
    dio::Stack_t s;
    s.Push32(a);
    s.Push32(b);
    Call(kAdd, s);
    // The sum is on top here only because Call has already taken the echoes off.
    return s.Pop32();
  }
  void Note(const std::wstring& text) {
    dio::Stack_t s;
    s.PushWString(text);
    s.SetOneWay(true);
    Call(kNote, s);
  }
  void Fail() {
    dio::Stack_t s;
    Call(kFail, s);
  }
};

// A window that serves calls; modal runs end when a worker posts IDOK.
class Owner_t : public ui::Dialog_t {
 public:
  // Without a failure handler the server gets an empty function, so Serve rethrows and the error
  // leaves DoModal.
  explicit Owner_t(bool withFailureHandler = true)
      : ui::Dialog_t(ui::ParseTemplate("dialog 80 40 caption=\"Owner\"\nbutton 1 4 4 40 14 text=\"OK\"\n")) {
    dio::UIServer_t::FailureHandler_t handler;
    if (withFailureHandler) {
      handler = [this](std::exception_ptr e) {
        try {
          std::rethrow_exception(e);
        } catch (const glo::Exception_t& x) {
          failures.push_back(x.GetMessage());
        }
      };
    }
    server = std::make_unique<dio::UIServer_t>(points, handler);
    points.Register(kAdderId, adder);
    OnMessageDo(kCallMessage, [this](std::uintptr_t w, std::intptr_t) {
      server->Serve(w);
      return std::intptr_t{0};
    });
  }

  // Runs the body on a worker started from the modal loop; the worker ends
  // the loop when the body returns.
  void RunModal(std::function<void(dio::UIAccessPoint_t&)> body) {
    // Body and flag must be set before DoModal, because OnInitDialog starts the worker that reads
    // them. If DoModal throws, the reset below is skipped and the caller still holds the thread.
    m_body = std::move(body);
    m_startWorker = true;
    DoModal();
    thread.reset();
  }

  AdderRef_t adder;
  dio::LocalAccessPoint_t points;
  std::unique_ptr<dio::UIServer_t> server;
  std::vector<std::wstring> failures;
  std::unique_ptr<dio::Thread_t> thread;

 protected:
  bool OnInitDialog() override {
    // A window made through Create without RunModal starts no worker, so tests can start their
    // own.
    if (m_startWorker) thread = std::make_unique<dio::Thread_t>(&Work, GetWindow(), kCallMessage, this, false);
    return true;
  }

 private:
  static unsigned Work(dio::ThreadContext_t* context) {
    dio::UIAccessPoint_t point = context->GetUIAccessPoint();
    auto* self = static_cast<Owner_t*>(context->GetArgument());
    self->m_body(point);
    // Posted only after the body has returned, so the modal loop keeps serving calls until then. A
    // body that threw would skip this post.
    point.GetOwner().PostMessage(ui::WM_COMMAND, ui::MakeWParam(ui::IDOK, ui::BN_CLICKED), 0);
    return 0;
  }

  std::function<void(dio::UIAccessPoint_t&)> m_body;
  bool m_startWorker = false;
};

class UiTest : public testing::Test {
 protected:
  void SetUp() override { ui::Application_t::Ensure(L"Zirareroz"); }
  // Drains what a test left in the queue, so that it does not reach the next test.
  void TearDown() override { ui::PumpMessages(); }
};

}  // namespace diotest
