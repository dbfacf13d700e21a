#include "System.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "nls.h"

namespace setup {

std::string GetModuleFolder() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  std::string folder = exe.parent_path().string();
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

bool IsWow64() {
  struct utsname name{};
  if (::uname(&name) != 0) return sizeof(void*) == 8;
  const std::string machine = name.machine;
  return machine.find("64") != std::string::npos || sizeof(void*) == 8;
}

std::string ToUtf8(const std::wstring& text) {
  std::string out;
  nls::WideToMultiByte(65001, text, out);
  return out;
}

std::wstring FromUtf8(const std::string& text) {
  std::wstring out;
  nls::MultiByteToWide(65001, false, text, out);
  return out;
}

}  // namespace setup
