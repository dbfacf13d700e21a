// A progress dialog whose worker runs a test's job through the proxies, a
// message-box service that lets a test look at the dialog from the UI
// thread, and a frame window to centre over.
#pragma once

#include "AFX_MessageBox.h"
#include "AFX_Resources.h"
#include "DIO_Exception.h"
#include "DIO_Thread.h"
#include "ERR_FatalDialogRef.h"
#include "TUI_ProgressDlg.h"
#include "ui.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tuitest {

// The parts of a report that the tests can compare. The stack and the unnamed string argument of
// Report are dropped.
struct Values_t {
  std::string file;
  std::uint16_t line = 0;
  std::wstring message;
  err::ProgramAddress_t address;
};

class RecordingReport_t : public err::FatalDialogIntf_t {
 public:
  void Report(const std::string& file, std::uint16_t line, const std::wstring& message, const std::string&,
              const err::ProgramAddress_t& address, const err::Stack_t&) override {
    // Kept in order of arrival, which the tests rely on when they index the reports.
    reports.push_back({file, line, message, address});
  }
  std::vector<Values_t> reports;
};

// What a worker holds: its access point and the three proxies.
struct Job_t {
  // Members are initialised in the order of their declaration: the references are built from point
  // and the proxies from the references, so this order must stay.
  explicit Job_t(const dio::UIAccessPoint_t& accessPoint) : point(accessPoint) {}
  dio::UIAccessPoint_t point;
  dio::RemoteReference_t progressRef{tui::kProgressDialogId, point};
  dio::RemoteReference_t boxRef{tui::kMessageBoxId, point};
  dio::RemoteReference_t fatalRef{err::kFatalDialogId, point};
  tui::ProxyProgressDlg_t progress{progressRef};
  tui::ProxyMessageBox_t box{boxRef};
};

// The body runs on the worker thread while DoModal serves its calls on the UI thread. Tests read
// the counters after DoModal has returned.
class JobDialog_t : public tui::ProgressDlg_t {
 public:
  using Body_t = std::function<void(Job_t&)>;
  // Creates the report before delegating, so that the base class and the member report receive the
  // same pointer.
  JobDialog_t(ui::Window_t parent, std::uint32_t delay, int style, Body_t body)
      : JobDialog_t(parent, delay, style, std::move(body), new RecordingReport_t) {}
  // The thread goes first, while the body, the counters and the base dialog that the worker uses
  // still exist.
  ~JobDialog_t() override { m_thread.reset(); }

  RecordingReport_t* const report;
  // Atomic, because Work raises both counters on the worker thread.
  std::atomic<int> terminated{0};
  std::atomic<int> refused{0};
  int stopJobs = 0;
  bool stoppedInTime = true;

 protected:
  bool OnInitDialog() override {
    const bool result = tui::ProgressDlg_t::OnInitDialog();
    // Started after the base class has set up the dialog, so the worker's first call finds the
    // window and its controls. The this pointer comes back in Work as the context's argument.
    m_thread = std::make_unique<dio::Thread_t>(&Work, GetWindow(), tui::kServeCallMessage, this, false);
    return result;
  }
  void StopJob() override {
    ++stopJobs;
    // The thread is dropped afterwards, so a second call still counts in stopJobs but leaves
    // stoppedInTime as it was.
    if (m_thread) stoppedInTime = m_thread->Stop(3000);
    m_thread.reset();
  }

 private:
  JobDialog_t(ui::Window_t parent, std::uint32_t delay, int style, Body_t body, RecordingReport_t* r)
      : tui::ProgressDlg_t(parent, delay, style, tui::kProgressDialogTemplate, r), report(r), m_body(std::move(body)) {}

  static unsigned Work(dio::ThreadContext_t* context) {
    Job_t job(context->GetUIAccessPoint());
    auto* self = static_cast<JobDialog_t*>(context->GetArgument());
    // glo::Terminate_t is the normal end of a stopped job and dio::Exception_t a refused call.
    // They are counted apart so that a test can tell which one ended the body.
    try {
      self->m_body(job);
    } catch (const glo::Terminate_t&) {
      ++self->terminated;
    } catch (const dio::Exception_t&) {
      ++self->refused;
    }
    return 0;
  }

  Body_t m_body;
  std::unique_ptr<dio::Thread_t> m_thread;
};

// Runs a function on the UI thread for every message box; its answer is
// the box's.
class HookBox_t : public afx::MessageBoxIntf_t {
 public:
  // Registers itself as the one message-box service, and the destructor sets null rather than an
  // earlier service. So hooks must not overlap, and a hook must outlive the dialog that uses it.
  explicit HookBox_t(std::function<int(const std::wstring&, unsigned)> fn) : m_fn(std::move(fn)) {
    afx::SetMessageBoxService(this);
  }
  ~HookBox_t() override { afx::SetMessageBoxService(nullptr); }
  int Show(const std::wstring& text, unsigned type) override { return m_fn(text, type); }

 private:
  std::function<int(const std::wstring&, unsigned)> m_fn;
};

// Gives each test a frame of its own as the dialog's parent.
class UiTest : public testing::Test {
 protected:
  void SetUp() override {
    ui::Application_t::Ensure(L"Zirareroz");
    afx::InstallResourceLoader();
    // A failure here is fatal, so the test body does not run without its parent window.
    ASSERT_TRUE(frame.Create({}));
  }
  void TearDown() override {
    frame.DestroyWindow();
    // Handles what is still queued after the frame is gone, so that it does not carry over into
    // the next test.
    ui::PumpMessages();
  }
  ui::Dialog_t frame{ui::ParseTemplate("dialog 400 300 caption=\"Frame\"\n")};
};

}  // namespace tuitest
