// A message-box service for tests: records every box shown and answers from
// a script (IDOK, or the first button, once the script is used up).
#pragma once

#include "AFX_MessageBox.h"

#include <deque>
#include <string>
#include <vector>

namespace tst {

class ScriptedMessageBox_t : public afx::MessageBoxIntf_t {
 public:
  struct Shown_t {
    std::wstring text;
    unsigned type;
    std::wstring caption{};  // empty: the program's name
  };

  ScriptedMessageBox_t() { afx::SetMessageBoxService(this); }
  ~ScriptedMessageBox_t() override { afx::SetMessageBoxService(nullptr); }

  void Answer(int button) { m_answers.push_back(button); }

  int Show(const std::wstring& text, unsigned type) override {
    m_shown.push_back({text, type});
    if (!m_answers.empty()) {
      const int answer = m_answers.front();
      m_answers.pop_front();
      return answer;
    }
    return (type & 0xF) == afx::MB_YESNO || (type & 0xF) == afx::MB_YESNOCANCEL ? afx::IDYES : afx::IDOK;
  }

  int ShowCaptioned(const std::wstring& text, const std::wstring& caption, unsigned type) override {
    const int answer = Show(text, type);
    m_shown.back().caption = caption;
    return answer;
  }

  const std::vector<Shown_t>& Shown() const { return m_shown; }

 private:
  std::deque<int> m_answers;
  std::vector<Shown_t> m_shown;
};

}  // namespace tst
