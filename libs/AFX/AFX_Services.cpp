/*
 * Holds the folder picker, clipboard and help service in use, and builds folder browsing and the
 * help command on them. The atomic pointers start at objects that do nothing and return to them on
 * null, so the getters have something to dereference. They own nothing: an installed service must
 * live until it is replaced and no call is using it. ShowHelp tells an immediate failure itself
 * and hands the service a callback for a late one; both end in TellHelpFailed.
 */
#include "AFX_Services.h"

#include "AFX_MessageBox.h"
#include "GLO_Exception.h"
#include "WIN_Path.h"
#include "WIN_ResString.h"

#include <sys/stat.h>

#include <atomic>

namespace afx {

namespace {

class NoFolder_t : public FolderBrowserIntf_t {
 public:
  std::wstring Browse(ui::Window_t, const std::wstring&, const std::wstring&) override { return {}; }
};
class NoClipboard_t : public ClipboardIntf_t {
 public:
  void SetText(const std::string&) override {}
  void SetUnicodeText(const std::wstring&) override {}
};
class NoHelp_t : public HelpIntf_t {
 public:
  bool Display(const std::wstring&, Failed_t) override { return false; }
};

NoFolder_t g_noFolder;
NoClipboard_t g_noClipboard;
NoHelp_t g_noHelp;
std::atomic<FolderBrowserIntf_t*> g_folder{&g_noFolder};
std::atomic<ClipboardIntf_t*> g_clipboard{&g_noClipboard};
std::atomic<HelpIntf_t*> g_help{&g_noHelp};

constexpr std::uint32_t kFailedToLaunchHelp = 61703;
constexpr std::size_t kMaxPath = 260;

}  // namespace

void SetFolderBrowserService(FolderBrowserIntf_t* s) { g_folder.store(s ? s : &g_noFolder); }
FolderBrowserIntf_t& GetFolderBrowserService() { return *g_folder.load(); }
void SetClipboardService(ClipboardIntf_t* s) { g_clipboard.store(s ? s : &g_noClipboard); }
ClipboardIntf_t& GetClipboardService() { return *g_clipboard.load(); }
void SetHelpService(HelpIntf_t* s) { g_help.store(s ? s : &g_noHelp); }
HelpIntf_t& GetHelpService() { return *g_help.load(); }

std::wstring BrowseForFolder(ui::Window_t owner, const std::wstring& currentFolder, std::uint32_t titleId) {
  // This check and the title lookup stand outside the try, so an error in either reaches the
  // caller instead of passing for a cancelled choice.
  GLO_ASSERT(currentFolder.size() < kMaxPath);
  const std::wstring title = win::ResString_t(titleId, GLO_HERE).Get();
  try {
    return GetFolderBrowserService().Browse(owner, title, currentFolder);
  } catch (const glo::Exception_t&) {
    return {};  // every failure counts as no choice
  }
}

std::wstring GetHelpFilePath() {
  const std::wstring program = win::GetModuleFileName(win::GetModuleInstance());
  const std::size_t slash = program.rfind(L'/');
  const std::size_t dot = program.rfind(L'.');
  // A dot counts only within the file name and not as its first character: /opt/prog.bin gives
  // /opt/prog.html, while /opt/a.b/prog and /opt/.prog have no extension and just gain ".html".
  const bool hasExtension = dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash + 1);
  return (hasExtension ? program.substr(0, dot) : program) + L".html";
}

namespace {

// The failure to open help, told once while its box is open: the user may
// press Help again and again before the first opener gives up, and every
// late failure comes while the first box serves the UI thread's calls.
void TellHelpFailed() {
  static std::atomic<bool> open{false};
  // The exchange tests and sets in one step, so of several callers only one goes on to show the
  // box. The guard below clears the flag on every way out, an exception included; otherwise later
  // failures would stay untold.
  if (open.exchange(true)) return;
  struct Close_t {
    ~Close_t() { open = false; }
  } close;
  MessageBox(win::ResString_t(kFailedToLaunchHelp, GLO_HERE).Get(), MB_OK);
}

}  // namespace

void ShowHelp() {
  ui::WaitCursor_t wait;
  const std::wstring file = GetHelpFilePath();
  struct stat st {};
  const bool exists = ::stat(win::FileSystemPath(file).c_str(), &st) == 0 && S_ISREG(st.st_mode);
  const auto tell = [] { TellHelpFailed(); };
  // A true result means only that opening has begun. The callback may run on another thread after
  // this function has returned, so it holds a copy of tell and moves the box to the UI thread.
  if (exists && GetHelpService().Display(file, [tell] { ui::CallOnUiThread(tell); })) return;
  tell();
}

}  // namespace afx
