#include "Bootstrap.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace setup {

bool SystemdRebooter_t::Reboot() {
  Launcher_t fallback;
  std::uint32_t exitCode = 0;
  return RunProgram(launcher ? *launcher : fallback, {systemctl, "reboot"}, true, exitCode) && exitCode == 0;
}

OsRelease_t ReadOsRelease(const std::string& path) {
  OsRelease_t release;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos || line[0] == '#') continue;
    const std::string key = line.substr(0, eq);
    std::string value = line.substr(eq + 1);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    if (key == "ID") release.id = value;
    if (key == "ID_LIKE") release.idLike = value;
    if (key == "VERSION_ID") release.versionId = value;
  }
  return release;
}

// Classes of the systems dpkg serves:
//   0   no release file, or a system outside the Debian family
//   10  Debian 10 or older
//   11  any other member of the family, or a release without a number
//   12  Debian 11
//   13  Debian 12 and later
int GetOsClass(const OsRelease_t& release) {
  const bool debian = release.id == "debian";
  const bool family = debian || (" " + release.idLike + " ").find(" debian ") != std::string::npos;
  if (!family) return 0;
  if (!debian || release.versionId.empty()) return 11;
  char* end = nullptr;
  const long major = std::strtol(release.versionId.c_str(), &end, 10);
  if (end == release.versionId.c_str()) return 11;
  if (major >= 12) return 13;
  if (major == 11) return 12;
  return 10;
}

int GetOsClass() { return GetOsClass(ReadOsRelease()); }

namespace {

// dpkg's "--version" first line: "... version 1.21.22 (amd64)."
std::uint32_t DpkgVersion(const std::string& dpkg) {
  std::string text;
  std::uint32_t exitCode = 0;
  if (!CaptureProgram({dpkg, "--version"}, text, exitCode, 4096)) return 0;
  const std::size_t at = text.find("version ");
  if (at == std::string::npos) return 0;
  unsigned major = 0, minor = 0;
  std::istringstream in(text.substr(at + 8));
  char dot = 0;
  if (!(in >> major >> dot >> minor) || dot != '.') return 0;
  return (major & 0xFFFFu) << 16 | (minor & 0xFFFFu);
}

}  // namespace

CBootstrap::CBootstrap() : CBootstrap(Settings_t{ReadOsRelease(), "/usr/bin/dpkg", nullptr}) {}

CBootstrap::CBootstrap(Settings_t settings) : m_settings(std::move(settings)) {
  m_osClass = GetOsClass(m_settings.release);
}

void CBootstrap::InstallWindowsInstaller() {
  // dpkg comes with the system and Setup cannot bring it up to date, so
  // nothing runs here that could ask for a restart.
  m_installerPresent = ::access(m_settings.dpkg.c_str(), X_OK) == 0;
  m_installerVersion = m_installerPresent ? DpkgVersion(m_settings.dpkg) : 0;
}

bool CBootstrap::InstallerUsable() const { return m_installerPresent && m_installerVersion >= kMinimumDpkgVersion; }

bool CBootstrap::Reboot() {
  SystemdRebooter_t system;
  Rebooter_t& rebooter = m_settings.rebooter ? *m_settings.rebooter : system;
  return rebooter.Reboot();
}

}  // namespace setup
