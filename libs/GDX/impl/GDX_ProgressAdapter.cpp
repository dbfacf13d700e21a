// Drawing a link-protocol progress straight into its dialog. Every change
// runs on the changing thread with the progress lock held, so the dialog
// calls must never wait for that lock on the UI side.
#include "GDX_ProgressAdapter.h"

#include "GDX_TransferThread.h"
#include "GLO_Exception.h"
#include "TUI_ProgressDlgIntf.h"
#include "WIN_ResString.h"

#include <cmath>

namespace gdx {

namespace {

// Mirrors a link-protocol transfer in its progress dialog. Each change reaches OnChanged, which
// redraws the phase line if the phase is new and then shows either the percentage or, once done,
// the final result. The direction given at construction picks the title and the sending or
// receiving texts.
std::wstring Text(std::uint32_t id) { return win::ResString_t(id, GLO_HERE).Get(); }

// Halves away from zero.
int RoundPercent(double p) { return static_cast<int>(p >= 0 ? p + 0.5 : p - 0.5); }

}  // namespace

IOAProgressAdapter_t::IOAProgressAdapter_t(tui::ProgressDlgIntf_t& dialog, std::int32_t direction,
                                           const std::wstring& unitName)
    : ioa::Progress_t(0, ioa::ePhaseStart), m_dialog(dialog), m_direction(direction) {
  m_dialog.ShowProgressBar();
  ShowTitle(unitName);
  m_dialog.SetItemText(tui::kFirstLineId, L"");
  m_dialog.SetItemText(tui::kSecondLineId, L"");
  m_dialog.SetItemText(tui::kThirdLineId, L"");
  // Draws the starting state at once. Called from a constructor, this runs this class's OnChanged
  // and not that of a class derived from it.
  OnChanged();
}

void IOAProgressAdapter_t::OnChanged() {
  // A wait of 0 only tests the event, so the thread that made the change is not held up.
  if (GetPhaseChangedEvent().Wait(0)) ShowPhase();
  if (GetPhase() == ioa::ePhaseDone) {
    ShowResult();
  } else {
    ShowPercent();
  }
}

// A direction other than 0 or 1 leaves the title as it was.
void IOAProgressAdapter_t::ShowTitle(const std::wstring& unitName) {
  if (m_direction == 1) {
    m_dialog.SetTitle(win::ResString_t(5782, GLO_HERE).Format(unitName, GLO_HERE));
  } else if (m_direction == 0) {
    m_dialog.SetTitle(win::ResString_t(5781, GLO_HERE).Format(unitName, GLO_HERE));
  }
}

void IOAProgressAdapter_t::ShowPhase() {
  const bool send = m_direction == 0;
  std::uint32_t id = 0;
  switch (GetPhase()) {
    case ioa::ePhaseStart: id = 5714; break;
    case ioa::ePhaseBuildMapSet: id = 5717; break;
    case ioa::ePhaseBuildIndexFiles: id = 5716; break;
    case ioa::ePhaseBuildTrafficFiles: id = 8431; break;
    case ioa::ePhaseErase:
      m_dialog.SetItemText(tui::kFirstLineId, Text(8434));
      m_dialog.StartMarquee();
      // Returns early because the text was already set above, ahead of the marquee.
      return;
    case ioa::ePhaseCategories: id = send ? 5778 : 5779; break;
    case ioa::ePhaseProximityWaypoints: id = send ? 5726 : 5727; break;
    case ioa::ePhaseWaypoints: id = send ? 5724 : 5725; break;
    case ioa::ePhaseRoutes: id = send ? 5720 : 5721; break;
    case ioa::ePhaseTracks: id = send ? 5722 : 5723; break;
    case ioa::ePhaseFinishing10:
    case ioa::ePhaseFinishing11:
    case ioa::ePhaseFinishing13:
      m_dialog.StartMarquee();
      id = 8424;
      break;
    case ioa::ePhaseData: id = 8434; break;
    default: return;  // done, or beyond the table: the line stays
  }
  m_dialog.SetItemText(tui::kFirstLineId, Text(id));
}

void IOAProgressAdapter_t::ShowPercent() {
  static const win::ResString_t kComplete(8442, GLO_HERE);
  static const win::ResString_t kRemaining(8443, GLO_HERE);
  // 41.5 is shown as 42, and 0.4 as 0, which keeps the remaining time hidden below.
  const int n = RoundPercent(GetPercent());
  m_dialog.SetPos(n);
  std::wstring text;
  const ioa::Phase_t phase = GetPhase();
  if (phase == ioa::ePhaseErase) {
    text = Text(5730);
  } else if (phase == ioa::ePhaseFinishing13) {
    // The empty text is still written at the end, to wipe the last percentage from the line.
    text.clear();
  } else if (n > 0 && GetElapsed() > 5000) {
    text = kRemaining.Format({std::to_wstring(n), GetRemainingText()}, GLO_HERE);
  } else {
    text = kComplete.Format(std::to_wstring(n), GLO_HERE);
  }
  m_dialog.SetItemText(tui::kThirdLineId, text);
}

// The shared routine also knows direction 2, and throws for a value beyond 0, 1 and 2.
void IOAProgressAdapter_t::ShowResult() { ShowTransferDone(m_dialog, m_direction); }

}  // namespace gdx
