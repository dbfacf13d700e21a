#include "Installer.h"

#include <sys/stat.h>

#include <ctime>
#include <string_view>

#include "PackageRun.h"
#include "System.h"

namespace setup {

void EngineBase_t::SetExternalUI(InstallUIHandler_t handler, unsigned filter, void* context) {
  m_handler = handler;
  m_filter = filter;
  m_context = context;
}

int EngineBase_t::Deliver(unsigned type, const std::wstring& text) {
  const unsigned kind = type >> 24;
  if (m_handler == nullptr || kind > 31 || (m_filter & (1u << kind)) == 0) return 0;
  return m_handler(m_context, type, text.c_str());
}

namespace {

std::string Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return std::string(s);
}

// "status: <pkg>: <state>" or "processing: <stage>: <pkg>" split at ':'.
std::vector<std::string> Fields(const std::string& line, int max) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (static_cast<int>(out.size()) + 1 < max) {
    const std::size_t colon = line.find(':', start);
    if (colon == std::string::npos) break;
    out.push_back(Trim(std::string_view(line).substr(start, colon - start)));
    start = colon + 1;
  }
  out.push_back(Trim(std::string_view(line).substr(start)));
  return out;
}

std::wstring ActionTime() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%H:%M:%S", &tm);
  return FromUtf8(buf);
}

std::wstring StageAction(const std::string& stage, const std::string& package) {
  std::string name, description;
  if (stage == "install" || stage == "upgrade") {
    name = "Unpack";
    description = "Unpacking " + package;
  } else if (stage == "configure") {
    name = "Configure";
    description = "Configuring " + package;
  } else if (stage == "remove" || stage == "purge" || stage == "disappear") {
    name = "Remove";
    description = "Removing " + package;
  } else {
    name = "Triggers";
    description = "Processing triggers for " + package;
  }
  return L"Action " + ActionTime() + L": " + FromUtf8(name) + L". " + FromUtf8(description);
}

constexpr unsigned kErrorBox = 0x10;  // OK button, error icon

}  // namespace

std::vector<std::string> DpkgInstallerEngine_t::InstallCommand(const std::string& package, bool withStatus) const {
  std::vector<std::string> argv{m_settings.dpkg};
  if (!m_settings.root.empty()) argv.push_back("--root=" + m_settings.root);
  argv.insert(argv.end(), m_settings.options.begin(), m_settings.options.end());
  if (withStatus) argv.insert(argv.end(), {"--status-fd", "3"});
  // Nobody can answer a question about a configuration file the
  // administrator changed: the changed file stays, as dpkg's default.
  argv.insert(argv.end(), {"--force-confdef", "--force-confold", "--install", package});
  return argv;
}

std::vector<std::string> DpkgInstallerEngine_t::RemoveCommand(const std::string& packageName, bool purge,
                                                              bool forced) const {
  std::vector<std::string> argv{m_settings.dpkg};
  if (!m_settings.root.empty()) argv.push_back("--root=" + m_settings.root);
  argv.insert(argv.end(), m_settings.options.begin(), m_settings.options.end());
  if (forced) argv.push_back("--force-remove-reinstreq");
  argv.insert(argv.end(), {purge ? "--purge" : "--remove", packageName});
  return argv;
}

std::vector<std::string> DpkgInstallerEngine_t::StatusCommand(const std::string& packageName) const {
  std::vector<std::string> argv{m_settings.dpkg};
  if (!m_settings.root.empty()) argv.push_back("--root=" + m_settings.root);
  argv.insert(argv.end(), m_settings.options.begin(), m_settings.options.end());
  argv.insert(argv.end(), {"--status", packageName});
  return argv;
}

std::string DpkgAdminFolder(const DpkgSettings_t& settings) { return settings.root + "/var/lib/dpkg"; }

namespace {

std::string BaseName(const std::string& package) { return package.substr(0, package.find(':')); }

// How far the product is by its state in the stage dpkg is at, in steps:
// unpacking takes the first half of the bar, configuring the second. An
// upgrade passes half-configured and half-installed while unpacking too.
int StepsDone(const std::string& stage, const std::string& state) {
  if (state == "installed" || state == "triggers-pending" || state == "triggers-awaiting") return 4;
  if (state == "half-configured") return stage == "configure" ? 3 : 1;
  if (state == "unpacked") return 2;
  if (state == "half-installed") return 1;
  return 0;
}

}  // namespace

