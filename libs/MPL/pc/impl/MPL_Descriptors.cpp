#include "MPL_Descriptors.h"

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>

namespace mpl {

long OpenDescriptors() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return -1;
  long count = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  return count - 1;  // the listing's own
}

std::size_t SpareDescriptors(long open) {
  rlimit limit{};
  if (open < 0 || ::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  // An unlimited process is still held to what a table of this size can use.
  const std::uint64_t soft = std::min<std::uint64_t>(limit.rlim_cur, std::uint64_t{1} << 20);
  const std::uint64_t reserve = std::max<std::uint64_t>(soft / 4, 64);
  const std::uint64_t used = static_cast<std::uint64_t>(open) + reserve;
  return used < soft ? static_cast<std::size_t>(soft - used) : 0;
}

bool IsOutOfDescriptors(int error) { return error == EMFILE || error == ENFILE; }

}  // namespace mpl
