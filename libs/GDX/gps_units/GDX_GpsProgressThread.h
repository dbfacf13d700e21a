// The progress thread beside every link-protocol transfer worker: it turns
// the worker's phases and counts into the dialog's lines and bar, at every
// phase change and at least once a second.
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

class GpsProgressThread_t : public glo::NonCopyable_t {
 public:
  // What the worker hands the thread; the thread procedure frees it. The
  // progress is shared: a thread that outlives the worker's bounded stop
  // still reads one that exists.
  struct Start_t {
    std::shared_ptr<ioa::Progress_t> progress;
    std::int32_t direction;  // 0 send, 1 receive, 2 erase
  };

  // For dio::Thread_t: takes a Start_t made with new; returns 0.
  static unsigned ThreadProc(dio::ThreadContext_t* context);

  GpsProgressThread_t(const dio::UIAccessPoint_t& accessPoint, ioa::Progress_t& progress,
                      tui::ProgressDlgIntf_t& progressDialog, std::int32_t direction);

  // Until phase 14 has been drawn or the thread is told to end; failures
  // are reported, never thrown.
  void Run() noexcept;

 private:
  void Loop();
  void ShowDone();
  void ShowPhase();
  void ShowPercent();

  dio::UIAccessPoint_t m_accessPoint;
  ioa::Progress_t& m_progress;
  tui::ProgressDlgIntf_t& m_progressDialog;
  std::int32_t m_direction;
  std::uint32_t m_counter = 0;
};

}  // namespace gdx
