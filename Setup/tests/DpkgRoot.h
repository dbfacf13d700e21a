// A dpkg of the test's own: a temporary root that dpkg treats as a machine
// of its own (the system's database is never touched), packages that
// dpkg-deb builds from folders written here, and maintainer scripts that
// run outside a chroot, so that they can reach the test's gate.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "Command.h"
#include "Installer.h"
#include "TempDir.h"

namespace setup::test {

inline bool DpkgAvailable() {
  return ::access("/usr/bin/dpkg", X_OK) == 0 && ::access("/usr/bin/dpkg-deb", X_OK) == 0;
}

// The machine's own architecture, as dpkg names it ("amd64").
inline std::string NativeArchitecture() {
  std::string arch = CommandOutput("/usr/bin/dpkg --print-architecture");
  while (!arch.empty() && (arch.back() == '\n' || arch.back() == ' ')) arch.pop_back();
  return arch;
}

// A maintainer script that, when the gate's mode names its phase, tells the
// test it has begun and then waits until the test lets it go, or fails.
// Modes: "" (runs through), "block-unpack", "block-configure",
// "fail-unpack", "fail-configure".
class ScriptGate_t {
 public:
  explicit ScriptGate_t(const tst::TempDir_t& dir) : m_dir(dir.Path("gate")) {
    std::filesystem::create_directories(m_dir);
    ::mkfifo((m_dir / "reached").c_str(), 0600);
    ::mkfifo((m_dir / "go").c_str(), 0600);
    // Held open for the gate's life: the script's echo never waits for a
    // reader, and "go" written before its read is not lost.
    m_reached = ::open((m_dir / "reached").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // A writer of its own, so that a wait sees data, never the end of a script's.
    m_reachedWriter = ::open((m_dir / "reached").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    m_go = ::open((m_dir / "go").c_str(), O_RDWR | O_CLOEXEC);
    Arm("");
  }
  ~ScriptGate_t() {
    ::close(m_reached);
    ::close(m_reachedWriter);
    ::close(m_go);
  }
  ScriptGate_t(const ScriptGate_t&) = delete;
  ScriptGate_t& operator=(const ScriptGate_t&) = delete;

  // then: what the script does once the gate lets it go.
  std::string Script(const std::string& phase, const std::string& then = "") const {
    const std::string d = m_dir.string();
    return "#!/bin/sh\nmode=$(cat '" + d + "/mode')\nif [ \"$mode\" = block-" + phase + " ]; then\n  echo " +
           phase + " > '" + d + "/reached'\n  read go < '" + d + "/go'\nelif [ \"$mode\" = fail-" + phase +
           " ]; then\n  exit 1\nfi\n" + then + "exit 0\n";
  }
  void Arm(const std::string& mode) {
    FILE* f = std::fopen((m_dir / "mode").c_str(), "w");
    if (f) {
      std::fputs(mode.c_str(), f);
      std::fclose(f);
    }
  }
  // The blocked script's phase once it has begun; empty before.
  std::string Reached() {
    char buf[64];
    const ssize_t got = ::read(m_reached, buf, sizeof buf - 1);
    if (got <= 0) return {};
    std::string phase(buf, static_cast<std::size_t>(got));
    while (!phase.empty() && phase.back() == '\n') phase.pop_back();
    return phase;
  }
  // Waits until a blocked script has begun (at most timeoutMs); its phase,
  // empty when none began.
  std::string WaitReached(int timeoutMs) {
    pollfd p{m_reached, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) != 1) return {};
    return Reached();
  }
  void Release() { (void)!::write(m_go, "go\n", 3); }

 private:
  std::filesystem::path m_dir;
  int m_reached = -1;
  int m_reachedWriter = -1;
  int m_go = -1;
};

// Another process holding a record lock on the file (dpkg's database lock)
// until Release, as another package tool would: those of this process never
// conflict with its own queries. It lets go too once the test's process has
// ended without a Release: only that process holds the end it waits on.
class LockHolder_t {
 public:
  explicit LockHolder_t(const std::string& lock) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(m_done, O_CLOEXEC) != 0) return;
    m_child = ::fork();
    if (m_child == 0) {
      ::close(m_done[1]);
      ::close(ready[0]);
      const int fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
      struct flock l{};
      l.l_type = F_WRLCK;
      l.l_whence = SEEK_SET;
      const char ok = (fd >= 0 && ::fcntl(fd, F_SETLK, &l) == 0) ? 'y' : 'n';
      (void)!::write(ready[1], &ok, 1);
      char c;
      (void)!::read(m_done[0], &c, 1);
      ::_exit(0);
    }
    char ok = 0;
    m_holds = m_child > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 'y';
    ::close(ready[0]);
    ::close(ready[1]);
  }
  ~LockHolder_t() {
    Release();
    ::close(m_done[0]);
    ::close(m_done[1]);
  }
  LockHolder_t(const LockHolder_t&) = delete;
  LockHolder_t& operator=(const LockHolder_t&) = delete;

  bool Holds() const { return m_holds; }
  void Release() {
    if (m_child <= 0) return;
    (void)!::write(m_done[1], "x", 1);
    ::waitpid(m_child, nullptr, 0);
    m_child = -1;
  }

