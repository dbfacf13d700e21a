#include "PackageChecks.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <filesystem>
#include <map>
#include <string_view>

#include "Files.h"
#include "Launch.h"
#include "PackageRun.h"

extern char** environ;

namespace setup {

namespace fs = std::filesystem;

namespace {

std::string Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return std::string(s);
}

std::vector<std::string> Split(const std::string& text, char at) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(at, start);
    out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

// Control fields "Name: value" with continuation lines folded in.
std::map<std::string, std::string> Fields(const std::string& text) {
  std::map<std::string, std::string> fields;
  std::string current;
  for (const std::string& line : Split(text, '\n')) {
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      if (!current.empty()) fields[current] += "\n" + line;
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    current = line.substr(0, colon);
    fields[current] = Trim(std::string_view(line).substr(colon + 1));
  }
  return fields;
}

// One alternative of a relation: "name[:arch] [(op version)]". arch is
// empty where the relation names none.
struct Relation_t {
  std::string name, arch, op, version;
};

Relation_t ParseRelation(const std::string& text) {
  Relation_t r;
  std::string s = Trim(text);
  const std::size_t paren = s.find('(');
  if (paren != std::string::npos) {
    const std::size_t close = s.find(')', paren);
    std::string inside = Trim(std::string_view(s).substr(paren + 1, close == std::string::npos ? std::string::npos
                                                                                              : close - paren - 1));
    std::size_t i = 0;
    while (i < inside.size() && (inside[i] == '<' || inside[i] == '>' || inside[i] == '=')) ++i;
    r.op = inside.substr(0, i);
    r.version = Trim(std::string_view(inside).substr(i));
    s = Trim(std::string_view(s).substr(0, paren));
  }
  // Architecture restrictions and build profiles do not occur in a binary
  // package's relations.
  const std::size_t end = s.find_first_of(" \t[<");
  if (end != std::string::npos) s.erase(end);
  const std::size_t colon = s.find(':');
  if (colon != std::string::npos) {
    r.arch = s.substr(colon + 1);
    s.erase(colon);
  }
  r.name = s;
  return r;
}

// One copy of a package in dpkg's database: on a machine of several
// architectures a name may have one for each, each in a state of its own.
struct Copy_t {
  std::string name, arch, multiArch, state, version, provides;
  bool Configured() const {
    return state == "installed" || state == "triggers-awaiting" || state == "triggers-pending";
  }
};

// What dpkg's database holds, and the architecture of dpkg itself.
struct Database_t {
  std::vector<Copy_t> copies;
  std::string native;
  // A copy of "all" counts as one of the native architecture.
  std::string ArchOf(const std::string& arch) const { return arch.empty() || arch == "all" ? native : arch; }
};

bool ReadDatabase(const DpkgSettings_t& dpkg, Database_t& db) {
  std::string out;
  std::uint32_t exitCode = 0;
  if (!CaptureProgram({dpkg.dpkg, "--print-architecture"}, out, exitCode) || exitCode != 0) return false;
  db.native = Trim(out);
  if (db.native.empty()) return false;
  Argv_t query{DpkgTool(dpkg, "dpkg-query")};
  if (!dpkg.root.empty()) query.push_back("--root=" + dpkg.root);
  query.insert(query.end(), {"--show", "--showformat=${Package}\t${Architecture}\t${Multi-Arch}\t${db:Status-Status}"
                                       "\t${Version}\t${Provides}\n"});
  std::string listing;
  if (!CaptureProgram(query, listing, exitCode, 16u << 20) || exitCode != 0) return false;
  for (const std::string& line : Split(listing, '\n')) {
    const std::vector<std::string> f = Split(line, '\t');
    if (f.size() < 6 || f[3] == "not-installed") continue;
    db.copies.push_back({f[0], f[1], f[2], f[3], f[4], Trim(f[5])});
  }
  return true;
}

// dpkg's rule of which copy may meet a relation of a package of the
// architecture from (see deparchsatisfied in dpkg): a plain name wants a
// copy of from's architecture ("all" standing for the native one), or any
// copy of a package marked "Multi-Arch: foreign"; ":any" wants a package
// marked "Multi-Arch: allowed", of whatever architecture; a named
// architecture wants that one. ":native" is no more than a name there,
// which no copy bears.
bool ArchitectureMeets(const Database_t& db, const Copy_t& copy, const Relation_t& r, const std::string& from) {
  if (r.arch.empty() && copy.multiArch == "foreign") return true;
  if (r.arch == "any") return copy.multiArch == "allowed";
  return db.ArchOf(copy.arch) == (r.arch.empty() ? db.ArchOf(from) : r.arch);
}

bool VersionHolds(const DpkgSettings_t& dpkg, const std::string& version, const std::string& op,
                  const std::string& wanted) {
  static const std::map<std::string, std::string> ops = {{">=", "ge"}, {"<=", "le"}, {">>", "gt"}, {"<<", "lt"},
                                                         {"=", "eq"},  {">", "ge"},  {"<", "le"}};
  const auto it = ops.find(op);
  if (it == ops.end()) return false;
  std::string out;
  std::uint32_t exitCode = 1;
  return CaptureProgram({dpkg.dpkg, "--compare-versions", version, it->second, wanted}, out, exitCode) &&
         exitCode == 0;
}

}  // namespace

