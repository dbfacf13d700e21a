#include "NET_Request.h"

#include "GLO_StringConv.h"
#include "NET_Exceptions.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace net::impl {

namespace {

// Past this much unread body the transfer waits for the reader.
constexpr std::size_t kMaxBuffered = 1 << 20;
constexpr long kConnectTimeoutSeconds = 30;
// A transfer that moves less than one byte in this time has stalled.
constexpr long kStallSeconds = 60;

std::int32_t ErrorOf(CURLcode code) {
  switch (code) {
    case CURLE_ABORTED_BY_CALLBACK:
      return kErrorOperationCancelled;
    case CURLE_OPERATION_TIMEDOUT:
      return kErrorTimeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return kErrorNameNotResolved;
    case CURLE_COULDNT_CONNECT:
      return kErrorCannotConnect;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
      return kErrorConnectionReset;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
      return kErrorSecureFailure;
    default:
      return kErrorInvalidServerResponse;
  }
}

}  // namespace

void InitTransport() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Request_t::Request_t(const std::string& url, int verb, const std::vector<std::string>& headers,
                     const std::string& body, const thr::Event_t* terminate, long totalTimeoutSeconds)
    : m_url(url), m_body(body), m_terminate(terminate) {
  InitTransport();
  m_easy = curl_easy_init();
  m_multi = curl_multi_init();
  if (m_easy == nullptr || m_multi == nullptr) {
    if (m_easy) curl_easy_cleanup(m_easy);
    if (m_multi) curl_multi_cleanup(m_multi);
    throw InternetException_t(GLO_HERE, kErrorInvalidServerResponse, L"transport");
  }
  curl_slist* list = nullptr;
  for (const std::string& h : headers) list = curl_slist_append(list, h.c_str());
  list = curl_slist_append(list, "Expect:");  // the body goes at once, without a wait for 100
  m_headers = list;
  curl_easy_setopt(m_easy, CURLOPT_URL, m_url.c_str());
  curl_easy_setopt(m_easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(m_easy, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(m_easy, CURLOPT_NOSIGNAL, 1L);
  // Certificates and host names are always checked; nothing turns that off.
  curl_easy_setopt(m_easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(m_easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(m_easy, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(m_easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(m_easy, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  if (totalTimeoutSeconds > 0) curl_easy_setopt(m_easy, CURLOPT_TIMEOUT, totalTimeoutSeconds);
  curl_easy_setopt(m_easy, CURLOPT_WRITEFUNCTION, &Request_t::OnBody);
  curl_easy_setopt(m_easy, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(m_easy, CURLOPT_HEADERFUNCTION, &Request_t::OnHeader);
  curl_easy_setopt(m_easy, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(m_easy, CURLOPT_XFERINFOFUNCTION, &Request_t::OnProgress);
  curl_easy_setopt(m_easy, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(m_easy, CURLOPT_NOPROGRESS, 0L);
  switch (verb) {
    case 0:
      curl_easy_setopt(m_easy, CURLOPT_POST, 1L);
      curl_easy_setopt(m_easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(m_body.size()));
      curl_easy_setopt(m_easy, CURLOPT_POSTFIELDS, m_body.c_str());
      break;
    case 1:
      curl_easy_setopt(m_easy, CURLOPT_HTTPGET, 1L);
      break;
    case 2:
      curl_easy_setopt(m_easy, CURLOPT_NOBODY, 1L);
      break;
    default: {
      static const char* const kVerbs[] = {"POST", "GET", "HEAD", "PUT", "LINK", "DELETE", "UNLINK"};
      curl_easy_setopt(m_easy, CURLOPT_CUSTOMREQUEST, kVerbs[verb]);
      if (!m_body.empty()) {
        curl_easy_setopt(m_easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(m_body.size()));
        curl_easy_setopt(m_easy, CURLOPT_POSTFIELDS, m_body.c_str());
      }
    }
  }
}

Request_t::~Request_t() {
  if (m_added) curl_multi_remove_handle(m_multi, m_easy);
  curl_easy_cleanup(m_easy);
  curl_multi_cleanup(m_multi);
  curl_slist_free_all(static_cast<curl_slist*>(m_headers));
  // The proxy login lives no longer than the request.
  std::fill(m_user.begin(), m_user.end(), '\0');
  std::fill(m_password.begin(), m_password.end(), '\0');
}

void Request_t::SetProxyCredentials(const std::string& user, const std::string& password) {
  m_user = user;
  m_password = password;
  curl_easy_setopt(m_easy, CURLOPT_PROXYUSERNAME, m_user.c_str());
  curl_easy_setopt(m_easy, CURLOPT_PROXYPASSWORD, m_password.c_str());
}

void Request_t::Abort() {
  m_aborted = true;
  curl_multi_wakeup(m_multi);
}

void Request_t::CheckAbort() const {
  if (m_aborted || (m_terminate != nullptr && m_terminate->Wait(0))) {
    throw InternetException_t(GLO_HERE, kErrorOperationCancelled, std::wstring());
  }
}

std::size_t Request_t::OnBody(char* data, std::size_t size, std::size_t count, void* self) {
  auto* r = static_cast<Request_t*>(self);
  if (r->m_received.size() - r->m_taken >= kMaxBuffered) {
    r->m_paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  r->m_received.append(data, size * count);
  return size * count;
}

std::size_t Request_t::OnHeader(char* data, std::size_t size, std::size_t count, void* self) {
  auto* r = static_cast<Request_t*>(self);
  const std::size_t n = size * count;
  // The empty line that ends a header block; informational answers (1xx)
  // are followed by the real one.
  if ((n == 2 && data[0] == '\r' && data[1] == '\n') || (n == 1 && data[0] == '\n')) {
    long code = 0;
    curl_easy_getinfo(r->m_easy, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 200) r->m_headersDone = true;
  }
  return n;
}

int Request_t::OnProgress(void* self, std::int64_t, std::int64_t, std::int64_t, std::int64_t) {
  const auto* r = static_cast<Request_t*>(self);
  return (r->m_aborted || (r->m_terminate != nullptr && r->m_terminate->Wait(0))) ? 1 : 0;
}

void Request_t::ThrowResult(int code) const {
  const CURLcode c = static_cast<CURLcode>(code);
  throw InternetException_t(GLO_HERE, ErrorOf(c), glo::NarrowToWide(curl_easy_strerror(c), glo::GetWindows1252()));
}

void Request_t::Pump() {
  CheckAbort();
  int running = 0;
  if (curl_multi_perform(m_multi, &running) != CURLM_OK) ThrowResult(CURLE_FAILED_INIT);
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(m_multi, &left)) {
    if (msg->msg == CURLMSG_DONE) {
      m_done = true;
      m_result = msg->data.result;
    }
  }
  if (m_done) return;
  // Bounded so that the terminate event is looked at even on a silent line;
  // an Abort wakes the wait at once.
  curl_multi_poll(m_multi, nullptr, 0, 200, nullptr);
  CheckAbort();
}

void Request_t::Send() {
  if (m_added) curl_multi_remove_handle(m_multi, m_easy);
  m_added = false;
  m_received.clear();
  m_taken = 0;
  m_paused = false;
  m_headersDone = false;
  m_done = false;
  m_result = CURLE_OK;
  CheckAbort();
  if (curl_multi_add_handle(m_multi, m_easy) != CURLM_OK) ThrowResult(CURLE_FAILED_INIT);
  m_added = true;
  while (!m_headersDone && !m_done) Pump();
  // A failure after the headers is the reader's to see, in its place in the body.
  if (!m_headersDone && m_result != CURLE_OK) ThrowResult(m_result);
}

std::uint32_t Request_t::GetStatus() const {
  long code = 0;
  curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &code);
  return static_cast<std::uint32_t>(code);
}

std::size_t Request_t::Read(char* buffer, std::size_t size) {
  for (;;) {
    const std::size_t available = m_received.size() - m_taken;
    if (available > 0 && size > 0) {
      const std::size_t n = std::min(available, size);
      std::memcpy(buffer, m_received.data() + m_taken, n);
      m_taken += n;
      if (m_taken == m_received.size()) {
        m_received.clear();
        m_taken = 0;
      }
      return n;
    }
    if (m_paused) {
      m_paused = false;
      curl_easy_pause(m_easy, CURLPAUSE_CONT);
      continue;
    }
    if (m_done) {
      if (m_result != CURLE_OK) ThrowResult(m_result);
      return 0;
    }
    if (!m_added) return 0;
    Pump();
  }
}

}  // namespace net::impl
