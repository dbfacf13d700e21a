// What every device transfer shares beside the dialog's stop and end of
// its worker (dio::StopWorker, dio::EndWorker): the percentage line of the
// progress threads, and the catch chains that end a worker or a progress
// thread.
#pragma once

#include "DIO_AccessPoint.h"
#include "GDX_DataKindSet.h"

#include <cstdint>
#include <functional>
#include <string>

namespace tui {
class MessageBoxIntf_t;
class ProgressDlgIntf_t;
}  // namespace tui

namespace gdx {

// Message-box flags of the transfers' notices and questions.
constexpr std::uint32_t kNoticeIcon = 0x30;
constexpr std::uint32_t kDefaultButton2 = 0x100;

// The bar and the percentage line (5881) of a progress thread. counter
// holds the consecutive redraws at 1 % or more: the remaining time is added
// from the seventh on, and a redraw below 1 % starts the count again. In a
// kind's long phase the line asks for patience and the count stays.
void ShowTransferPercent(tui::ProgressDlgIntf_t& dialog, double percent, bool longPhase, std::uint32_t& counter,
                         const std::function<std::wstring()>& remaining);

// The texts of a finished transfer (direction 0 send, 1 receive, 2 erase),
// then the dialog is told it has finished.
void ShowTransferDone(tui::ProgressDlgIntf_t& dialog, std::int32_t direction);

// An empty receive: message 5762-5765 with the words of the kinds asked
// (maps, waypoints, routes, tracks), then glo::ExitThread_t. Proximity
// waypoints have no word: asked alone, nothing came and the transfer ends
// without a notice, as the link-protocol unit's does.
[[noreturn]] void TellNothingReceived(tui::MessageBoxIntf_t& messageBox, const DataKindSet_t& kinds);

// A notice of a worker that ends the transfer: the text, then the dialog is
// closed (it ends with IDCANCEL).
void ShowNotice(tui::MessageBoxIntf_t& messageBox, tui::ProgressDlgIntf_t& dialog, const std::wstring& text);

// The worker's catch chain, called inside catch (...). kindHandlers, when
// given, rethrows the current exception and handles the kind's own errors;
// whatever it lets through (or throws itself) goes on down the chain. A
// leave after a notice only closes, a cancel stays quiet, every other
// failure is reported and the dialog closed. Never throws.
void HandleWorkerFailure(const dio::UIAccessPoint_t& accessPoint, tui::ProgressDlgIntf_t& dialog,
                         const std::function<void()>& kindHandlers = {}) noexcept;

// The progress threads' loop, until done() holds: each turn waits up to a
// second for the terminate event (Terminate_t) or a phase change (phase,
// then percent); a quiet second shows the percent alone.
void RunProgressLoop(const dio::UIAccessPoint_t& accessPoint, const thr::Event_t& phaseChanged,
                     const std::function<bool()>& done, const std::function<void()>& showPhase,
                     const std::function<void()>& showPercent);

// The progress thread's catch chain, called inside catch (...): a cancel
// stays quiet, everything else is reported; the dialog is never closed
// from here. Never throws.
void HandleProgressFailure(const dio::UIAccessPoint_t& accessPoint) noexcept;

}  // namespace gdx
