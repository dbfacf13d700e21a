// The finders of link-protocol GPS units.
#include "GDX_FinderTypes.h"

#include "AFX_MessageBox.h"
#include "GDX_Capabilities.h"
#include "GDX_SerialGps.h"
#include "GDX_UsbGps.h"
#include "IOU_Exception.h"
#include "IOU_FindDevices.h"
#include "WIN_BuildInfo.h"
#include "WIN_ResString.h"

namespace gdx {

// Turns units found over USB or on serial ports into Device_t objects and appends them to the
// caller's list, which then owns them. The USB finder opens each path itself and skips a unit that
// times out or fails, while the serial finder makes one unit from each result of its detector.
void UsbFinder_t::Find(std::vector<Device_t*>& devices) {
  for (const std::wstring& path : iou::FindDevices()) {
    try {
      std::unique_ptr<Device_t> unit(CreateDevice(path));
      // Released only after push_back has succeeded; if the list cannot grow, the unique_ptr still
      // deletes the unit.
      devices.push_back(unit.get());
      unit.release();
    } catch (const iou::FutureApi_t&) {
      afx::MessageBoxOk(
          win::ResString_t(5831, GLO_HERE).Format(win::BuildInfo_t::Instance().GetProductName(), GLO_HERE));
      // Ends the whole search, so the message appears once and not for each further path. Units
      // already found stay in the list.
      return;
    } catch (const glo::Timeout_t&) {
      // A unit that does not answer is left out of this search.
    } catch (const iou::Exception_t&) {
    }
  }
}

Device_t* UsbFinder_t::CreateDevice(const std::wstring& devicePath) {
  return new UsbGps_t(devicePath, CapabilitiesFinderList_t::Instance());
}

SerialFinder_t::SerialFinder_t(bool quickDetection) : m_detector(new xfr::SerialDetector_t(quickDetection)) {}

SerialFinder_t::SerialFinder_t(bool quickDetection, const std::vector<std::wstring>& ports)
    : m_detector(new xfr::SerialDetector_t(quickDetection, ports)) {}

SerialFinder_t::~SerialFinder_t() = default;

void SerialFinder_t::Find(std::vector<Device_t*>& devices) {
  GLO_ASSERT(m_detector);
  std::vector<xfr::SerialDetector_t::Result_t> results;
  // Nothing is caught here: a failed detection goes up to FindDevices, which handles it for the
  // finder as a whole.
  m_detector->Detect(results);
  for (const xfr::SerialDetector_t::Result_t& result : results) {
    std::unique_ptr<Device_t> unit(CreateDevice(result));
    devices.push_back(unit.get());
    unit.release();
  }
}

Device_t* SerialFinder_t::CreateDevice(const xfr::SerialDetector_t::Result_t& detected) {
  return new SerialGps_t(detected, CapabilitiesFinderList_t::Instance());
}

}  // namespace gdx
