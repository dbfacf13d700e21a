// The login a proxy asks for: what reaches the proxy, how often the user is
// asked, the dialog itself (offscreen), and the transfers' workers asking
// through their dialog on the UI thread with the program's own asker.
#include "AE1_ApplicationErrors.h"
#include "AFX_MessageBox.h"
#include "AFX_Resources.h"
#include "ERR_FatalDialog.h"
#include "LoopbackServer.h"
#include "NET_Exceptions.h"
#include "NET_HttpFile.h"
#include "NET_ProxyLogin.h"
#include "NET_ServerSession.h"
#include "NET_TextHttpXferDlg.h"
#include "NET_Utilities.h"
#include "ScriptedMessageBox.h"
#include "WIN_Folders.h"
#include "ui.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string_view>
#include <thread>

namespace {

// "Basic " and the Base64 of "walker:pa55".
const char kWalkersLogin[] = "Basic d2Fsa2VyOnBhNTU=";
const char kRealm[] = "Kelmor Gate";

// A proxy that lets through only requests that carry walker's login.
zrtest::HttpAnswer_t Gate(const zrtest::HttpRequest_t& r, const std::string& body) {
  // The header must match as a whole, so a wrong password is refused just like a missing one.
  if (r.Header("Proxy-Authorization") == kWalkersLogin) return {200, body, "application/octet-stream", 0, nullptr};
  zrtest::HttpAnswer_t refused{407, "login first", "text/plain", 0, nullptr};
  // The challenge names the scheme and the realm; the client hands the realm on to the asker.
  refused.headers.push_back({"Proxy-Authenticate", std::string("Basic realm=\"") + kRealm + "\""});
  return refused;
}

// Plays the user: answers each question with the same login, or declines when give is false, and
// keeps every question for the checks. It must outlive the installed asker, which refers to it.
struct Asked_t {
  std::vector<net::ProxyLoginRequest_t> requests;
  std::string user = "walker";
  std::string password = "pa55";
  bool give = true;
};

void InstallAsker(Asked_t& asked) {
  net::SetProxyCredentialsAsker([&asked](const net::ProxyLoginRequest_t& r, std::string& user, std::string& password) {
    // Recorded before the decision, so a declined question counts too.
    asked.requests.push_back(r);
    if (!asked.give) return false;
    user = asked.user;
    password = asked.password;
    return true;
  });
}

std::size_t WithLogin(const std::vector<zrtest::HttpRequest_t>& requests) {
  std::size_t n = 0;
  for (const auto& r : requests) n += !r.Header("Proxy-Authorization").empty();
  return n;
}

class ProxyLogin : public testing::Test {
 protected:
  // The variables of the machine are cleared first, then the loopback server is named as the proxy
  // for http; it is a member and already has its port, so its address is known.
  void SetUp() override {
    zrtest::ClearProxyVariables();
    ::setenv("http_proxy", proxy.Url("").c_str(), 1);
  }
  // Both settings belong to the whole process: the asker refers to the fixture's member and the
  // variable to its server, and neither lasts beyond the test.
  void TearDown() override {
    net::SetProxyCredentialsAsker(nullptr);
    zrtest::ClearProxyVariables();
  }

  zrtest::LoopbackServer_t proxy;
  // The proxy reaches the server; the client never resolves its name.
  net::ServerSession_t session{L"Zirareroz", L"1.0", L"updates.example.test", 80, L"updates.example.test", 0};
  Asked_t asked;
};

TEST_F(ProxyLogin, TheUsersLoginReachesTheProxyForThatRequestOnly) {
  proxy.SetHandler([](const zrtest::HttpRequest_t& r) { return Gate(r, "<answer/>\n"); });
  InstallAsker(asked);
  net::TextHttpFile_t text(&session.GetConnection());
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    proxy.ClearRequests();
    text.Send(false, net::kVerbPost, L"support/servlet.jsp", "req=1", nullptr);
    std::uint32_t status = 0;
    text.GetStatusCode(status);
    EXPECT_EQ(status, 200u);
    EXPECT_EQ(text.ReadLine(GLO_HERE), "<answer/>");
    // Asked again for each new request: nothing is kept between them.
    ASSERT_EQ(asked.requests.size(), static_cast<std::size_t>(round));
    // The asker sees the full address: the port is spelled out and the slash missing from the
    // caller's path is added.
    EXPECT_EQ(asked.requests.back().url, L"http://updates.example.test:80/support/servlet.jsp");
    EXPECT_EQ(asked.requests.back().realm, L"Kelmor Gate");
    const auto requests = proxy.GetRequests();
    // At least two: the first attempt without a login, the last one with it. The form body has to
    // be sent again with the login.
    ASSERT_GE(requests.size(), 2u);
    EXPECT_TRUE(requests.front().Header("Proxy-Authorization").empty());
    EXPECT_EQ(requests.back().Header("Proxy-Authorization"), kWalkersLogin);
    EXPECT_EQ(requests.back().body, "req=1");
  }

