// A card that stops answering at the last sync of a new file: every such
// sync below a folder is held until the test lets it go (or ten minutes of
// the clock pass, so that a wait for it fails rather than hangs), and the
// first one asks the dialog shown to cancel, as the user does there.
#pragma once

#include "GLO_Clock.h"
#include "THR_Event.h"
#include "WIN_SiblingTempFileTesting.h"
#include "ui.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>

namespace gdxtest {

class HeldSync_t {
 public:
  HeldSync_t(const std::filesystem::path& below, const thr::Event_t& letGo)
      : m_below(below.string() + "/"), m_letGo(letGo) {
    win::SetFileSyncForTests([this](int, const std::string& file) {
      if (file.rfind(m_below, 0) != 0) return 0;
      if (!m_held.exchange(true)) {
        // Timed from the hold: a window that waited for the sync itself
        // would take the Cancel only once the sync was back, and look
        // quick from there.
        heldAt = glo::GetClock().TickMilliseconds();
        ui::CallOnUiThread([] {
          ui::GetActiveOwner().PostMessage(ui::WM_COMMAND, ui::MakeWParam(ui::IDCANCEL, 0), 0);
        });
      }
      m_letGo.Wait(600000);
      return 0;
    });
  }
  // Only once the writers it held have ended.
  ~HeldSync_t() { win::SetFileSyncForTests(nullptr); }
  HeldSync_t(const HeldSync_t&) = delete;
  HeldSync_t& operator=(const HeldSync_t&) = delete;

  // The clock when the first sync was held; -1 before.
  std::atomic<std::int64_t> heldAt{-1};

 private:
  std::string m_below;
  thr::Event_t m_letGo;
  std::atomic<bool> m_held{false};
};

}  // namespace gdxtest
