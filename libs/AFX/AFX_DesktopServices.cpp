/*
 * Connects the program's service interfaces to the desktop. Message boxes, the folder picker and
 * the clipboard pass straight through to the ui functions, while help starts a separate opener
 * process and watches it from a thread. A DesktopServices_t registers its own members by address,
 * so it has to outlive every use of the services.
 */
#include "AFX_DesktopServices.h"

#include "AFX_Resources.h"
#include "THR_Thread.h"
#include "WIN_ChildProcess.h"
#include "WIN_Path.h"

#include <sys/wait.h>

#include <cerrno>
#include <memory>
#include <thread>

namespace afx {

int DesktopMessageBox_t::Show(const std::wstring& text, unsigned type) {
  return ui::ShowMessageBox(ui::GetActiveOwner(), text, type);
}

int DesktopMessageBox_t::ShowCaptioned(const std::wstring& text, const std::wstring& caption, unsigned type) {
  return ui::ShowMessageBox(ui::GetActiveOwner(), text, type, caption);
}

std::wstring DesktopFolderBrowser_t::Browse(ui::Window_t owner, const std::wstring& title,
                                            const std::wstring& currentFolder) {
  return ui::BrowseForFolder(owner, title, currentFolder);
}

void DesktopClipboard_t::SetText(const std::string& bytes) { ui::SetClipboardBytes(bytes); }
void DesktopClipboard_t::SetUnicodeText(const std::wstring& text) { ui::SetClipboardText(text); }

bool DesktopHelp_t::Display(const std::wstring& file, Failed_t failed) {
  const std::string path = win::FileSystemPath(file);
  win::SpawnRequest_t request;
  request.program = m_opener;
  request.searchPath = true;
  // The program's name is repeated because an argument vector starts with it; the file is the
  // first real argument.
  request.arguments = {m_opener, path};
  pid_t pid = 0;
  // False covers only a failed start. Later failures reach the callback, which runs on the waiting
  // thread and not on the caller's.
  if (win::Spawn(request, pid) != 0) return false;
  thr::StartThread([pid, failed = std::move(failed)] {
    int status = 0;
    pid_t done = -1;
    // A signal can interrupt the wait, which is then simply repeated. Waiting also keeps the ended
    // opener from staying behind as a zombie.
    while ((done = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    // An end that is not ours to know (reaped elsewhere) is no failure.
    if (done != pid || (WIFEXITED(status) && WEXITSTATUS(status) == 0) || !failed) return;
    try {
      failed();
    } catch (...) {
      // The program is ending: no one is left to tell.
    }
  }).detach();
  return true;
}

DesktopServices_t::DesktopServices_t() {
  SetMessageBoxService(&m_box);
  SetFolderBrowserService(&m_folder);
  SetClipboardService(&m_clipboard);
  SetHelpService(&m_help);
  InstallResourceLoader();
}

DesktopServices_t::~DesktopServices_t() {
  // Unregistered here because the members are destroyed right after this body, and the registered
  // pointers would then dangle.
  SetMessageBoxService(nullptr);
  SetFolderBrowserService(nullptr);
  SetClipboardService(nullptr);
  SetHelpService(nullptr);
}

}  // namespace afx
