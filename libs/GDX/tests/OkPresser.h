// Ends a finished modal transfer dialog from the side, as its user would.
#pragma once

#include "THR_Event.h"
#include "ui.h"

#include <atomic>
#include <thread>

namespace gdxtest {

// Presses a transfer dialog's button once it reads "OK", as the user would.
// Given an event, it begins to look only once that is set: until then it
// rests, as a test on a pumped clock needs every thread to.
class OkPresser_t {
 public:
  OkPresser_t() : OkPresser_t(thr::Event_t(true, true)) {}
  explicit OkPresser_t(const thr::Event_t& after)
      : m_after(after), m_thread([this] {
          m_after.Wait(thr::INFINITE);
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
    m_after.Set();
    while (!m_done) ui::PumpMessages();
    m_thread.join();
  }
  OkPresser_t(const OkPresser_t&) = delete;
  OkPresser_t& operator=(const OkPresser_t&) = delete;

 private:
  thr::Event_t m_after;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_done{false};
  std::thread m_thread;
};

}  // namespace gdxtest
