#include "TempDir.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace tst {

const std::filesystem::path& ProcessTempRoot() {
  static const std::filesystem::path root = [] {
    std::filesystem::path base = "/tmp";
    if (const char* t = std::getenv("ZR_TEST_TMP")) base = t;
    std::filesystem::create_directories(base);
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

TempDir_t::~TempDir_t() {
  std::error_code ec;
  std::filesystem::remove_all(m_path, ec);
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::filesystem::path TempDir_t::Write(const std::string& name, const std::string& bytes) const {
  const std::filesystem::path p = m_path / name;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
  return p;
}

}  // namespace tst
