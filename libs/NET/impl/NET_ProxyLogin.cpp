/*
 * Brings a proxy login from the user to the request that needs it. AskProxyCredentials runs the
 * installed asker on the calling thread; a worker instead uses Ask, which pushes the request on a
 * stack that Dispatch takes apart at the other end, where it runs the same asker and pushes the
 * answer. The two ends must keep the same layout, since values come off in the reverse of the
 * order they went on.
 */
#include "NET_ProxyLogin.h"

#include "AFX_Controls.h"
#include "DIO_Exception.h"
#include "GLO_StringConv.h"
#include "NET_Utilities.h"
#include "WIN_ResString.h"

#include <algorithm>
#include <mutex>

namespace net {

namespace {

constexpr glo::CodePage_t kUtf8(65001);
constexpr std::uint32_t kMessageText = 7720;
enum : std::uint32_t { kAsk = 0 };

std::mutex& AskerMutex() {
  static std::mutex mutex;
  return mutex;
}

ProxyCredentialsAsker_t& Asker() {
  static ProxyCredentialsAsker_t asker;
  return asker;
}

}  // namespace

void SetProxyCredentialsAsker(ProxyCredentialsAsker_t asker) {
  std::lock_guard<std::mutex> lock(AskerMutex());
  Asker() = std::move(asker);
}

ProxyCredentialsAsker_t GetProxyCredentialsAsker() {
  std::lock_guard<std::mutex> lock(AskerMutex());
  return Asker();
}

bool AskProxyCredentials(const ProxyLoginRequest_t& request, std::string& user, std::string& password) {
  // Works on a copy, so the mutex is not held while a dialog waits for the user.
  const ProxyCredentialsAsker_t asker = GetProxyCredentialsAsker();
  return asker && asker(request, user, password);
}

bool ShowProxyLogin(const ProxyLoginRequest_t& request, std::string& user, std::string& password) {
  if (!ui::IsUiThread()) return false;
  ProxyLoginDlg_t dialog(request, ui::GetActiveOwner());
  if (dialog.DoModal() != ui::IDOK) return false;
  user = dialog.GetUser();
  password = dialog.GetPassword();
  return true;
}

ProxyLoginDlg_t::ProxyLoginDlg_t(const ProxyLoginRequest_t& request, ui::Window_t parent)
    : ui::Dialog_t(kTemplateId, parent), m_request(request) {}

ProxyLoginDlg_t::~ProxyLoginDlg_t() {
  WipeText(m_user);
  WipeText(m_password);
}

bool ProxyLoginDlg_t::OnInitDialog() {
  ui::Dialog_t::OnInitDialog();
  UrlParts_t parts;
  // An address that cannot be split is shown whole.
  const std::wstring where = CrackUrl(m_request.url, parts) ? parts.host : m_request.url;
  afx::GetDlgItem(*this, kMessageId).SetWindowText(win::ResString_t(kMessageText, GLO_HERE).Format(where, GLO_HERE));
  afx::GetDlgItem(*this, kRealmId).SetWindowText(m_request.realm);
  afx::GetDlgItem(*this, kUserId).SetFocus();
  return false;
}

void ProxyLoginDlg_t::OnOK() {
  const ui::Window_t passwordField = afx::GetDlgItem(*this, kPasswordId);
  std::wstring password = passwordField.GetWindowText();
  std::wstring user = afx::GetDlgItem(*this, kUserId).GetWindowText();
  m_user = glo::WideToNarrow(user, kUtf8);
  m_password = glo::WideToNarrow(password, kUtf8);
  // The wide copies held the login too; the field is emptied below for the same reason.
  WipeText(user);
  WipeText(password);
  passwordField.SetWindowText(std::wstring());
  EndDialog(ui::IDOK);
}

bool ProxyProxyLogin_t::Ask(const ProxyLoginRequest_t& request, std::string& user, std::string& password) {
  dio::Stack_t s;
  s.PushWString(request.url);
  s.PushWString(request.realm);
  Call(kAsk, s);
  // The flag comes first because a declined login has no texts beneath it.
  if (!s.PopBool()) return false;
  user = s.PopString();
  password = s.PopString();
  return true;
}

void ProxyLoginRef_t::Dispatch(dio::Stack_t& stack) {
  const std::uint32_t selector = stack.Pop32();
  if (selector != kAsk) throw dio::Exception_t(GLO_HERE);
  ProxyLoginRequest_t request;
  // Ask pushed the address first, so the realm is on top.
  request.realm = stack.PopWString();
  request.url = stack.PopWString();
  // Left-over values mean a wrong layout, which is checked before the user is asked.
  dio::Check(stack.IsEmpty(), GLO_HERE);
  std::string user, password;
  const bool given = AskProxyCredentials(request, user, password);
  if (given) {
    // The password goes below the user name, which Ask pops first.
    stack.PushString(password);
    stack.PushString(user);
  }
  WipeText(user);
  WipeText(password);
  stack.PushBool(given);
  stack.Push32(selector);
}

}  // namespace net
