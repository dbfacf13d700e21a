// Temporary files: one that disappears with its last reference, and a list
// of files made for a caller that decides when they go.
#pragma once

#include "GLO_NonCopyable.h"
#include "GLO_RefCounter.h"

#include <string>
#include <vector>

namespace win {

class SmartTempFile_t : public glo::RefCounter_t, private glo::NonCopyable_t {
 public:
  // A new, empty file with a unique name in the product's private temporary
  // folder. A non-zero number names the file from prefix and number instead,
  // without creating it.
  SmartTempFile_t(const std::wstring& prefix, unsigned number);
  ~SmartTempFile_t() override;

  const std::wstring& GetName() const { return m_name; }

 private:
  std::wstring m_name;
};

// A name the program gives its own temporary files in the product's
// temporary folder: a prefix, the six letters or digits mkstemp (or
// mkdtemp) chose, and a suffix; or, fixed, the prefix is the whole name.
struct OwnTempName_t {
  std::string prefix;
  std::string suffix;
  bool fixed = false;
  // A folder that such a run made for files of its own (none below it).
  bool folder = false;
};

// Removes from the product's temporary folder what runs that ended without
// their clean-up (on a signal, a fatal fault) left there: the files of the
// names given, and the files inside folders of the names given, with those
// folders. Nothing else is touched: no link is followed or removed, no file
// of another name. For the only copy of the program that runs (the caller
// holds the one-instance lock). Never throws.
void RemoveStaleTempFiles(const std::vector<OwnTempName_t>& names);

class SmartTempFileList_t : private glo::NonCopyable_t {
 public:
  SmartTempFileList_t() = default;
  ~SmartTempFileList_t();

  // A new, empty file with a unique name in the folder, recorded in the list.
  std::wstring Create(const std::wstring& folder, const std::wstring& prefix);
  // Deletes every listed file.
  void Clear();
  const std::vector<std::wstring>& GetNames() const { return m_names; }

 private:
  std::vector<std::wstring> m_names;
};

}  // namespace win
