// The two transfer dialogs, their workers and their progress threads.
#include "NET_TextHttpXferDlg.h"

#include "AFX_MessageBox.h"
#include "DIO_Exception.h"
#include "ERR_FatalDialog.h"
#include "ERR_FatalDialogRef.h"
#include "GLO_Time.h"
#include "NET_Exceptions.h"
#include "NET_ServerSession.h"
#include "NET_Utilities.h"
#include "THR_Progress.h"
#include "TUI_MessageBox.h"
#include "WIN_BuildInfo.h"
#include "WIN_Error.h"
#include "WIN_Folders.h"
#include "WIN_ResString.h"
#include "WIN_StructuredException.h"

#include <cmath>
#include <sstream>
#include <stdexcept>

namespace net {

namespace {

using Progress_t = thr::PhasedProgress_t<Phase_t>;

// A worker is joined when stopped: it holds the dialog's members, and every
// wait inside it ends at once on the terminate event.
constexpr std::uint32_t kJoinMilliseconds = thr::INFINITE;

std::wstring Text(std::uint32_t id) { return win::ResString_t(id, GLO_HERE).Get(); }

// What a thread holds: its access point and the proxies over it.
struct Proxies_t {
  explicit Proxies_t(const dio::UIAccessPoint_t& accessPoint) : point(accessPoint) {}
  // Members are built in the order declared, so the point must stay ahead of the references made
  // from it, and each reference ahead of the proxy that uses it.
  dio::UIAccessPoint_t point;
  dio::RemoteReference_t progressRef{tui::kProgressDialogId, point};
  dio::RemoteReference_t boxRef{tui::kMessageBoxId, point};
  dio::RemoteReference_t fatalRef{err::kFatalDialogId, point};
  dio::RemoteReference_t loginRef{kProxyLoginId, point};
  tui::ProxyProgressDlg_t progress{progressRef};
  tui::ProxyMessageBox_t box{boxRef};
  ProxyProxyLogin_t login{loginRef};
};

// Reports a failure the way every thread of a transfer does; the caller
// decides about the marquee and closing. Exceptions of the report itself
// are swallowed.
template <typename F>
void Quietly(F f) {
  try {
    f();
  } catch (...) {
  }
}

// Call it from inside a catch handler: the bare throw raises the exception being handled again to
// sort it by type, and with none under way it would end the process.
void ReportCurrent(Proxies_t& p) {
  try {
    throw;
  } catch (const dio::Exception_t& e) {
    Quietly([&] { err::FatalDialog_t report(e); });
  } catch (const win::Error_t& e) {
    Quietly([&] { err::FatalDialog_t report(e); });
  } catch (const win::StructuredException_t& e) {
    Quietly([&] { err::ProxyFatalDialog_t report(p.fatalRef, GLO_HERE, e); });
  } catch (const glo::Exception_t& e) {
    Quietly([&] { err::ProxyFatalDialog_t report(p.fatalRef, e); });
  } catch (const std::exception& e) {
    Quietly([&] { err::ProxyFatalDialog_t report(p.fatalRef, GLO_HERE, e); });
  } catch (...) {
    Quietly([&] { err::ProxyFatalDialog_t report(p.fatalRef, GLO_HERE, std::wstring(L"Unknown error.")); });
  }
}

// The progress thread of both kinds of transfer.
struct ProgressStart_t {
  std::shared_ptr<Progress_t> progress;
  bool download;
  thr::Event_t ended;  // set as the thread leaves, whatever the way
};

int RoundedPercent(double percent) { return static_cast<int>(std::lround(percent)); }

// Time left from the time spent in the phase and how far it got.
std::wstring RemainingText(const Progress_t& progress) {
  const double percent = progress.GetPercent();
  // At zero percent there is nothing to reckon from, and the division below would be by zero.
  if (percent <= 0) return glo::TimeSpan_t(0).Format();
  const double elapsed = progress.GetElapsed() / 1000.0;
  // 30 seconds spent at 25 percent give 30 * 75 / 25 = 90 seconds left.
  return glo::TimeSpan_t(elapsed * (100.0 - percent) / percent).Format();
}

// Drives the dialog's texts from the shared progress until the phase is done or the thread is told
// to end. The worker changes the phase; this loop reads it and passes it on through the proxies.
void RunProgressThread(Proxies_t& p, Progress_t& progress, bool download) {
  const thr::Event_t terminate = p.point.GetTerminateEvent();
  // The order counts: the results 0 and 1 of WaitAny below stand for these two places.
  const std::vector<thr::Event_t> events{terminate, progress.GetPhaseChangedEvent()};
  std::uint32_t counter = 0;
  const auto update = [&] {
    const int percent = RoundedPercent(progress.GetPercent());
    p.progress.SetPos(percent);
    // An early estimate would jump about, so the time left is held back. Six updates above zero
    // percent raise the counter to 6 and the seventh shows the time; a fall back to zero percent
    // starts the count again.
    if (percent > 0 && counter > 5) {
      p.progress.SetItemText(tui::kThirdLineId, win::ResString_t(5889, GLO_HERE).Format(
                                                    {std::to_wstring(percent), RemainingText(progress)}, GLO_HERE));
    } else {
      counter = percent <= 0 ? 0 : counter + 1;
      p.progress.SetItemText(tui::kThirdLineId,
                             win::ResString_t(5888, GLO_HERE).Format(std::to_wstring(percent), GLO_HERE));
    }
  };
  for (;;) {
    if (progress.GetPhase() == kPhaseDone) {
      p.progress.SetItemText(tui::kFirstLineId, std::wstring());
      p.progress.SetTitle(download ? Text(7703) : std::wstring());
      p.progress.SetItemText(tui::kSecondLineId, download ? Text(7704) : Text(7711));
      p.progress.SetItemText(tui::kThirdLineId, std::wstring());
      // The order differs because HttpXferDialog_t::Finished may end the dialog at once, so the
      // bar is hidden ahead of it.
      if (download) {
        p.progress.HideProgressBar();
        p.progress.Finished();
      } else {
        p.progress.Finished();
        p.progress.HideProgressBar();
      }
      return;
    }
    // For a download the time-out is the beat at which the percentage is refreshed, once a second.
    // A text transfer shows no percentage and uses it just to look at the terminate event.
    const std::size_t which = thr::WaitAny(events, download ? 1000 : 100);
    if (which == 0) return;
    if (which == 1) {
      // Read once: the worker may reach its end between two reads.
      const Phase_t phase = progress.GetPhase();
      // GetPhaseText has no text for the done phase and would assert on it.
      if (phase == kPhaseDone) continue;  // its texts come at the top
      p.progress.SetItemText(tui::kSecondLineId, GetPhaseText(phase));
      if (download) update();
    } else if (download) {
      update();
    } else if (terminate.Wait(0)) {
      p.progress.Close();
      return;
    }
  }
}

unsigned ProgressProc(dio::ThreadContext_t* context) {
  win::InstallStructuredExceptionTranslator();
  // Takes over the object that StartProgressThread allocated; it is freed when this procedure
  // returns.
  const std::unique_ptr<ProgressStart_t> start(static_cast<ProgressStart_t*>(context->GetArgument()));
  Proxies_t p(context->GetUIAccessPoint());
  try {
    RunProgressThread(p, *start->progress, start->download);
  } catch (const glo::Terminate_t&) {
  } catch (...) {
    ReportCurrent(p);
  }
  // Wakes the worker in WaitForEnd, so it comes after the last call on the dialog.
  start->ended.Set();
  return 0;
}

// The progress thread and the event it sets when it ends.
struct ProgressThread_t {
  std::unique_ptr<dio::Thread_t> thread;
  thr::Event_t ended{true, false};
};

void StartProgressThread(ProgressThread_t& t, const dio::UIAccessPoint_t& point,
                         const std::shared_ptr<Progress_t>& progress, bool download) {
  // Owned here until the thread exists, then by ProgressProc. If the thread cannot be made, no one
  // else would free it, hence the delete below.
  auto* start = new ProgressStart_t{progress, download, t.ended};
  try {
    t.thread = std::make_unique<dio::Thread_t>(&ProgressProc, point.GetOwner(), point.GetMessage(), start, false);
  } catch (...) {
    delete start;
    throw;
  }
}

// It ends by itself after phase 3; stopping it first would skip its last
// texts and Finished. The worker's own terminate event ends the wait too.
void WaitForEnd(ProgressThread_t& t, const thr::Event_t& terminate) {
  thr::WaitAny({t.ended, terminate}, thr::INFINITE);
  t.thread.reset();
}

// --- the text transfer ---

struct TextStart_t {
  bool secure;
  // The file and the answers are the dialog's own members, used here through pointers. StopJob
  // joins the worker before they are destroyed; the addresses and data below are copies.
  TextHttpFile_t* file;
  int verb;
  std::map<std::wstring, std::string>* answers;
  std::vector<std::wstring> urls;
  // Either empty, when each request goes out without a body, or one entry for each address, since
  // it is read with the same index.
  std::vector<std::string> data;
};

// Fetches the addresses one after another and stores each answer under its address; one listed
// twice keeps the later answer. The first failure leaves the loop as an exception, which
// TextWorkerProc turns into a message or a quiet close.
void RunTextWorker(Proxies_t& p, const TextStart_t& s) {
  const thr::Event_t terminate = p.point.GetTerminateEvent();
  // Called between the steps, so that a stop request that comes while no network call is waiting
  // is noticed too.
  const auto check = [&] {
    if (terminate.Wait(0)) throw glo::Terminate_t(GLO_HERE);
  };
  auto progress = std::make_shared<Progress_t>(0, kPhaseInitializing);
  progress->SetPhase(kPhaseInitializing, 0);
  ProgressThread_t progressThread;
  StartProgressThread(progressThread, p.point, progress, false);
  progress->SetPhase(kPhaseConnecting, 0);
  for (std::size_t i = 0; i < s.urls.size(); ++i) {
    const std::wstring& url = s.urls[i];
    try {
      check();
      s.file->Send(s.secure, s.verb, url, s.data.empty() ? std::string() : s.data[i], &terminate, &p.login);
      check();
      std::uint32_t status = 0;
      s.file->GetStatusCode(status);
      // Nothing but 200 counts as success: a 204 is a failure here as well.
      if (status != 200) throw HttpCommError_t(GLO_HERE, url, static_cast<std::int32_t>(status));
      progress->SetPhase(kPhaseDownloading, 0);
      check();
      std::ostringstream text;
      while (!s.file->IsEof()) {
        check();
        // Every line gets a line feed, the last one included, so the stored text need not match
        // the body byte for byte.
        text << s.file->ReadLine(GLO_HERE) << '\n';
      }
      (*s.answers)[url] = text.str();
    } catch (const InternetException_t& e) {
      // A cancelled call is the result of StopJob closing the file, not a network fault. As
      // Terminate_t it closes the dialog without the error box.
      if (e.GetError() == kErrorOperationCancelled) throw glo::Terminate_t(GLO_HERE);
      throw HttpCommError_t(GLO_HERE, url, e.GetError());
    }
  }
  // The progress thread answers this phase by calling Finished, which reads the answers. The last
  // of them must be stored before this line.
  progress->SetPhase(kPhaseDone, 0);
  WaitForEnd(progressThread, terminate);
  if (!terminate.Wait(0)) {
    p.progress.Finished();
    p.progress.Close();
  }
}

// Turns the way RunTextWorker ended into what the user sees. After a failed transfer Finished has
// not run, so the caller's answer stays as it was; PostRequest finds it unset and throws.
unsigned TextWorkerProc(dio::ThreadContext_t* context) {
  win::InstallStructuredExceptionTranslator();
  const std::unique_ptr<TextStart_t> start(static_cast<TextStart_t*>(context->GetArgument()));
  Proxies_t p(context->GetUIAccessPoint());
  const auto stopMarquee = [&] { Quietly([&] { p.progress.StopMarquee(); }); };
  const auto close = [&] { Quietly([&] { p.progress.Close(); }); };
  try {
    RunTextWorker(p, *start);
  } catch (const glo::ExitThread_t&) {
    close();
  } catch (const HttpProxyFail_t&) {
    // Closes without the box that other HTTP failures bring up.
    close();
  } catch (const HttpException_t&) {  // a read failure or a communication error
    // The bar is stopped first, so that it does not go on running behind the box while the user
    // reads it.
    stopMarquee();
    Quietly([&] { p.box.Ask(Text(7709), afx::MB_OK, 0); });
    close();
  } catch (const glo::Terminate_t&) {
    close();
  } catch (const dio::Exception_t&) {
    ReportCurrent(p);
  } catch (const std::logic_error&) {
    ReportCurrent(p);
    close();
  } catch (...) {
    stopMarquee();
    ReportCurrent(p);
    close();
  }
  return 0;
}

// --- the download ---

struct DownloadStart_t {
  std::vector<HttpXferItem_t> items;
  // Belongs to the caller of the dialog and must outlive the worker, which adds a file to it for
  // each item.
  win::SmartTempFileList_t* list;
  std::wstring folder;  // empty: the temporary folder
};

// Fetches one item over a session of its own, since each address may name another host. Network
// and file errors leave as HttpCommError_t, which the worker shows as one box; a cancelled call
// leaves as Terminate_t.
void Download(Proxies_t& p, const HttpXferItem_t& item, const std::wstring& folder, win::SmartTempFileList_t& list,
              Progress_t& progress, const thr::Event_t& terminate) {
  UrlParts_t parts;
  // An address that names no host is refused, not sent to an empty one.
  if (!CrackUrl(item.url, parts)) throw HttpCommError_t(GLO_HERE, item.url, 0);
  const std::wstring object = parts.folder + parts.file;
  const win::BuildInfo_t& info = win::BuildInfo_t::Instance();
  // The address's own scheme and port: an https address stays secure.
  ServerSession_t session(info.GetProductName(), info.GetVersionText(), parts.host, parts.port, parts.host, 0,
                          parts.scheme == L"https");
  try {
    // Declared after the session, whose connection it uses, and therefore destroyed before it.
    BinaryHttpFile_t file(&session.GetConnection(), object, &terminate, &p.login);
    std::uint32_t status = 0;
    file.GetStatusCode(status);
    if (status != 200) throw HttpCommError_t(GLO_HERE, file.GetUrl(), static_cast<std::int32_t>(status));
    // Created after the status check, so a refused request leaves no empty file behind.
    const std::wstring path = list.Create(folder, L"zdl");
    file.ReadToFile(path, progress, terminate, GLO_HERE, item.size);
  } catch (const InternetException_t& e) {
    if (e.GetError() == kErrorOperationCancelled) throw glo::Terminate_t(GLO_HERE);
    throw HttpCommError_t(GLO_HERE, object, e.GetError());
  } catch (const glo::FileError_t& e) {
    // The installer must not be taken from a file that was never written.
    throw HttpCommError_t(GLO_HERE, e.GetPath(), 0);
  }
}

void RunDownloadWorker(Proxies_t& p, const DownloadStart_t& s) {
  const thr::Event_t terminate = p.point.GetTerminateEvent();
  auto progress = std::make_shared<Progress_t>(0, kPhaseInitializing);
  ProgressThread_t progressThread;
  StartProgressThread(progressThread, p.point, progress, true);
  const std::wstring folder = s.folder.empty() ? win::GetTempFolder() : s.folder;
  std::uint64_t total = 0;
  for (const HttpXferItem_t& item : s.items) total += item.size;
  // Item sizes count units of 1024 bytes: items of 2048 and 1024 need 3072 * 1024 = 3145728 bytes.
  // The check comes before the first connection, so a full disk is found before anything is
  // fetched.
  if (total * 1024 > win::GetFreeDiskSpace(folder)) {
    p.box.Ask(win::ResString_t(7710, GLO_HERE).Format(folder, GLO_HERE), afx::MB_ICONWARNING, 0);
    // The user has been told already; this exception just closes the dialog, with no second
    // message.
    throw glo::ExitThread_t();
  }
  progress->SetPhase(kPhaseConnecting, 0);
  // The phase takes a 32-bit size, so a larger total is capped: 5000000000 becomes 4294967295,
  // where a plain cast would wrap to 705032704.
  progress->SetPhase(kPhaseDownloading, static_cast<std::uint32_t>(std::min<std::uint64_t>(total, 0xFFFFFFFFu)));
  // One after another into the same progress, whose size is the total of all items. The first
  // failure skips the rest; files already created stay in the list.
  for (const HttpXferItem_t& item : s.items) Download(p, item, folder, *s.list, *progress, terminate);
  progress->SetPhase(kPhaseDone, 0);
  WaitForEnd(progressThread, terminate);
}

// Success needs no closing here: the progress thread calls Finished, and the dialog decides
// whether to close or stay open.
unsigned DownloadWorkerProc(dio::ThreadContext_t* context) {
  win::InstallStructuredExceptionTranslator();
  const std::unique_ptr<DownloadStart_t> start(static_cast<DownloadStart_t*>(context->GetArgument()));
  Proxies_t p(context->GetUIAccessPoint());
  const auto close = [&] { Quietly([&] { p.progress.Close(); }); };
  try {
    RunDownloadWorker(p, *start);
  } catch (const glo::ExitThread_t&) {
    close();
  } catch (const HttpProxyFail_t&) {
    close();
  } catch (const HttpCommError_t&) {
    Quietly([&] { p.box.Ask(Text(7709), afx::MB_OK, 0); });
    close();
  } catch (const glo::Terminate_t&) {
  } catch (const dio::Exception_t&) {
    ReportCurrent(p);
  } catch (...) {
    ReportCurrent(p);
    close();
  }
  return 0;
}

// A template so that the delete below sees the real type: both start structures hold strings and
// vectors that must be destroyed. Once the thread exists, its procedure owns the object.
template <typename Start_t>
std::unique_ptr<dio::Thread_t> StartWorker(dio::Thread_t::Procedure_t procedure, ui::Window_t owner, Start_t* start) {
  try {
    return std::make_unique<dio::Thread_t>(procedure, owner, tui::kServeCallMessage, start, false);
  } catch (...) {
    delete start;
    throw;
  }
}

}  // namespace

std::wstring GetPhaseText(Phase_t phase) {
  switch (phase) {
    case kPhaseInitializing:
      return Text(7706);
    case kPhaseConnecting:
      return Text(7707);
    case kPhaseDownloading:
      return Text(7708);
    // The done phase lands here too, so callers must sort it out first.
    default:
      GLO_ASSERT(false);
      return std::wstring();
  }
}

TextHttpXferDlg_t::TextHttpXferDlg_t(bool secure, ServerConnection_t* connection, int verb,
                                     glo::Optional_t<std::string>* answer, const std::wstring& url,
                                     err::FatalDialogIntf_t* fatalDialog, const std::string& data,
                                     const glo::Optional_t<std::wstring>& title)
    : tui::ProgressDlg_t(ui::Window_t(), 0, tui::kIndefiniteProgress, tui::kProgressDialogTemplate, fatalDialog),
      m_secure(secure),
      m_file(connection),
      m_verb(verb),
      m_answer(answer),
      m_urls{url},
      m_data{data},
      m_title(title.IsSet() ? title.Get() : Text(7712)) {
  // The worker's login proxy reaches this dialog by the same id, so the reference must be in place
  // before OnInitDialog starts the worker.
  RegisterReference(kProxyLoginId, m_loginRef);
}

TextHttpXferDlg_t::~TextHttpXferDlg_t() {
  try {
    // Comes before the reference is withdrawn, because the worker may ask for a proxy login until
    // it is joined. Each step has its own try, so a failure of the first does not skip the second,
    // and no exception leaves the destructor.
    StopJob();
  } catch (...) {
  }
  try {
    UnregisterReference(kProxyLoginId);
  } catch (...) {
  }
}

bool TextHttpXferDlg_t::OnInitDialog() {
  const bool result = tui::ProgressDlg_t::OnInitDialog();
  SetTitle(m_title);
  GLO_ASSERT(m_verb >= kVerbPost && m_verb <= kVerbUnlink);
  // Started last: the worker calls back into this window, which needs its controls and title by
  // then.
  m_worker = StartWorker(&TextWorkerProc, GetWindow(),
                         new TextStart_t{m_secure, &m_file, m_verb, &m_answers, m_urls, m_data});
  return result;
}

void TextHttpXferDlg_t::StopJob() {
  if (!m_worker) return;
  if (!m_worker->HasEnded()) {
    // Set before the file is closed, so that a worker thrown out of its call finds the event at
    // its next check.
    m_worker->GetTerminateEvent().Set();
    m_file.Close();  // a send or read under way returns at once
  }
  // Joined even when it has ended by itself. Clearing the pointer afterwards makes a second
  // StopJob, such as the destructor's, do nothing.
  m_worker->Stop(kJoinMilliseconds);
  m_worker.reset();
}

// Hands the result to the caller's variable, which must still exist then. The first entry is the
// first in the order of the map; with the single address given to the constructor it is the one
// answer.
void TextHttpXferDlg_t::Finished() {
  tui::ProgressDlg_t::Finished();
  if (m_answers.empty()) {
    *m_answer = glo::Optional_t<std::string>();
  } else {
    *m_answer = m_answers.begin()->second;
  }
}

HttpXferDialog_t::HttpXferDialog_t(const std::vector<HttpXferItem_t>& items, win::SmartTempFileList_t* list,
                                   bool closeWhenFinished, const glo::Optional_t<std::wstring>& title,
                                   const std::wstring& folder)
    : tui::ProgressDlg_t(ui::Window_t(), 0, tui::kNormalProgress, tui::kProgressDialogTemplate,
                         new err::FatalDialog_t()),
      m_items(items),
      m_list(list),
      m_folder(folder),
      m_closeWhenFinished(closeWhenFinished),
      m_title(title.IsSet() ? title.Get() : Text(7708)) {
  RegisterReference(kProxyLoginId, m_loginRef);
}

HttpXferDialog_t::~HttpXferDialog_t() {
  try {
    // As in the text dialog, the worker is joined before the login reference it may use is
    // withdrawn.
    StopJob();
  } catch (...) {
  }
  try {
    UnregisterReference(kProxyLoginId);
  } catch (...) {
  }
}

bool HttpXferDialog_t::OnInitDialog() {
  const bool result = tui::ProgressDlg_t::OnInitDialog();
  SetTitle(m_title);
  // The items and the folder are copied for the worker, while the list is shared by pointer.
  m_worker = StartWorker(&DownloadWorkerProc, GetWindow(), new DownloadStart_t{m_items, m_list, m_folder});
  return result;
}

// There is no file to close from here: each one lives inside Download on the worker's own stack.
void HttpXferDialog_t::StopJob() {
  if (!m_worker) return;
  // The transfer's own callback sees the terminate event and aborts it.
  m_worker->Stop(kJoinMilliseconds);
  m_worker.reset();
}

void HttpXferDialog_t::Finished() {
  // Ends the modal loop with IDOK without waiting for the user. Otherwise the base class shows its
  // finished state and the dialog stays open.
  if (m_closeWhenFinished) {
    m_done = true;
    EndDialog(ui::IDOK);
  } else {
    tui::ProgressDlg_t::Finished();
  }
}

}  // namespace net
