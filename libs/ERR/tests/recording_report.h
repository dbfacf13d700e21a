// A fatal-error report that records the six values it receives, and an
// access point that serves calls on the calling thread.
#pragma once

#include "DIO_AccessPoint.h"
#include "ERR_FatalDialogIntf.h"

#include <string>
#include <vector>

namespace errtest {

struct Values_t {
  std::string file;
  std::uint16_t line = 0;
  std::wstring message;
  std::string subId;
  err::ProgramAddress_t address;
  err::Stack_t stack;
};

class RecordingReport_t : public err::FatalDialogIntf_t {
 public:
  void Report(const std::string& file, std::uint16_t line, const std::wstring& message, const std::string& subId,
              const err::ProgramAddress_t& address, const err::Stack_t& stack) override {
    reports.push_back({file, line, message, subId, address, stack});
  }
  std::vector<Values_t> reports;
};

class Direct_t : public dio::AccessPointIntf_t {
 public:
  explicit Direct_t(dio::LocalAccessPoint_t& local) : m_local(local) {}
  void Call(dio::Stack_t& stack) override { m_local.Call(stack); }

 private:
  dio::LocalAccessPoint_t& m_local;
};

}  // namespace errtest
