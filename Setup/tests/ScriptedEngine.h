// An installer engine for tests: replays scripted messages per package,
// records what it was asked, and stops with 1602 when the handler answers a
// progress message with cancel. A package is known by its bytes: the file
// it is given is the scripted one whose bytes it has (Setup gives a copy).
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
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

  // A package without a script fails to open, as a missing file would. The
  // package's file is made, with bytes of its own, where there is none.
  void Script(const std::string& package, Script_t script) {
    m_scripts[package] = std::move(script);
    std::error_code ec;
    if (std::filesystem::exists(package, ec)) return;
    std::filesystem::create_directories(std::filesystem::path(package).parent_path(), ec);
    std::ofstream(package, std::ios::binary) << "a package of the test: " << package << "\n";
  }
  // Each install appends "install <package>" to this file.
  void LogTo(std::string path) { m_log = std::move(path); }
  // Called before each message is delivered (index within the package).
  std::function<void(std::size_t)> beforeMessage;

  unsigned InstallProduct(const std::string& given, const std::wstring& commandLine) override {
    const std::string package = Known(given);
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
  static std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return in ? std::string(std::istreambuf_iterator<char>(in), {}) : std::string();
  }
  // The scripted package the given file is, else the given name.
  std::string Known(const std::string& given) const {
    if (given.empty() || m_scripts.count(given) != 0) return given;
    const std::string bytes = Bytes(given);
    for (const auto& [package, script] : m_scripts) {
      if (!bytes.empty() && Bytes(package) == bytes) return package;
    }
    return given;
  }
  std::map<std::string, Script_t> m_scripts;
  std::string m_log;
};

}  // namespace setup::test
