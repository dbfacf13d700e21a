// Worker-side progress dialogs and message boxes that the transfer tests of
// every device kind hand to their units.
#pragma once

#include "TUI_MessageBox.h"
#include "TUI_ProgressDlgIntf.h"
#include "ui.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace gdxtest {

// A progress dialog that ignores every call; a test overrides what it watches.
class QuietProgress_t : public tui::ProgressDlgIntf_t {
 public:
  void SetItemText(int, const std::wstring&) override {}
  void ShowItem(int, int) override {}
  void SetPos(int) override {}
  void SetTitle(const std::wstring&) override {}
  void Center() override {}
  void ShowProgressBar() override {}
  void HideProgressBar() override {}
  void StartMarquee() override {}
  void StopMarquee() override {}
  void DisableCancel() override {}
  void EnableCancel() override {}
  void HideCancel() override {}
  void ShowCancel() override {}
  void Finished() override {}
  void Close() override {}
};

// The lines by item, the title, and whether the bar went once the job was done.
class PhaseLines_t : public QuietProgress_t {
 public:
  void SetItemText(int item, const std::wstring& text) override { lines[item] = text; }
  void SetTitle(const std::wstring& text) override { title = text; }
  void HideProgressBar() override { barHiddenWhenDone = finished; }
  void Finished() override { finished = true; }
  std::map<int, std::wstring> lines;
  std::wstring title;
  bool finished = false;
  bool barHiddenWhenDone = false;
};

// The dialog and message box of a caller's own worker: every text asked or
// shown (answered with OK), every close.
class Recorder_t : public QuietProgress_t, public tui::MessageBoxIntf_t {
 public:
  void Close() override { ++closed; }
  int Ask(const std::wstring& text, std::uint32_t, std::uint32_t) override {
    texts.push_back(text);
    return ui::IDOK;
  }
  void Show(const std::wstring& text, std::uint32_t, std::uint32_t) override { texts.push_back(text); }
  std::vector<std::wstring> texts;
  int closed = 0;
};

}  // namespace gdxtest
