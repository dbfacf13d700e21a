// The progress thread beside a Pocket PC transfer worker: the phase texts in
// the dialog's top line, the percentage below, the done texts at the end.
#pragma once

#include "DIO_AccessPoint.h"
#include "GLO_NonCopyable.h"
#include "IOA_Phase.h"

#include <cstdint>
#include <memory>

namespace dio {
class ThreadContext_t;
}
namespace tui {
class ProgressDlgIntf_t;
}

namespace gdx {

class PpdProgressThread_t : public glo::NonCopyable_t {
 public:
  // What the worker hands the thread; the thread procedure frees it. The
  // progress is shared, so a thread that outlives the worker reads one
  // that exists.
  struct Start_t {
    std::shared_ptr<ioa::Progress_t> progress;
    std::int32_t direction;  // 0 send, any other receive
  };

  // For dio::Thread_t: takes a Start_t made with new; returns 0.
  static unsigned ThreadProc(dio::ThreadContext_t* context);

  PpdProgressThread_t(const dio::UIAccessPoint_t& accessPoint, ioa::Progress_t& progress,
                      tui::ProgressDlgIntf_t& progressDialog, std::int32_t direction);

  // Until phase 14 has been drawn or the thread is told to end; failures
  // are reported, never thrown.
  void Run() noexcept;
  // The phase's text in the top line; nothing for the done phase; a phase
  // that a Pocket PC transfer never sets fails the assertion.
  void ShowPhase();
  void ShowPercent();

 private:
  void Loop();

  dio::UIAccessPoint_t m_accessPoint;
  ioa::Progress_t& m_progress;
  tui::ProgressDlgIntf_t& m_progressDialog;
  std::int32_t m_direction;
  std::uint32_t m_counter = 0;
};

}  // namespace gdx
