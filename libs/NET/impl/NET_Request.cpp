/*
 * Runs one HTTP exchange on libcurl's multi-socket interface, on the thread that calls Send or
 * Read. Both drive Pump, which waits on curl's sockets, a timer and two stop signals and passes
 * what is ready to Act; curl then calls back with headers and body. Send returns at the first body
 * bytes or at the end of the transfer, and Read empties the buffer and pumps for more, so a body
 * is streamed and not held whole. The callbacks don't throw: they set m_refused and return a short
 * count, which ThrowResult later turns into an exception. Curl's memory comes from functions that
 * zero each block before freeing it.
 */
#include "NET_Request.h"

#include "GLO_Clock.h"
#include "GLO_StringConv.h"
#include "NET_Exceptions.h"
#include "NET_Limits.h"
#include "NET_Utilities.h"

#include <curl/curl.h>
#include <malloc.h>
#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace net::impl {

namespace {

// Past this much unread body the transfer waits for the reader.
constexpr std::size_t kMaxBuffered = 1 << 20;

// The text file's Send goes by these codes: cancelled, timed out and secure failure are final,
// while the others may be tried again.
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

std::int64_t Now() { return glo::GetClock().TickMilliseconds(); }

std::string Trim(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// A Content-Length value: digits, or a list of equal ones ("10, 10");
// -1 for anything else.
std::int64_t ParseLength(const std::string& value) {
  std::int64_t length = -1;
  std::size_t at = 0;
  // The "<=" lets a trailing comma yield an empty last item, so "10," is refused. "10, 10" gives
  // 10, and "10, 11" gives -1.
  while (at <= value.size()) {
    const std::size_t comma = std::min(value.find(',', at), value.size());
    const std::string item = Trim(value.substr(at, comma - at));
    // Eighteen digits always fit in 64 bits, so stoll cannot overflow.
    if (item.empty() || item.size() > 18 || item.find_first_not_of("0123456789") != std::string::npos) return -1;
    const std::int64_t n = std::stoll(item);
    if (length >= 0 && n != length) return -1;
    length = n;
    at = comma + 1;
  }
  return length;
}

// The realm="..." of a Proxy-Authenticate value.
std::string RealmOf(const std::string& value) {
  const std::size_t at = value.find("realm=\"");
  if (at == std::string::npos) return std::string();
  // Skips the seven characters of realm=" itself. Without a closing quote the rest of the value is
  // taken.
  const std::size_t start = at + 7;
  const std::size_t end = value.find('"', start);
  return value.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace

namespace {

// Atomic, because any thread may free a block while the watcher is being set.
std::atomic<FreedBlockWatcher_t> g_freeWatcher{nullptr};

// The transport's heap is the process's, each block zeroed before it goes
// back (malloc_usable_size tells its size), so that what it copied of a
// proxy login is gone once freed.
void FreeZeroed(void* block) {
  if (block == nullptr) return;
  const std::size_t size = ::malloc_usable_size(block);
  if (const FreedBlockWatcher_t watcher = g_freeWatcher.load()) watcher(block, size);
  // A plain memset just before free could be optimized away.
  explicit_bzero(block, size);
  std::free(block);
}

void* Allocate(std::size_t size) { return std::malloc(size); }

void* AllocateZeroed(std::size_t count, std::size_t size) { return std::calloc(count, size); }

// Always a new block, so the old one is zeroed like any other.
void* Reallocate(void* block, std::size_t size) {
  if (block == nullptr) return std::malloc(size);
  // Size 0 still gives a block, so that null means failure and nothing else. On failure the old
  // block stays valid, as with realloc.
  void* moved = std::malloc(size == 0 ? 1 : size);
  if (moved == nullptr) return nullptr;
  // Copies the smaller of the two sizes: all of the old block when growing, only what fits when
  // shrinking.
  std::memcpy(moved, block, std::min(size, ::malloc_usable_size(block)));
  FreeZeroed(block);
  return moved;
}

char* Duplicate(const char* text) {
  const std::size_t size = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(std::malloc(size));
  if (copy != nullptr) std::memcpy(copy, text, size);
  return copy;
}

}  // namespace

// Curl takes its memory functions only at global initialization, which must come before the first
// handle; the constructor therefore calls this first.
void InitTransport() {
  static std::once_flag once;
  std::call_once(once, [] {
    curl_global_init_mem(CURL_GLOBAL_DEFAULT, &Allocate, &FreeZeroed, &Reallocate, &Duplicate, &AllocateZeroed);
  });
}

Request_t::Request_t(const std::string& url, int verb, const std::vector<std::string>& headers,
                     const std::string& body, const thr::Event_t* terminate)
    : m_url(url), m_body(body), m_terminate(terminate), m_deadline(glo::kForever) {
  InitTransport();
  m_easy = curl_easy_init();
  m_multi = curl_multi_init();
  m_timerFd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // The destructor does not run when the constructor throws, so whatever was obtained is given
  // back here.
  if (m_easy == nullptr || m_multi == nullptr || m_timerFd < 0 || m_wakeFd < 0) {
    if (m_easy) curl_easy_cleanup(m_easy);
    if (m_multi) curl_multi_cleanup(m_multi);
    if (m_timerFd >= 0) ::close(m_timerFd);
    if (m_wakeFd >= 0) ::close(m_wakeFd);
    throw InternetException_t(GLO_HERE, kErrorInvalidServerResponse, L"transport");
  }
  curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &Request_t::OnSocket);
  // Curl keeps this pointer for its callbacks, so the object must stay at its address.
  curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &Request_t::OnTimer);
  curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);
  curl_slist* list = nullptr;
  for (const std::string& h : headers) list = curl_slist_append(list, h.c_str());
  list = curl_slist_append(list, "Expect:");  // the body goes at once, without a wait for 100
  // Curl uses the list without copying it, so it is kept until the destructor has cleaned up the
  // handle.
  m_headers = list;
  curl_easy_setopt(m_easy, CURLOPT_URL, m_url.c_str());
  curl_easy_setopt(m_easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(m_easy, CURLOPT_HTTPHEADER, list);
  // Keeps curl from using signals, which do not suit a program with several threads.
  curl_easy_setopt(m_easy, CURLOPT_NOSIGNAL, 1L);
  // Certificates and host names are always checked; nothing turns that off.
  curl_easy_setopt(m_easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(m_easy, CURLOPT_SSL_VERIFYHOST, 2L);
  // A proxy's answer to a tunnel request is not the server's answer.
  curl_easy_setopt(m_easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // The strongest login a proxy offers is used.
  curl_easy_setopt(m_easy, CURLOPT_PROXYAUTH, static_cast<unsigned long>(CURLAUTH_ANY));
  curl_easy_setopt(m_easy, CURLOPT_WRITEFUNCTION, &Request_t::OnBody);
  curl_easy_setopt(m_easy, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(m_easy, CURLOPT_HEADERFUNCTION, &Request_t::OnHeader);
  curl_easy_setopt(m_easy, CURLOPT_HEADERDATA, this);
  switch (verb) {
    case 0:
      curl_easy_setopt(m_easy, CURLOPT_POST, 1L);
      curl_easy_setopt(m_easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(m_body.size()));
      // Curl reads the body from m_body without copying it, so m_body must not change while the
      // request lives. The size set above lets it contain zero bytes.
      curl_easy_setopt(m_easy, CURLOPT_POSTFIELDS, m_body.c_str());
      break;
    case 1:
      curl_easy_setopt(m_easy, CURLOPT_HTTPGET, 1L);
      break;
    case 2:
      curl_easy_setopt(m_easy, CURLOPT_NOBODY, 1L);
      break;
    default: {
      // Indexed by the verb, so 5 sends DELETE; a verb must lie within 0 to 6.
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
  // The proxy login lives no longer than the request: the transport's
  // copies are given back (zeroed by its heap), then ours.
  curl_easy_setopt(m_easy, CURLOPT_PROXYUSERNAME, static_cast<char*>(nullptr));
  curl_easy_setopt(m_easy, CURLOPT_PROXYPASSWORD, static_cast<char*>(nullptr));
  // The handle has left the multi handle by now. The header list goes after it because the handle
  // still points to it, and the descriptors go last because curl's cleanup may still call back.
  curl_easy_cleanup(m_easy);
  curl_multi_cleanup(m_multi);
  curl_slist_free_all(static_cast<curl_slist*>(m_headers));
  ::close(m_timerFd);
  ::close(m_wakeFd);
  WipeText(m_user);
  WipeText(m_password);
}

void Request_t::SetDeadline(std::int64_t deadline) { m_deadline = deadline; }

void Request_t::SetBodyLimit(std::uint64_t bytes) { m_bodyLimit = bytes; }

// Takes effect with the next Send. Curl makes its own copies of both texts, which the destructor
// has it drop.
void Request_t::SetProxyCredentials(const std::string& user, const std::string& password) {
  WipeText(m_user);
  WipeText(m_password);
  m_user = user;
  m_password = password;
  curl_easy_setopt(m_easy, CURLOPT_PROXYUSERNAME, m_user.c_str());
  curl_easy_setopt(m_easy, CURLOPT_PROXYPASSWORD, m_password.c_str());
}

// May be called from another thread. The flag is set before the write, so a Pump that wakes up
// finds it. Nothing reads the descriptor empty or resets the flag, so an aborted request stays
// aborted and a later Send fails too.
void Request_t::Abort() {
  m_aborted = true;
  const std::uint64_t one = 1;
  (void)!::write(m_wakeFd, &one, sizeof one);
}

void Request_t::CheckAbort() const {
  if (m_aborted || (m_terminate != nullptr && m_terminate->Wait(0))) {
    throw InternetException_t(GLO_HERE, kErrorOperationCancelled, std::wstring());
  }
}

void Request_t::CheckTime() const {
  const std::int64_t now = Now();
  // Two limits apply: the whole exchange's deadline, and the silence since the last byte. With the
  // last byte at 1000, the stall limit ends it at 61000.
  if (now >= m_deadline || now - m_lastByte >= kStallTimeoutMs) {
    throw InternetException_t(GLO_HERE, kErrorTimeout, L"time-out");
  }
}

std::size_t Request_t::OnBody(char* data, std::size_t size, std::size_t count, void* self) {
  auto* r = static_cast<Request_t*>(self);
  const std::size_t n = size * count;
  r->m_lastByte = Now();
  // Curl keeps a paused block and delivers it again after the pause, so nothing may be counted
  // before this return. The buffer can pass the limit by less than one block.
  if (r->m_received.size() - r->m_taken >= kMaxBuffered) {
    r->m_paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  // An announced length over the limit is refused before the first byte is taken.
  const bool tooLong = r->m_bodyBytes == 0 && r->m_contentLength >= 0 &&
                       static_cast<std::uint64_t>(r->m_contentLength) > r->m_bodyLimit;
  // Subtracting from the limit avoids a sum that could wrap. With a limit of 100 and 95 bytes
  // taken, 5 more pass and 10 are refused.
  if (tooLong || n > r->m_bodyLimit || r->m_bodyBytes > r->m_bodyLimit - n) {
    r->m_refused = true;
    return 0;
  }
  // Only the last answer's body comes here: the transport passes over the
  // body of an answer that it follows up itself (a proxy's login challenge).
  r->m_bodyStarted = true;
  // Counts the whole body, unlike m_received, which Read empties along the way.
  r->m_bodyBytes += n;
  r->m_received.append(data, n);
  return n;
}

// Called once for each header line. The blank line that ends the headers has no colon and passes
// through.
std::size_t Request_t::OnHeader(char* data, std::size_t size, std::size_t count, void* self) {
  auto* r = static_cast<Request_t*>(self);
  const std::size_t n = size * count;
  r->m_lastByte = Now();
  const std::string text = Trim(std::string(data, n));
  if (text.rfind("HTTP/", 0) == 0) {
    // Each answer's headers stand alone (an informational one, or a login
    // challenge the transport answers itself, may come first).
    r->m_contentLength = -1;
    r->m_realm.clear();
    return n;
  }
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos) return n;
  const std::string name = Trim(text.substr(0, colon));
  const std::string value = Trim(text.substr(colon + 1));
  if (::strcasecmp(name.c_str(), "Content-Length") == 0) {
    // Two lengths that disagree leave the body's end unknown.
    const std::int64_t length = ParseLength(value);
    if (length < 0 || (r->m_contentLength >= 0 && length != r->m_contentLength)) {
      r->m_refused = true;
      return 0;
    }
    r->m_contentLength = length;
  } else if (::strcasecmp(name.c_str(), "Proxy-Authenticate") == 0 && r->m_realm.empty()) {
    r->m_realm = RealmOf(value);
  }
  return n;
}

// Keeps m_sockets equal to what curl wants watched. Entries must go when curl says so, because the
// system may give the same descriptor number to something else.
int Request_t::OnSocket(CURL*, int socket, int what, void* self, void*) {
  auto* r = static_cast<Request_t*>(self);
  if (what == CURL_POLL_REMOVE) {
    r->m_sockets.erase(socket);
  } else {
    r->m_sockets[socket] = what;
  }
  return 0;
}

int Request_t::OnTimer(CURLM*, long milliseconds, void* self) {
  auto* r = static_cast<Request_t*>(self);
  // An all-zero value disarms the timer, which is what a negative time from curl asks for. 1500 ms
  // becomes 1 s and 500000000 ns, and the timer fires once.
  itimerspec spec{};
  if (milliseconds == 0) {
    spec.it_value.tv_nsec = 1;  // due at once; a zero value would disarm it
  } else if (milliseconds > 0) {
    spec.it_value.tv_sec = milliseconds / 1000;
    spec.it_value.tv_nsec = (milliseconds % 1000) * 1000000;
  }
  return ::timerfd_settime(r->m_timerFd, 0, &spec, nullptr) == 0 ? 0 : -1;
}

[[noreturn]] void Request_t::ThrowResult(int code) const {
  // A refusal comes first, because curl would only report that the callback failed.
  if (m_refused) throw InternetException_t(GLO_HERE, kErrorInvalidServerResponse, L"answer refused");
  const CURLcode c = static_cast<CURLcode>(code);
  throw InternetException_t(GLO_HERE, ErrorOf(c), glo::NarrowToWide(curl_easy_strerror(c), glo::GetWindows1252()));
}

void Request_t::Act(int socket, int events) {
  int running = 0;
  if (curl_multi_socket_action(m_multi, socket, events, &running) != CURLM_OK) ThrowResult(CURLE_FAILED_INIT);
  int left = 0;
  // The multi handle holds just this one transfer, so a finished message is always about it.
  while (CURLMsg* msg = curl_multi_info_read(m_multi, &left)) {
    if (msg->msg == CURLMSG_DONE) {
      m_done = true;
      m_result = msg->data.result;
    }
  }
}

// One round of waiting and acting. It may return with nothing done, so callers loop on their own
// condition; a stop or a limit that is reached leaves as an exception.
void Request_t::Pump() {
  CheckAbort();
  CheckTime();
  std::vector<pollfd> fds;
  // Built anew each round, since acting on a socket can change the set.
  for (const auto& [socket, what] : m_sockets) {
    short events = 0;
    if (what == CURL_POLL_IN || what == CURL_POLL_INOUT) events |= POLLIN;
    if (what == CURL_POLL_OUT || what == CURL_POLL_INOUT) events |= POLLOUT;
    fds.push_back({socket, events, 0});
  }
  const std::size_t sockets = fds.size();
  // The timer's place, right after the sockets, is relied on below. The wake and terminate
  // descriptors only end the wait; CheckAbort then looks at the causes.
  fds.push_back({m_timerFd, POLLIN, 0});
  fds.push_back({m_wakeFd, POLLIN, 0});
  if (m_terminate != nullptr) fds.push_back({m_terminate->GetWaitFd(), POLLIN, 0});
  // The transport's own timers run on the timer descriptor; the limits of
  // the exchange on the process clock.
  const std::int64_t deadline = std::min(m_deadline, m_lastByte + kStallTimeoutMs);
  const int n = glo::GetClock().PollUntil(fds.data(), fds.size(), deadline);
  // An interrupted wait counts as an empty round.
  if (n < 0 && errno != EINTR) ThrowResult(CURLE_RECV_ERROR);
  CheckAbort();
  if (n > 0) {
    for (std::size_t i = 0; i < sockets && !m_done; ++i) {
      const short revents = fds[i].revents;
      // Acting on one socket may have closed another.
      if (revents == 0 || m_sockets.count(fds[i].fd) == 0) continue;
      int events = 0;
      // A hang-up counts as readable, so that curl reads what is left and sees the end.
      if (revents & (POLLIN | POLLHUP)) events |= CURL_CSELECT_IN;
      if (revents & POLLOUT) events |= CURL_CSELECT_OUT;
      if (revents & (POLLERR | POLLNVAL)) events |= CURL_CSELECT_ERR;
      Act(fds[i].fd, events);
    }
    if (fds[sockets].revents != 0 && !m_done) {
      // Reading clears the expiry; otherwise the descriptor would stay ready and each later wait
      // would return at once.
      std::uint64_t expirations = 0;
      (void)!::read(m_timerFd, &expirations, sizeof expirations);
      Act(CURL_SOCKET_TIMEOUT, 0);
    }
  }
  // A transfer that has just finished is not failed for being late.
  if (!m_done) CheckTime();
}

// Can be called again on the same request, as after a proxy login, so the state of the last answer
// is cleared first. The deadline, the limit and the login stay.
void Request_t::Send() {
  // Curl restarts a handle only after it has been taken out and added again.
  if (m_added) curl_multi_remove_handle(m_multi, m_easy);
  m_added = false;
  m_received.clear();
  m_taken = 0;
  m_paused = false;
  m_bodyStarted = false;
  m_done = false;
  m_result = CURLE_OK;
  m_bodyBytes = 0;
  m_contentLength = -1;
  m_refused = false;
  m_realm.clear();
  // The stall limit counts from here until the first byte comes.
  m_lastByte = Now();
  CheckAbort();
  if (curl_multi_add_handle(m_multi, m_easy) != CURLM_OK) ThrowResult(CURLE_FAILED_INIT);
  m_added = true;
  while (!m_bodyStarted && !m_done) Pump();
  // Once the body has begun, a later failure is reported by Read.
  if (m_bodyStarted || m_result == CURLE_OK) return;
  // A proxy that wants a login before it opens a tunnel: its status is the
  // answer, so that the login can be asked for.
  long tunnel = 0;
  curl_easy_getinfo(m_easy, CURLINFO_HTTP_CONNECTCODE, &tunnel);
  if (tunnel == 407 && !m_refused) {
    m_result = CURLE_OK;
    return;
  }
  ThrowResult(m_result);
}

// When a proxy refuses the tunnel there is no server status, so the code is 0 and the proxy's own
// (407, say) is given instead. CheckProxyAuthentication depends on this.
std::uint32_t Request_t::GetStatus() const {
  long code = 0;
  curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &code);
  if (code == 0) curl_easy_getinfo(m_easy, CURLINFO_HTTP_CONNECTCODE, &code);
  return static_cast<std::uint32_t>(code);
}

// Gives what is in hand, up to size, and waits only when there is nothing; 0 means the end of the
// body. A transfer that failed midway still gives out its received bytes before it throws.
std::size_t Request_t::Read(char* buffer, std::size_t size) {
  for (;;) {
    const std::size_t available = m_received.size() - m_taken;
    if (available > 0 && size > 0) {
      // Data in hand is no stall, yet the exchange's deadline holds.
      if (!m_done && Now() >= m_deadline) throw InternetException_t(GLO_HERE, kErrorTimeout, L"time-out");
      const std::size_t n = std::min(available, size);
      std::memcpy(buffer, m_received.data() + m_taken, n);
      m_taken += n;
      // Starting over once all is read keeps bytes already taken from piling up in front.
      if (m_taken == m_received.size()) {
        m_received.clear();
        m_taken = 0;
      }
      return n;
    }
    if (m_paused) {
      // Cleared before curl goes on, because curl may deliver the kept block during that very call
      // and OnBody may pause again. The loop then looks at the buffer anew.
      m_paused = false;
      m_lastByte = Now();  // the line waited for us, not we for it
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

namespace net {

// Applies to every request of the process; null turns the watching off.
void SetTransportFreeWatcher(FreedBlockWatcher_t watcher) { impl::g_freeWatcher = watcher; }

}  // namespace net