  // A wrong password: asked three times, then the caller sees the 407.
  asked.requests.clear();
  asked.password = "wrong";
  text.Send(false, net::kVerbPost, L"support/servlet.jsp", "req=1", nullptr);
  std::uint32_t status = 0;
  text.GetStatusCode(status);
  EXPECT_EQ(status, 407u);
  EXPECT_EQ(asked.requests.size(), 3u);

  // Declined: the download ends at once, nothing fetched.
  asked.give = false;
  proxy.ClearRequests();
  EXPECT_THROW(net::BinaryHttpFile_t(&session.GetConnection(), L"/files/setup.bin"), net::HttpProxyFail_t);
  EXPECT_EQ(WithLogin(proxy.GetRequests()), 0u);
}

TEST_F(ProxyLogin, ATunnelThatWantsALoginAsksTheUserToo) {
  // A proxy that refuses every tunnel until it gets a login it never accepts.
  zrtest::RawServer_t tunnel({"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"" +
                              std::string(kRealm) + "\"\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"});
  ::setenv("https_proxy", tunnel.Url("").c_str(), 1);
  InstallAsker(asked);
  // The session is not marked secure; the first argument of Send asks for TLS, which makes the
  // client open a tunnel through the proxy.
  net::ServerSession_t secure(L"Zirareroz", L"1.0", L"updates.example.test", 443, L"updates.example.test", 0);
  net::TextHttpFile_t text(&secure.GetConnection());
  text.Send(true, net::kVerbPost, L"support/servlet.jsp", "req=1", nullptr);
  std::uint32_t status = 0;
  text.GetStatusCode(status);
  // This status is the proxy's answer to CONNECT, as no request ever gets through to the server
  // behind it.
  EXPECT_EQ(status, 407u);
  EXPECT_EQ(asked.requests.size(), 3u);
  const auto heads = tunnel.GetRequestHeads();
  ASSERT_FALSE(heads.empty());
  EXPECT_EQ(heads.front().rfind("CONNECT updates.example.test:443 ", 0), 0u);
  EXPECT_NE(heads.back().find(std::string("Proxy-Authorization: ") + kWalkersLogin), std::string::npos);
}

// What the transport frees while the watch is on, and how many of those
// blocks held walker's password or login header.
std::atomic<bool> g_watching{false};
std::atomic<int> g_freedWithLogin{0};

// Looks into the block while the transport gives it back, before its content is gone; the size is
// needed because the block need not end in a zero.
void WatchFreedBlock(const void* block, std::size_t size) {
  if (!g_watching) return;
  const std::string_view bytes(static_cast<const char*>(block), size);
  // Skipping the six characters of "Basic " finds the Base64 text on its own as well.
  if (bytes.find("pa55") != bytes.npos || bytes.find(kWalkersLogin + 6) != bytes.npos) ++g_freedWithLogin;
}

TEST_F(ProxyLogin, TheLoginIsZeroedOnceUsed) {
  // Our texts: their whole buffer, short ones held inside the object too.
  for (const std::string& secret : {std::string("pa55"), std::string(300, 'p')}) {
    std::string text = secret;
    // Pointer and capacity are taken before the wipe and used after it. That works only because
    // WipeText grows the text within its capacity and clears it without giving the buffer up.
    const std::size_t capacity = text.capacity();
    const char* buffer = text.data();
    net::WipeText(text);
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(std::string(buffer, capacity), std::string(capacity, '\0'));
  }
  // Wide characters check the byte count: with 4-byte characters, wiping 100 bytes instead of 400
  // would leave 75 of them readable.
  std::wstring wide(100, L'p');
  const wchar_t* wideBuffer = wide.data();
  net::WipeText(wide);
  EXPECT_EQ(std::wstring(wideBuffer, 100), std::wstring(100, L'\0'));

  // The transport's copies, and the header it made of them, go back to the
  // heap through the zeroing free.
  proxy.SetHandler([](const zrtest::HttpRequest_t& r) { return Gate(r, "<answer/>\n"); });
  InstallAsker(asked);
  net::SetTransportFreeWatcher(&WatchFreedBlock);
  g_freedWithLogin = 0;
  // Switched on last, when the watcher and the counter are ready, so that only the exchange below
  // is counted.
  g_watching = true;
  {
    // The scope ends the object while the watch is still on, so what it frees on the way out is
    // seen too.
    net::TextHttpFile_t text(&session.GetConnection());
    text.Send(false, net::kVerbPost, L"support/servlet.jsp", "req=1", nullptr);
    EXPECT_EQ(text.ReadLine(GLO_HERE), "<answer/>");
  }
  g_watching = false;
  net::SetTransportFreeWatcher(nullptr);
  EXPECT_EQ(WithLogin(proxy.GetRequests()), 1u);
  // Above zero shows that blocks with the login in them did pass through the watched free; zero
  // would mean that the check had looked at nothing.
  EXPECT_GT(g_freedWithLogin.load(), 0);
}

