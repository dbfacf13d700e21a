// A phased progress of the link-protocol transfers that draws itself into a
// progress dialog on every change, for the worker-level sends and receives
// that run inside a dialog their caller owns.
#pragma once

#include "IOA_Phase.h"

#include <cstdint>
#include <string>

namespace tui {
class ProgressDlgIntf_t;
}

namespace gdx {

class IOAProgressAdapter_t : public ioa::Progress_t {
 public:
  // direction: 0 send, 1 receive, 2 erase. The dialog must outlive the
  // adapter; on a worker it is the proxy, whose calls end with
  // glo::Terminate_t once the dialog was cancelled.
  IOAProgressAdapter_t(tui::ProgressDlgIntf_t& dialog, std::int32_t direction, const std::wstring& unitName);

 protected:
  void Changed() override { OnChanged(); }

 private:
  void OnChanged();
  void ShowTitle(const std::wstring& unitName);
  void ShowPhase();
  void ShowPercent();
  void ShowResult();

  tui::ProgressDlgIntf_t& m_dialog;
  std::int32_t m_direction;
};

}  // namespace gdx
