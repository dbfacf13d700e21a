/*
 * Answers questions about the running process and machine, such as its program folder, word size
 * and starting user, and converts between wide text and UTF-8. The functions share no state and
 * need no order of calls.
 */
#include "System.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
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
  // Without uname the pointer size of this build decides alone.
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

namespace setup {

unsigned InvokingUid() {
  if (::geteuid() == 0) {
    for (const char* name : {"PKEXEC_UID", "SUDO_UID"}) {
      const char* value = std::getenv(name);
      if (value == nullptr || *value == '\0') continue;
      char* end = nullptr;
      errno = 0;
      const unsigned long uid = std::strtoul(value, &end, 10);
      // 4294967295 is (uid_t)-1, which means no user. That value, trailing text or an overflow
      // moves on to the next variable, and in the end to getuid.
      if (errno == 0 && *end == '\0' && uid < 0xFFFFFFFFul) return static_cast<unsigned>(uid);
    }
  }
  return ::getuid();
}

}  // namespace setup
