// The USB GPS unit.
#include "GDX_UsbGps.h"

#include "BIO_Channel.h"
#include "BIO_GpsXferDialog.h"
#include "GDB_Database.h"
#include "GDX_GpsXferDialog.h"
#include "IOU_UsbLink.h"
#include "WIN_ResString.h"
#include "WIN_SmartTempFile.h"

namespace gdx {

// Runs a GPS unit reached by a USB device path. Construction opens a link to read the protocols,
// product data and name, then passes the first two to Initialize, so an error while reading them
// means no object is made. Afterwards each short request opens its own link for one call, while
// transfers of user data, images and screen shots run in modal dialogs that receive the path. The
// unit keeps the last received database.
UsbGps_t::UsbGps_t(const std::wstring& devicePath, const CapabilitiesFinderList_t& finders)
    : m_devicePath(devicePath) {
  ioa::Protocols_t protocols;
  ioa::ProductData_t productData;
  ReadIdentity(protocols, productData);
  Initialize(protocols, productData, finders);
}

UsbGps_t::~UsbGps_t() = default;

// Fills both arguments for Initialize and sets m_name as a side effect, all over one link that
// closes on return.
void UsbGps_t::ReadIdentity(ioa::Protocols_t& protocols, ioa::ProductData_t& productData) {
  const thr::Event_t terminate(true, false);
  iou::UsbLink_t link(terminate, m_devicePath, false);
  ioa::Channel_t channel(link);
  protocols = channel.GetProtocols();
  productData = channel.GetProductData();
  // For unit id 3141592 the suffix is the resource text, a blank and 3141592. GetDeviceName
  // receives it for building the name.
  const std::wstring suffix = win::ResString_t(5852, GLO_HERE).Get() + L" " + std::to_wstring(link.GetUnitId());
  m_name = channel.GetDeviceName(suffix);
}

void UsbGps_t::RunTransferDialog(std::int32_t direction, std::shared_ptr<gdb::Database_t> database,
                                 const DataKindSet_t& kinds) {
  // Must live until RunModal returns, since the dialog holds only the name.
  const glo::SmartPtr_t<win::SmartTempFile_t> temp(new win::SmartTempFile_t(win::own_temp::kUnitCopy));
  UsbGpsXferDialog_t dialog(direction, temp->GetName(), std::move(database), kinds, m_devicePath);
  RunModal(dialog);
}

void UsbGps_t::SendWithDialog(const gdb::Database_t& source, const DataKindSet_t& kinds) {
  // Direction 0 sends, 1 receives. The copy gives the dialog a database of its own to share.
  RunTransferDialog(0, std::make_shared<gdb::Database_t>(source), kinds);
}

gdb::Database_t& UsbGps_t::ReceiveWithDialog(const DataKindSet_t& kinds) {
  std::shared_ptr<gdb::Database_t> fresh = NewUserDatabase();
  RunTransferDialog(1, fresh, kinds);
  // Stored only after the dialog has run, so an exception keeps the previous database. The next
  // receive replaces it and ends the life of references returned earlier.
  m_received = std::move(fresh);
  m_received->CompleteTransaction();
  return *m_received;
}

std::unique_ptr<iol::Link_t> UsbGps_t::OpenLink(const thr::Event_t& terminate) { return GetLinkOpener()(terminate); }

Gps_t::LinkOpener_t UsbGps_t::GetLinkOpener() const {
  // Captures the path by value and not the unit, so the opener may outlive it.
  return [path = m_devicePath](const thr::Event_t& terminate) {
    return std::unique_ptr<iol::Link_t>(new iou::UsbLink_t(terminate, path, false));
  };
}

std::uint32_t UsbGps_t::GetUnitId() {
  const thr::Event_t terminate(true, false);
  const iou::UsbLink_t link(terminate, m_devicePath, false);
  // Asks the link itself and needs no channel, unlike the serial unit. Nothing is cached, so a
  // changed id shows at the next call.
  return link.GetUnitId();
}

glo::Time_t UsbGps_t::GetTime() {
  const thr::Event_t terminate(true, false);
  // Declared before the channel that uses it, so it is destroyed after it.
  iou::UsbLink_t link(terminate, m_devicePath, false);
  ioa::Channel_t channel(link);
  const ioa::TimeData_t time = channel.GetTime();
  return glo::Time_t(time.year, time.month, time.day, time.hour, time.minute, time.second, glo::TimeSpan_t(0));
}

void UsbGps_t::GetImageList(std::vector<bio::ImageInfo_t>& images) {
  const thr::Event_t terminate(true, false);
  iou::UsbLink_t link(terminate, m_devicePath, false);
  bio::Channel_t channel(link);
  channel.GetImageList(images);
}

void UsbGps_t::SendImage(const bio::ImageInfo_t& image, const std::wstring& path) {
  // The leading 0 sends and 1 receives, as in the other transfer dialogs.
  bio::UsbGpsSingleXferDialog_t dialog(0, image, path, m_devicePath);
  RunModal(dialog);
}

void UsbGps_t::SendImages(const std::vector<bio::ImageInfo_t>& images, const std::wstring& folder) {
  bio::UsbGpsXferDialog_t dialog(0, images, folder, m_devicePath);
  RunModal(dialog);
}

void UsbGps_t::ReceiveImage(const bio::ImageInfo_t& image, const std::wstring& path) {
  bio::UsbGpsSingleXferDialog_t dialog(1, image, path, m_devicePath);
  RunModal(dialog);
}

void UsbGps_t::ReceiveImages(const std::vector<bio::ImageInfo_t>& images, const std::wstring& folder) {
  bio::UsbGpsXferDialog_t dialog(1, images, folder, m_devicePath);
  RunModal(dialog);
}

void UsbGps_t::ReceiveScreenShot(std::vector<std::uint8_t>& info, std::vector<std::uint8_t>& pixels) {
  bio::UsbGpsScreenShotDialog_t dialog(info, pixels, m_devicePath);
  RunModal(dialog);
}

}  // namespace gdx
