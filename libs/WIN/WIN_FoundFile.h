// File search with a wildcard pattern ("/dir/*.csv"); names match without
// regard to case and come in the order of their upper-cased names, so that
// results do not depend on the file system's order.
#pragma once

#include "GLO_NonCopyable.h"
#include "GLO_Time.h"

#include <cstdint>
#include <string>
#include <vector>

namespace win {

class FoundFile_t : private glo::NonCopyable_t {
 public:
  FoundFile_t() = default;
  explicit FoundFile_t(const std::wstring& pattern);
  virtual ~FoundFile_t() = default;

  // Restarts with a new pattern. No match (or no folder) leaves no entry; a
  // drive without its medium throws win::DeviceNotReadyError_t.
  void Find(const std::wstring& pattern);
  bool IsValid() const { return m_index < m_entries.size(); }
  // Asserts a current entry.
  void Next();

  const std::wstring& GetName() const;
  bool IsDirectory() const;
  std::uint64_t GetSize() const;
  glo::Time_t GetLastWriteTime() const;

 private:
  struct Entry_t {
    std::wstring name;
    std::wstring sortKey;
    bool directory;
    std::uint64_t size;
    std::int64_t lastWrite;
  };
  const Entry_t& Current() const;

  std::vector<Entry_t> m_entries;
  std::size_t m_index = 0;
};

}  // namespace win
