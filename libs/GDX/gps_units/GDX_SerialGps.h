// The link-protocol GPS unit on a serial port: links at 9600 baud, a panel
// with the rate for long transfers, map uploads at that rate with the
// return to 9600 afterwards, and the short serial requests.
#pragma once

#include "GDX_GpsUnit.h"
#include "XFR_SerialDetector.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ios {
class SerialLink_t;
}

namespace gdx {

class SerialGps_t : public Gps_t {
 public:
  static constexpr std::uint32_t kLinkRate = 9600;
  static constexpr std::uint32_t kDefaultRate = 115200;
  static constexpr std::uint32_t kRestorePause = 800;
  static constexpr std::uint32_t kCheckInterval = 200;
  static constexpr std::uint32_t kCheckLimit = 10000;
  enum : std::uint16_t { kCommandCheck = 58 };

  // The rates offered, fastest first.
  static const std::vector<std::wstring>& BaudRates();

  SerialGps_t(const xfr::SerialDetector_t::Result_t& detected, const CapabilitiesFinderList_t& finders);
  ~SerialGps_t() override;

  const std::wstring& GetName() const override { return m_name; }
  // The baud-rate panel serves map sets, unit images and screenshots.
  bool SupportsCapabilities(const std::set<int>& capabilities) const override;
  bool SupportsCapability(int capability) const override;
  ui::Dialog_t* CreateSettingsWindow(const std::set<int>& capabilities, const ui::Window_t& parent) override;
  // The worker sends a copy of the source, so a worker that outlives the
  // dialog never reads the caller's database.
  void SendWithDialog(const gdb::Database_t& source, const DataKindSet_t& kinds) override;
  // Receives into a new database, kept only when the dialog ends with OK: a
  // cancelled or failed receive leaves the last one as it was.
  gdb::Database_t& ReceiveWithDialog(const DataKindSet_t& kinds) override;

  std::uint32_t GetUnitId() override;
  glo::Time_t GetTime() override;
  // The image list over a short link of its own; the transfers run in the
  // image dialogs, and a dialog that does not end with OK throws
  // IncompleteTransfer_t.
  void GetImageList(std::vector<bio::ImageInfo_t>& images) override;
  void SendImage(const bio::ImageInfo_t& image, const std::wstring& path) override;
  void SendImages(const std::vector<bio::ImageInfo_t>& images, const std::wstring& folder) override;
  void ReceiveImage(const bio::ImageInfo_t& image, const std::wstring& path) override;
  void ReceiveImages(const std::vector<bio::ImageInfo_t>& images, const std::wstring& folder) override;
  void ReceiveScreenShot(std::vector<std::uint8_t>& info, std::vector<std::uint8_t>& pixels) override;

  std::unique_ptr<iol::Link_t> OpenLink(const thr::Event_t& terminate) override;
  LinkOpener_t GetLinkOpener() const override;
  void UploadMapImage(iol::Link_t& link, ioa::Channel_t& channel, ioa::Progress_t& progress, bin::istream& in,
                      std::uint32_t byteCount, std::int16_t region) override;
  void SendUserData(const gdb::Database_t& source, const DataKindSet_t& kinds, iol::Link_t& link,
                    iog::Channel_t& channel, ioa::Progress_t& progress, bool sentBefore) override;
  void ReceiveUserData(gdb::Database_t& target, const DataKindSet_t& kinds, iol::Link_t& link, iog::Channel_t& channel,
                       ioa::Progress_t& progress, tui::MessageBoxIntf_t& messageBox, bool receivedBefore) override;
  const std::wstring& GetPortName() const override { return m_portName; }

  // The rate for long transfers: the panel's choice (stored as the setting)
  // or 115200 without one. Read on the UI thread; the uploads that follow
  // on the worker use it.
  std::uint32_t GetSelectedBaudRate();

  // The steps around a map upload, on the unit's own serial link.
  void NegotiateFasterBaudRate(ios::SerialLink_t& link, std::uint32_t rate);
  void ReportBaudRate(const ios::SerialLink_t& link);
  // Back to 9600, then waits until the unit answers there again
  // (glo::CommunicationsError_t after 10000 ms of silence).
  void RestoreBaudRate(ios::SerialLink_t& link);

 private:
  std::wstring m_name;
  std::wstring m_portName;
  // The temporary file, the rate of the panel, the dialog run modally.
  void RunTransferDialog(std::int32_t direction, std::shared_ptr<gdb::Database_t> database,
                         const DataKindSet_t& kinds);

  std::unique_ptr<ui::Dialog_t> m_panel;
  std::shared_ptr<gdb::Database_t> m_received;
  std::uint32_t m_transferRate = kDefaultRate;
};

}  // namespace gdx
