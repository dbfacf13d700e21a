/*
 * Gives card programmers fixed capability sets at construction, and answers the map capacity query
 * by opening the medium under the device name and reading its size.
 */
#include "GDX_DataCardProgrammer.h"

#include "GDB_Database.h"
#include "GDX_DcpMedia.h"
#include "THR_Event.h"
#include "USB_EzUsbDevice.h"

namespace gdx {

DataCardProgrammer_t::DataCardProgrammer_t(const std::wstring& name, const std::wstring& deviceName)
    : m_name(name),
      m_deviceName(deviceName),
      m_capabilities{CapMapSetImg1ToUnit,   CapMapSetImg2ToUnit, CapWaypointsToUnit,  CapRoutesToUnit,
                     CapTracksToUnit,       CapMapsFromUnit,     CapWaypointsFromUnit, CapRoutesFromUnit,
                     CapTracksFromUnit,     CapMapSupport} {}

DataCardProgrammer_t::~DataCardProgrammer_t() = default;

glo::Optional_t<unsigned long long> DataCardProgrammer_t::GetMapCapacity() {
  // Nobody cancels this query.
  const thr::Event_t cancel(true, false);
  // Opening the medium sits inside the try as well, so a USB error there is translated just like
  // one from GetSize.
  try {
    const glo::SmartPtr_t<DcpMedia_t> media(new DcpMedia_t(m_deviceName, cancel, true));
    return glo::Optional_t<unsigned long long>(media->GetSize());
  } catch (const usb::EzUsbDeviceError_t& e) {
    // Keeps the USB message but changes the type; other exceptions pass through unchanged.
    throw glo::CommunicationsError_t(GLO_HERE, e.GetMessage());
  }
}

AvtnCardProgrammer_t::AvtnCardProgrammer_t(const std::wstring& name, const std::wstring& deviceName)
    : m_name(name), m_deviceName(deviceName), m_capabilities{CapA901D902} {}

}  // namespace gdx
