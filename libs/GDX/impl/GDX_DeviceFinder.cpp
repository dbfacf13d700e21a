// The device search and the order in which the kinds of device are asked.
#include "GDX_DeviceFinder.h"

#include "AFX_MessageBox.h"
#include "GDX_DriveFinders.h"
#include "GDX_FinderTypes.h"
#include "GDX_WindowsMobile.h"
#include "GDX_Palm.h"
#include "GDX_PhoneDevice.h"
#include "SPO_SerialSettings.h"
#include "WIN_ResString.h"

namespace gdx {

namespace {

void DeleteDevices(std::vector<Device_t*>& devices) noexcept {
  for (Device_t* device : devices) delete device;
  devices.clear();
}

}  // namespace

FindersPtr_t CreateFinders(bool quickDetection) {
  FindersPtr_t finders(new Finders_t);
  // The search order; each kind of finder takes its place here once its
  // unit exists.
  finders->Add(UsbFinder_t());
  finders->Add(PalmDeviceFinder_t());
  finders->Add(WindowsMobileDeviceFinder_t());  // 3. a Windows Mobile or Pocket PC handheld
  finders->Add(DataCardDeviceFinder_t());
  finders->Add(AviationDataCardDeviceFinder_t());
  finders->Add(DavizaMassStorageFinder_t());
  finders->Add(ProxyDavizaMassStorageFinder_t());
  finders->Add(RemovableMediaFinder_t());
  finders->Add(QuarnProxyDeviceFinder_t());
  finders->Add(PhoneDeviceFinder_t());
  // Last, so that serial detection runs while the others search.
  if (spo::SerialSettings_t::Instance().GetDoSerial().Get()) finders->Add(SerialFinder_t(quickDetection));
  return finders;
}

void FindDevices(const Finders_t& finders, std::vector<Device_t*>& devices, bool clear, bool quiet) {
  if (clear) DeleteDevices(devices);
  for (FinderIntf_t* finder : finders.GetFinders()) finder->Reset();
  for (FinderIntf_t* finder : finders.GetFinders()) {
    try {
      finder->Find(devices);
    } catch (const glo::Exception_t&) {
      if (!quiet) afx::MessageBoxOk(win::ResString_t(5793, GLO_HERE).Get());
    }
  }
}

void FindDevices(std::vector<Device_t*>& devices, bool quickDetection) {
  const FindersPtr_t finders = CreateFinders(quickDetection);
  FindDevices(*finders, devices, true, false);
}

void FindUsbDevices(std::vector<Device_t*>& devices) { UsbFinder_t().Find(devices); }

DeviceFinder_t::~DeviceFinder_t() { DeleteDevices(m_devices); }

void DeviceFinder_t::Find(const FindersPtr_t& finders, bool clear, bool quiet) {
  GLO_ASSERT(finders);
  FindDevices(*finders, m_devices, clear, quiet);
}

}  // namespace gdx
