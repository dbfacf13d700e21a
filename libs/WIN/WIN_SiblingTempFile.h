// A file written beside its target under a unique name and renamed over it
// once complete, so that a failure never leaves the target half-written.
#pragma once

#include <string>

namespace win {

class SiblingTempFile_t {
 public:
  // Made empty with the user's usual mode; win::FileError_t naming the
  // target when the folder does not take it.
  explicit SiblingTempFile_t(const std::wstring& target);
  SiblingTempFile_t(const SiblingTempFile_t&) = delete;
  SiblingTempFile_t& operator=(const SiblingTempFile_t&) = delete;
  // Removed unless moved into place.
  ~SiblingTempFile_t();

  const std::wstring& GetPath() const { return m_path; }
  void MoveTo(const std::wstring& target);

 private:
  std::wstring m_path;
};

}  // namespace win