// ---- the dialog and the transfers ----

const char kAnswer[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<ErrorResponse xmlns=\"http://www.daviza.com/xmlschemas/ApplicationErrors/v1\">"
    "<Response><Case>7</Case><DisplayMessage>Thank you</DisplayMessage></Response></ErrorResponse>";

// Answers each login dialog as a user would, from beside the UI thread: the
// fields filled in, then the button pressed.
class LoginUser_t {
 public:
  LoginUser_t(std::wstring user, std::wstring password, int button)
      : m_user(std::move(user)), m_password(std::move(password)), m_button(button), m_thread([this] { Run(); }) {}
  ~LoginUser_t() {
    m_stop = true;
    // It may be waiting for the UI thread, which serves it here.
    while (!m_ended) ui::PumpMessages();
    m_thread.join();
  }
  // What each dialog showed: its message and realm lines.
  std::vector<std::pair<std::wstring, std::wstring>> Seen() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_seen;
  }

 private:
  void Run() {
    // A dialog that never appears must not keep the thread going forever; after 20 seconds Run
    // ends by itself.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!m_stop && std::chrono::steady_clock::now() < deadline) {
      // Windows are touched only on the UI thread. The modal dialog's message loop runs this call
      // while the test is waiting for the dialog's result.
      ui::CallOnUiThread([&] {
        const ui::Window_t w = ui::GetActiveOwner();
        // The title is compared first, so only login dialogs enter the set; a handle already in it
        // makes insert report false, and the dialog is not answered twice.
        if (!w || w.GetWindowText() != L"Proxy Login" || !m_answered.insert(w.GetHandle()).second) return;
        {
          std::lock_guard<std::mutex> lock(m_mutex);
          m_seen.push_back({w.GetDlgItem(net::ProxyLoginDlg_t::kMessageId).GetWindowText(),
                            w.GetDlgItem(net::ProxyLoginDlg_t::kRealmId).GetWindowText()});
        }
        w.GetDlgItem(net::ProxyLoginDlg_t::kUserId).SetWindowText(m_user);
        w.GetDlgItem(net::ProxyLoginDlg_t::kPasswordId).SetWindowText(m_password);
        // Posted rather than sent: this call returns to the worker first, and the dialog handles
        // the button in its own loop.
        w.PostMessage(ui::WM_COMMAND, ui::MakeWParam(m_button, ui::BN_CLICKED), 0);
      });
      std::this_thread::yield();
    }
    // Set after the last call to the UI thread, so the destructor can stop pumping and join
    // without a deadlock.
    m_ended = true;
  }
  std::wstring m_user, m_password;
  int m_button;
  // Used only inside the calls on the UI thread, so it needs no lock.
  std::set<ui::Handle_t> m_answered;
  std::mutex m_mutex;
  std::vector<std::pair<std::wstring, std::wstring>> m_seen;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_ended{false};
  // Declared last, so that every member Run uses is initialised before the thread starts.
  std::thread m_thread;
};

class ProxyLoginDialog : public ProxyLogin {
 protected:
  void SetUp() override {
    ProxyLogin::SetUp();
    ui::Application_t::Ensure(L"Zirareroz");
    afx::InstallResourceLoader();
    ASSERT_TRUE(frame.Create({}));
    // As the program does.
    net::SetProxyCredentialsAsker(&net::ShowProxyLogin);
  }
  void TearDown() override {
    frame.DestroyWindow();
    ui::PumpMessages();
    ProxyLogin::TearDown();
  }

  ui::Dialog_t frame{ui::ParseTemplate("dialog 400 300 caption=\"Frame\"\n")};
  tst::ScriptedMessageBox_t boxes;
};

