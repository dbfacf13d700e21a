#include "TempDir.h"
#include "RemoveTree.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace tst {

bool MakeSharedFolder(const std::filesystem::path& folder) {
  std::filesystem::path made;
  for (const std::filesystem::path& part : folder) {
    made /= part;
    if (::mkdir(made.c_str(), 0755) == 0) {
      ::chmod(made.c_str(), 01777);
    } else if (errno != EEXIST) {
      return false;
    }
  }
  return true;
}

const std::filesystem::path& ProcessTempRoot() {
  static const std::filesystem::path root = [] {
    std::filesystem::path base = "/tmp";
    if (const char* t = std::getenv("ZR_TEST_TMP")) base = t;
    // Another user's run may have made it first, or may make it later.
    MakeSharedFolder(base);
    std::string tmpl = (base / "zr-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("cannot create " + tmpl);
    return std::filesystem::path(tmpl);
  }();
  return root;
}

TempDir_t::TempDir_t() {
  std::string tmpl = (ProcessTempRoot() / "t-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("cannot create " + tmpl);
  m_path = tmpl;
}

TempDir_t::~TempDir_t() { RemoveTree(m_path); }

// Removes a folder even where a test took away its own write or search
// rights inside it and failed before giving them back, so that nothing of
// one run is left for the next.
void RemoveTree(const std::filesystem::path& path) {
  std::error_code ec;
  if (path.empty() || std::filesystem::remove_all(path, ec) != static_cast<std::uintmax_t>(-1)) return;
  std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code ignored;
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                   ignored);
    }
  }
  std::filesystem::remove_all(path, ec);
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  // A block at a time: a character at a time costs seconds a large file
  // in the tests' unoptimised build.
  std::string bytes;
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (!ec) bytes.reserve(static_cast<std::size_t>(size));
  char block[1 << 16];
  while (f.read(block, sizeof block) || f.gcount() > 0) bytes.append(block, static_cast<std::size_t>(f.gcount()));
  return bytes;
}

std::filesystem::path TempDir_t::Write(const std::string& name, const std::string& bytes) const {
  const std::filesystem::path p = m_path / name;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
  return p;
}

}  // namespace tst
