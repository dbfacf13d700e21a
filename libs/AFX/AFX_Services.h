// The desktop services besides message boxes: the folder picker, the
// clipboard and help. Each is an interface; the desktop's implementations
// are in AFX_DesktopServices.h, tests install scripted ones.
#pragma once

#include "ui.h"

#include <cstdint>
#include <functional>
#include <string>

namespace afx {

class FolderBrowserIntf_t {
 public:
  virtual ~FolderBrowserIntf_t() = default;
  // The chosen folder, or empty when the user cancelled.
  virtual std::wstring Browse(ui::Window_t owner, const std::wstring& title, const std::wstring& currentFolder) = 0;
};

class ClipboardIntf_t {
 public:
  virtual ~ClipboardIntf_t() = default;
  // Plain bytes (the log document's UTF-8, unchanged).
  virtual void SetText(const std::string& bytes) = 0;
  virtual void SetUnicodeText(const std::wstring& text) = 0;
};

class HelpIntf_t {
 public:
  // Called from any thread when opening fails after Display has returned.
  using Failed_t = std::function<void()>;
  virtual ~HelpIntf_t() = default;
  // Starts opening the help file and returns at once: false when it cannot
  // even start. A failure known only later (an opener that ends failing) is
  // told through failed, whenever it comes.
  virtual bool Display(const std::wstring& file, Failed_t failed) = 0;
};

// The services in use; null restores the defaults, which answer as a user
// who cancels: no folder, nothing copied, no help.
void SetFolderBrowserService(FolderBrowserIntf_t* service);
FolderBrowserIntf_t& GetFolderBrowserService();
void SetClipboardService(ClipboardIntf_t* service);
ClipboardIntf_t& GetClipboardService();
void SetHelpService(HelpIntf_t* service);
HelpIntf_t& GetHelpService();

// The folder picker titled with string titleId, starting at currentFolder
// (which must be shorter than 260 characters); empty when cancelled.
std::wstring BrowseForFolder(ui::Window_t owner, const std::wstring& currentFolder, std::uint32_t titleId);

// The help file: beside the program, named after it, with ".html".
std::wstring GetHelpFilePath();
// Opens it under the wait cursor, without waiting for the opener; message
// 61703 when it is missing or cannot be opened, at once or on the UI thread
// once the opener has ended failing.
void ShowHelp();

}  // namespace afx
