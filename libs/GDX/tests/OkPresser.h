// Ends a finished modal transfer dialog from the side, as its user would.
#pragma once

#include "ui.h"

#include <atomic>
#include <thread>

namespace gdxtest {

// Presses a transfer dialog's button once it reads "OK", as the user would.
class OkPresser_t {
 public:
  OkPresser_t()
      : m_thread([this] {
          ui::Handle_t pressed = 0;
          while (!m_stop) {
            ui::CallOnUiThread([&pressed] {
              const ui::Window_t dlg = ui::GetActiveOwner();
              if (!dlg || dlg.GetHandle() == pressed) return;
              const ui::Window_t button = dlg.GetDlgItem(ui::IDCANCEL);
              if (button && button.GetWindowText() == L"OK") {
                pressed = dlg.GetHandle();
                dlg.PostMessage(ui::WM_COMMAND, ui::MakeWParam(ui::IDCANCEL, 0), 0);
              }
            });
            std::this_thread::yield();
          }
          m_done = true;
        }) {}
  ~OkPresser_t() {
    m_stop = true;
    while (!m_done) ui::PumpMessages();
    m_thread.join();
  }
  OkPresser_t(const OkPresser_t&) = delete;
  OkPresser_t& operator=(const OkPresser_t&) = delete;

 private:
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_done{false};
  std::thread m_thread;
};

}  // namespace gdxtest
