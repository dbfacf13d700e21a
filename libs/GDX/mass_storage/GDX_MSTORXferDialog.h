// The file-level transfer: the progress dialog, its worker and its progress
// thread for units whose storage is reached file by file. User data travels
// as one GPX 1.1 or ADM file, as the description file offers; the map list
// comes back out of the unit's map-set image.
#pragma once

#include "DIO_AccessPoint.h"
#include "GDX_DataKindSet.h"
#include "GDX_MSTORTransfer.h"
#include "GLO_NonCopyable.h"
#include "TUI_ProgressDlg.h"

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

class DavizaDeviceFileIntf_t;

// The user-data formats a description file may offer for "GPSData".
enum GpsDataFormat_t : int { eGpsDataGpx = 0, eGpsDataAdm = 1 };

// Writes the asked kinds of the database as a GPX 1.1 file; the database is
// not changed. Routes bring the waypoints they use.
void WriteSelectedUserDataGpx(const gdb::Database_t& database, const DataKindSet_t& kinds, const std::wstring& path);

class MSTORXferDialog_t : public tui::ProgressDlg_t {
 public:
  // The database, the transfer and the description file are shared with
  // the worker, which may outlive the dialog (it is let go at the stop
  // limit). A receive fills the database. unit: what the unit's workers
  // wait for one another by (dio::UnitKey); none, the transfer's name.
  MSTORXferDialog_t(std::shared_ptr<gdb::Database_t> database, std::int32_t direction, const DataKindSet_t& kinds,
                    std::shared_ptr<MSTORTransferIntf_t> transfer, std::shared_ptr<DavizaDeviceFileIntf_t> deviceFile,
                    const std::wstring& unit = std::wstring());
  ~MSTORXferDialog_t() override;

 protected:
  // Title by direction, the unit's name, then the worker starts.
  bool OnInitDialog() override;
  void StopJob() override;

 private:
  std::unique_ptr<dio::Thread_t> m_worker;
  std::shared_ptr<gdb::Database_t> m_database;
  std::int32_t m_direction;
  DataKindSet_t m_kinds;
  std::shared_ptr<MSTORTransferIntf_t> m_transfer;
  std::shared_ptr<DavizaDeviceFileIntf_t> m_deviceFile;
  std::wstring m_unit;
};

class MSTORXferThread_t : public glo::NonCopyable_t {
 public:
  // What the dialog hands its worker; the thread procedure frees it.
  struct Start_t {
    std::shared_ptr<gdb::Database_t> database;
    std::int32_t direction;
    DataKindSet_t kinds;
    std::shared_ptr<MSTORTransferIntf_t> transfer;
    std::shared_ptr<DavizaDeviceFileIntf_t> deviceFile;
  };

  // For dio::Thread_t: takes a Start_t made with new; returns 0.
  static unsigned ThreadProc(dio::ThreadContext_t* context);

  // GPX when "GPSData" offers the GPX 1.1 namespace in this direction, else
  // ADM when it offers "ADM 1.1 Default"; glo::CommunicationsError_t otherwise.
  static GpsDataFormat_t ChooseGpsDataFormat(const DavizaDeviceFileIntf_t& deviceFile, int direction);

  MSTORXferThread_t(const dio::UIAccessPoint_t& accessPoint, tui::ProgressDlgIntf_t& progressDialog,
                    tui::MessageBoxIntf_t& messageBox, gdb::Database_t& database, std::int32_t direction,
                    const DataKindSet_t& kinds, MSTORTransferIntf_t& transfer, DavizaDeviceFileIntf_t& deviceFile);

  // The whole transfer; every outcome is shown here, nothing is thrown.
  void Run() noexcept;

 private:
  void Body();
  void Send(MSTORProgress_t& progress);
  void Receive(MSTORProgress_t& progress);

  dio::UIAccessPoint_t m_accessPoint;
  tui::ProgressDlgIntf_t& m_progressDialog;
  tui::MessageBoxIntf_t& m_messageBox;
  gdb::Database_t& m_database;
  std::int32_t m_direction;
  DataKindSet_t m_kinds;
  MSTORTransferIntf_t& m_transfer;
  DavizaDeviceFileIntf_t& m_deviceFile;
};

// The file-level errors of a worker, called inside catch (...) of the catch
// chain: 8435 for a missing file, 8436 with the detail for a failing
// medium, 8436 alone for any other communication failure; each closes the
// dialog. Anything else is thrown on.
void HandleMSTORErrors(tui::MessageBoxIntf_t& messageBox, tui::ProgressDlgIntf_t& dialog);

class MSTORProgressThread_t : public glo::NonCopyable_t {
 public:
  struct Start_t {
    std::shared_ptr<MSTORProgress_t> progress;
    std::int32_t direction;
  };

  static unsigned ThreadProc(dio::ThreadContext_t* context);

  MSTORProgressThread_t(const dio::UIAccessPoint_t& accessPoint, MSTORProgress_t& progress,
                        tui::ProgressDlgIntf_t& progressDialog, std::int32_t direction);

  // Until the done phase has been drawn or the thread is told to end.
  void Run() noexcept;
  void ShowPhase();
  void ShowPercent();

 private:
  void Loop();

  dio::UIAccessPoint_t m_accessPoint;
  MSTORProgress_t& m_progress;
  tui::ProgressDlgIntf_t& m_progressDialog;
  std::int32_t m_direction;
  std::uint32_t m_counter = 0;
};

}  // namespace gdx
