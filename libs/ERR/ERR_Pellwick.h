// The maker's separate error-reporting program: whether it can be used, and
// its start, in mode 1 when the application starts and in mode 0 after a
// fatal report has been logged. It is registered under the machine's maker
// key ("Pellwick", value "InstallDir") or lies beside the running program.
#pragma once

#include "GLO_Exception.h"

#include <cstdint>
#include <string>

namespace err {

// The program's name, also its registry sub-key, and its file name.
extern const wchar_t* const kPellwickName;      // "Pellwick"
extern const wchar_t* const kPellwickFileName;  // "Pellwick"

enum : std::int32_t { kPellwickAfterFatalError = 0, kPellwickAtStart = 1 };

// The program could not be started; the code is 32 or less, as the
// desktop's program start reports it (2 file not found, 3 path not found,
// 5 access denied, 8 out of memory, 31 other).
class PellwickLaunchFailureException_t : public glo::Exception_t {
 public:
  // Asserts a code below 33.
  PellwickLaunchFailureException_t(const char* sourceFile, std::uint16_t line, std::int32_t code);
  std::int32_t GetCode() const { return m_code; }

 private:
  std::int32_t m_code;
};

// InstallDir + "/" + the file name; throws win::RegException_t when the key
// or the value is missing. Whether the file exists is not tested.
std::wstring GetPellwickPath();
// Never for a program that is itself named "Pellwick"; otherwise when it is
// registered, or, when it is not, when its file lies beside the program.
bool PellwickSupported();
// Starts the program with the arguments "/Mode", the mode, "/AppName" and
// the product name, with no shell, and returns at once. Mode 2, or a call
// while the program is not supported, fails an assertion; a path that is not
// absolute or a program that cannot be started throws
// PellwickLaunchFailureException_t.
void LaunchPellwick(std::int32_t mode, const std::wstring& productName);

}  // namespace err
