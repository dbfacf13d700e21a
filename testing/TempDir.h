// A fresh folder for one test, removed with the object.
#pragma once

#include <filesystem>
#include <string>

namespace tst {

class TempDir_t {
 public:
  TempDir_t();
  ~TempDir_t();
  TempDir_t(const TempDir_t&) = delete;
  TempDir_t& operator=(const TempDir_t&) = delete;

  const std::filesystem::path& Path() const { return m_path; }
  std::filesystem::path Path(const std::string& name) const { return m_path / name; }
  std::wstring WPath(const std::string& name) const { return (m_path / name).wstring(); }
  // Writes a file (creating folders on the way) and returns its path.
  std::filesystem::path Write(const std::string& name, const std::string& bytes) const;

 private:
  std::filesystem::path m_path;
};

// The whole content of a file; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

// The private folder of this test process (below ZR_TEST_TMP or /tmp).
const std::filesystem::path& ProcessTempRoot();

// Makes the folder where missing, each level it makes open to every
// user's folders with the sticky bit, as /tmp is: the runs of several
// users share a build tree, each in a folder of its own there. False where
// a level cannot be made.
bool MakeSharedFolder(const std::filesystem::path& folder);

}  // namespace tst
