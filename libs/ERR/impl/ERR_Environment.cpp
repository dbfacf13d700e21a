/*
 * Supplies the facts about the computer and the program that go into error reports. Callers reach
 * them through GetEnvironment or the free functions at the end, which ask whichever environment
 * SetEnvironment installed last, or g_system by default. SystemEnvironment_t reads the raw values
 * from uname, /proc/cpuinfo and sysconf. It passes them to the parsing and formatting functions,
 * which depend only on their arguments and so can be used without the real machine.
 */
#include "ERR_Environment.h"

#include "GLO_StringConv.h"
#include "WIN_Module.h"
#include "WIN_Path.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <fstream>
#include <mutex>
#include <sstream>

namespace err {

namespace {

// Code page 65001 is UTF-8, which contains ASCII unchanged.
std::wstring Ascii(const std::string& text) { return glo::NarrowToWide(text, glo::CodePage_t(65001)); }

// The number at the start of text, 0 when there is none.
unsigned LeadingNumber(const std::string& text, std::size_t& pos) {
  unsigned value = 0;
  while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
    value = value * 10 + static_cast<unsigned>(text[pos] - '0');
    // Capping after each digit keeps the next step at 655359 or less, so a long run of digits
    // cannot overflow, and the result fits the 16-bit casts in ParseCpuInfo. The remaining digits
    // are still consumed.
    if (value > 65535) value = 65535;
    ++pos;
  }
  return value;
}

SystemEnvironment_t g_system;
// Atomic, so a reader on another thread sees either the old or the new pointer. It does not keep
// the object behind it alive.
std::atomic<EnvironmentIntf_t*> g_environment{&g_system};

}  // namespace

std::wstring FormatOperatingSystemText(const std::string& sysName, const std::string& release) {
  std::size_t pos = 0;
  const unsigned major = LeadingNumber(release, pos);
  unsigned minor = 0;
  // With release "5.15.0-91-generic" the first call stops at the dot, and the increment steps over
  // it, so minor becomes 15. Without a dot right after the first number it stays 0.
  if (pos < release.size() && release[pos] == '.') minor = LeadingNumber(release, ++pos);
  return Ascii(sysName) + L", Major Version: " + std::to_wstring(major) + L", Minor Version: " +
         std::to_wstring(minor) + L" " + Ascii(release);
}

std::uint16_t ArchitectureOf(const std::string& machine) {
  // uname names the kernel's machine; a 32-bit program on a 64-bit kernel is told apart by its
  // pointer size and counts as x86.
  if (machine == "x86_64") return sizeof(void*) == 8 ? kArchitectureX64 : kArchitectureX86;
  if (machine.size() == 4 && machine[0] == 'i' && machine.substr(2) == "86") return kArchitectureX86;
  if (machine == "ia64") return kArchitectureItanium;
  return kArchitectureUnknown;
}

std::wstring FormatProcessorText(std::uint16_t architecture, std::uint16_t level, std::uint32_t processors,
                                 std::uint16_t revision) {
  std::wstring text;
  const std::wstring levelText = L", Processor Level: " + std::to_wstring(level);
  switch (architecture) {
    case kArchitectureX86: text = L"x86" + levelText; break;
    case kArchitectureItanium: text = L"Itanium" + levelText; break;
    case kArchitectureX64: text = L"x64" + levelText; break;
    case kArchitectureWow64: text = L"WOW64" + levelText; break;
    default: text = L"Unknown Processor type"; break;
  }
  // The high byte of revision is the model and the low byte the stepping: 0x9E0A gives Model 158,
  // Stepping 10.
  return text + L", Processors:" + std::to_wstring(processors) + L", Model: " + std::to_wstring(revision >> 8) +
         L" Stepping: " + std::to_wstring(revision & 0xFF);
}

