// The finders of GPS units that speak the link protocol: on the USB driver
// and on serial ports.
#pragma once

#include "GDX_DeviceFinder.h"
#include "XFR_SerialDetector.h"

#include <memory>
#include <string>
#include <vector>

namespace gdx {

// Units on USB, in the order the search lists them. A unit that times out
// or fails on USB is skipped; a driver newer than the program is told to
// the user once and ends this search.
class UsbFinder_t : public Finder_t {
 public:
  void Find(std::vector<Device_t*>& devices) override;
  virtual Device_t* CreateDevice(const std::wstring& devicePath);
};

// Units on serial ports. Detection starts when the finder is made and runs
// in the background; Find collects it (at most 3000 ms with quick
// detection, else 10000 ms). Moving the finder moves the detection along.
class SerialFinder_t : public Finder_t {
 public:
  // Searches the ports the serial settings name.
  explicit SerialFinder_t(bool quickDetection);
  // Searches exactly these ports.
  SerialFinder_t(bool quickDetection, const std::vector<std::wstring>& ports);
  SerialFinder_t(SerialFinder_t&& other) noexcept = default;
  ~SerialFinder_t() override;

  void Find(std::vector<Device_t*>& devices) override;
  virtual Device_t* CreateDevice(const xfr::SerialDetector_t::Result_t& detected);

 private:
  std::unique_ptr<xfr::SerialDetector_t> m_detector;
};

}  // namespace gdx

namespace gdx {

// Card programmers on USB, one unit each in the driver's instance order; a
// second one found makes every name carry its position.
class DataCardDeviceFinder_t : public Finder_t {
 public:
  void Find(std::vector<Device_t*>& devices) override;
  virtual Device_t* CreateDevice(const std::wstring& name, const std::wstring& deviceName);
};

class AviationDataCardDeviceFinder_t : public Finder_t {
 public:
  void Find(std::vector<Device_t*>& devices) override;
  virtual Device_t* CreateDevice(const std::wstring& name, const std::wstring& deviceName);
};

}  // namespace gdx
