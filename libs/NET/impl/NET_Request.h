// One HTTP exchange over libcurl, read as a stream: Send returns once the
// last answer's body has begun (or the exchange is over), Read hands out the
// body as it arrives. Abort
// may come from any thread; the owner keeps the object alive (shared_ptr)
// while another thread may still be inside a call.
//
// Every wait goes through the process clock, so a time-out holds however
// the server behaves: the exchange's deadline, and a stall limit between
// bytes received. A body beyond its limit, or an answer whose lengths
// disagree, is refused.
#pragma once

#include "THR_Event.h"

#include <atomic>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

typedef void CURL;
typedef void CURLM;

namespace net::impl {

// Makes the transport ready once per process.
void InitTransport();

class Request_t {
 public:
  // verb: 0 POST, 1 GET, 2 HEAD, 3 PUT, 4 LINK, 5 DELETE, 6 UNLINK. The
  // terminate event, when given, ends any wait at once.
  Request_t(const std::string& url, int verb, const std::vector<std::string>& headers, const std::string& body,
            const thr::Event_t* terminate);
  Request_t(const Request_t&) = delete;
  Request_t& operator=(const Request_t&) = delete;
  ~Request_t();

  // The clock tick by which the exchange must be over (glo::kForever: no
  // such limit; the stall limit always holds).
  void SetDeadline(std::int64_t deadline);
  // The most body bytes taken; more ends the exchange as an invalid answer.
  void SetBodyLimit(std::uint64_t bytes);

  // Starts the exchange, again from the beginning when called once more.
  // Throws InternetException_t; a failure after the body has begun is
  // thrown by Read in its place.
  void Send();
  // The answer's status; for a proxy that refused to open a tunnel, the
  // proxy's status.
  std::uint32_t GetStatus() const;
  // The length the answer announced; -1 when it announced none.
  std::int64_t GetContentLength() const { return m_contentLength; }
  // The realm of a proxy that asks for a login; empty when it names none.
  const std::string& GetProxyRealm() const { return m_realm; }
  // Up to size bytes of the body; 0 at its end. A transfer that ended early
  // (fewer bytes than announced) throws InternetException_t.
  std::size_t Read(char* buffer, std::size_t size);
  // Any thread: a Send or Read under way, or the next one, throws the
  // cancelled error.
  void Abort();
  // For the next Send only; held by this request alone.
  void SetProxyCredentials(const std::string& user, const std::string& password);
  const std::string& GetUrl() const { return m_url; }

 private:
  static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* self);
  static int OnSocket(CURL* easy, int socket, int what, void* self, void* socketData);
  static int OnTimer(CURLM* multi, long milliseconds, void* self);
  void Pump();
  void Act(int socket, int events);
  void CheckTime() const;
  [[noreturn]] void ThrowResult(int code) const;
  void CheckAbort() const;

  std::string m_url;
  std::string m_body;
  const thr::Event_t* m_terminate;
  CURL* m_easy = nullptr;
  CURLM* m_multi = nullptr;
  void* m_headers = nullptr;  // curl_slist
  int m_timerFd = -1;         // due when the transport's own timer runs out
  int m_wakeFd = -1;          // readable after Abort
  std::map<int, int> m_sockets;  // what the transport waits for on each
  bool m_added = false;
  std::string m_received;
  std::size_t m_taken = 0;
  bool m_paused = false;
  bool m_bodyStarted = false;  // of the last answer
  bool m_done = false;
  int m_result = 0;
  std::int64_t m_deadline;
  std::int64_t m_lastByte = 0;  // clock tick of the last byte received
  std::uint64_t m_bodyLimit = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t m_bodyBytes = 0;
  std::int64_t m_contentLength = -1;
  bool m_refused = false;  // the answer broke a rule of ours
  std::string m_realm;
  std::string m_user;
  std::string m_password;
  std::atomic<bool> m_aborted{false};
};

}  // namespace net::impl