 private:
  int m_done[2] = {-1, -1};
  pid_t m_child = -1;
  bool m_holds = false;
};

class DpkgRoot_t {
 public:
  DpkgRoot_t(const tst::TempDir_t& dir, const std::string& name) : m_dir(dir), m_root(dir.Path(name)) {
    std::filesystem::create_directories(m_root / "var/lib/dpkg/updates");
    std::filesystem::create_directories(m_root / "var/lib/dpkg/info");
    FILE* status = std::fopen((m_root / "var/lib/dpkg/status").c_str(), "a");
    if (status) std::fclose(status);
    // dpkg wants the system's tools on the path, also for a plain user; the
    // maintainer scripts find the system's own first (its python3 among
    // them), as under dpkg on a machine.
    const char* path = std::getenv("PATH");
    m_savedPath = path ? path : "";
    ::setenv("PATH", ("/usr/sbin:/usr/bin:/sbin:/bin:" + m_savedPath).c_str(), 1);
  }
  ~DpkgRoot_t() { ::setenv("PATH", m_savedPath.c_str(), 1); }
  DpkgRoot_t(const DpkgRoot_t&) = delete;
  DpkgRoot_t& operator=(const DpkgRoot_t&) = delete;

  const std::filesystem::path& Root() const { return m_root; }
  // The udev rules folder and the maker's driver cache of the root's machine.
  std::filesystem::path Rules() const { return m_root / "etc/udev/rules.d"; }
  std::filesystem::path Cache() const { return m_root / "var/cache/Daviza/USB_Drivers"; }
  DpkgSettings_t Settings() const {
    return {"/usr/bin/dpkg", m_root.string(), {"--force-not-root", "--force-script-chrootless", "--log=/dev/null"}};
  }
  // A package of one file, /opt/Tiny/<name>.txt holding the version, with
  // the maintainer scripts given by name ("preinst", "postinst").
  // fields: further control lines ("Depends: a (>= 1)\n"), an Architecture
  // line in place of "all"; files other than the scripts under DEBIAN
  // ("triggers", "conffiles") are written as they are; files: further files
  // of the package by path ("etc/tiny/a.conf").
  std::string MakePackage(const std::string& name, const std::string& version,
                          const std::map<std::string, std::string>& scripts = {},
                          const std::string& fields = "",
                          const std::map<std::string, std::string>& files = {}) const {
    const std::string tree = "tree-" + name + "-" + version + "-" + std::to_string(m_trees++);
    const bool ownArchitecture = fields.rfind("Architecture:", 0) == 0 || fields.find("\nArchitecture:") != std::string::npos;
    m_dir.Write(tree + "/DEBIAN/control", "Package: " + name + "\nVersion: " + version + "\n" +
                                              (ownArchitecture ? "" : "Architecture: all\n") +
                                              "Maintainer: Tester <tester@invalid>\n" + fields +
                                              "Description: a package of the test\n");
    m_dir.Write(tree + "/opt/Tiny/" + name + ".txt", version + "\n");
    for (const auto& [path, text] : files) m_dir.Write(tree + "/" + path, text);
    for (const auto& [script, body] : scripts) {
      const bool program = script.find("inst") != std::string::npos || script.find("rm") != std::string::npos;
      ::chmod(m_dir.Write(tree + "/DEBIAN/" + script, body).c_str(), program ? 0755 : 0644);
    }
    const std::string deb = m_dir.Path(tree + ".deb").string();
    const std::string command = "/usr/bin/dpkg-deb --root-owner-group --build '" + m_dir.Path(tree).string() + "' '" +
                                deb + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0 ? deb : std::string();
  }
  std::string Dpkg(const std::string& arguments) const {
    std::string command = "/usr/bin/dpkg";
    for (const std::string& a : Settings().options) command += " " + a;
    return CommandOutput(command + " --root='" + m_root.string() + "' " + arguments + " 2>&1");
  }
  // dpkg's state of the package and its version ("half-configured 0.9"),
  // empty when dpkg knows nothing of it.
  std::string State(const std::string& name) const {
    const std::string out = CommandOutput("/usr/bin/dpkg-query --root='" + m_root.string() +
                                          "' -W -f='${db:Status-Status} ${Version}' " + name + " 2>/dev/null");
    return out.rfind("not-installed", 0) == 0 ? std::string() : out;
  }
  // What "dpkg --audit" finds amiss; empty when the database is sound.
  std::string Audit() const { return Dpkg("--audit"); }
  // The installed version, empty when the package is not installed.
  std::string Version(const std::string& name) const {
    const std::string out = CommandOutput("/usr/bin/dpkg-query --root='" + m_root.string() +
                                          "' -W -f='${db:Status-Status} ${Version}' " + name + " 2>/dev/null");
    return out.rfind("installed ", 0) == 0 ? out.substr(10) : std::string();
  }

 private:
  const tst::TempDir_t& m_dir;
  std::filesystem::path m_root;
  std::string m_savedPath;
  mutable int m_trees = 0;
};

}  // namespace setup::test
