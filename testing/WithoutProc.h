// A run of the code under test where /proc is not mounted, as in a chroot,
// a sandbox or an image being built: in a child of the test's process, in
// a user and mount namespace of its own, /proc covered by an empty file
// system. No root needed; where the system gives no such namespace the
// run is not made and the reason told.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>

namespace tst {

struct WithoutProcRun_t {
  bool ran = false;
  int result = -1;  // what the run gave, 0-239 (254: more)
  std::string why;  // where it did not run
};

// Runs `run` (which gives 0-239, e.g. an errno value) in such a child, the
// user and group ids as they are, and brings back what it gave.
inline WithoutProcRun_t RunWithoutProc(const std::function<int()>& run) {
  enum : int { kNoNamespace = 250, kNoIds, kNoMount, kProcStill, kRunGaveMore };
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return {false, -1, "no child process"};
  if (child == 0) {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(kNoNamespace);
    const auto put = [](const char* file, const std::string& text) {
      const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
      const bool done = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      if (fd >= 0) ::close(fd);
      return done;
    };
    put("/proc/self/setgroups", "deny");
    if (!put("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
        !put("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1")) {
      ::_exit(kNoIds);
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("noproc", "/proc", "tmpfs", MS_RDONLY, "size=4k") != 0) {
      ::_exit(kNoMount);
    }
    struct stat st {};
    if (::stat("/proc/self", &st) == 0) ::_exit(kProcStill);
    const int result = run();
    std::fflush(nullptr);
    ::_exit(result >= 0 && result < 240 ? result : kRunGaveMore);
  }
  int status = 0;
  pid_t ended = -1;
  while ((ended = ::waitpid(child, &status, 0)) < 0 && errno == EINTR) {
  }
  if (ended != child) return {false, -1, "the child was not collected"};
  if (!WIFEXITED(status)) return {false, -1, "the child ended by signal " + std::to_string(WTERMSIG(status))};
  switch (const int code = WEXITSTATUS(status)) {
    case kNoNamespace:
      return {false, code, "no user and mount namespace of the test's own here"};
    case kNoIds:
      return {false, code, "the namespace takes no user id"};
    case kNoMount:
      return {false, code, "no file system may be mounted over /proc here"};
    case kProcStill:
      return {false, code, "/proc still seen under the file system mounted over it"};
    default:
      return {true, code, ""};
  }
}

}  // namespace tst
