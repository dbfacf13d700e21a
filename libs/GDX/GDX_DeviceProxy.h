// A unit known only from the status file the PC navigation product leaves
// for the program: a name, a capability set and a unit id, all read afresh
// from the file.
#pragma once

#include "GDX_Device.h"

#include <string>

namespace gdx {

class DeviceProxy_t : public Device_t {
 public:
  // The path must name an existing file.
  explicit DeviceProxy_t(const std::wstring& statusFilePath);

  // DisplayName, else ProductDescription cut before " Software". Each unit
  // keeps its own text. glo::CommunicationsError_t when the file cannot be
  // read or is no PDA status document.
  const std::wstring& GetName() const override;
  const std::set<int>& GetCapabilities() const override;
  std::uint32_t GetUnitId() override;

  const std::wstring& GetPath() const { return m_path; }

 private:
  std::wstring m_path;
  mutable std::wstring m_name;
  mutable std::set<int> m_capabilities;
};

// The factory the status-file finder uses by default.
Device_t* CreateDeviceProxy(const std::wstring& statusFilePath);

}  // namespace gdx