void DpkgInstallerEngine_t::OnStatusLine(const std::string& line, bool& errorShown) {
  const std::vector<std::string> f = Fields(line, 4);
  if (f.size() >= 3 && f[0] == "processing") {
    m_stage = f[1];
    // The package dpkg installs first is the product; the bar follows it alone.
    if (m_product.empty() && (f[1] == "install" || f[1] == "upgrade")) m_product = BaseName(f[2]);
    Deliver(INSTALLMESSAGE_ACTIONSTART, StageAction(f[1], f[2]));
    return;
  }
  if (f.size() >= 3 && f[0] == "status") {
    if (f[2] == "error") {
      // The last field runs to the end of the line, colons included.
      const std::string message = f.size() > 3 ? f[3] : std::string();
      errorShown = true;
      Deliver(INSTALLMESSAGE_ERROR | kErrorBox, FromUtf8(f[1] + ": " + message));
      return;
    }
    Deliver(INSTALLMESSAGE_ACTIONDATA, FromUtf8("Package: " + f[1] + ", state " + f[2]));
    // Another package's state (one whose triggers wait) says nothing of the product's.
    if (!m_product.empty() && BaseName(f[1]) != m_product) return;
    const int ticks = StepsDone(m_stage, f[2]) * kDpkgStepTicks;
    if (ticks <= m_ticks) return;
    const int step = ticks - m_ticks;
    m_ticks = ticks;
    // A cancel answered here waits for dpkg's end: see InstallProduct.
    Deliver(INSTALLMESSAGE_PROGRESS, L"1: 2 2: " + std::to_wstring(step) + L" ");
  }
}

unsigned DpkgInstallerEngine_t::InstallProduct(const std::string& package, const std::wstring& commandLine) {
  (void)commandLine;  // dpkg takes no install properties
  struct stat st{};
  if (package.empty() || package[0] != '/' || ::stat(package.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return ERROR_INSTALL_PACKAGE_OPEN_FAILED;
  }
  m_ticks = 0;
  m_stage.clear();
  m_product.clear();
  Deliver(INSTALLMESSAGE_INITIALIZE, L"");
  Deliver(INSTALLMESSAGE_COMMONDATA, L"1: 2 2: 1 ");
  // Another program (an automatic upgrade, a package manager) holds dpkg's
  // database: said, and waited for, while a cancel still ends the
  // installation at once with nothing done. dpkg never runs into the lock.
  const std::string admin = DpkgAdminFolder(m_settings);
  if (PackageSystemLocked(admin)) {
    Deliver(INSTALLMESSAGE_ACTIONSTART, L"Action " + ActionTime() + L": " + kLockWaitAction +
                                            L". Waiting for another program to finish with the package system");
    const LockWait_t waited = WaitForPackageLock(
        admin, idle, [this] { return Deliver(INSTALLMESSAGE_PROGRESS, L"1: 3 2: 0 ") == 2; });
    if (waited != LockWait_t::Free) {
      Deliver(INSTALLMESSAGE_TERMINATE, L"");
      return waited == LockWait_t::Stopped ? ERROR_INSTALL_USEREXIT : ERROR_INSTALL_ALREADY_RUNNING;
    }
  }
  // The last moment a cancel can end the installation with nothing done.
  if (Deliver(INSTALLMESSAGE_PROGRESS, L"1: 0 2: " + std::to_wstring(kDpkgTotalTicks) + L" 3: 0 4: 0 ") == 2) {
    Deliver(INSTALLMESSAGE_TERMINATE, L"");
    return ERROR_INSTALL_USEREXIT;
  }

  // dpkg runs to its end whatever the handler answers, and whatever becomes
  // of Setup meanwhile: stopped half-way it would leave its database
  // interrupted and the product half unpacked.
  PackageRun_t run;
  PackageRun_t::Options_t options;
  options.status = true;
  if (!run.Start(InstallCommand(package), options)) {
    Deliver(INSTALLMESSAGE_TERMINATE, L"");
    return ERROR_INSTALL_FAILURE;
  }
  bool errorShown = false;
  std::string lineBuffer;
  for (bool ended = false; !ended;) {
    ended = run.Wait(50);
    lineBuffer += run.TakeStatus();
    std::size_t nl;
    while ((nl = lineBuffer.find('\n')) != std::string::npos) {
      const std::string line = lineBuffer.substr(0, nl);
      lineBuffer.erase(0, nl + 1);
      OnStatusLine(line, errorShown);
    }
    if (idle) idle();
  }
  unsigned result = ERROR_SUCCESS;
  if (run.ExitCode() != 0) {
    result = ERROR_INSTALL_FAILURE;
    if (!errorShown) {
      // dpkg refused before it reached a package (a broken archive, a lock):
      // its own words are the best explanation there is.
      std::string text = Trim(run.Output());
      if (text.size() > 2000) text = text.substr(text.size() - 2000);
      if (text.empty()) text = "dpkg failed to install " + package;
      Deliver(INSTALLMESSAGE_ERROR | kErrorBox, FromUtf8(text));
    }
  }
  Deliver(INSTALLMESSAGE_TERMINATE, L"");
  return result;
}

}  // namespace setup
