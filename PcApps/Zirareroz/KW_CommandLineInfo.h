// The program's command line: "/?" or "/Help", "/UsbUnitId <id>", "/s" or
// "/Silent" (each also with "-"). Problems only mark the line invalid; start-up
// answers them with the usage message.
#pragma once

#include "GLO_Optional.h"

#include <string>
#include <vector>

namespace kw {

class CommandLineInfo_t {
 public:
  CommandLineInfo_t() = default;
  virtual ~CommandLineInfo_t() = default;

  // One argument after the program name; a flag comes without its "-" or "/".
  virtual void ParseParam(const std::wstring& text, bool isFlag, bool isLast);
  // Every argument of the command line, in order.
  void ParseCommandLine(const std::vector<std::wstring>& arguments);

  bool HasNoParameters() const { return !m_hasParameters; }
  bool IsValid() const { return !m_error; }
  bool IsHelpRequested() const { return m_help; }
  const glo::Optional_t<unsigned long>& GetUsbUnitId() const { return m_unitId; }
  bool IsSilent() const { return m_silent; }
  // Message 2027 with the syntax.
  std::wstring GetUsage() const;

 private:
  bool m_hasParameters = false;
  bool m_error = false;
  bool m_expectingUnitId = false;
  bool m_help = false;
  glo::Optional_t<unsigned long> m_unitId;
  bool m_silent = false;
};

}  // namespace kw
