/*
 * Gathers the names of serial ports worth probing from fixed names, the system's tty class folder
 * and the registry. The settings decide whether the result is empty, a single configured name or
 * the merge of all sources. Each source is sorted with the same caseless order before it is
 * merged, because the merge relies on it.
 */
#include "SPO_Enumerate.h"

#include "GLO_NoCase.h"
#include "SPO_SerialSettings.h"
#include "WIN_Locale.h"
#include "WIN_RegKey.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace spo {

namespace {

namespace fs = std::filesystem;

bool HasPrefix(const std::string& name, const char* prefix) { return name.rfind(prefix, 0) == 0; }

// The ttys of the class folder that stand for a device, whose names start
// with one of the prefixes. Built-in ports (ttyS) are listed by the kernel
// whether or not a UART answers; "type" 0 means none does.
PortList_t ListTtys(const std::string& classDir, bool builtIn) {
  PortList_t ports;
  std::error_code ec;
  // The error_code forms keep a missing or unreadable class folder from throwing: the loop ends
  // and the ports found so far are returned.
  for (fs::directory_iterator it(classDir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const bool isBuiltIn = HasPrefix(name, "ttyS");
    const bool isUsb = HasPrefix(name, "ttyUSB") || HasPrefix(name, "ttyACM");
    if (builtIn ? !isBuiltIn : !isUsb) continue;
    // Kept apart from ec, so that a failed check of one entry skips that entry and does not end
    // the loop.
    std::error_code e2;
    if (!fs::exists(it->path() / "device", e2)) continue;
    if (builtIn) {
      std::ifstream type(it->path() / "type");
      int value = 0;
      // A type that cannot be read counts like 0, and the port is left out.
      if (!(type >> value) || value == 0) continue;
    }
    ports.push_back(L"/dev/" + std::wstring(name.begin(), name.end()));
  }
  SortPortList(ports);
  return ports;
}

bool IsParallel(const std::wstring& name) {
  return glo::NoCasePrefixEqual_t(win::GetUserDefaultLocale())(name, L"LPT");
}

}  // namespace

void SortPortList(PortList_t& ports) {
  const glo::NoCaseLess_t less(win::GetUserDefaultLocale());
  // Stable, so among names that differ only in case the one added first stays in front and is the
  // one unique keeps.
  std::stable_sort(ports.begin(), ports.end(), less);
  ports.erase(std::unique(ports.begin(), ports.end(),
                          [&](const std::wstring& a, const std::wstring& b) { return !less(a, b) && !less(b, a); }),
              ports.end());
}

PortList_t MergePortLists(const PortList_t& first, const PortList_t& second) {
  const glo::NoCaseLess_t less(win::GetUserDefaultLocale());
  PortList_t result;
  // Both inputs must already be sorted by this same order; set_union gives no valid result
  // otherwise.
  std::set_union(first.begin(), first.end(), second.begin(), second.end(), std::back_inserter(result), less);
  return result;
}

PortList_t GetSerialCommPorts(const std::string& ttyClassDir) { return ListTtys(ttyClassDir, true); }

PortList_t GetPnpPorts(const std::string& ttyClassDir) {
  PortList_t ports = ListTtys(ttyClassDir, false);
  ports.erase(std::remove_if(ports.begin(), ports.end(), IsParallel), ports.end());
  return ports;
}

PortList_t GetSpecifiedPorts() {
  PortList_t ports;
  try {
    const win::RegKey_t key(win::GetMachineMakerKey(), L"SerialPortSpecification", win::RegKey_t::KeyReader_t());
    const std::uint32_t count = key.GetValueCount();
    for (std::uint32_t i = 0; i < count; ++i) ports.push_back(key.GetValueName(i));
  } catch (const win::RegException_t&) {
    // A missing key or an unreadable value leaves what was found.
  }
  // Value names come in the key's own order, and names differing only in case must be folded
  // before merging.
  SortPortList(ports);
  return ports;
}

PortList_t EnumerateSerialPorts(const std::string& ttyClassDir) {
  PortList_t ports;
  // These eight are candidates even when the class folder shows no UART for them; a port such as
  // /dev/ttyS0 found again below still appears once.
  for (int i = 0; i < 8; ++i) ports.push_back(L"/dev/ttyS" + std::to_wstring(i));
  SortPortList(ports);
  ports = MergePortLists(ports, GetSerialCommPorts(ttyClassDir));
  ports = MergePortLists(ports, GetPnpPorts(ttyClassDir));
  return MergePortLists(ports, GetSpecifiedPorts());
}

PortList_t GetSerialPortsToSearch(const std::string& ttyClassDir) {
  SerialSettings_t& settings = SerialSettings_t::Instance();
  // Checked first: with serial search off, the other two settings have no effect.
  if (!settings.GetDoSerial().Get()) return {};
  if (settings.GetDoAutoSerial().Get()) return EnumerateSerialPorts(ttyClassDir);
  return {settings.GetSerialPort().Get()};
}

}  // namespace spo
