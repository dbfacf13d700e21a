// A web server on 127.0.0.1 with a port of the system's choice, serving the
// answers a test scripts. Every request is recorded. Runs on its own
// threads until destroyed.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tst {
struct Work_t;
}  // namespace tst

namespace zrtest {

// Takes away every proxy the environment names, so that a test's requests
// go straight to the loopback server whatever the machine's settings.
void ClearProxyVariables();

struct HttpRequest_t {
  std::string method;
  std::string path;
  std::string body;
  std::multimap<std::string, std::string> headers;
  // Form fields of a url-encoded body, decoded.
  std::map<std::string, std::string> form;
  std::string Header(const std::string& name) const;
};

struct HttpAnswer_t {
  int status = 200;
  std::string body;
  std::string contentType = "text/xml";
  // Sends the body in pieces of this size; the callback runs after each one
  // (e.g. to cancel from the client side) and false ends the answer there,
  // short of the announced length.
  std::size_t pieceSize = 0;
  std::function<bool(std::size_t sent)> afterPiece;
  // Further header lines of the answer (name, value).
  std::vector<std::pair<std::string, std::string>> headers{};
};

class LoopbackServer_t {
 public:
  using Handler_t = std::function<HttpAnswer_t(const HttpRequest_t&)>;

  // With tls, a TLS server whose certificate is self-signed (made here, for
  // 127.0.0.1), so that a client that checks certificates refuses it.
  explicit LoopbackServer_t(bool tls = false);
  ~LoopbackServer_t();
  LoopbackServer_t(const LoopbackServer_t&) = delete;
  LoopbackServer_t& operator=(const LoopbackServer_t&) = delete;

  std::uint16_t GetPort() const { return m_port; }
  // "http://127.0.0.1:<port><path>", or https for a TLS server.
  std::string Url(const std::string& path) const;
  void SetHandler(Handler_t handler);
  std::vector<HttpRequest_t> GetRequests() const;
  void ClearRequests();

 private:
  struct Impl_t;
  std::unique_ptr<Impl_t> m_impl;
  std::uint16_t m_port = 0;
  bool m_tls = false;
};

// What a raw server sends on every connection, byte for byte, once it has
// read a request: the answers no web server library would give (two
// lengths, a body without end, silence after the head).
struct RawAnswer_t {
  // Sent as it stands: status line, headers, blank line and any body.
  std::string head{};
  // Then sent again and again until the client goes away (empty: never).
  std::string repeat{};
  // Then the connection stays open and silent until the server goes;
  // otherwise it is closed.
  bool stall = false;
};

// A server on 127.0.0.1 that reads each request (head and announced body)
// and answers with the scripted bytes. Nothing in it sleeps or polls on a
// timer: it waits on its sockets and on its own stop signal.
class RawServer_t {
 public:
  explicit RawServer_t(RawAnswer_t answer);
  ~RawServer_t();
  RawServer_t(const RawServer_t&) = delete;
  RawServer_t& operator=(const RawServer_t&) = delete;

  std::uint16_t GetPort() const { return m_port; }
  std::string Url(const std::string& path) const;
  // The request lines read so far ("GET /x HTTP/1.1"), in order.
  std::vector<std::string> GetRequests() const;
  // The head of each request read so far, whole.
  std::vector<std::string> GetRequestHeads() const;
  // Bytes sent of the repeated part, over all connections.
  std::uint64_t GetRepeatedBytes() const;
  // Waits until n requests have come in, for as long as the client's work
  // moves (tst::AwaitWhileWorking); false once it did not move for the
  // span of a blocked wait.
  bool AwaitRequests(std::size_t n, const tst::Work_t& client) const;

 private:
  struct Impl_t;
  std::unique_ptr<Impl_t> m_impl;
  std::uint16_t m_port = 0;
};

}  // namespace zrtest
