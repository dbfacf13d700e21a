// A fresh folder that other users may enter and read, for a test that runs
// code as another user. The checkout, and with it ZR_TEST_TMP, may lie below
// a folder only its owner can pass (a home folder of mode 0700), so the
// folder is made under the system's temporary folder instead; it is removed
// with the object.
#pragma once

#include <filesystem>

namespace tst {

class SharedTempDir_t {
 public:
  SharedTempDir_t();
  ~SharedTempDir_t();
  SharedTempDir_t(const SharedTempDir_t&) = delete;
  SharedTempDir_t& operator=(const SharedTempDir_t&) = delete;

  const std::filesystem::path& Path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

}  // namespace tst
