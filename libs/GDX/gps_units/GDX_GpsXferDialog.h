// The progress dialogs in which GPS units on the link protocol run their
// user-data and map transfers: the shared base with the "turn the unit off
// afterwards" choice, and the serial and USB variants that start the
// worker and know how to switch their unit off.
#pragma once

#include "GDX_DataKindSet.h"
#include "TUI_ProgressDlg.h"

#include <cstdint>
#include <memory>
#include <string>

namespace dio {
class Thread_t;
}
namespace gdb {
class Database_t;
}

namespace gdx {

struct GpsXferRequest_t;

class GpsXferDialog_t : public tui::ProgressDlg_t {
 public:
  // The template with the check box; no parent, no show delay. The database
  // is shared with the worker, which may outlive the dialog's wait.
  GpsXferDialog_t(std::int32_t direction, const std::wstring& tempPath, std::shared_ptr<gdb::Database_t> database,
                  const DataKindSet_t& kinds);
  ~GpsXferDialog_t() override;

  // The button reads "OK", the check-box row goes, and a checked box turns
  // the unit off at once.
  void Finished() override;

  bool IsUnitTurnedOff() const { return m_unitTurnedOff; }

 protected:
  // Title by direction, the second line empty, the box from "TurnOff".
  bool OnInitDialog() override;
  // After the end, the box is kept as "TurnOff" and, if the unit was not
  // turned off yet, a checked box turns it off now.
  void OnCancel() override;
  void StopJob() override;
  virtual void TurnOffUnit() = 0;

  // Hands the record to a new worker (GpsXferThread_t::ThreadProc).
  void StartWorker(std::unique_ptr<GpsXferRequest_t> request);
  std::unique_ptr<GpsXferRequest_t> MakeRequest() const;

 private:
  std::unique_ptr<dio::Thread_t> m_worker;
  std::int32_t m_direction;
  std::wstring m_tempPath;
  std::shared_ptr<gdb::Database_t> m_database;
  DataKindSet_t m_kinds;
  ui::Window_t m_turnOffBox;
  bool m_unitTurnedOff = false;
};

class SerialGpsXferDialog_t : public GpsXferDialog_t {
 public:
  // baudRate: the rate of the settings for map uploads.
  SerialGpsXferDialog_t(std::int32_t direction, const std::wstring& tempPath,
                        std::shared_ptr<gdb::Database_t> database, const DataKindSet_t& kinds,
                        const std::wstring& portName, std::int32_t baudRate);
  ~SerialGpsXferDialog_t() override;

 protected:
  bool OnInitDialog() override;
  // The power-off command at 9600; a unit that does not answer is ignored.
  void TurnOffUnit() override;

 private:
  std::wstring m_portName;
  std::int32_t m_baudRate;
};

class UsbGpsXferDialog_t : public GpsXferDialog_t {
 public:
  UsbGpsXferDialog_t(std::int32_t direction, const std::wstring& tempPath, std::shared_ptr<gdb::Database_t> database,
                     const DataKindSet_t& kinds, const std::wstring& devicePath);
  ~UsbGpsXferDialog_t() override;

 protected:
  bool OnInitDialog() override;
  void TurnOffUnit() override;

 private:
  std::wstring m_devicePath;
};

}  // namespace gdx
