#include "LoopbackServer.h"

#include "CpuTime.h"

#include <httplib.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace zrtest {

// Names are compared without regard to case, and the first match is returned. A missing header and
// an empty one both give an empty string.
std::string HttpRequest_t::Header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (::strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  }
  return std::string();
}

namespace {

// A self-signed certificate for 127.0.0.1 and its key, as PEM files in a
// private folder of the test's own.
void WriteSelfSigned(const std::string& certPath, const std::string& keyPath) {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  X509* cert = X509_new();
  // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Valid from an hour ago to an hour ahead, so a certificate is made for each server and not
  // kept.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // Issuer and subject are the same name, which makes the certificate its own issuer.
  X509_set_issuer_name(cert, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  // Clients that check the host look for an IP address among the subject alternative names; the
  // common name alone often won't do.
  if (X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1")) {
    X509_add_ext(cert, ext, -1);
    // X509_add_ext stores a copy, so this one is still ours to free.
    X509_EXTENSION_free(ext);
  }
  // Signing comes last because the signature covers all the fields above, the extension included.
  X509_sign(cert, key, EVP_sha256());
  if (FILE* f = std::fopen(certPath.c_str(), "w")) {
    PEM_write_X509(f, cert);
    std::fclose(f);
  }
  if (FILE* f = std::fopen(keyPath.c_str(), "w")) {
    // Without a cipher the key is written unencrypted, so the server can load it without a
    // password.
    PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
  }
  X509_free(cert);
  EVP_PKEY_free(key);
}

std::unique_ptr<httplib::Server> MakeServer(bool tls) {
  if (!tls) return std::make_unique<httplib::Server>();
  const char* tmp = std::getenv("ZR_TEST_TMP");
  // An unset or empty ZR_TEST_TMP falls back to /tmp.
  const std::filesystem::path base = tmp != nullptr && *tmp != 0 ? tmp : "/tmp";
  std::filesystem::create_directories(base);
  // mkdtemp writes the folder's real name over the six X's, so this must be a string it can
  // change. The folder is open to its owner only.
  std::string folder = (base / "tls-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) throw std::runtime_error("cannot create " + folder);
  const std::string cert = folder + "/cert.pem", key = folder + "/key.pem";
  WriteSelfSigned(cert, key);
  // The server has read both once it is made: the files need not outlive it.
  auto server = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
  // With an error code given, a failed removal doesn't throw, and the server is still returned.
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return server;
}

}  // namespace

struct LoopbackServer_t::Impl_t {
  explicit Impl_t(bool tls) : owned(MakeServer(tls)), server(*owned) {}
  // Must stay before server: members are initialised in the order declared, and the reference is
  // taken from what this holds.
  std::unique_ptr<httplib::Server> owned;
  httplib::Server& server;
  std::thread thread;
  mutable std::mutex mutex;
  Handler_t handler;
  std::vector<HttpRequest_t> requests;
};

LoopbackServer_t::LoopbackServer_t(bool tls) : m_impl(std::make_unique<Impl_t>(tls)), m_tls(tls) {
  Impl_t& impl = *m_impl;
  // One request for each connection, so none stays open waiting for a second one.
  impl.server.set_keep_alive_max_count(1);
  impl.server.set_read_timeout(10, 0);
  impl.server.set_write_timeout(10, 0);
  // Runs on httplib's threads. It holds impl by reference, which stays good because the destructor
  // joins the server thread before m_impl is freed.
  const auto serve = [&impl](const httplib::Request& req, httplib::Response& res) {
    HttpRequest_t r;
    r.method = req.method;
    r.path = req.path;
    r.body = req.body;
    for (const auto& h : req.headers) r.headers.insert(h);
    // The type must match exactly: with "; charset=utf-8" behind it, form stays empty and only
    // body holds the data.
    if (req.get_header_value("Content-Type") == "application/x-www-form-urlencoded") {
      httplib::Params params;
      httplib::detail::parse_query_text(req.body, params);
      for (const auto& p : params) r.form[p.first] = p.second;
    }
    Handler_t handler;
    {
      std::lock_guard<std::mutex> lock(impl.mutex);
      impl.requests.push_back(r);
      // The handler is copied under the lock and called without it, so it may itself call
      // GetRequests or SetHandler. It then finds its own request already recorded.
      handler = impl.handler;
    }
    // Until a handler is set, requests are answered with 404 and an empty body.
    const HttpAnswer_t answer = handler ? handler(r) : HttpAnswer_t{404, "", "text/plain", 0, nullptr};
    res.status = answer.status;
    for (const auto& [name, value] : answer.headers) res.set_header(name.c_str(), value);
    if (answer.pieceSize == 0) {
      res.set_content(answer.body, answer.contentType);
      return;
    }
    // httplib asks for the pieces after this function has returned, so the provider keeps its own
    // hold on the body.
    auto body = std::make_shared<std::string>(answer.body);
    res.set_content_provider(
        body->size(), answer.contentType,
        [body, answer](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          // A body of 2500 bytes in pieces of 1000 goes out as 1000, 1000 and 500.
          const std::size_t n = std::min(answer.pieceSize, body->size() - offset);
          if (!sink.write(body->data() + offset, n)) return false;
          // afterPiece is told the total sent so far, not the size of the piece. If it returns
          // false, the transfer breaks off before the body is complete.
          return !answer.afterPiece || answer.afterPiece(offset + n);
        });
  };
  impl.server.Get(".*", serve);
  impl.server.Post(".*", serve);
  impl.server.Put(".*", serve);
  impl.server.Delete(".*", serve);
  const int port = impl.server.bind_to_any_port("127.0.0.1");
  m_port = static_cast<std::uint16_t>(port);
  impl.thread = std::thread([&impl] { impl.server.listen_after_bind(); });
}

LoopbackServer_t::~LoopbackServer_t() {
  m_impl->server.stop();
  if (m_impl->thread.joinable()) m_impl->thread.join();
}

std::string LoopbackServer_t::Url(const std::string& path) const {
  return (m_tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(m_port) + path;
}

void LoopbackServer_t::SetHandler(Handler_t handler) {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  // Holds for requests that come later; one already being answered keeps the handler it copied.
  m_impl->handler = std::move(handler);
}

std::vector<HttpRequest_t> LoopbackServer_t::GetRequests() const {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  return m_impl->requests;
}

void LoopbackServer_t::ClearRequests() {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  m_impl->requests.clear();
}

struct RawServer_t::Impl_t {
  RawAnswer_t answer;
  int listenFd = -1;
  int stopFd = -1;  // readable once the server goes
  std::thread acceptor;
  std::vector<std::thread> connections;  // the acceptor's alone
  mutable std::mutex mutex;
  mutable std::condition_variable arrived;
  std::vector<std::string> heads;
  std::uint64_t repeated = 0;

  // Until fd is ready for the events; false once the server stops.
  bool WaitFor(int fd, short events) const {
    pollfd fds[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
    for (;;) {
      const int n = ::poll(fds, 2, -1);
      if (n < 0 && errno == EINTR) continue;
      // A stop wins even if fd is ready too. An error or hang-up on fd also counts as ready, and
      // the send or receive that follows then reports it.
      return n > 0 && fds[1].revents == 0;
    }
  }

  bool SendAll(int fd, const std::string& data) const {
    for (std::size_t done = 0; done < data.size();) {
      if (!WaitFor(fd, POLLOUT)) return false;
      // Doesn't block when the send buffer is full, but goes back to WaitFor, where a stop is
      // noticed. MSG_NOSIGNAL turns a client that has gone into an error instead of a SIGPIPE that
      // would end the test.
      const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Appends what the client sends; false when it is gone or the server stops.
  bool Receive(int fd, std::string& in) const {
    for (;;) {
      if (!WaitFor(fd, POLLIN)) return false;
      char buffer[4096];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      // Zero means the client has closed its side, below zero a real error; both end the reading.
      if (n <= 0) return false;
      in.append(buffer, static_cast<std::size_t>(n));
      return true;
    }
  }

  static std::size_t AnnouncedLength(const std::string& head) {
    // The line break in front ties the match to the start of a header line, so "X-Content-Length:"
    // is not taken for it.
    static const char kName[] = "\r\ncontent-length:";
    for (std::size_t at = 0; at + sizeof kName - 1 <= head.size(); ++at) {
      if (::strncasecmp(head.c_str() + at, kName, sizeof kName - 1) == 0) {
        // strtoull skips the blanks and stops at the line's end: "Content-Length: 12" gives 12.
        // Without the header the length is 0, so Serve expects no body.
        return std::strtoull(head.c_str() + at + sizeof kName - 1, nullptr, 10);
      }
    }
    return 0;
  }

  void Serve(int fd) {
    std::string in;
    std::size_t end = 0;
    // The head can arrive in several pieces, so the whole buffer is searched again after each one.
    // A client that leaves before the blank line is not recorded.
    while ((end = in.find("\r\n\r\n")) == std::string::npos) {
      if (!Receive(fd, in)) {
        ::close(fd);
        return;
      }
    }
    const std::string head = in.substr(0, end + 4);
    const std::size_t body = AnnouncedLength(head);
    // Part of the body may have come along with the head. With end at 100 and a body of 20, it
    // reads until 124 bytes are there. Closing a socket with unread data can reset the connection
    // and cost the client the answer.
    while (in.size() < end + 4 + body) {
      if (!Receive(fd, in)) break;
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      // Recorded before the answer is sent, so a client that has its answer finds its request in
      // the list.
      heads.push_back(head);
    }
    arrived.notify_all();
    if (SendAll(fd, answer.head)) {
      if (!answer.repeat.empty()) {
        // Goes on until the client leaves or the server stops. Only pieces handed over whole are
        // counted, so the total is a multiple of the piece's size.
        while (SendAll(fd, answer.repeat)) {
          std::lock_guard<std::mutex> lock(mutex);
          repeated += answer.repeat.size();
        }
      } else if (answer.stall) {
        // Silent until the client goes or the server stops.
        std::string more;
        while (Receive(fd, more)) {
        }
      }
    }
    ::close(fd);
  }

  void Accept() {
    while (WaitFor(listenFd, POLLIN)) {
      const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      // Each connection has a thread of its own, so a stalled or repeating one doesn't hold up the
      // next. Finished threads stay in the list until the destructor joins them.
      if (fd >= 0) connections.emplace_back([this, fd] { Serve(fd); });
    }
  }
};

RawServer_t::RawServer_t(RawAnswer_t answer) : m_impl(std::make_unique<Impl_t>()) {
  Impl_t& impl = *m_impl;
  impl.answer = std::move(answer);
  impl.stopFd = ::eventfd(0, EFD_CLOEXEC);
  impl.listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port is left at 0, which lets the system choose a free one; getsockname below reads back
  // which.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (impl.stopFd < 0 || impl.listenFd < 0 ||
      ::bind(impl.listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(impl.listenFd, 16) != 0 ||
      ::getsockname(impl.listenFd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("raw server: no socket");
  }
  m_port = ntohs(address.sin_port);
  impl.acceptor = std::thread([&impl] { impl.Accept(); });
}

RawServer_t::~RawServer_t() {
  // Nobody reads stopFd, so this one write keeps it readable and ends the wait of every thread.
  const std::uint64_t one = 1;
  (void)!::write(m_impl->stopFd, &one, sizeof one);
  // The acceptor goes first: it alone adds to connections, so the list is final once it has ended.
  // The descriptors are closed last, when no thread polls them any more.
  m_impl->acceptor.join();
  for (std::thread& t : m_impl->connections) t.join();
  ::close(m_impl->listenFd);
  ::close(m_impl->stopFd);
}

std::string RawServer_t::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

std::vector<std::string> RawServer_t::GetRequestHeads() const {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  return m_impl->heads;
}

std::vector<std::string> RawServer_t::GetRequests() const {
  std::vector<std::string> lines;
  // Keeps the request line, such as "GET /a HTTP/1.1". A recorded head ends in a blank line, so
  // the line break is always found.
  for (const std::string& head : GetRequestHeads()) lines.push_back(head.substr(0, head.find("\r\n")));
  return lines;
}

std::uint64_t RawServer_t::GetRepeatedBytes() const {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  return m_impl->repeated;
}

bool RawServer_t::AwaitRequests(std::size_t n, const tst::Work_t& client) const {
  std::unique_lock<std::mutex> lock(m_impl->mutex);
  return tst::AwaitWhileWorking([&](int ms) {
    // wait_for gives up the lock while it waits, so Serve can add its head. It returns true as
    // soon as n heads are there, and false if they aren't within ms.
    return m_impl->arrived.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_impl->heads.size() >= n; });
  }, client);
}

void ClearProxyVariables() {
  for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy",
                           "no_proxy", "NO_PROXY"}) {
    ::unsetenv(name);
  }
}

}  // namespace zrtest
