// The finders of link-protocol GPS units.
#include "GDX_FinderTypes.h"

#include "AFX_MessageBox.h"
#include "GDX_Capabilities.h"
#include "GDX_DataCardProgrammer.h"
#include "GDX_SerialGps.h"
#include "GDX_UsbGps.h"
#include "IOU_Exception.h"
#include "IOU_FindDevices.h"
#include "THR_Event.h"
#include "USB_EzUsbDevice.h"
#include "WIN_BuildInfo.h"
#include "WIN_ResString.h"

namespace gdx {

// Finds attached units and appends a newly allocated device object for each to the caller's
// vector, over USB, over serial ports and for two kinds of data card programmer. Each Find first
// gathers paths or detection results, then turns each into a device through its class's
// CreateDevice; the two card finders share AddProgrammers and hand it CreateDevice as a lambda.
// The vector holds raw pointers, so a device belongs to the vector's holder once Find has released
// it.
void UsbFinder_t::Find(std::vector<Device_t*>& devices) {
  for (const std::wstring& path : iou::FindDevices()) {
    try {
      std::unique_ptr<Device_t> unit(CreateDevice(path));
      devices.push_back(unit.get());
      // Released only after push_back has succeeded: if growing the vector throws, the unique_ptr
      // still deletes the device.
      unit.release();
    } catch (const iou::FutureApi_t&) {
      // Unlike the failures below, which skip one path, this one ends the whole search, so the
      // message appears at most once. Units appended earlier stay in the vector.
      afx::MessageBoxOk(
          win::ResString_t(5831, GLO_HERE).Format(win::BuildInfo_t::Instance().GetProductName(), GLO_HERE));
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

// Nothing is caught here, so a failure in detection or creation leaves Find, with the units
// appended so far still in the vector.
void SerialFinder_t::Find(std::vector<Device_t*>& devices) {
  GLO_ASSERT(m_detector);
  std::vector<xfr::SerialDetector_t::Result_t> results;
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

namespace {

// Names each path's unit by the text, with its position when there are
// several, and appends it.
template <class Create_t>
void AddProgrammers(const std::vector<std::wstring>& paths, std::uint32_t textId, std::vector<Device_t*>& devices,
                    Create_t create) {
  const std::wstring text = win::ResString_t(textId, GLO_HERE).Get();
  for (std::size_t n = 0; n < paths.size(); ++n) {
    // One path gets the bare text; three get the text followed by 1, 2 and 3.
    const std::wstring name = paths.size() == 1 ? text : text + L" " + std::to_wstring(n + 1);
    std::unique_ptr<Device_t> unit(create(name, paths[n]));
    devices.push_back(unit.get());
    unit.release();
  }
}

}  // namespace

void DataCardDeviceFinder_t::Find(std::vector<Device_t*>& devices) {
  std::vector<std::wstring> paths;
  {
    // Nothing sets this event, so the search cannot be cancelled from here.
    const thr::Event_t cancel(true, false);
    paths = usb::FindDataCardDevices(cancel);
  }
  AddProgrammers(paths, 8404, devices,
                 [this](const std::wstring& name, const std::wstring& path) { return CreateDevice(name, path); });
}

Device_t* DataCardDeviceFinder_t::CreateDevice(const std::wstring& name, const std::wstring& deviceName) {
  return new DataCardProgrammer_t(name, deviceName);
}

void AviationDataCardDeviceFinder_t::Find(std::vector<Device_t*>& devices) {
  std::vector<std::wstring> paths;
  {
    const thr::Event_t cancel(true, false);
    paths = usb::FindAviationDataCardDevices(cancel);
  }
  AddProgrammers(paths, 8414, devices,
                 [this](const std::wstring& name, const std::wstring& path) { return CreateDevice(name, path); });
}

Device_t* AviationDataCardDeviceFinder_t::CreateDevice(const std::wstring& name, const std::wstring& deviceName) {
  return new AvtnCardProgrammer_t(name, deviceName);
}

}  // namespace gdx
