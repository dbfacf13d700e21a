// The USB GPS unit.
#include "GDX_UsbGps.h"

#include "IOU_UsbLink.h"
#include "WIN_ResString.h"

namespace gdx {

UsbGps_t::UsbGps_t(const std::wstring& devicePath, const CapabilitiesFinderList_t& finders)
    : m_devicePath(devicePath) {
  ioa::Protocols_t protocols;
  ioa::ProductData_t productData;
  // Fills the two locals that Initialize takes, so it has to run first; it also sets m_name.
  ReadIdentity(protocols, productData);
  Initialize(protocols, productData, finders);
}

UsbGps_t::~UsbGps_t() = default;

void UsbGps_t::ReadIdentity(ioa::Protocols_t& protocols, ioa::ProductData_t& productData) {
  // Declared before the link, as the link is before the channel: destruction runs in reverse, so
  // each object outlives the one built on it. Nothing in this method signals the event.
  const thr::Event_t terminate(true, false);
  iou::UsbLink_t link(terminate, m_devicePath, false);
  ioa::Channel_t channel(link);
  protocols = channel.GetProtocols();
  productData = channel.GetProductData();
  // The resource text, a space and the unit id in decimal: id 123 ends the suffix with " 123".
  const std::wstring suffix = win::ResString_t(5852, GLO_HERE).Get() + L" " + std::to_wstring(link.GetUnitId());
  m_name = channel.GetDeviceName(suffix);
}

// Unlike the other methods, which use a link of their own for one exchange, this passes on the
// caller's event and hands the caller ownership of the link.
std::unique_ptr<iol::Link_t> UsbGps_t::OpenLink(const thr::Event_t& terminate) {
  return std::unique_ptr<iol::Link_t>(new iou::UsbLink_t(terminate, m_devicePath, false));
}

std::uint32_t UsbGps_t::GetUnitId() {
  const thr::Event_t terminate(true, false);
  const iou::UsbLink_t link(terminate, m_devicePath, false);
  return link.GetUnitId();
}

glo::Time_t UsbGps_t::GetTime() {
  const thr::Event_t terminate(true, false);
  iou::UsbLink_t link(terminate, m_devicePath, false);
  ioa::Channel_t channel(link);
  const ioa::TimeData_t time = channel.GetTime();
  return glo::Time_t(time.year, time.month, time.day, time.hour, time.minute, time.second, glo::TimeSpan_t(0));
}

}  // namespace gdx
