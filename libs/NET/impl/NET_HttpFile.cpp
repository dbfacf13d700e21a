#include "NET_HttpFile.h"

#include "GLO_Exception.h"
#include "GLO_StringConv.h"
#include "NET_Exceptions.h"
#include "NET_Request.h"
#include "NET_ServerSession.h"
#include "WIN_BuildInfo.h"
#include "WIN_Path.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace net {

namespace {

constexpr glo::CodePage_t kUtf8(65001);
// Text answers are short; a download has no overall limit, only the stall one.
constexpr long kTextTimeoutSeconds = 120;

std::mutex& AskerMutex() {
  static std::mutex mutex;
  return mutex;
}

ProxyCredentialsAsker_t& Asker() {
  static ProxyCredentialsAsker_t asker;
  return asker;
}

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

void SetProxyCredentialsAsker(ProxyCredentialsAsker_t asker) {
  std::lock_guard<std::mutex> lock(AskerMutex());
  Asker() = std::move(asker);
}

HttpFile_t::~HttpFile_t() {
  try {
    HttpFile_t::Close();
  } catch (...) {
  }
}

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

bool HttpFile_t::CheckProxyAuthentication(int attempt) {
  const std::shared_ptr<impl::Request_t> request = GetRequest();
  GLO_ASSERT(request != nullptr);
  if (request->GetStatus() != 407 || attempt == 3) return true;
  std::string user, password;
  ProxyCredentialsAsker_t asker;
  {
    std::lock_guard<std::mutex> lock(AskerMutex());
    asker = Asker();
  }
  if (!asker || !asker(GetUrl(), user, password)) throw HttpProxyFail_t(GLO_HERE, GetUrl());
  request->SetProxyCredentials(user, password);
  std::fill(password.begin(), password.end(), '\0');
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
                          const thr::Event_t* terminate) {
  Close();
  GLO_ASSERT(verb >= kVerbPost && verb <= kVerbUnlink);
  std::vector<std::string> headers{"Accept: text/*", UserAgent()};
  if (verb == kVerbPost) headers.push_back("Content-Type: application/x-www-form-urlencoded");
  try {
    SetRequest(std::make_shared<impl::Request_t>(RequestUrl(*m_connection, secure, objectName), verb, headers, data,
                                                 terminate, kTextTimeoutSeconds));
    for (int i = 0; i < 6; ++i) {
      if (terminate != nullptr && terminate->Wait(0)) throw glo::Terminate_t(GLO_HERE);
      const std::shared_ptr<impl::Request_t> request = GetRequest();
      if (!request) throw InternetException_t(GLO_HERE, kErrorOperationCancelled, std::wstring());
      try {
        request->Send();
      } catch (const InternetException_t& e) {
        // A refused certificate is final: there is no way to accept it.
        if (e.GetError() == kErrorOperationCancelled || e.GetError() == kErrorSecureFailure || i >= 3) throw;
        continue;
      }
      if (CheckProxyAuthentication(i)) break;
    }
  } catch (...) {
    Close();
    throw;
  }
}

void TextHttpFile_t::Refill() {
  m_position = 0;
  m_size = 0;
  const std::shared_ptr<impl::Request_t> request = GetRequest();
  if (!request) throw InternetException_t(GLO_HERE, kErrorOperationCancelled, std::wstring());
  m_size = static_cast<std::uint32_t>(request->Read(m_buffer, sizeof m_buffer));
}

bool TextHttpFile_t::IsEof() {
  if (m_position == m_size) Refill();
  return m_position == m_size;
}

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
  if (count == 0) throw HttpReadFailure_t(sourceFile, line, GetUrl());
  return text;
}

BinaryHttpFile_t::BinaryHttpFile_t(ServerConnection_t* connection, const std::wstring& objectName,
                                   const thr::Event_t* terminate) {
  try {
    SetRequest(std::make_shared<impl::Request_t>(RequestUrl(*connection, connection->IsSecure(), objectName),
                                                 kVerbGet, std::vector<std::string>{UserAgent()}, std::string(),
                                                 terminate, 0));
    for (int i = 0; i < 6; ++i) {
      const std::shared_ptr<impl::Request_t> request = GetRequest();
      if (!request) throw InternetException_t(GLO_HERE, kErrorOperationCancelled, std::wstring());
      request->Send();
      if (CheckProxyAuthentication(i)) break;
    }
  } catch (...) {
    Close();
    throw;
  }
}

void BinaryHttpFile_t::ReadToFile(const std::wstring& path, thr::Progress_t& progress, const thr::Event_t& terminate,
                                  const char* sourceFile, std::uint16_t line) {
  const std::string name = win::FileSystemPath(path);
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw glo::FileError_t(sourceFile, line, path);
  struct Closer_t {
    int fd;
    ~Closer_t() { ::close(fd); }
  } closer{fd};
  const std::shared_ptr<impl::Request_t> request = GetRequest();
  if (!request) throw glo::Terminate_t(GLO_HERE);
  char buffer[1024];
  for (;;) {
    const std::size_t n = request->Read(buffer, sizeof buffer);
    for (std::size_t done = 0; done < n;) {
      const ssize_t w = ::write(fd, buffer + done, n - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) throw glo::FileError_t(sourceFile, line, path);
      done += static_cast<std::size_t>(w);
    }
    if (n > 0) progress.Increment();
    if (terminate.Wait(0)) throw glo::Terminate_t(GLO_HERE);
    if (n == 0) break;
  }
  if (::fsync(fd) != 0 && errno != EINVAL) throw glo::FileError_t(sourceFile, line, path);
}

}  // namespace net
