// One error of a report as an entry of the error log: the six values of the
// report with what the reporting side needs about the program, the computer
// and the time; and the same entry as plain text for the error dialog.
#pragma once

#include "AE1_ApplicationErrors.h"
#include "ERR_FatalDialogIntf.h"
#include "GLO_AutoPtr.h"
#include "GLO_Optional.h"

#include <cstdint>
#include <string>

namespace err {

class ClientError_t {
 public:
  // The program's data from the environment's build information, the
  // computer's from its system texts, the time from the process clock.
  // Each character of a text that XML 1.0 cannot hold is kept as U+FFFD.
  // A BuildType or PartNumber that breaks its restriction throws
  // glo::OutOfRange_t.
  ClientError_t(const std::string& sourceFile, std::uint16_t line, const std::wstring& message,
                const std::string& subId, const ProgramAddress_t& programAddress, const Stack_t& stack);
  virtual ~ClientError_t();
  ClientError_t(const ClientError_t&) = delete;
  ClientError_t& operator=(const ClientError_t&) = delete;

  // Sets UserDescription (as the texts above), or removes it when no text
  // is given.
  void SetUserDescription(const glo::Optional_t<std::wstring>& text);
  // Asserts that an error is held.
  const ae1::Error_t& GetError() const;
  // Lines separated by line feeds, starting with one; the time in the
  // user's date and time formats, as UTC.
  std::wstring ToText() const;

 private:
  glo::AutoPtr_t<ae1::Error_t> m_error;
};

// The file name and extension of a source path, without folders, in upper
// case ("libs/ERR/impl/ERR_LogFile.cpp" -> "ERR_LOGFILE.CPP").
std::wstring GetSourceFileName(const std::string& path);

// A date and a time as the locale writes them (short date; time with the
// default flags), for a moment in UTC.
std::wstring FormatDate(std::uint32_t locale, const glo::Time_t& time);
std::wstring FormatTime(std::uint32_t locale, const glo::Time_t& time);

}  // namespace err