CpuInfo_t ParseCpuInfo(const std::string& text) {
  CpuInfo_t info;
  // These record that a field was seen, since 0 is a valid value and could not show it.
  bool family = false, model = false, stepping = false;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) {
      if (family || model || stepping) break;  // the first processor only
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    // The kernel pads keys with tabs, so they are trimmed before the exact comparison; that
    // comparison also keeps "model name" from passing for "model".
    std::string key = line.substr(0, colon);
    while (!key.empty() && std::isspace(static_cast<unsigned char>(key.back()))) key.pop_back();
    std::size_t pos = colon + 1;
    while (pos < line.size() && line[pos] == ' ') ++pos;
    if (key == "cpu family" && !family) {
      info.family = static_cast<std::uint16_t>(LeadingNumber(line, pos));
      family = true;
    } else if (key == "model" && !model) {
      info.model = static_cast<std::uint16_t>(LeadingNumber(line, pos));
      model = true;
    } else if (key == "stepping" && !stepping) {
      info.stepping = static_cast<std::uint16_t>(LeadingNumber(line, pos));
      stepping = true;
    }
  }
  return info;
}

const win::BuildInfo_t& SystemEnvironment_t::GetBuildInfo() { return win::BuildInfo_t::Instance(); }

std::wstring SystemEnvironment_t::GetOperatingSystemText() {
  static std::once_flag once;
  static std::wstring text;
  // The text is made once, even if several threads ask together, and each caller gets a copy.
  std::call_once(once, [] {
    utsname u{};
    if (uname(&u) == 0) {
      text = FormatOperatingSystemText(u.sysname, u.release);
    } else {
      text = FormatOperatingSystemText("Unknown", "");
    }
  });
  return text;
}

std::wstring SystemEnvironment_t::GetProcessorText() {
  utsname u{};
  std::uint16_t architecture = kArchitectureUnknown;
  if (uname(&u) == 0) architecture = ArchitectureOf(u.machine);
  std::ifstream file("/proc/cpuinfo");
  std::stringstream text;
  text << file.rdbuf();
  const CpuInfo_t cpu = ParseCpuInfo(text.str());
  // A count that sysconf cannot give, or that is not positive, is reported as one processor.
  const long count = sysconf(_SC_NPROCESSORS_ONLN);
  // Packs model and stepping the way FormatProcessorText takes them apart: 158 and 10 become
  // 0x9E0A. Only the low eight bits of each are kept.
  const auto revision = static_cast<std::uint16_t>(((cpu.model & 0xFF) << 8) | (cpu.stepping & 0xFF));
  return FormatProcessorText(architecture, cpu.family, count > 0 ? static_cast<std::uint32_t>(count) : 1, revision);
}

std::uint32_t SystemEnvironment_t::GetRamSizeKB() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  // Multiplied in 64 bits before the shift to kilobytes: 4194304 pages of 4096 bytes give
  // 16777216.
  const unsigned long long kb = static_cast<unsigned long long>(pages) * static_cast<unsigned long long>(pageSize) >> 10;
  return kb > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(kb);
}

std::wstring SystemEnvironment_t::GetProgramFolder() {
  const std::wstring file = win::GetModuleFileName(nullptr);
  // Keeps the trailing separator. If there is none, npos + 1 wraps to 0 and the folder is empty.
  return file.substr(0, file.rfind(win::kPathSeparator) + 1);
}

// Null brings back the system environment. The caller keeps ownership, and the object must outlive
// its use by any thread.
void SetEnvironment(EnvironmentIntf_t* environment) { g_environment.store(environment ? environment : &g_system); }

EnvironmentIntf_t& GetEnvironment() { return *g_environment.load(); }

std::wstring GetOperatingSystemText() { return GetEnvironment().GetOperatingSystemText(); }
std::wstring GetProcessorText() { return GetEnvironment().GetProcessorText(); }
std::uint32_t GetRamSizeKB() { return GetEnvironment().GetRamSizeKB(); }

}  // namespace err
