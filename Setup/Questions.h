// The Yes/No question Setup's carried code asks in test mode in place of
// touching drivers or units; the application shows it as a message box.
#pragma once

#include <string>

namespace setup {

class Questions_t {
 public:
  virtual ~Questions_t() = default;
  // true for Yes, false for No.
  virtual bool AskYesNo(const std::wstring& question) = 0;
};

}  // namespace setup
