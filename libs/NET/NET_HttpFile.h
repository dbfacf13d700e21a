// HTTP files: one request on a server connection and the reading of its
// answer. Text files send with any verb and read the answer line by line;
// binary files fetch with GET and copy the body into a local file. A request
// may be closed from another thread while its worker is inside it: the
// worker's call then fails as cancelled and nothing released is touched.
// Every exchange keeps to the limits of NET_Limits.h.
#pragma once

#include "GLO_NonCopyable.h"
#include "NET_ProxyLogin.h"
#include "THR_Event.h"
#include "THR_Progress.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace net {

namespace impl {
class Request_t;
}

class ServerConnection_t;

enum : int { kVerbPost = 0, kVerbGet = 1, kVerbHead = 2, kVerbPut = 3, kVerbLink = 4, kVerbDelete = 5, kVerbUnlink = 6 };

class HttpFile_t : public glo::NonCopyable_t {
 public:
  virtual ~HttpFile_t();
  // Ends an open request; any thread.
  virtual void Close();

  // Assert that a request is open.
  void GetStatusCode(std::uint32_t& status) const;
  std::wstring GetUrl() const;

  // True when the send loop is to stop: any status but 407, or the fourth
  // attempt. On 407 asks for a login (through the file's way to the user, or
  // the installed asker directly): given, false (send again); declined,
  // HttpProxyFail_t. The login serves this request alone.
  bool CheckProxyAuthentication(int attempt);

 protected:
  HttpFile_t() = default;
  // The way to the user for a login; null: the installed asker, called on
  // this thread. Stays the caller's.
  void SetProxyLogin(ProxyLoginIntf_t* login) { m_login = login; }
  std::shared_ptr<impl::Request_t> GetRequest() const;
  void SetRequest(std::shared_ptr<impl::Request_t> request);

 private:
  mutable std::mutex m_mutex;
  std::shared_ptr<impl::Request_t> m_request;
  ProxyLoginIntf_t* m_login = nullptr;
};

class TextHttpFile_t : public HttpFile_t {
 public:
  explicit TextHttpFile_t(ServerConnection_t* connection);
  ~TextHttpFile_t() override;

  void Close() override;
  // Opens and sends one request; data is the body, already encoded. A
  // proxy's login is asked for through login (see SetProxyLogin). The answer
  // must be whole within kAnswerTimeoutMs of the send (the time the user
  // spends on a login not counted) and no larger than kMaxTextAnswerBytes;
  // a time-out is not sent again.
  void Send(bool secure, int verb, const std::wstring& objectName, const std::string& data,
            const thr::Event_t* terminate, ProxyLoginIntf_t* login = nullptr);
  bool IsEof();
  // The next line without its line end; one CR and one LF in either order
  // end a line together. No data at all throws HttpReadFailure_t.
  std::string ReadLine(const char* sourceFile, std::uint16_t line);

 private:
  void Refill();

  ServerConnection_t* m_connection;
  std::uint32_t m_size = 0;
  std::uint32_t m_position = 0;
  char m_buffer[1000];
};

class BinaryHttpFile_t : public HttpFile_t {
 public:
  // Opens and sends a GET request for the object; over TLS when the
  // connection is secure. The terminate event, when given, aborts the
  // transfer at once; a proxy's login is asked for through login (see
  // SetProxyLogin). The status must come within kAnswerTimeoutMs.
  BinaryHttpFile_t(ServerConnection_t* connection, const std::wstring& objectName,
                   const thr::Event_t* terminate = nullptr, ProxyLoginIntf_t* login = nullptr);

  // Copies the body into the file (created or truncated, private to the
  // user), one progress step per read of up to 1024 bytes. sizeKb is the
  // size the file was announced with: the body, and any length the server
  // states, must not exceed MaxDownloadBytes(sizeKb). More, a body short of
  // its stated length, a failed read or a time-out (the stall limit, and the
  // announced size at kSlowestDownloadRate beyond it) throws
  // InternetException_t and deletes the file; a cancel leaves the part
  // written.
  void ReadToFile(const std::wstring& path, thr::Progress_t& progress, const thr::Event_t& terminate,
                  const char* sourceFile, std::uint16_t line, std::uint32_t sizeKb);
};

}  // namespace net
