// The Pocket PC transfer worker: with a connection object of its own it
// builds a map-set image and writes it into the chosen storage location and
// sends waypoints, category names and tracks, or reads the location's map
// list, waypoints, category names and tracks into the database.
#pragma once

#include "DIO_AccessPoint.h"
#include "GDX_DataKindSet.h"
#include "GLO_NonCopyable.h"
#include "GLO_Optional.h"
#include "IOA_Phase.h"
#include "PPD_Records.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace dio {
class ThreadContext_t;
}
namespace gdb {
class Database_t;
}
namespace ioa {
class ProductData_t;
}
namespace ppd {
class Device_t;
}
namespace tui {
class MessageBoxIntf_t;
class ProgressDlgIntf_t;
}  // namespace tui

namespace gdx {

// The Pocket PC errors of a worker's catch chain, called inside catch (...):
// 8214, 8215 and 8216 (the last also restarts the connection at its next
// use) and 8427-8429 for an item the database cannot take, each followed by
// closing the dialog. Anything else is thrown on.
void HandlePpdXferErrors(tui::MessageBoxIntf_t& messageBox, tui::ProgressDlgIntf_t& dialog);

class PpdXferThread_t : public glo::NonCopyable_t {
 public:
  // For dio::Thread_t: takes a PpdXferStart_t made with new; returns 0.
  static unsigned ThreadProc(dio::ThreadContext_t* context);

  PpdXferThread_t(const dio::UIAccessPoint_t& accessPoint, tui::ProgressDlgIntf_t& progressDialog,
                  tui::MessageBoxIntf_t& messageBox, std::shared_ptr<gdb::Database_t> database,
                  std::int32_t direction, const std::wstring& tempPath, const DataKindSet_t& kinds,
                  const glo::Optional_t<ppd::ZelStorageLocation_t>& location);

  // The whole transfer; every outcome is shown here, nothing is thrown.
  void Run() noexcept;
  // Direction 0: map set, waypoints with the category names, tracks.
  void Send(ppd::Device_t& device, ioa::Progress_t& progress, const ioa::ProductData_t& productData);
  // Other directions: the database is erased, then filled with the map
  // list, waypoints, category names and tracks; nothing at all is told
  // (5762-5765) and ends the worker.
  void Receive(ppd::Device_t& device, ioa::Progress_t& progress, const ioa::ProductData_t& productData);
  void ClearStatusLine();

 private:
  void Body();
  // Builds the image in the temporary file, then writes it into the
  // location in blocks of 5120 bytes.
  void SendMapSet(ppd::Device_t& device, ioa::Progress_t& progress, const std::wstring& unitName,
                  const std::function<void()>& check);

  dio::UIAccessPoint_t m_accessPoint;
  tui::ProgressDlgIntf_t& m_progressDialog;
  tui::MessageBoxIntf_t& m_messageBox;
  std::shared_ptr<gdb::Database_t> m_database;
  std::int32_t m_direction;
  std::wstring m_tempPath;
  DataKindSet_t m_kinds;
  glo::Optional_t<ppd::ZelStorageLocation_t> m_location;
};

}  // namespace gdx
