// The worker of user-data and map transfers with a GPS unit on the device
// link protocol, over USB or a serial port: it opens its own link and
// channel, tells the user once which requested kinds the unit cannot take,
// then moves the map set, waypoints, routes and tracks in that order.
#pragma once

#include "DIO_AccessPoint.h"
#include "GDX_DataKindSet.h"
#include "GLO_NonCopyable.h"
#include "GLO_Optional.h"
#include "IOA_Phase.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace bin {
class istream;
}
namespace dio {
class ThreadContext_t;
}
namespace gdb {
class Database_t;
}
namespace ioa {
class Channel_t;
class ProductData_t;
}  // namespace ioa
namespace iog {
class Channel_t;
}
namespace iol {
class Link_t;
}
namespace ios {
class SerialLink_t;
}
namespace tui {
class MessageBoxIntf_t;
class ProgressDlgIntf_t;
}  // namespace tui

namespace gdx {

// What a transfer dialog hands its worker; the thread procedure frees it.
// A serial request has a port name and a rate, a USB request a device path.
// The database is shared, so a worker that outlives its dialog's wait
// never uses one that is gone.
struct GpsXferRequest_t {
  glo::Optional_t<std::wstring> portName;
  glo::Optional_t<std::int32_t> baudRate;
  glo::Optional_t<std::wstring> devicePath;
  DataKindSet_t kinds;
  std::shared_ptr<gdb::Database_t> database;
  std::int32_t direction = 0;  // 0 send, 1 receive
  std::wstring tempPath;
};

// Puts a link's default time-out back however the scope ends.
class LinkTimeoutRestorer_t : public glo::NonCopyable_t {
 public:
  explicit LinkTimeoutRestorer_t(iol::Link_t& link);
  ~LinkTimeoutRestorer_t();

 private:
  iol::Link_t& m_link;
  std::int32_t m_timeout;
};

// What the map-set image builder needs to write a unit's image into path.
// It calls the three phase steps before the index files, before the traffic
// and type files and before the image itself, checks the image against the
// capacity and ends the worker (glo::ExitThread_t after telling the user)
// when it does not fit.
struct MapImageRequest_t {
  tui::MessageBoxIntf_t* messageBox;
  // The transfer's own progress; the builder re-ranges it within each phase.
  thr::Progress_t* progress;
  thr::Event_t terminate;
  std::function<void()> beforeIndexFiles, beforeTrafficFiles, beforeImage;
  const gdb::Database_t* database;  // its map entries are the maps to send
  std::wstring productDescription;
  // Absent when the destination cannot tell its room: nothing is checked.
  glo::Optional_t<std::uint64_t> capacity;
  bool supportsA914;
  bool serial;
  std::wstring path;
};
using MapImageBuilder_t = std::function<void(const MapImageRequest_t&)>;
// The map-set subsystem installs its builder at start; until one is
// installed a map send fails as an error of this program.
void SetMapImageBuilder(MapImageBuilder_t builder);
// The installed builder; empty when none is.
MapImageBuilder_t GetMapImageBuilder();

// The link-protocol transfers' own errors, called inside catch (...) of the
// worker's catch chain: each is told with its notice and the dialog closed.
// An abort of an unknown code that no cancel explains is told as a broken
// communication. Anything else is thrown on.
void HandleGpsXferErrors(tui::MessageBoxIntf_t& messageBox, tui::ProgressDlgIntf_t& dialog,
                         const thr::Event_t& cancel);

class GpsXferThread_t : public glo::NonCopyable_t {
 public:
  // For dio::Thread_t: takes a GpsXferRequest_t made with new; returns 0.
  static unsigned ThreadProc(dio::ThreadContext_t* context);

