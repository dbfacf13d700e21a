// The card programmer's transfers: the progress dialog, its worker, which
// erases, writes and verifies a map set on the card and keeps user data in
// the card's disk image, and the progress thread, which also breaks a USB
// request that hangs after the user has cancelled.
#pragma once

#include "DIO_AccessPoint.h"
#include "GDX_DataKindSet.h"
#include "GLO_NonCopyable.h"
#include "THR_Event.h"
#include "TUI_ProgressDlg.h"
#include "USB_DataCard.h"

#include <cstdint>
#include <memory>
#include <string>

namespace dio {
class Thread_t;
class ThreadContext_t;
}  // namespace dio
namespace gdb {
class Database_t;
}
namespace tui {
class MessageBoxIntf_t;
class ProgressDlgIntf_t;
}  // namespace tui

namespace gdx {

// How often the progress thread aborts the programmer's pipes after a cancel.
constexpr std::uint32_t kPipeAbortInterval = 30;

// What the dialog hands its worker; the thread procedure frees it. The
// database is shared, as the worker may outlive the dialog's wait for it.
struct DcpXferRequest_t {
  std::wstring devicePath;
  std::shared_ptr<gdb::Database_t> database;
  std::int32_t direction = 0;  // 0 send, 1 receive
  DataKindSet_t kinds;
};

class DcpXferDialog_t : public tui::ProgressDlg_t {
 public:
  DcpXferDialog_t(std::shared_ptr<gdb::Database_t> database, std::int32_t direction, const DataKindSet_t& kinds,
                  const std::wstring& name, const std::wstring& devicePath);
  ~DcpXferDialog_t() override;

 protected:
  // Title by direction, the unit's name, then the worker starts.
  bool OnInitDialog() override;
  void StopJob() override;

 private:
  std::unique_ptr<dio::Thread_t> m_worker;
  std::shared_ptr<gdb::Database_t> m_database;
  std::int32_t m_direction;
  DataKindSet_t m_kinds;
  std::wstring m_name;
  std::wstring m_devicePath;
};

// The card's own errors of the worker's catch chain, called inside
// catch (...): no card 5751, an unknown card 5752 with its detail, a
// missing programmer 5753, any other driver failure 5754 with the system's
// text, a card that cannot be read 5755; each closes the dialog. An
// aborted request (995) shows nothing; it only closes the dialog when no
// cancel explains it, so that a pulled programmer never leaves the dialog
// waiting. Anything else is thrown on.
void HandleDcpErrors(tui::MessageBoxIntf_t& messageBox, tui::ProgressDlgIntf_t& dialog, const thr::Event_t& cancel);

class DcpXferThread_t : public glo::NonCopyable_t {
 public:
  // For dio::Thread_t: takes a DcpXferRequest_t made with new; returns 0.
  static unsigned ThreadProc(dio::ThreadContext_t* context);

  DcpXferThread_t(const dio::UIAccessPoint_t& accessPoint, tui::ProgressDlgIntf_t& progressDialog,
                  tui::MessageBoxIntf_t& messageBox, const DcpXferRequest_t& request);

  // The whole transfer; every outcome is shown here, nothing is thrown.
  void Run() noexcept;

 private:
  void Body();
  void Send(usb::PhasedProgress_t& progress);
  // The questions before a pre-programmed image is erased; the card's size.
  std::uint64_t CheckPreprogrammed();
  void SendMapSet(usb::PhasedProgress_t& progress, std::uint64_t cardSize);
  void SendUserData(usb::PhasedProgress_t& progress);
  void Receive(usb::PhasedProgress_t& progress);

  dio::UIAccessPoint_t m_accessPoint;
  tui::ProgressDlgIntf_t& m_progressDialog;
  tui::MessageBoxIntf_t& m_messageBox;
  std::wstring m_devicePath;
  std::shared_ptr<gdb::Database_t> m_database;
  std::int32_t m_direction;
  DataKindSet_t m_kinds;
};

class DcpProgressThread_t : public glo::NonCopyable_t {
 public:
  struct Start_t {
    std::wstring devicePath;
    std::shared_ptr<usb::PhasedProgress_t> progress;
    thr::Event_t workerTerminate;
    std::int32_t direction;
  };

  // For dio::Thread_t: takes a Start_t made with new; returns 0.
  static unsigned ThreadProc(dio::ThreadContext_t* context);

  DcpProgressThread_t(const dio::UIAccessPoint_t& accessPoint, const std::wstring& devicePath,
                      usb::PhasedProgress_t& progress, tui::ProgressDlgIntf_t& progressDialog,
                      const thr::Event_t& workerTerminate, std::int32_t direction);

  // Until the done phase has been drawn or the thread is told to end.
  void Run() noexcept;
  // The phase line by phase and direction; phases 4, 12, 14 and above 15
  // fail an assertion.
  void ShowPhase();
  void ShowPercent();

 private:
  void Loop();
  // After a cancel: aborts the programmer's pipes every 30 ms, so that a
  // request the worker is blocked in ends, until this thread is told to
  // end or the done phase is reached.
  void AbortPipes();

  dio::UIAccessPoint_t m_accessPoint;
  std::wstring m_devicePath;
  usb::PhasedProgress_t& m_progress;
  tui::ProgressDlgIntf_t& m_progressDialog;
  thr::Event_t m_workerTerminate;
  std::int32_t m_direction;
  std::uint32_t m_counter = 0;
};

}  // namespace gdx
