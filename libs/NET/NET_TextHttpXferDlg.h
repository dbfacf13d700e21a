// The modal progress dialogs of HTTP transfers. The text dialog sends text
// requests on a worker thread and hands back the answer; the download
// dialog fetches files into new temporary files. A second thread per
// transfer turns the worker's phases into the dialog's texts. Both dialogs
// serve their worker the login a proxy asks for (NET_ProxyLogin.h).
#pragma once

#include "DIO_Thread.h"
#include "GLO_Optional.h"
#include "NET_HttpFile.h"
#include "NET_ProxyLogin.h"
#include "TUI_ProgressDlg.h"
#include "WIN_SmartTempFile.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace net {

enum Phase_t : int { kPhaseInitializing = 0, kPhaseConnecting = 1, kPhaseDownloading = 2, kPhaseDone = 3 };

// The text of a phase for the dialog's second line (not for kPhaseDone).
std::wstring GetPhaseText(Phase_t phase);

class TextHttpXferDlg_t : public tui::ProgressDlg_t {
 public:
  // Takes the fatal-error reporter. The title is the given one or 7712.
  TextHttpXferDlg_t(bool secure, ServerConnection_t* connection, int verb, glo::Optional_t<std::string>* answer,
                    const std::wstring& url, err::FatalDialogIntf_t* fatalDialog, const std::string& data,
                    const glo::Optional_t<std::wstring>& title);
  ~TextHttpXferDlg_t() override;

  void Finished() override;

 protected:
  bool OnInitDialog() override;
  void StopJob() override;

 private:
  std::unique_ptr<dio::Thread_t> m_worker;
  ProxyLoginRef_t m_loginRef;
  bool m_secure;
  TextHttpFile_t m_file;
  int m_verb;
  glo::Optional_t<std::string>* m_answer;
  std::map<std::wstring, std::string> m_answers;
  std::vector<std::wstring> m_urls;
  std::vector<std::string> m_data;
  std::wstring m_title;
};

// One file to download: its size in kilobytes, as announced, and its
// address. The file may not be larger than MaxDownloadBytes of that size.
struct HttpXferItem_t {
  std::uint32_t size = 0;
  std::wstring url;
};

class HttpXferDialog_t : public tui::ProgressDlg_t {
 public:
  // Each item goes into a new temporary file added to the list, made in
  // folder (empty: the temporary folder); a caller that moves the files on
  // names the folder they go to, since a rename cannot cross file systems.
  // The title is the given one or 7708.
  HttpXferDialog_t(const std::vector<HttpXferItem_t>& items, win::SmartTempFileList_t* list, bool closeWhenFinished,
                   const glo::Optional_t<std::wstring>& title, const std::wstring& folder = std::wstring());
  ~HttpXferDialog_t() override;

  void Finished() override;

 protected:
  bool OnInitDialog() override;
  void StopJob() override;

 private:
  std::unique_ptr<dio::Thread_t> m_worker;
  ProxyLoginRef_t m_loginRef;
  std::vector<HttpXferItem_t> m_items;
  win::SmartTempFileList_t* m_list;
  std::wstring m_folder;
  bool m_closeWhenFinished;
  std::wstring m_title;
};

}  // namespace net
