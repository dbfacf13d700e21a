// What Setup asks dpkg's database before it lets dpkg change anything: the
// dependencies of a package file that the machine lacks, and a copy of the
// installed product as a package file, so that an upgrade dpkg cannot finish
// can be turned back into the version that worked.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Installer.h"
#include "PackageRun.h"

namespace setup {

// The Depends and Pre-Depends entries of the package file that no package
// configured in the settings' root satisfies, each as the package writes it
// ("sox", "libqt6core6 (>= 6.4)", "a | b"). A copy counts by dpkg's
// Multi-Arch rule: on a machine of several architectures a copy of another
// architecture meets a plain name only for a package marked "Multi-Arch:
// foreign". False when the package's fields or the database cannot be
// read: dpkg then says what is wrong itself.
bool FindUnmetDependencies(const DpkgSettings_t& dpkg, const std::string& package, std::vector<std::string>& unmet);

// The first package named by each entry, for a command line that installs
// them: "name", or "name:arch" where the entry names an architecture.
std::vector<std::string> FirstNames(const std::vector<std::string>& entries);

// dpkg's state of the copy each name (as FirstNames gives it) stands for:
// the native one (or "all") for a plain name; "" where dpkg holds no record
// of it at all. False when the database cannot be read.
bool RecordedStates(const DpkgSettings_t& dpkg, const std::vector<std::string>& names,
                    std::vector<std::string>& states);

// Builds "<folder>/<name>.deb" from the installed package's files, control
// fields and maintainer scripts; false when the package is not installed or
// the file could not be built.
bool RepackInstalled(const DpkgSettings_t& dpkg, const std::string& name, const std::string& folder,
                     std::string& deb);

// Has the system's package tool install the named packages from the
// machine's sources, asking nothing and removing nothing (it refuses
// instead), keeping configuration files the administrator changed and
// waiting a minute for a lock another tool holds. idle runs every 50 ms
// while it works; output keeps what it said, errors included. False when it
// could not be started.
bool InstallWithAptGet(const std::string& aptGet, const std::vector<std::string>& names,
                       const std::function<void()>& idle, std::string& output, std::uint32_t& exitCode);

// Marks the named packages as installed automatically, with apt-mark beside
// apt-get, so that "apt autoremove" takes them once nothing needs them.
bool MarkAutoInstalled(const std::string& aptGet, const std::vector<std::string>& names,
                       const std::function<void()>& idle);

// A package file read once, whole, into a copy in memory that nobody can
// change, not even Setup: what its checks read and what dpkg installs is the
// very file that was read, whatever becomes of the file on a stick the user
// owns meanwhile. Other programs reach the copy by Path() while the object
// lives. The package tools started meanwhile hold the copy themselves and
// reach it by ToolPath(), as do the programs they start, so dpkg reads it to
// the end of its work however Setup ends; it is gone once Setup and they
// have let go of it.
class PackageCopy_t {
 public:
  PackageCopy_t() = default;
  ~PackageCopy_t();
  PackageCopy_t(const PackageCopy_t&) = delete;
  PackageCopy_t& operator=(const PackageCopy_t&) = delete;

  // False when the file cannot be read whole (or is no plain file).
  bool Take(const std::string& path);
  // "/proc/<Setup's id>/fd/<n>"; empty before a Take that worked.
  const std::string& Path() const { return m_path; }
  // "/dev/fd/<n>", the copy the package tools hold (Setup too, at that
  // number); empty before a Take that worked.
  const std::string& ToolPath() const { return m_toolPath; }

 private:
  int m_fd = -1;
  std::string m_path, m_toolPath;
  std::unique_ptr<HeldByPackageTools_t> m_held;
};

// dpkg-query and dpkg-deb beside the settings' dpkg.
std::string DpkgTool(const DpkgSettings_t& dpkg, const char* tool);

}  // namespace setup
