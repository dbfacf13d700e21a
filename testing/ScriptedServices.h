// Desktop services for tests: a folder picker that answers from a script,
// a clipboard that records, and help that records what it was asked to
// open. Each installs itself for its lifetime.
#pragma once

#include "AFX_Services.h"

#include <deque>
#include <string>
#include <vector>

namespace tst {

class ScriptedFolderBrowser_t : public afx::FolderBrowserIntf_t {
 public:
  struct Asked_t {
    std::wstring title;
    std::wstring current;
  };
  ScriptedFolderBrowser_t() { afx::SetFolderBrowserService(this); }
  ~ScriptedFolderBrowser_t() override { afx::SetFolderBrowserService(nullptr); }
  // Empty answers cancel; once the script is used up every answer does.
  void Answer(const std::wstring& folder) { m_answers.push_back(folder); }
  std::wstring Browse(ui::Window_t, const std::wstring& title, const std::wstring& current) override {
    m_asked.push_back({title, current});
    if (m_answers.empty()) return {};
    std::wstring a = m_answers.front();
    m_answers.pop_front();
    return a;
  }
  const std::vector<Asked_t>& Asked() const { return m_asked; }

 private:
  std::deque<std::wstring> m_answers;
  std::vector<Asked_t> m_asked;
};

class RecordingClipboard_t : public afx::ClipboardIntf_t {
 public:
  RecordingClipboard_t() { afx::SetClipboardService(this); }
  ~RecordingClipboard_t() override { afx::SetClipboardService(nullptr); }
  void SetText(const std::string& bytes) override { text = bytes; }
  void SetUnicodeText(const std::wstring& t) override { unicodeText = t; }
  std::string text;
  std::wstring unicodeText;
};

class ScriptedHelp_t : public afx::HelpIntf_t {
 public:
  ScriptedHelp_t() { afx::SetHelpService(this); }
  ~ScriptedHelp_t() override { afx::SetHelpService(nullptr); }
  bool Display(const std::wstring& file, Failed_t failedLater) override {
    opened.push_back(file);
    failed.push_back(std::move(failedLater));
    return succeed;
  }
  bool succeed = true;
  std::vector<std::wstring> opened;
  // Each opening's way to tell a failure that comes later.
  std::vector<Failed_t> failed;
};

}  // namespace tst
