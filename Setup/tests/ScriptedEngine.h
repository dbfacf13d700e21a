// An installer engine for tests: replays scripted messages per package,
// records what it was asked, and stops with 1602 when the handler answers a
// progress message with cancel.
#pragma once

#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Installer.h"

namespace setup::test {

class ScriptedEngine_t : public EngineBase_t {
 public:
  struct Message_t {
    unsigned type;
    std::wstring text;
  };
  struct Script_t {
    std::vector<Message_t> messages;
    unsigned result = ERROR_SUCCESS;
  };
  struct Call_t {
    std::string package;
    std::wstring commandLine;
    std::vector<int> answers;
    unsigned result = 0;
  };

  // A package without a script fails to open, as a missing file would.
  void Script(const std::string& package, Script_t script) { m_scripts[package] = std::move(script); }
  // Each install appends "install <package>" to this file.
  void LogTo(std::string path) { m_log = std::move(path); }
  // Called before each message is delivered (index within the package).
  std::function<void(std::size_t)> beforeMessage;

  unsigned InstallProduct(const std::string& package, const std::wstring& commandLine) override {
    if (!m_log.empty()) std::ofstream(m_log, std::ios::app) << "install " << package << "\n";
    Call_t call{package, commandLine, {}, 0};
    const auto it = m_scripts.find(package);
    if (it == m_scripts.end()) {
      call.result = ERROR_INSTALL_PACKAGE_OPEN_FAILED;
    } else {
      call.result = it->second.result;
      for (std::size_t i = 0; i < it->second.messages.size(); ++i) {
        if (beforeMessage) beforeMessage(i);
        const Message_t& m = it->second.messages[i];
        const int answer = Deliver(m.type, m.text);
        call.answers.push_back(answer);
        if ((m.type & 0xFF000000u) == INSTALLMESSAGE_PROGRESS && answer == 2) {
          call.result = ERROR_INSTALL_USEREXIT;
          break;
        }
      }
    }
    calls.push_back(call);
    return call.result;
  }

  std::vector<Call_t> calls;

 private:
  std::map<std::string, Script_t> m_scripts;
  std::string m_log;
};

}  // namespace setup::test
