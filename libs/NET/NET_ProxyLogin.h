// The login a proxy asks for (status 407) before it lets a request through:
// the dialog in which the user gives it, the program-wide asker that shows
// it, and the way a transfer's worker reaches that asker on the UI thread.
// What the user enters serves the one request that asked; it is never
// stored, logged or shown.
#pragma once

#include "DIO_Reference.h"
#include "GLO_NonCopyable.h"
#include "ui.h"

#include <cstdint>
#include <functional>
#include <string>

namespace net {

// What the user is told: the address asked for and the realm the proxy names.
struct ProxyLoginRequest_t {
  std::wstring url;
  std::wstring realm;
};

// Runs on the UI thread: true with the user's entry (UTF-8) to send again,
// false when the user declined.
using ProxyCredentialsAsker_t =
    std::function<bool(const ProxyLoginRequest_t& request, std::string& user, std::string& password)>;
// Process-wide; the program installs ShowProxyLogin. Without one every
// proxy login is declined.
void SetProxyCredentialsAsker(ProxyCredentialsAsker_t asker);
ProxyCredentialsAsker_t GetProxyCredentialsAsker();
// Asks the installed asker; false when there is none.
bool AskProxyCredentials(const ProxyLoginRequest_t& request, std::string& user, std::string& password);

// The program's asker: the login dialog, modal over the active window. Off
// the UI thread it declines.
bool ShowProxyLogin(const ProxyLoginRequest_t& request, std::string& user, std::string& password);

class ProxyLoginDlg_t : public ui::Dialog_t, public glo::NonCopyable_t {
 public:
  static constexpr std::uint32_t kTemplateId = 7720;
  enum : int { kMessageId = 7721, kRealmId = 7722, kUserId = 7723, kPasswordId = 7724 };

  ProxyLoginDlg_t(const ProxyLoginRequest_t& request, ui::Window_t parent);
  ~ProxyLoginDlg_t() override;

  // After IDOK: what the user entered, UTF-8.
  const std::string& GetUser() const { return m_user; }
  const std::string& GetPassword() const { return m_password; }

 protected:
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  ProxyLoginRequest_t m_request;
  std::string m_user;
  std::string m_password;
};

// How an HTTP file asks for a login from the thread it runs on.
class ProxyLoginIntf_t {
 public:
  virtual ~ProxyLoginIntf_t() = default;
  virtual bool Ask(const ProxyLoginRequest_t& request, std::string& user, std::string& password) = 0;
};

// The transfer dialogs serve the login to their workers under this id.
constexpr dio::ReferenceId_t kProxyLoginId{4, 1};

// Worker side: the call goes to the transfer dialog and waits for the
// user's answer, or ends with glo::Terminate_t when the transfer stops.
class ProxyProxyLogin_t : public ProxyLoginIntf_t, public dio::Proxy_t {
 public:
  // The reference (to kProxyLoginId) stays the caller's.
  explicit ProxyProxyLogin_t(dio::ReferenceIntf_t& reference) : dio::Proxy_t(reference) {}
  bool Ask(const ProxyLoginRequest_t& request, std::string& user, std::string& password) override;
};

// UI side: selector 0 asks the installed asker.
class ProxyLoginRef_t : public dio::ReferenceIntf_t {
 public:
  void Dispatch(dio::Stack_t& stack) override;
};

}  // namespace net
