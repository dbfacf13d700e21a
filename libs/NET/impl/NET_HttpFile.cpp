/*
 * Sends HTTP requests and hands out the answer, either as lines of text or as a file on disk. The
 * object holds its request in a shared pointer under a mutex, and each user takes a reference of
 * its own, so a Close from another thread can abort a transfer that is still running. Both kinds
 * of file send in a loop: a 407 status leads to a question for the proxy login and another send,
 * and reading starts once that loop has ended. A send that fails clears the login asker and closes
 * the request before the exception goes on.
 */
#include "NET_HttpFile.h"

#include "GLO_Clock.h"
#include "GLO_Exception.h"
#include "GLO_StringConv.h"
#include "NET_Exceptions.h"
#include "NET_Limits.h"
#include "NET_Request.h"
#include "NET_ServerSession.h"
#include "NET_Utilities.h"
#include "WIN_BuildInfo.h"
#include "WIN_Path.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace net {

namespace {

constexpr glo::CodePage_t kUtf8(65001);

std::int64_t Now() { return glo::GetClock().TickMilliseconds(); }

std::string UserAgent() {
  const win::BuildInfo_t& info = win::BuildInfo_t::Instance();
  return "User-Agent: " + glo::WideToNarrow(info.GetProductName() + L" " + info.GetVersionText(), kUtf8);
}

std::string RequestUrl(const ServerConnection_t& connection, bool secure, const std::wstring& objectName) {
  std::wstring host = connection.GetServer();
  if (host.find(L':') != std::wstring::npos) host = L"[" + host + L"]";
  std::wstring url = (secure ? L"https://" : L"http://") + host + L":" + std::to_wstring(connection.GetPort());
  if (objectName.empty() || objectName[0] != L'/') url += L'/';
  return glo::WideToNarrow(url + objectName, kUtf8);
}

}  // namespace

HttpFile_t::~HttpFile_t() {
  try {
    HttpFile_t::Close();
  } catch (...) {
  }
}

// The caller's copy keeps the request alive when another thread closes the file meanwhile.
std::shared_ptr<impl::Request_t> HttpFile_t::GetRequest() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_request;
}

void HttpFile_t::SetRequest(std::shared_ptr<impl::Request_t> request) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_request = std::move(request);
}

void HttpFile_t::Close() {
  std::shared_ptr<impl::Request_t> request;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The swap leaves m_request null, so a second Close finds nothing to abort. Abort and a
    // possible last release then run outside the lock.
    request.swap(m_request);
  }
  // A worker inside the request holds its own reference; it wakes and fails
  // as cancelled.
  if (request) request->Abort();
}

void HttpFile_t::GetStatusCode(std::uint32_t& status) const {
  const std::shared_ptr<impl::Request_t> request = GetRequest();
  GLO_ASSERT(request != nullptr);
  status = request->GetStatus();
}

std::wstring HttpFile_t::GetUrl() const {
  const std::shared_ptr<impl::Request_t> request = GetRequest();
  GLO_ASSERT(request != nullptr);
  return glo::NarrowToWide(request->GetUrl(), kUtf8);
}

// True means that sending is over: the status is not 407, or it is still 407 on attempt 3 and
// stands as the answer. False means that a new login is set and the caller must send again.
// Attempts 0, 1 and 2 ask, so the user sees at most three questions. A declined login throws.
bool HttpFile_t::CheckProxyAuthentication(int attempt) {
  const std::shared_ptr<impl::Request_t> request = GetRequest();
  GLO_ASSERT(request != nullptr);
  if (request->GetStatus() != 407 || attempt == 3) return true;
  ProxyLoginRequest_t login;
  login.url = GetUrl();
  login.realm = glo::NarrowToWide(request->GetProxyRealm(), glo::GetWindows1252());
  std::string user, password;
  // Wipes the local copies on every way out, also when asking throws.
  struct Wiper_t {
    std::string& user;
    std::string& password;
    ~Wiper_t() {
      WipeText(user);
      WipeText(password);
    }
  } wiper{user, password};
  const bool given =
      m_login != nullptr ? m_login->Ask(login, user, password) : AskProxyCredentials(login, user, password);
  if (!given) throw HttpProxyFail_t(GLO_HERE, login.url);
  request->SetProxyCredentials(user, password);
  // The time the user took is not the server's.
  request->SetDeadline(Now() + kAnswerTimeoutMs);
  return false;
}