TEST_F(ProxyLoginDialog, TheDialogTakesTheLoginAndHidesThePassword) {
  const net::ProxyLoginRequest_t request{L"http://updates.example.test:80/support/servlet.jsp", L"Kelmor Gate"};
  // The marker shows whether the call wrote to the strings; a cancelled dialog must leave them
  // alone.
  std::string user = "before", password = "before";
  {
    LoginUser_t walker(L"walker", L"pa\u00DF5", ui::IDOK);
    EXPECT_TRUE(net::ShowProxyLogin(request, user, password));
    const auto seen = walker.Seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first,
              L"A proxy server asks for a user name and password before it lets the request to updates.example.test "
              L"through.");
    EXPECT_EQ(seen[0].second, L"Kelmor Gate");
  }
  EXPECT_EQ(user, "walker");
  // The literal is split because "\x9F5" would be read as one escape with three digits.
  EXPECT_EQ(password, "pa\xC3\x9F" "5");  // as UTF-8

  {
    LoginUser_t walker(L"walker", L"pa55", ui::IDCANCEL);
    user = password = "before";
    EXPECT_FALSE(net::ShowProxyLogin(request, user, password));
    EXPECT_EQ(user, "before");
    EXPECT_EQ(password, "before");
  }
  // Off the UI thread there is no dialog: declined.
  bool off = true;
  // off starts from true, so false can only come from the call itself.
  std::thread([&] { off = net::ShowProxyLogin(request, user, password); }).join();
  EXPECT_FALSE(off);

  ui::Dialog_t probe(net::ProxyLoginDlg_t::kTemplateId);
  ASSERT_TRUE(probe.Create(frame.GetWindow()));
  for (const ui::ControlTemplate_t& c : probe.GetTemplate().controls) {
    // Both directions are checked: the password field has the flag, and no other control has it.
    EXPECT_EQ((c.flags & ui::kPassword) != 0, c.id == net::ProxyLoginDlg_t::kPasswordId) << c.id;
  }
  probe.DestroyWindow();
}

TEST_F(ProxyLoginDialog, TransfersAskThroughTheirDialog) {
  const std::string installer(3000, 'I');
  proxy.SetHandler([&](const zrtest::HttpRequest_t& r) {
    // Posted requests get the XML answer, downloads the 3000 bytes, so one gate serves both kinds
    // of transfer.
    return Gate(r, r.method == "POST" ? std::string(kAnswer) : installer);
  });
  const ae1::ErrorResponse_t request{xml::Vector_t<ae1::Response_t>(std::vector<ae1::Response_t>{
      ae1::Response_t(xml::Optional_t<ae1::unsignedInt_t>(), ae1::string_t(L"report"))})};
  {
    LoginUser_t walker(L"walker", L"pa55", ui::IDOK);
    xml::WildcardPtr_t response;
    session.PostRequest(L"support/servlet.jsp", request, ae1::GetSchemaMap(ae1::kSchemaResourceId), response,
                        glo::Optional_t<std::wstring>());
    EXPECT_TRUE(response.Is<ae1::ErrorResponse_t>());

    win::SmartTempFileList_t list;
    net::HttpXferDialog_t download({{3, L"http://updates.example.test/files/setup.bin"}}, &list, true,
                                   glo::Optional_t<std::wstring>());
    EXPECT_EQ(download.DoModal(), ui::IDOK);
    ASSERT_EQ(list.GetNames().size(), 1u);
    std::ifstream in(std::filesystem::path(list.GetNames()[0]), std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), installer);
    // One login dialog per transfer: the login given to the first is not reused for the second.
    EXPECT_EQ(walker.Seen().size(), 2u);
  }
  EXPECT_TRUE(boxes.Shown().empty());

  // A user who cancels the login: the transfer closes without a message.
  proxy.ClearRequests();
  {
    LoginUser_t walker(L"", L"", ui::IDCANCEL);
    xml::WildcardPtr_t response;
    // Cancelling surfaces here as the exception, and below as IDCANCEL from the download's dialog.
    EXPECT_THROW(session.PostRequest(L"support/servlet.jsp", request, ae1::GetSchemaMap(ae1::kSchemaResourceId),
                                     response, glo::Optional_t<std::wstring>()),
                 net::HttpCommError_t);
    win::SmartTempFileList_t list;
    net::HttpXferDialog_t download({{3, L"http://updates.example.test/files/setup.bin"}}, &list, true,
                                   glo::Optional_t<std::wstring>());
    EXPECT_EQ(download.DoModal(), ui::IDCANCEL);
    EXPECT_EQ(walker.Seen().size(), 2u);
  }
  EXPECT_TRUE(boxes.Shown().empty());
  EXPECT_EQ(WithLogin(proxy.GetRequests()), 0u);
}

}  // namespace
