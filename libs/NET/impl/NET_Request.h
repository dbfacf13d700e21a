// One HTTP exchange over libcurl, read as a stream: Send returns once the
// status and headers are in, Read hands out the body as it arrives. Abort
// may come from any thread; the owner keeps the object alive (shared_ptr)
// while another thread may still be inside a call.
#pragma once

#include "THR_Event.h"

#include <atomic>
#include <cstdint>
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
  // terminate event, when given, is polled during the transfer.
  Request_t(const std::string& url, int verb, const std::vector<std::string>& headers, const std::string& body,
            const thr::Event_t* terminate, long totalTimeoutSeconds);
  Request_t(const Request_t&) = delete;
  Request_t& operator=(const Request_t&) = delete;
  ~Request_t();

  // Starts the exchange, again from the beginning when called once more.
  // Throws InternetException_t.
  void Send();
  std::uint32_t GetStatus() const;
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
  static int OnProgress(void* self, std::int64_t, std::int64_t, std::int64_t, std::int64_t);
  void Pump();
  void ThrowResult(int code) const;
  void CheckAbort() const;

  std::string m_url;
  std::string m_body;
  const thr::Event_t* m_terminate;
  CURL* m_easy = nullptr;
  CURLM* m_multi = nullptr;
  void* m_headers = nullptr;  // curl_slist
  bool m_added = false;
  std::string m_received;
  std::size_t m_taken = 0;
  bool m_paused = false;
  bool m_headersDone = false;
  bool m_done = false;
  int m_result = 0;
  std::string m_user;
  std::string m_password;
  std::atomic<bool> m_aborted{false};
};

}  // namespace net::impl