  GpsXferThread_t(tui::ProgressDlgIntf_t& progressDialog, const glo::Optional_t<std::wstring>& portName,
                  const glo::Optional_t<std::int32_t>& baudRate, const glo::Optional_t<std::wstring>& devicePath,
                  const dio::UIAccessPoint_t& accessPoint, tui::MessageBoxIntf_t& messageBox,
                  const DataKindSet_t& kinds, std::shared_ptr<gdb::Database_t> database, std::int32_t direction,
                  const std::wstring& tempPath);
  virtual ~GpsXferThread_t();

  // The whole transfer; every outcome is shown here, nothing is thrown.
  void Run() noexcept;

 protected:
  virtual void Transfer(iog::Channel_t& channel, iol::Link_t& link, const ioa::ProductData_t& productData,
                        ioa::Progress_t& progress);
  virtual void UploadMapImage(ioa::Channel_t& channel, iol::Link_t& link, ioa::Progress_t& progress,
                              std::int16_t region, bin::istream& image, std::uint32_t size);
  virtual bool IsSerial() const { return false; }

  void Send(iog::Channel_t& channel, iol::Link_t& link, const ioa::ProductData_t& productData,
            ioa::Progress_t& progress);
  void Receive(iog::Channel_t& channel, const ioa::ProductData_t& productData, ioa::Progress_t& progress);

  tui::ProgressDlgIntf_t& GetProgressDialog() const { return m_progressDialog; }
  const dio::UIAccessPoint_t& GetAccessPoint() const { return m_accessPoint; }
  const glo::Optional_t<std::int32_t>& GetBaudRate() const { return m_baudRate; }
  std::int32_t GetDirection() const { return m_direction; }
  // The unit's protocol list, once the channel is open.
  const ioa::Channel_t* GetChannel() const { return m_channel; }

 private:
  void Body();
  std::int16_t ReadRegionInfo(ioa::Channel_t& channel);

  tui::ProgressDlgIntf_t& m_progressDialog;
  dio::UIAccessPoint_t m_accessPoint;
  glo::Optional_t<std::wstring> m_portName;
  glo::Optional_t<std::int32_t> m_baudRate;
  glo::Optional_t<std::wstring> m_devicePath;
  tui::MessageBoxIntf_t& m_messageBox;
  DataKindSet_t m_requestedKinds;
  std::shared_ptr<gdb::Database_t> m_database;
  std::int32_t m_direction;
  std::wstring m_tempPath;
  DataKindSet_t m_transferKinds;
  glo::Optional_t<std::uint32_t> m_maxMapItems;
  glo::Optional_t<std::uint32_t> m_mapCapacity;
  const ioa::Channel_t* m_channel = nullptr;
};

// The worker for a unit on a serial port: shows the port's rate, writes a
// map set at the faster rate of the settings when the unit can switch, and
// brings the port and the unit back to 9600 afterwards.
class SerialGpsXferThread_t : public GpsXferThread_t {
 public:
  SerialGpsXferThread_t(tui::ProgressDlgIntf_t& progressDialog, const glo::Optional_t<std::wstring>& portName,
                        const glo::Optional_t<std::int32_t>& baudRate, const glo::Optional_t<std::wstring>& devicePath,
                        const dio::UIAccessPoint_t& accessPoint, tui::MessageBoxIntf_t& messageBox,
                        const DataKindSet_t& kinds, std::shared_ptr<gdb::Database_t> database, std::int32_t direction,
                        const std::wstring& tempPath);

 protected:
  void Transfer(iog::Channel_t& channel, iol::Link_t& link, const ioa::ProductData_t& productData,
                ioa::Progress_t& progress) override;
  void UploadMapImage(ioa::Channel_t& channel, iol::Link_t& link, ioa::Progress_t& progress, std::int16_t region,
                      bin::istream& image, std::uint32_t size) override;
  bool IsSerial() const override { return true; }
  virtual void ReportBaudRate(ios::SerialLink_t& link);

 private:
  void ReturnTo9600(ios::SerialLink_t& link);

  std::int32_t m_baudRate;
};

}  // namespace gdx
