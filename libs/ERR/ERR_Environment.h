// What error reports say about the program and the computer, and where the
// program lies: the build data of the version block, the operating system
// (uname), the processor (uname, /proc/cpuinfo, sysconf) and the memory
// (sysconf). Tests install their own.
#pragma once

#include "WIN_BuildInfo.h"

#include <cstdint>
#include <string>

namespace err {

class EnvironmentIntf_t {
 public:
  virtual ~EnvironmentIntf_t() = default;
  virtual const win::BuildInfo_t& GetBuildInfo() = 0;
  virtual std::wstring GetOperatingSystemText() = 0;
  virtual std::wstring GetProcessorText() = 0;
  // Total physical memory in whole kilobytes.
  virtual std::uint32_t GetRamSizeKB() = 0;
  // The folder of the running program, ending with a separator.
  virtual std::wstring GetProgramFolder() = 0;
};

// The running program on this computer. The operating system is read once.
class SystemEnvironment_t : public EnvironmentIntf_t {
 public:
  const win::BuildInfo_t& GetBuildInfo() override;
  std::wstring GetOperatingSystemText() override;
  std::wstring GetProcessorText() override;
  std::uint32_t GetRamSizeKB() override;
  std::wstring GetProgramFolder() override;
};

// The environment in use; null restores the system's.
void SetEnvironment(EnvironmentIntf_t* environment);
EnvironmentIntf_t& GetEnvironment();

std::wstring GetOperatingSystemText();
std::wstring GetProcessorText();
std::uint32_t GetRamSizeKB();

// The kernel's name and version: "Linux, Major Version: 6, Minor Version: 1"
// followed by a blank and the whole release text.
std::wstring FormatOperatingSystemText(const std::string& sysName, const std::string& release);

// Processor architectures as the report names them.
enum : std::uint16_t {
  kArchitectureX86 = 0,
  kArchitectureItanium = 6,
  kArchitectureX64 = 9,
  kArchitectureWow64 = 10,
  kArchitectureUnknown = 0xFFFF,
};
// The architecture of uname's machine name, as this process sees it.
std::uint16_t ArchitectureOf(const std::string& machine);
// "x64, Processor Level: 6, Processors:8, Model: 158 Stepping: 10"; the
// revision holds the model in its high byte, the stepping in its low byte.
std::wstring FormatProcessorText(std::uint16_t architecture, std::uint16_t level, std::uint32_t processors,
                                 std::uint16_t revision);

struct CpuInfo_t {
  std::uint16_t family = 0;
  std::uint16_t model = 0;
  std::uint16_t stepping = 0;
};
// The first processor's "cpu family", "model" and "stepping" of /proc/cpuinfo
// text; missing fields read as 0.
CpuInfo_t ParseCpuInfo(const std::string& text);

}  // namespace err
