// The link-protocol transfers' progress thread. It only reads the shared
// progress and writes through its dialog proxy, so a cancelled dialog ends
// it at its next call.
#include "GDX_GpsProgressThread.h"

#include "DIO_Reference.h"
#include "DIO_Thread.h"
#include "GDX_ProgressThreadProc.h"
#include "GDX_TransferThread.h"
#include "GLO_Exception.h"
#include "GLO_WinError.h"
#include "TUI_ProgressDlgIntf.h"
#include "WIN_ResString.h"
#include "WIN_StructuredException.h"

#include <memory>

namespace gdx {

namespace {

// Shows a running transfer's phase and percentage in its dialog until the transfer is done.
// RunProgressLoop watches the shared progress and calls back ShowPhase and ShowPercent; once the
// loop returns, ShowDone writes the closing texts. Run keeps every exception inside the thread and
// passes it to HandleProgressFailure.
std::wstring Text(std::uint32_t id) { return win::ResString_t(id, GLO_HERE).Get(); }

}  // namespace

unsigned GpsProgressThread_t::ThreadProc(dio::ThreadContext_t* context) {
  return impl::RunProgressThread<GpsProgressThread_t>(context);
}

GpsProgressThread_t::GpsProgressThread_t(const dio::UIAccessPoint_t& accessPoint, ioa::Progress_t& progress,
                                         tui::ProgressDlgIntf_t& progressDialog, std::int32_t direction)
    : m_accessPoint(accessPoint), m_progress(progress), m_progressDialog(progressDialog), m_direction(direction) {}

void GpsProgressThread_t::Run() noexcept {
  try {
    Loop();
  } catch (...) {
    HandleProgressFailure(m_accessPoint);
  }
}

void GpsProgressThread_t::Loop() {
  RunProgressLoop(
      m_accessPoint, m_progress.GetPhaseChangedEvent(), [this] { return m_progress.GetPhase() == ioa::ePhaseDone; },
      [this] { ShowPhase(); }, [this] { ShowPercent(); });
  // Reached only when the loop returns normally; a throw from it goes to Run and leaves the done
  // texts unwritten.
  ShowDone();
}

void GpsProgressThread_t::ShowDone() {
  ShowTransferDone(m_progressDialog, m_direction);
  m_progressDialog.HideProgressBar();
}

void GpsProgressThread_t::ShowPhase() {
  // Direction 0 is a send and picks the first text of each pair: waypoints show 5724 when sent and
  // 5725 when received. The start, build and erase phases have one text for both.
  const bool send = m_direction == 0;
  std::uint32_t id = 0;
  switch (m_progress.GetPhase()) {
    case ioa::ePhaseStart: id = 5714; break;
    case ioa::ePhaseBuildMapSet: id = 5717; break;
    case ioa::ePhaseBuildIndexFiles: id = 5716; break;
    case ioa::ePhaseBuildTrafficFiles: id = 8431; break;
    case ioa::ePhaseErase: id = 5715; break;
    case ioa::ePhaseCategories: id = send ? 5778 : 5779; break;
    case ioa::ePhaseProximityWaypoints: id = send ? 5726 : 5727; break;
    case ioa::ePhaseWaypoints: id = send ? 5724 : 5725; break;
    case ioa::ePhaseRoutes: id = send ? 5720 : 5721; break;
    case ioa::ePhaseTracks: id = send ? 5722 : 5723; break;
    case ioa::ePhaseData: id = send ? 5718 : 5719; break;
    // No text here, because ShowDone writes the final ones after the loop.
    case ioa::ePhaseDone: return;
    // A phase added to the enumeration without a text here ends the progress thread through Run's
    // catch.
    default: throw glo::Assert_t(GLO_HERE);
  }
  m_progressDialog.SetItemText(tui::kFirstLineId, Text(id));
}

void GpsProgressThread_t::ShowPercent() {
  // The remaining-time text is passed as a function, so it is fetched only if ShowTransferPercent
  // asks for it.
  ShowTransferPercent(m_progressDialog, m_progress.GetPercent(), m_progress.GetPhase() == ioa::ePhaseErase, m_counter,
                      [this] { return m_progress.GetRemainingText(); });
}

}  // namespace gdx
