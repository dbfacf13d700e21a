// Start-up checks of Setup: the system's class, whether the installer engine
// is there and new enough, and the restart at the end. Installer 2.0 has no
// counterpart here: dpkg is looked for instead.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "Launch.h"

namespace setup {

// Restarts the computer; asked only after the user agreed.
class Rebooter_t {
 public:
  virtual ~Rebooter_t() = default;
  virtual bool Reboot() = 0;
};

// "systemctl reboot" by its absolute path.
class SystemdRebooter_t : public Rebooter_t {
 public:
  bool Reboot() override;
  std::string systemctl = "/usr/bin/systemctl";
  Launcher_t* launcher = nullptr;
};

struct OsRelease_t {
  std::string id;          // ID
  std::string idLike;      // ID_LIKE
  std::string versionId;   // VERSION_ID
};
OsRelease_t ReadOsRelease(const std::string& path = "/etc/os-release");
// The distribution and release mapped onto the classes 0-13 (see the table
// in the source); 0 when the system is not one dpkg serves.
int GetOsClass(const OsRelease_t& release);
int GetOsClass();

// The oldest dpkg Setup installs with (major << 16 | minor): older ones lack
// status lines Setup reads; every release the program runs on has a newer one.
inline constexpr std::uint32_t kMinimumDpkgVersion = (1u << 16) | 17u;

class CBootstrap {
 public:
  struct Settings_t {
    OsRelease_t release;
    std::string dpkg = "/usr/bin/dpkg";
    Rebooter_t* rebooter = nullptr;  // none: the system's
  };
  CBootstrap();
  explicit CBootstrap(Settings_t settings);
  virtual ~CBootstrap() = default;

  // Checks for dpkg once (called by the controller's constructor).
  virtual void InstallWindowsInstaller();
  virtual bool IsRebootNeeded() const { return m_rebootNeeded; }
  virtual bool Reboot();

  int OsClass() const { return m_osClass; }
  // dpkg's version as major << 16 | minor; 0 when it is missing.
  std::uint32_t InstallerVersion() const { return m_installerVersion; }
  bool InstallerPresent() const { return m_installerPresent; }
  // dpkg is there and at least kMinimumDpkgVersion.
  virtual bool InstallerUsable() const;

 protected:
  bool m_rebootNeeded = false;

 private:
  Settings_t m_settings;
  int m_osClass = 0;
  std::uint32_t m_installerVersion = 0;
  bool m_installerPresent = false;
};

}  // namespace setup
