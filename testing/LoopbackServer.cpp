#include "LoopbackServer.h"

#include <httplib.h>

#include <strings.h>

#include <thread>

namespace zrtest {

std::string HttpRequest_t::Header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (::strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  }
  return std::string();
}

struct LoopbackServer_t::Impl_t {
  httplib::Server server;
  std::thread thread;
  mutable std::mutex mutex;
  Handler_t handler;
  std::vector<HttpRequest_t> requests;
};

LoopbackServer_t::LoopbackServer_t() : m_impl(std::make_unique<Impl_t>()) {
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
  return "http://127.0.0.1:" + std::to_string(m_port) + path;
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
