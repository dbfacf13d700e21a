// Software update: the place of a downloaded installer, and its removal when
// an earlier update left it behind.
#pragma once

#include "GLO_Exception.h"

#include <string>

namespace upd {

class UpdaterException_t : public glo::Exception_t {
 public:
  UpdaterException_t(const char* sourceFile, std::uint16_t line, const std::wstring& message)
      : glo::Exception_t(sourceFile, line, message) {}
};

// The update folder could not be made.
class UpdateFailure_t : public UpdaterException_t {
 public:
  UpdateFailure_t(const char* sourceFile, std::uint16_t line, const std::wstring& message)
      : UpdaterException_t(sourceFile, line, message) {}
};

// "Daviza Software Updates/" in the private temporary folder, created when
// missing, then the product name and ".exe"; kept once it was made.
std::wstring GetInstallerPath();

// Deletes an installer left from an earlier update; never throws.
void RemoveDownloadedUpdate();

}  // namespace upd