std::string DpkgTool(const DpkgSettings_t& dpkg, const char* tool) {
  const std::size_t slash = dpkg.dpkg.rfind('/');
  return (slash == std::string::npos ? std::string("/usr/bin/") : dpkg.dpkg.substr(0, slash + 1)) + tool;
}

bool FindUnmetDependencies(const DpkgSettings_t& dpkg, const std::string& package, std::vector<std::string>& unmet) {
  unmet.clear();
  std::string control;
  std::uint32_t exitCode = 0;
  if (!CaptureProgram({DpkgTool(dpkg, "dpkg-deb"), "--field", package, "Architecture", "Pre-Depends", "Depends"},
                      control, exitCode) ||
      exitCode != 0) {
    return false;
  }
  Database_t db;
  if (!ReadDatabase(dpkg, db)) return false;
  const std::map<std::string, std::string> fields = Fields(control);
  const auto archField = fields.find("Architecture");
  const std::string from = archField == fields.end() ? std::string() : archField->second;

  // A configured copy of the name, or a configured provider of it, each of
  // an architecture the relation accepts. An unversioned provide meets no
  // versioned relation.
  const auto holds = [&](const Relation_t& r) {
    for (const Copy_t& copy : db.copies) {
      if (!copy.Configured() || !ArchitectureMeets(db, copy, r, from)) continue;
      if (copy.name == r.name && (r.op.empty() || VersionHolds(dpkg, copy.version, r.op, r.version))) return true;
      if (copy.provides.empty()) continue;
      for (const std::string& p : Split(copy.provides, ',')) {
        const Relation_t given = ParseRelation(p);
        if (given.name != r.name) continue;
        if (r.op.empty() || (given.op == "=" && VersionHolds(dpkg, given.version, r.op, r.version))) return true;
      }
    }
    return false;
  };
  for (const char* field : {"Pre-Depends", "Depends"}) {
    const auto it = fields.find(field);
    if (it == fields.end()) continue;
    for (const std::string& entry : Split(it->second, ',')) {
      const std::string written = Trim(entry);
      if (written.empty()) continue;
      bool met = false;
      for (const std::string& alternative : Split(written, '|')) {
        if (holds(ParseRelation(alternative))) {
          met = true;
          break;
        }
      }
      if (!met) {
        // Folded lines read as one.
        std::string flat;
        for (char c : written) flat += c == '\n' || c == '\t' ? ' ' : c;
        unmet.push_back(flat);
      }
    }
  }
  return true;
}

std::vector<std::string> FirstNames(const std::vector<std::string>& entries) {
  std::vector<std::string> names;
  for (const std::string& e : entries) {
    const Relation_t r = ParseRelation(Split(e, '|').front());
    // The package tool takes a plain name as the native copy; a named
    // architecture asks for that copy.
    names.push_back(r.arch.empty() || r.arch == "any" || r.arch == "native" ? r.name : r.name + ":" + r.arch);
  }
  return names;
}

bool RecordedStates(const DpkgSettings_t& dpkg, const std::vector<std::string>& names,
                    std::vector<std::string>& states) {
  states.assign(names.size(), std::string());
  Database_t db;
  if (!ReadDatabase(dpkg, db)) return false;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::size_t colon = names[i].find(':');
    const std::string name = names[i].substr(0, colon);
    const std::string arch = colon == std::string::npos ? db.native : names[i].substr(colon + 1);
    for (const Copy_t& copy : db.copies) {
      if (copy.name == name && db.ArchOf(copy.arch) == arch) states[i] = copy.state;
    }
  }
  return true;
}

