// The desktop's implementations of the services: message boxes, folder
// picker and clipboard through the framework, help through the desktop's
// opener program.
#pragma once

#include "AFX_MessageBox.h"
#include "AFX_Services.h"

#include <string>
#include <vector>

namespace afx {

class DesktopMessageBox_t : public MessageBoxIntf_t {
 public:
  int Show(const std::wstring& text, unsigned type) override;
  int ShowCaptioned(const std::wstring& text, const std::wstring& caption, unsigned type) override;
};

class DesktopFolderBrowser_t : public FolderBrowserIntf_t {
 public:
  std::wstring Browse(ui::Window_t owner, const std::wstring& title, const std::wstring& currentFolder) override;
};

class DesktopClipboard_t : public ClipboardIntf_t {
 public:
  void SetText(const std::string& bytes) override;
  void SetUnicodeText(const std::wstring& text) override;
};

// Starts "xdg-open <file>" with an argument vector (no shell) and returns
// at once. The opener may live as long as the viewer it starts, or take
// seconds to find there is none: it is waited for on a thread of its own,
// and its failing end is told whenever it comes. The opener program can be
// replaced (tests).
class DesktopHelp_t : public HelpIntf_t {
 public:
  explicit DesktopHelp_t(std::string opener = "xdg-open") : m_opener(std::move(opener)) {}
  bool Display(const std::wstring& file, Failed_t failed) override;

 private:
  std::string m_opener;
};

// Installs all of them and the resource loader for as long as it lives.
class DesktopServices_t {
 public:
  DesktopServices_t();
  ~DesktopServices_t();
  DesktopServices_t(const DesktopServices_t&) = delete;
  DesktopServices_t& operator=(const DesktopServices_t&) = delete;

 private:
  DesktopMessageBox_t m_box;
  DesktopFolderBrowser_t m_folder;
  DesktopClipboard_t m_clipboard;
  DesktopHelp_t m_help;
};

}  // namespace afx
