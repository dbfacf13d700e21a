// A program the spawner's tests start: it writes what it was started with
// into the file named first, a line each: its soft limit of open files, the
// signals it ignores and blocks (as the kernel shows them), the descriptors
// it has open, what its standard three are, the rest of its arguments and
// the variable ZR_PROBE. It then says "out" on its output and "err" on its
// error output. Given "--wait" second, it first reads its input to its end.
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string StatusLine(const char* key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(key, 0) == 0) return line.substr(std::strlen(key));
  }
  return "?";
}

std::string Target(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  const ssize_t n = ::readlink(link, target, sizeof target);
  return n < 0 ? "closed" : std::string(target, static_cast<std::size_t>(n));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  // Listed before anything else of this program's is open.
  std::ostringstream fds;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == ::dirfd(dir)) continue;
      fds << ' ' << entry->d_name;
    }
    ::closedir(dir);
  }
  if (argc > 2 && std::strcmp(argv[2], "--wait") == 0) {
    char buffer[256];
    while (::read(0, buffer, sizeof buffer) > 0) {
    }
  }
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  std::ofstream out(argv[1]);
  out << "soft " << limit.rlim_cur << "\n";
  out << "ignored " << StatusLine("SigIgn:\t") << "\n";
  out << "blocked " << StatusLine("SigBlk:\t") << "\n";
  out << "fds" << fds.str() << "\n";
  for (int fd = 0; fd < 3; ++fd) out << "stdio " << Target(fd) << "\n";
  for (int i = 2; i < argc; ++i) out << "arg " << argv[i] << "\n";
  const char* probe = std::getenv("ZR_PROBE");
  out << "env " << (probe != nullptr ? probe : "-") << "\n";
  out.close();
  return (::write(1, "out", 3) == 3 && ::write(2, "err", 3) == 3) ? 0 : 3;
}