PackageCopy_t::~PackageCopy_t() {
  if (m_fd >= 0) ::close(m_fd);
}

bool PackageCopy_t::Take(const std::string& path) {
  if (m_fd >= 0 || path.empty()) return false;
  // A FIFO or a device put in the package's place is refused, not waited on.
  const int source = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (source < 0) return false;
  struct stat st{};
  const int copy = ::memfd_create("package", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  bool whole = copy >= 0 && ::fstat(source, &st) == 0 && S_ISREG(st.st_mode);
  // Read to its end, whatever the size said a moment ago.
  off_t copied = 0;
  whole = whole && ReadToEnd(source, [&](const char* bytes, std::size_t size) {
            for (std::size_t at = 0; at < size;) {
              const ssize_t put = ::write(copy, bytes + at, size - at);
              if (put < 0 && errno == EINTR) continue;
              if (put <= 0) return false;
              at += static_cast<std::size_t>(put);
            }
            copied += static_cast<off_t>(size);
            return true;
          });
  ::close(source);
  // Sealed: from now on its bytes are fixed, for Setup too.
  whole = whole && copied > 0 &&
          ::fcntl(copy, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) == 0;
  if (!whole) {
    if (copy >= 0) ::close(copy);
    return false;
  }
  m_fd = copy;
  m_path = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(copy);
  m_held = std::make_unique<HeldByPackageTools_t>(copy);
  if (m_held->Number() >= 0) m_toolPath = "/dev/fd/" + std::to_string(m_held->Number());
  return true;
}

bool RepackInstalled(const DpkgSettings_t& dpkg, const std::string& name, const std::string& folder,
                     std::string& deb) {
  deb.clear();
  const std::string root = dpkg.root.empty() ? std::string("/") : dpkg.root + "/";
  Argv_t query{DpkgTool(dpkg, "dpkg-query")};
  if (!dpkg.root.empty()) query.push_back("--root=" + dpkg.root);
  std::string status, files, controls;
  std::uint32_t exitCode = 0;
  Argv_t statusQuery = query;
  statusQuery.insert(statusQuery.end(), {"--status", name});
  if (!CaptureProgram(statusQuery, status, exitCode) || exitCode != 0) return false;
  Argv_t listQuery = query;
  listQuery.insert(listQuery.end(), {"--listfiles", name});
  if (!CaptureProgram(listQuery, files, exitCode, 16u << 20) || exitCode != 0) return false;
  Argv_t controlQuery = query;
  controlQuery.insert(controlQuery.end(), {"--control-path", name});
  if (!CaptureProgram(controlQuery, controls, exitCode) || exitCode != 0) return false;

  const fs::path tree = fs::path(folder) / "tree";
  std::error_code ec;
  fs::create_directories(tree / "DEBIAN", ec);
  if (ec) return false;

  // The control file: the package's own fields, without what only dpkg's
  // database holds. Its configuration files stay configuration files: put
  // back as plain files, dpkg would replace an administrator's changes to
  // them at the next upgrade without a word.
  std::string control;
  std::vector<std::string> conffiles;
  std::string field;
  for (const std::string& line : Split(status, '\n')) {
    if (line.empty()) continue;
    if (line[0] == ' ' || line[0] == '\t') {
      if (field == "Conffiles") {
        // " <path> <md5sum>[ <flag>]": a flagged one (obsolete, to go on
        // upgrade) is no longer the package's.
        const std::string entry = Trim(line);
        const std::size_t blank = entry.find(' ');
        const std::string flags = blank == std::string::npos ? std::string() : entry.substr(blank + 1);
        if (flags.find(' ') == std::string::npos) conffiles.push_back(entry.substr(0, blank));
      } else if (field != "Status" && field != "Config-Version") {
        control += line + "\n";
      }
      continue;
    }
    field = line.substr(0, line.find(':'));
    if (field != "Status" && field != "Conffiles" && field != "Config-Version") control += line + "\n";
  }
  {
    FILE* f = std::fopen((tree / "DEBIAN/control").c_str(), "w");
    if (f == nullptr) return false;
    const bool written = std::fwrite(control.data(), 1, control.size(), f) == control.size();
    if (std::fclose(f) != 0 || !written) return false;
  }

  // The maintainer scripts and the lists dpkg keeps of the package.
  for (const std::string& line : Split(controls, '\n')) {
    const std::string path = Trim(line);
    if (path.empty()) continue;
    const std::string base = fs::path(path).filename().string();
    const std::size_t dot = base.rfind('.');
    if (dot == std::string::npos) continue;
    const std::string kind = base.substr(dot + 1);
    if (kind == "list" || kind == "md5sums") continue;
    fs::copy_file(path, tree / "DEBIAN" / kind, fs::copy_options::overwrite_existing, ec);
    if (ec) return false;
    const bool script = kind == "preinst" || kind == "postinst" || kind == "prerm" || kind == "postrm" ||
                        kind == "config";
    ::chmod((tree / "DEBIAN" / kind).c_str(), script ? 0755 : 0644);
  }

  // The files as they lie now, folders first since the list is in order.
  for (const std::string& line : Split(files, '\n')) {
    if (line.empty() || line[0] != '/' || line == "/.") continue;
    const fs::path source = fs::path(root) / line.substr(1);
    const fs::path target = tree / line.substr(1);
    struct stat st{};
    if (::lstat(source.c_str(), &st) != 0) continue;  // gone already: not worth keeping
    if (S_ISDIR(st.st_mode)) {
      fs::create_directories(target, ec);
      if (ec) return false;
      ::chmod(target.c_str(), st.st_mode & 07777);
    } else if (S_ISLNK(st.st_mode)) {
      fs::create_directories(target.parent_path(), ec);
      fs::copy_symlink(source, target, ec);
      if (ec) return false;
    } else if (S_ISREG(st.st_mode)) {
      fs::create_directories(target.parent_path(), ec);
      fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
      if (ec) return false;
      ::chmod(target.c_str(), st.st_mode & 07777);
    }
  }

  // Those the administrator deleted are no longer there to keep.
  std::string conffileList;
  for (const std::string& path : conffiles) {
    struct stat st{};
    if (!path.empty() && path[0] == '/' && ::lstat((tree / path.substr(1)).c_str(), &st) == 0) {
      conffileList += path + "\n";
    }
  }
  if (!conffileList.empty()) {
    FILE* f = std::fopen((tree / "DEBIAN/conffiles").c_str(), "w");
    if (f == nullptr) return false;
    const bool written = std::fwrite(conffileList.data(), 1, conffileList.size(), f) == conffileList.size();
    if (std::fclose(f) != 0 || !written) return false;
  }

  // The copy lives for minutes: packed, not compressed.
  const std::string out = (fs::path(folder) / (name + ".deb")).string();
  std::string ignored;
  if (!CaptureProgram({DpkgTool(dpkg, "dpkg-deb"), "--root-owner-group", "-Znone", "--build", tree.string(), out},
                      ignored, exitCode) ||
      exitCode != 0) {
    return false;
  }
  fs::remove_all(tree, ec);
  deb = out;
  return true;
}

bool InstallWithAptGet(const std::string& aptGet, const std::vector<std::string>& names,
                       const std::function<void()>& idle, std::string& output, std::uint32_t& exitCode) {
  output.clear();
  exitCode = 0;
  if (aptGet.empty() || aptGet[0] != '/' || names.empty()) return false;
  // Nobody can answer dpkg's question about a configuration file the
  // administrator changed: the changed file stays. The lock an automatic
  // upgrade holds is waited for a while rather than refused at once.
  Argv_t argv{aptGet, "install", "--yes", "--no-remove", "-o", "Dpkg::Use-Pty=0",
              "-o", "Dpkg::Options::=--force-confdef", "-o", "Dpkg::Options::=--force-confold",
              "-o", "DPkg::Lock::Timeout=60"};
  // Names come from the package file: none may pass for an option.
  for (const std::string& name : names) {
    if (name.empty() || name[0] == '-') return false;
    argv.push_back(name);
  }
  // No question may wait for an answer nobody can give. Run to the end:
  // stopped half-way the tool would leave dpkg's database interrupted.
  return RunPackageTool(argv, {"DEBIAN_FRONTEND=noninteractive"}, idle, output, exitCode);
}

bool MarkAutoInstalled(const std::string& aptGet, const std::vector<std::string>& names,
                       const std::function<void()>& idle) {
  if (aptGet.empty() || aptGet[0] != '/' || names.empty()) return false;
  Argv_t argv{aptGet.substr(0, aptGet.rfind('/') + 1) + "apt-mark", "auto"};
  for (const std::string& name : names) {
    if (name.empty() || name[0] == '-') return false;
    argv.push_back(name);
  }
  std::string output;
  std::uint32_t exitCode = 0;
  return RunPackageTool(argv, {}, idle, output, exitCode) && exitCode == 0;
}

}  // namespace setup
