// The link-protocol GPS unit on USB: named from what it tells at
// construction, and reached through a new USB link for every operation.
#pragma once

#include "GDX_GpsUnit.h"

#include <cstdint>
#include <memory>
#include <string>

namespace gdx {

class UsbGps_t : public Gps_t {
 public:
  // Talks to the unit at the device path; its failures (time-outs, USB and
  // link errors) pass on with nothing left open.
  UsbGps_t(const std::wstring& devicePath, const CapabilitiesFinderList_t& finders);
  ~UsbGps_t() override;

  const std::wstring& GetName() const override { return m_name; }
  // The worker sends a copy of the source, so a worker that outlives the
  // dialog never reads the caller's database.
  void SendWithDialog(const gdb::Database_t& source, const DataKindSet_t& kinds) override;
  // Receives into a new database, kept only when the dialog ends with OK: a
  // cancelled or failed receive leaves the last one as it was.
  gdb::Database_t& ReceiveWithDialog(const DataKindSet_t& kinds) override;
  // Read anew on every call.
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
  const std::wstring& GetPortName() const override { return m_devicePath; }

 private:
  // The unit's name, protocol array and product data, from one link.
  void ReadIdentity(ioa::Protocols_t& protocols, ioa::ProductData_t& productData);

  void RunTransferDialog(std::int32_t direction, std::shared_ptr<gdb::Database_t> database,
                         const DataKindSet_t& kinds);

  std::wstring m_name;
  std::wstring m_devicePath;
  std::shared_ptr<gdb::Database_t> m_received;
};

}  // namespace gdx