TextHttpFile_t::TextHttpFile_t(ServerConnection_t* connection) : m_connection(connection) {}

TextHttpFile_t::~TextHttpFile_t() {
  try {
    TextHttpFile_t::Close();
  } catch (...) {
  }
}

void TextHttpFile_t::Close() {
  HttpFile_t::Close();
  m_size = 0;
  m_position = 0;
}

void TextHttpFile_t::Send(bool secure, int verb, const std::wstring& objectName, const std::string& data,
                          const thr::Event_t* terminate, ProxyLoginIntf_t* login) {
  Close();
  GLO_ASSERT(verb >= kVerbPost && verb <= kVerbUnlink);
  SetProxyLogin(login);
  std::vector<std::string> headers{"Accept: text/*", UserAgent()};
  if (verb == kVerbPost) headers.push_back("Content-Type: application/x-www-form-urlencoded");
  try {
    // The request keeps the pointer to terminate and tests it while reading too, so the event must
    // outlive the request, not just this call.
    auto request = std::make_shared<impl::Request_t>(RequestUrl(*m_connection, secure, objectName), verb, headers,
                                                     data, terminate);
    // One deadline for every attempt and the reading of the answer.
    request->SetDeadline(Now() + kAnswerTimeoutMs);
    request->SetBodyLimit(kMaxTextAnswerBytes);
    // From here on a Close on another thread can reach the request.
    SetRequest(std::move(request));
    for (int i = 0; i < 6; ++i) {
      if (terminate != nullptr && terminate->Wait(0)) throw glo::Terminate_t(GLO_HERE);
      // Fetched anew on each pass, because a Close between two attempts leaves none.
      const std::shared_ptr<impl::Request_t> request = GetRequest();
      if (!request) throw InternetException_t(GLO_HERE, kErrorOperationCancelled, std::wstring());
      try {
        request->Send();
      } catch (const InternetException_t& e) {
        // A refused certificate is final: there is no way to accept it. A
        // server that let the time run out gets no second request.
        if (e.GetError() == kErrorOperationCancelled || e.GetError() == kErrorSecureFailure ||
            e.GetError() == kErrorTimeout || i >= 3) {
          throw;
        }
        // Failed sends and proxy logins share the one counter: passes 0, 1 and 2 may lead to
        // another, and pass 3 either throws or breaks, so at most four requests go out.
        continue;
      }
      if (CheckProxyAuthentication(i)) break;
    }
  } catch (...) {
    SetProxyLogin(nullptr);
    Close();
    throw;
  }
  SetProxyLogin(nullptr);
}

// An m_size of 0 afterwards means the end of the body. Both fields are cleared first, so a Read
// that throws leaves an empty buffer and not old bytes.
void TextHttpFile_t::Refill() {
  m_position = 0;
  m_size = 0;
  const std::shared_ptr<impl::Request_t> request = GetRequest();
  if (!request) throw InternetException_t(GLO_HERE, kErrorOperationCancelled, std::wstring());
  m_size = static_cast<std::uint32_t>(request->Read(m_buffer, sizeof m_buffer));
}

// May wait for the server, since only another read can tell whether the body has ended.
bool TextHttpFile_t::IsEof() {
  if (m_position == m_size) Refill();
  return m_position == m_size;
}

// Takes the text up to a CR or LF, then at most one of each as the line's end. "a\r\n\r\nb" gives
// "a", an empty line and "b"; the call after that throws.
std::string TextHttpFile_t::ReadLine(const char* sourceFile, std::uint16_t line) {
  std::uint32_t count = 0;
  std::string text;
  for (;;) {
    if (m_position == m_size) {
      Refill();
      if (m_size == 0) break;
    }
    const char c = m_buffer[m_position];
    if (c == '\r' || c == '\n') break;
    text += c;
    ++m_position;
    ++count;
  }
  if (m_size != 0 && m_position != m_size) {
    bool cr = false, lf = false;
    for (;;) {
      // The CR may be the last byte of one buffer and the LF the first of the next.
      if (m_position == m_size) {
        Refill();
        if (m_size == 0) break;
      }
      const char c = m_buffer[m_position];
      if (c == '\n') {
        if (lf) break;
        lf = true;
      } else if (c == '\r') {
        if (cr) break;
        cr = true;
      } else {
        break;
      }
      ++m_position;
      ++count;
    }
  }
  // The count includes the line end's bytes, which tells an empty line (count 1 or 2) from the end
  // of the body (count 0).
  if (count == 0) throw HttpReadFailure_t(sourceFile, line, GetUrl());
  return text;
}

