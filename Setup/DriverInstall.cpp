// The driver installer: cache refresh, due list and the udev side.
#include "DriverInstall.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <tuple>

#include "Bootstrap.h"
#include "DeviceChecks.h"
#include "Files.h"
#include "GLO_Exception.h"
#include "GLO_Format.h"
#include "IOU_FindDevices.h"
#include "Launch.h"
#include "Resources.h"
#include "Security.h"
#include "System.h"
#include "Traces.h"
#include "WIN_SiblingTempFile.h"

namespace fs = std::filesystem;

namespace setup {
namespace {

bool g_markForReinstallation = false;

constexpr const char* kUdevadm = "/usr/bin/udevadm";

void Debug(DriverInstall_t& install, const std::wstring& text) {
  if (install.debug) install.debug(text);
}

bool Run(DriverInstall_t& install, const Command_t& command) { return install.run && install.run(command); }

// Last write as local-time seconds; false when the file cannot be found.
bool LastWrite(const std::wstring& path, std::int64_t& seconds) {
  struct stat st{};
  if (::stat(ToUtf8(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::tm local{};
  const std::time_t t = st.st_mtime;
  ::localtime_r(&t, &local);
  seconds = static_cast<std::int64_t>(t) + local.tm_gmtoff;
  return true;
}

// Whether the cache's copy of one file is missing or older than the package's.
bool Stale(const std::wstring& packageFolder, const std::wstring& cacheFolder, const std::wstring& file) {
  if (file.empty()) return false;
  std::int64_t cached = 0;
  if (!LastWrite(cacheFolder + file, cached)) return true;
  std::int64_t packaged = 0;
  return LastWrite(packageFolder + file, packaged) && packaged > cached;
}

// The record of a driver file in the cache, given what lay there before the
// step: one the cache did not hold, or one the product wrote, is the
// product's, for its purge to take; one there before may be another
// product's (NoteFileOfTheProduct).
// The name the record keeps of a file at target: its path below the cache;
// empty for one outside it.
std::wstring CacheName(const DriverInstall_t& install, const std::wstring& target) {
  const std::wstring& cacheRoot = install.folders.cache;
  const std::wstring root = cacheRoot.empty() || cacheRoot.back() == L'/' ? cacheRoot : cacheRoot + L"/";
  return target.compare(0, root.size(), root) == 0 ? target.substr(root.size()) : std::wstring();
}

// trusted: the cache is writable by its owner alone, so a file there that
// changed since the product wrote it is another product's doing. Root's
// work in the cache follows no link a user may have planted there: every
// step is taken from the cache's folder (cacheFd, opened following none),
// a link in a folder's place is taken away for a folder, and a file is
// written beside its name and renamed over whatever lay there.
void CopyOne(const DriverInstall_t& install, int cacheFd, const std::wstring& file, const std::wstring& from,
             const std::wstring& to, bool trusted) {
  if (file.empty()) return;
  const std::wstring name = CacheName(install, to + file);
  if (name.empty()) return;
  const std::string below = ToUtf8(name);
  const std::size_t slash = below.find_last_of('/');
  const std::string base = slash == std::string::npos ? below : below.substr(slash + 1);
  const int folder = OpenFolderBeneath(cacheFd, slash == std::string::npos ? "" : below.substr(0, slash), true);
  if (folder < 0) return;
  if (slash != std::string::npos) ::fchmod(folder, 0755);
  struct stat st{};
  const bool there = ::fstatat(folder, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  std::string before;
  if (there) ReadFileAt(folder, base, before);
  // One the product wrote and another rewrote since stays as it stands, and
  // so does its record, for the purge to name it.
  std::wstring digest;
  if (trusted && there && RecordedAdded(kAddedDriverFiles, name, &digest) && !digest.empty() &&
      !HoldsRecorded(digest, before)) {
    ::close(folder);
    return;
  }
  // A file of the driver's name at the cache's top is stale.
  const std::string stale = ToUtf8(file);
  if (slash != std::string::npos && ::fstatat(cacheFd, stale.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      !S_ISDIR(st.st_mode)) {
    ::unlinkat(cacheFd, stale.c_str(), 0);
  }
  std::string bytes;
  if (ReadWholeFile(ToUtf8(from + file), bytes)) {
    // The product's file is recorded before it goes into place (see
    // PendingRecord_t); one that is not the product's leaves the record once
    // the product's is there.
    const bool own = FileOfTheProduct(kAddedDriverFiles, name, there, before, bytes, install.fromBeforeTheRecord);
    std::optional<PendingRecord_t> record;
    if (own) record.emplace(kAddedDriverFiles, name, bytes, there ? &before : nullptr);
    const bool written = ReplaceFileAt(folder, base, bytes, 0644) == 0;
    std::string now;
    // A failure after the rename (the folder's sync) leaves the new file in place.
    const bool placed = written || (ReadFileAt(folder, base, now) && now == bytes);
    if (record) {
      record->Settle(placed);
    } else if (placed && RecordedAdded(kAddedDriverFiles, name)) {
      ForgetAdded(kAddedDriverFiles, name);
    }
  }
  ::close(folder);
}

// A copy a killed run left in the cache goes at every run, whether it
// writes there or finds the cache fresh: a fresh cache is never written
// again, so nothing else would take it. Swept in the folders the records'
// files lie in, following no link on the way.
void SweepCache(const DriverInstall_t& install, const std::vector<std::wstring>& files) {
  std::vector<std::string> folders;
  for (const std::wstring& file : files) {
    const std::string name = ToUtf8(CacheName(install, file));
    if (name.empty() || name.back() == '/') continue;
    const std::size_t slash = name.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : name.substr(0, slash);
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
  }
  const int cacheFd = OpenOwnFolder(ToUtf8(install.folders.cache), false);
  if (cacheFd < 0) return;
  for (const std::string& below : folders) {
    const int folder = OpenFolderBeneath(cacheFd, below, false);
    if (folder < 0) continue;
    win::RemoveAbandonedCopiesAt(folder);
    ::close(folder);
  }
  ::close(cacheFd);
}

bool Hex4(const std::wstring& text, std::size_t at, std::string& out) {
  if (at + 4 > text.size()) return false;
  out.clear();
  for (std::size_t i = at; i < at + 4; ++i) {
    const wchar_t c = text[i];
    if (c >= L'0' && c <= L'9') out += static_cast<char>(c);
    else if (c >= L'a' && c <= L'f') out += static_cast<char>(c);
    else if (c >= L'A' && c <= L'F') out += static_cast<char>(c - L'A' + L'a');
    else return false;
  }
  return true;
}

// Vendor and product of "USB\VID_vvvv&PID_pppp", lower case as udev shows them.
bool UsbIds(const std::wstring& hardwareId, std::string& vendor, std::string& product) {
  const std::size_t v = hardwareId.find(L"VID_");
  const std::size_t p = hardwareId.find(L"PID_");
  return v != std::wstring::npos && p != std::wstring::npos && Hex4(hardwareId, v + 4, vendor) &&
         Hex4(hardwareId, p + 4, product);
}

std::string ReadFirstLine(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  if (in) std::getline(in, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

bool MarkForReinstallation() { return g_markForReinstallation; }

DriverInstall_t DefaultDriverInstall(Questions_t& questions) {
  DriverInstall_t install;
  install.folders = DefaultDriverFolders();
  install.osClass = GetOsClass();
  install.testMode = IsTestMode();
  install.questions = &questions;
  install.run = [](const Command_t& command) {
    Launcher_t launcher;
    std::uint32_t code = kExitNotStarted;
    return RunProcess(launcher, command, true, code) && code == 0;
  };
  install.debug = [](const std::wstring& text) { std::fputs(ToUtf8(text).c_str(), stderr); };
  return install;
}

namespace {

std::string HexText(std::uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(value));
  return text;
}

// The record's own id first, then the others, each once.
std::vector<std::pair<std::string, std::string>> RuleIds(const std::string& vendor, const std::string& product,
                                                         const UnitIds_t& moreIds) {
  std::vector<std::pair<std::string, std::string>> ids{{vendor, product}};
  for (const auto& [v, p] : moreIds) {
    const std::pair<std::string, std::string> id{HexText(v), HexText(p)};
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  }
  return ids;
}

using Ids_t = std::vector<std::pair<std::string, std::string>>;

// Access for the user at the seat, never for everyone.
std::string UnitLines(const Ids_t& ids) {
  std::string text;
  for (const auto& [v, p] : ids)
    text += "SUBSYSTEM==\"usb\", ATTR{idVendor}==\"" + v + "\", ATTR{idProduct}==\"" + p + "\", TAG+=\"uaccess\"\n";
  return text;
}

std::string RuleHead(const DriverRecord& record) {
  char version[32];
  std::snprintf(version, sizeof version, "%u.%u", record.version >> 16, record.version & 0xFFFFu);
  return "# " + ToUtf8(record.description) + "\n# version " + version + "\n";
}

// A rule left as it stands is told in a line of its own, as a warning.
void Say(DriverInstall_t& install, std::uint32_t id, const std::vector<std::wstring>& values) {
  std::wstring text = LoadText(id);
  try {
    text = glo::ExpandArgumentsCopy(text, values, __FILE__, __LINE__);
  } catch (const glo::Exception_t&) {
    // A catalogue's wording without the places is shown as it is.
  }
  Debug(install, text + L"\n");
  if (install.showError) install.showError(text, L"Warning");
}

// What lies at a rule's name. Off: a link to /dev/null or an empty file,
// udev's way to turn a rule off. A link elsewhere is read through, as udev
// reads it (the rules folder is root's).
enum class RuleAt_t { None, Off, File, Link };

RuleAt_t LookAtRule(const std::string& path, std::string& bytes) {
  bytes.clear();
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return RuleAt_t::None;
  if (S_ISLNK(st.st_mode)) {
    std::error_code ec;
    if (fs::canonical(path, ec) == "/dev/null") return RuleAt_t::Off;
    ReadRegularFile(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY), bytes);
    return RuleAt_t::Link;
  }
  // Anything else at the name (a folder) is no rule; writing there fails in words.
  if (!S_ISREG(st.st_mode)) return RuleAt_t::None;
  const bool read = ReadWholeFile(path, bytes);
  return bytes.empty() && read ? RuleAt_t::Off : RuleAt_t::File;
}

// Exactly what an earlier version wrote at the shared name for the units:
// the head, with Setup's version line or none, then a line for each unit.
bool EarlierText(const std::string& text, const DriverRecord& record, const Ids_t& ids) {
  std::string head = "# " + ToUtf8(record.description) + "\n";
  if (text.compare(0, head.size(), head) != 0) return false;
  std::size_t at = head.size();
  const std::string version = "# version ";
  if (text.compare(at, version.size(), version) == 0) {
    std::size_t end = at + version.size();
    const std::size_t digits = end;
    while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.')) ++end;
    if (end == digits || end >= text.size() || text[end] != '\n' ||
        std::count(text.begin() + static_cast<std::ptrdiff_t>(digits), text.begin() + static_cast<std::ptrdiff_t>(end),
                   '.') != 1) {
      return false;
    }
    at = end + 1;
  }
  return text.compare(at, std::string::npos, UnitLines(ids)) == 0;
}

}  // namespace

std::string DriverRuleText(const DriverRecord& record, const UnitIds_t& moreIds) {
  std::string vendor, product;
  if (!UsbIds(record.hardwareId, vendor, product)) return {};
  return RuleHead(record) + UnitLines(RuleIds(vendor, product, moreIds));
}

UnitIds_t MachineUnitIds(const DriverRecord& gpsRecord, const std::function<void(const std::wstring&)>& notWritten) {
  UnitIds_t ids;
  std::wstring text;
  if (ReadRegString(registry::HKEY_LOCAL_MACHINE, iou::kDevicesKey, iou::kUsbDeviceIdsValue, text)) {
    for (const iou::UsbId_t& id : iou::ParseDeviceIds(text)) ids.emplace_back(id.vendor, id.product);
    return ids;
  }
  std::string vendor, product;
  if (!UsbIds(gpsRecord.hardwareId, vendor, product)) return ids;
  // Nobody chose ids yet: the driver's own, readable by every user.
  StoreKeySecurity_t security;
  CreateRegKeyWithDacl(registry::HKEY_LOCAL_MACHINE, L"Software\\Daviza", security);
  CreateRegKeyWithDacl(registry::HKEY_LOCAL_MACHINE, iou::kDevicesKey, security);
  const std::wstring own = FromUtf8(vendor + ":" + product);
  const bool written = WriteRegString(registry::HKEY_LOCAL_MACHINE, iou::kDevicesKey, iou::kUsbDeviceIdsValue, own);
  // The value is the maker's, for all its products: the purge takes this id only.
  if (written) RecordAdded(kAddedUnitIds, own, kBroughtIn);
  if (!written && notWritten) {
    std::wstring text = LoadText(IDS_SETTING_NOT_WRITTEN);
    try {
      text = glo::ExpandArgumentsCopy(text, {std::wstring(iou::kUsbDeviceIdsValue)}, __FILE__, __LINE__);
    } catch (const glo::Exception_t&) {
      // A catalogue's wording without the name's place is shown as it is.
    }
    notWritten(text);
  }
  return ids;
}

bool InstallGpsDrivers(DriverInstall_t& install, bool markForReinstallation) {
  if (install.testMode) return install.questions && install.questions->AskYesNo(L"Did USB driver install succeed?");
  g_markForReinstallation = markForReinstallation;
  if (install.osClass < 5) return false;
  return InstallUsbDrivers(install, 1);
}

bool InstallAviationDrivers(DriverInstall_t& install) {
  if (install.testMode)
    return install.questions && install.questions->AskYesNo(L"Did USB aviation driver install succeed?");
  if (install.osClass < 5) return false;
  return InstallUsbDrivers(install, 0);
}

bool InstallUsbDrivers(DriverInstall_t& install, int kind) {
  const DriverFolders_t& f = install.folders;
  const CDriverInfo package(f.package, kind, true, f.wow64);
  CDriverInfo cache(f.cache, kind, true, f.wow64);
  const CDriverInfo system(f.system, kind, false, f.wow64);
  const auto& p = package.Records();
  const auto& c = cache.Records();

  bool refresh = false;
  for (std::size_t i = 0; i < p.size() && !refresh; ++i) {
    refresh = Stale(p[i]->driverFolder, c[i]->driverFolder, c[i]->driverFile) ||
              Stale(p[i]->infFolder, c[i]->infFolder, c[i]->infFile) ||
              Stale(p[i]->catalogueFolder, c[i]->catalogueFolder, c[i]->catalogueFile) ||
              c[i]->version < p[i]->version;
  }
  // A cache others can write to (or its architecture's folder) is refreshed
  // too, or a planted rule would be installed.
  const std::string cacheRoot = ToUtf8(f.cache);
  const std::string cacheSub = cacheRoot + (f.wow64 ? "/Amd64" : "/I386");
  struct stat sub{};
  const bool trusted = IsTrustedCacheFolder(cacheRoot, f.cacheOwner) &&
                       (IsTrustedCacheFolder(cacheSub, f.cacheOwner) || ::lstat(cacheSub.c_str(), &sub) != 0);
  if (!trusted) refresh = true;
  std::vector<std::wstring> cached;
  for (const auto& record : c) {
    for (const auto& [folder, file] : {std::pair{record->driverFolder, record->driverFile},
                                       std::pair{record->catalogueFolder, record->catalogueFile},
                                       std::pair{record->infFolder, record->infFile}}) {
      if (!file.empty()) cached.push_back(folder + file);
    }
  }
  SweepCache(install, cached);

  if (refresh) {
    // Made, or taken back from a link planted in its place, and closed to others.
    const int cacheFd = OpenOwnFolder(cacheRoot, true);
    if (cacheFd >= 0) {
      ::fchmod(cacheFd, 0755);
      for (std::size_t i = 0; i < c.size(); ++i) {
        CopyOne(install, cacheFd, c[i]->driverFile, p[i]->driverFolder, c[i]->driverFolder, trusted);
        CopyOne(install, cacheFd, c[i]->catalogueFile, p[i]->catalogueFolder, c[i]->catalogueFolder, trusted);
        CopyOne(install, cacheFd, c[i]->infFile, p[i]->infFolder, c[i]->infFolder, trusted);
      }
      ::close(cacheFd);
    }
    cache.ReadVersions();
  } else {
    // A cache this or an earlier version filled and nobody changed since:
    // a file of it the record has no digest for (an earlier version's, or
    // one recorded without) gets its digest now, while it is still as the
    // product wrote it, or the purge could never tell it from another's.
    for (std::size_t i = 0; i < c.size(); ++i) {
      for (const auto& [file, from, to] : {std::tuple{c[i]->driverFile, p[i]->driverFolder, c[i]->driverFolder},
                                           std::tuple{c[i]->catalogueFile, p[i]->catalogueFolder, c[i]->catalogueFolder},
                                           std::tuple{c[i]->infFile, p[i]->infFolder, c[i]->infFolder}}) {
        const std::wstring name = file.empty() ? std::wstring() : CacheName(install, to + file);
        if (name.empty()) continue;
        std::wstring digest;
        if (!install.fromBeforeTheRecord && !(RecordedAdded(kAddedDriverFiles, name, &digest) && digest.empty())) {
          continue;
        }
        std::string now, ours;
        if (!ReadWholeFile(ToUtf8(to + file), now)) continue;
        ReadWholeFile(ToUtf8(from + file), ours);
        NoteFileOfTheProduct(kAddedDriverFiles, name, true, now, now, ours, install.fromBeforeTheRecord);
      }
    }
  }

  bool result = true;
  CInstallActions actions(install);
  for (std::size_t i = 0; i < c.size(); ++i) {
    if (c[i]->version < system.Records()[i]->version) continue;
    if (install.osClass >= 6 && install.osClass <= 10) RemoveOemDriverCopies(install, *c[i]);
    result = actions.ReinstallDriver(*c[i]) && result;
  }
  return result;
}

bool CInstallActions::ReinstallDriver(DriverRecord record) {
  if (!record.description.empty()) {
    std::string vendor, product;
    // A rule whose cached source is missing is not installed.
    const bool usable = record.present && UsbIds(record.hardwareId, vendor, product);
    const auto notWritten = [this](const std::wstring& text) {
      if (m_install.showError) m_install.showError(text, L"Warning");
    };
    const UnitIds_t moreIds =
        usable && record.driverFile == kGpsDriverFile ? MachineUnitIds(record, notWritten) : UnitIds_t{};
    const std::string folder = ToUtf8(m_install.folders.system);
    const std::wstring name = InstalledRuleName(record.driverFile);
    const std::string rule = folder + "/" + ToUtf8(name);
    const std::wstring sharedName = SharedRuleName(record.driverFile);
    const std::string shared = folder + "/" + ToUtf8(sharedName);
    // The product's own rule is its while it holds the bytes recorded of it:
    // one changed, turned off or replaced by a link stays as it stands.
    std::string was;
    const RuleAt_t at = LookAtRule(rule, was);
    std::wstring digest;
    const bool ours = at == RuleAt_t::File && RecordedAdded(kAddedRules, name, &digest) && HoldsRecorded(digest, was);
    if (usable && at != RuleAt_t::None && !ours) {
      Say(m_install, at == RuleAt_t::Off ? IDS_RULE_TURNED_OFF : at == RuleAt_t::Link ? IDS_RULE_A_LINK : IDS_RULE_CHANGED,
          {FromUtf8(rule)});
      return true;
    }
    // The product's rule holds every unit's line whatever other rules say:
    // an administrator narrows it the udev way. At the name the product
    // used before, one an earlier version wrote (the bytes it recorded, or
    // where it kept no record, exactly its text for the units) is taken
    // over and goes; one turned off there keeps the units out; any other
    // stays beside the product's and is named.
    Ids_t ids = usable ? RuleIds(vendor, product, moreIds) : Ids_t{};
    std::string theirs;
    const RuleAt_t there = LookAtRule(shared, theirs);
    std::wstring sharedDigest;
    const bool sharedRecorded = RecordedAdded(kAddedRules, sharedName, &sharedDigest);
    const bool takeOver =
        there == RuleAt_t::File && !RecordedByAnother(kAddedRules, sharedName) &&
        (sharedRecorded && !sharedDigest.empty()
             ? HoldsRecorded(sharedDigest, theirs)
             : (sharedRecorded || m_install.fromBeforeTheRecord) && EarlierText(theirs, record, ids));
    if (usable && there == RuleAt_t::Off) {
      ids.clear();
      Say(m_install, IDS_SHARED_RULE_TURNED_OFF, {FromUtf8(shared), FromUtf8(rule)});
    } else if (usable && there != RuleAt_t::None && !takeOver) {
      // One an earlier version recorded as its own was changed since.
      Say(m_install, sharedRecorded ? IDS_SHARED_RULE_CHANGED : IDS_SHARED_RULE_STAYS, {FromUtf8(shared)});
    }
    const std::string text = RuleHead(record) + UnitLines(ids);
    // Whatever keeps the rule from its place is told: without it the units
    // stay out of the user's reach, whatever the rest of Setup did.
    std::string reason;
    if (!usable) {
      reason = ToUtf8(record.driverFolder + record.driverFile) + ": " + std::strerror(record.present ? EINVAL : ENOENT);
    } else if (!CreateDirectoryChain(folder, 1)) {
      reason = folder + ": " + std::strerror(errno);
    } else {
      // Recorded before it goes into place, beside the rule it replaces: a
      // run killed between the two leaves the rule the product's.
      const PendingRecord_t pending(kAddedRules, name, text, ours ? &was : nullptr);
      const int error = ReplaceFileBeside(rule, text, 0644);
      std::string now;
      // A failure after the rename (the folder's sync) leaves the new rule in place.
      pending.Settle(error == 0 || (ReadWholeFile(rule, now) && now == text));
      if (error != 0) reason = std::strerror(error);
    }
    if (!reason.empty()) {
      Debug(m_install, L"bPreinstalled returned Error in CInstallActions::ReinstallDriver\n");
      if (m_install.showError) {
        std::wstring text = LoadText(IDS_RULE_NOT_WRITTEN);
        try {
          text = glo::ExpandArgumentsCopy(text, {FromUtf8(rule), FromUtf8(reason)}, __FILE__, __LINE__);
        } catch (const glo::Exception_t&) {
          // A catalogue's wording without the places is shown as it is.
        }
        m_install.showError(text, L"Error");
      }
      return false;
    }
    if (takeOver && std::remove(shared.c_str()) == 0) ForgetAdded(kAddedRules, sharedName);
    // Units already plugged in get the rule now; the others when they come.
    bool applied = Run(m_install, {kUdevadm, "control", "--reload"});
    for (const auto& [v, p] : ids) {
      applied = applied && Run(m_install, {kUdevadm, "trigger", "--action=add", "--subsystem-match=usb",
                                           "--attr-match=idVendor=" + v, "--attr-match=idProduct=" + p});
    }
    if (!applied) {
      Debug(m_install, L"UpdateDriverForPlugAndPlayDevices returned Error in CInstallActions::ReinstallDriver\n");
      return false;
    }
  }
  if (g_markForReinstallation && !record.description.empty()) {
    std::error_code ec;
    fs::directory_iterator it(m_install.usbDevices, ec);
    if (ec) return false;
    const std::string description = ToUtf8(record.description);
    for (const auto& entry : it) {
      if (entry.path().filename().string().find(':') != std::string::npos) continue;  // an interface
      const std::string name = ReadFirstLine((entry.path() / "product").string());
      if (name.compare(0, description.size(), description) != 0) continue;
      // A failing trigger is ignored, as a failing flag write was.
      Run(m_install, {kUdevadm, "trigger", "--action=change", entry.path().string()});
    }
  }
  return true;
}

bool RemoveOemDriverCopies(DriverInstall_t& install, DriverRecord record) {
  if (record.infFile.size() < 4) return false;
  const std::string base = ToUtf8(record.infFile.substr(0, record.infFile.size() - 4));
  const std::string folder = ToUtf8(install.folders.system);
  std::vector<std::string> stale;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (entry.symlink_status(ec).type() != fs::file_type::regular || name.size() < 4) continue;
    std::string lower = name;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (lower.rfind("oem", 0) != 0 || lower.size() < 9 || lower.compare(lower.size() - 6, 6, ".rules") != 0) continue;
    if (ReadFirstLine(entry.path().string()).find(base) != std::string::npos) stale.push_back(name);
  }
  bool result = false;
  for (const std::string& name : stale) {
    // Removing needs no write access to the file: its mode, and any other
    // name it has, stay as they are.
    const std::string path = folder + "/" + name;
    result = std::remove(path.c_str()) == 0;
  }
  return result;
}

namespace {

std::uint32_t DeleteSubKeys(registry::HKEY parent, const std::wstring& name) {
  registry::HKEY key = nullptr;
  std::uint32_t rc = registry::OpenKey(parent, name, registry::KEY_ALL_ACCESS, &key);
  if (rc != 0) return rc;
  std::vector<std::wstring> children;
  std::wstring child;
  for (std::uint32_t i = 0; registry::EnumKey(key, i, child) == 0; ++i) children.push_back(child);
  for (const std::wstring& c : children) {
    rc = DeleteSubKeys(key, c);
    if (rc != 0 && rc != 2 && rc != 3) break;
    rc = 0;
  }
  registry::CloseKey(key);
  return rc != 0 ? rc : registry::DeleteKey(parent, name);
}

}  // namespace

bool DeleteRegistryTree(registry::HKEY root, const std::wstring& path) {
  const std::size_t slash = path.rfind(L'\\');
  if (slash == std::wstring::npos || slash == 0) return false;
  registry::HKEY parent = nullptr;
  if (registry::OpenKey(root, path.substr(0, slash), registry::KEY_ALL_ACCESS, &parent) != 0) return false;
  const std::uint32_t rc = DeleteSubKeys(parent, path.substr(slash + 1));
  registry::CloseKey(parent);
  return rc == 0 || rc == 2 || rc == 3;
}

bool ListDeviceTree(DriverInstall_t& install) {
  std::error_code ec;
  fs::directory_iterator it(install.usbDevices, ec);
  if (ec) {
    wchar_t text[64];
    std::swprintf(text, 64, L"Machine Connection failed, cr= %lx(hex)\n", static_cast<unsigned long>(ec.value()));
    if (install.showError) install.showError(text, L"Error");
    return false;
  }
  std::vector<std::string> nodes;
  // Interfaces (names with a colon) are no device nodes of their own.
  for (const auto& entry : it)
    if (entry.path().filename().string().find(':') == std::string::npos) nodes.push_back(entry.path().string());
  std::sort(nodes.begin(), nodes.end());
  for (const std::string& node : nodes) {
    std::string name = ReadFirstLine(node + "/product");
    if (name.empty()) name = "Unknown Device";
    Debug(install, FromUtf8(name) + L"\n");
  }
  return true;
}

}  // namespace setup
