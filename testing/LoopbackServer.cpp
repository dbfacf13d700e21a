#include "LoopbackServer.h"

#include <httplib.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

#include <strings.h>

#include <thread>

namespace zrtest {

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
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  if (X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1")) {
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
  X509_sign(cert, key, EVP_sha256());
  if (FILE* f = std::fopen(certPath.c_str(), "w")) {
    PEM_write_X509(f, cert);
    std::fclose(f);
  }
  if (FILE* f = std::fopen(keyPath.c_str(), "w")) {
    PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
  }
  X509_free(cert);
  EVP_PKEY_free(key);
}

std::unique_ptr<httplib::Server> MakeServer(bool tls) {
  if (!tls) return std::make_unique<httplib::Server>();
  const char* tmp = std::getenv("ZR_TEST_TMP");
  const std::filesystem::path base = tmp != nullptr && *tmp != 0 ? tmp : "/tmp";
  std::filesystem::create_directories(base);
  std::string folder = (base / "tls-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) throw std::runtime_error("cannot create " + folder);
  const std::string cert = folder + "/cert.pem", key = folder + "/key.pem";
  WriteSelfSigned(cert, key);
  // The server has read both once it is made: the files need not outlive it.
  auto server = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return server;
}

}  // namespace

struct LoopbackServer_t::Impl_t {
  explicit Impl_t(bool tls) : owned(MakeServer(tls)), server(*owned) {}
  std::unique_ptr<httplib::Server> owned;
  httplib::Server& server;
  std::thread thread;
  mutable std::mutex mutex;
  Handler_t handler;
  std::vector<HttpRequest_t> requests;
};

LoopbackServer_t::LoopbackServer_t(bool tls) : m_impl(std::make_unique<Impl_t>(tls)), m_tls(tls) {
  Impl_t& impl = *m_impl;
  impl.server.set_keep_alive_max_count(1);
  impl.server.set_read_timeout(10, 0);
  impl.server.set_write_timeout(10, 0);
  const auto serve = [&impl](const httplib::Request& req, httplib::Response& res) {
    HttpRequest_t r;
    r.method = req.method;
    r.path = req.path;
    r.body = req.body;
    for (const auto& h : req.headers) r.headers.insert(h);
    if (req.get_header_value("Content-Type") == "application/x-www-form-urlencoded") {
      httplib::Params params;
      httplib::detail::parse_query_text(req.body, params);
      for (const auto& p : params) r.form[p.first] = p.second;
    }
    Handler_t handler;
    {
      std::lock_guard<std::mutex> lock(impl.mutex);
      impl.requests.push_back(r);
      handler = impl.handler;
    }
    const HttpAnswer_t answer = handler ? handler(r) : HttpAnswer_t{404, "", "text/plain", 0, nullptr};
    res.status = answer.status;
    if (answer.pieceSize == 0) {
      res.set_content(answer.body, answer.contentType);
      return;
    }
    auto body = std::make_shared<std::string>(answer.body);
    res.set_content_provider(
        body->size(), answer.contentType,
        [body, answer](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          const std::size_t n = std::min(answer.pieceSize, body->size() - offset);
          if (!sink.write(body->data() + offset, n)) return false;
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

}  // namespace zrtest