// Unlike the text file's Send, a failed send is not tried again here; only a 407 leads to another.
BinaryHttpFile_t::BinaryHttpFile_t(ServerConnection_t* connection, const std::wstring& objectName,
                                   const thr::Event_t* terminate, ProxyLoginIntf_t* login) {
  SetProxyLogin(login);
  try {
    auto request = std::make_shared<impl::Request_t>(RequestUrl(*connection, connection->IsSecure(), objectName),
                                                     kVerbGet, std::vector<std::string>{UserAgent()}, std::string(),
                                                     terminate);
    request->SetDeadline(Now() + kAnswerTimeoutMs);
    SetRequest(std::move(request));
    for (int i = 0; i < 6; ++i) {
      const std::shared_ptr<impl::Request_t> request = GetRequest();
      if (!request) throw InternetException_t(GLO_HERE, kErrorOperationCancelled, std::wstring());
      request->Send();
      if (CheckProxyAuthentication(i)) break;
    }
  } catch (...) {
    SetProxyLogin(nullptr);
    Close();
    throw;
  }
  SetProxyLogin(nullptr);
}

void BinaryHttpFile_t::ReadToFile(const std::wstring& path, thr::Progress_t& progress, const thr::Event_t& terminate,
                                  const char* sourceFile, std::uint16_t line, std::uint32_t sizeKb) {
  const std::string name = win::FileSystemPath(path);
  // An existing file is emptied, a symbolic link as the last part of the path is refused, and a
  // new file is open to its owner only.
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw glo::FileError_t(sourceFile, line, path);
  struct Closer_t {
    int fd;
    ~Closer_t() { ::close(fd); }
  } closer{fd};
  const std::shared_ptr<impl::Request_t> request = GetRequest();
  if (!request) throw glo::Terminate_t(GLO_HERE);
  const std::uint64_t most = MaxDownloadBytes(sizeKb);
  // Removes the file itself, because the first use lies before the try block.
  const auto refuse = [&] {
    ::unlink(name.c_str());
    throw InternetException_t(sourceFile, line, kErrorInvalidServerResponse, L"not the announced size");
  };
  request->SetBodyLimit(most);
  // For sizeKb 10, most is 11263 bytes, which makes 60000 + 21998 = 81998 ms from now.
  request->SetDeadline(Now() + kStallTimeoutMs + static_cast<std::int64_t>(most * 1000 / kSlowestDownloadRate));
  const std::int64_t announced = request->GetContentLength();
  if (announced >= 0) {
    if (static_cast<std::uint64_t>(announced) > most) refuse();
  }
  std::uint64_t written = 0;
  char buffer[1024];
  try {
    for (;;) {
      const std::size_t n = request->Read(buffer, sizeof buffer);
      // Body bytes that came in during the send were taken before the limit was set, so the count
      // is kept here as well. It also keeps most - written from wrapping.
      if (n > most - written) refuse();
      for (std::size_t done = 0; done < n;) {
        // A write may take fewer bytes than offered, so the loop goes on from where it stopped.
        const ssize_t w = ::write(fd, buffer + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) throw glo::FileError_t(sourceFile, line, path);
        done += static_cast<std::size_t>(w);
      }
      written += n;
      if (n > 0) progress.Increment();
      if (terminate.Wait(0)) throw glo::Terminate_t(GLO_HERE);
      if (n == 0) break;
    }
    // Brings out late write errors before the caller takes the file as complete. EINVAL only says
    // that this kind of file cannot be synced.
    if (::fsync(fd) != 0 && errno != EINVAL) throw glo::FileError_t(sourceFile, line, path);
  } catch (const glo::Terminate_t&) {
    throw;  // the part stays for its owner
  } catch (const InternetException_t& e) {
    // A cancelled transfer keeps its part, as a terminated one does.
    if (e.GetError() != kErrorOperationCancelled) ::unlink(name.c_str());
    throw;
  } catch (...) {
    ::unlink(name.c_str());
    throw;
  }
}

}  // namespace net
