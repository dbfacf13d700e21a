// The exceptions of the HTTP client: failed requests, a refused proxy login,
// an empty line read, a request the server rejected, an answer that is no
// valid document, and the transport's own failures with their error code.
#pragma once

#include "GLO_Exception.h"

#include <cstdint>
#include <string>

namespace net {

// The transport's error codes that callers tell apart.
enum : std::int32_t {
  kErrorTimeout = 12002,
  kErrorNameNotResolved = 12007,
  kErrorOperationCancelled = 12017,
  kErrorCannotConnect = 12029,
  kErrorConnectionReset = 12031,
  kErrorSecureFailure = 12175,
  kErrorInvalidServerResponse = 12152,
};

// A failed call of the transport (connect, send, read), with its code.
class InternetException_t : public glo::Exception_t {
 public:
  InternetException_t(const char* sourceFile, std::uint16_t line, std::int32_t error, const std::wstring& detail)
      : glo::Exception_t(sourceFile, line, detail), m_error(error) {}
  std::int32_t GetError() const { return m_error; }

 private:
  std::int32_t m_error;
};

class HttpException_t : public glo::Exception_t {
 public:
  HttpException_t(const char* sourceFile, std::uint16_t line, const std::wstring& url)
      : glo::Exception_t(sourceFile, line, std::wstring()), m_url(url) {}
  const std::wstring& GetUrl() const { return m_url; }

 private:
  std::wstring m_url;
};

// code: the HTTP status (never 200), the transport's error code, or 0.
class HttpCommError_t : public HttpException_t {
 public:
  HttpCommError_t(const char* sourceFile, std::uint16_t line, const std::wstring& url, std::int32_t code)
      : HttpException_t(sourceFile, line, url), m_code(code) {}
  std::int32_t GetCode() const { return m_code; }

 private:
  std::int32_t m_code;
};

// The user gave no credentials for a proxy that asked for them.
class HttpProxyFail_t : public HttpException_t {
 public:
  using HttpException_t::HttpException_t;
};

// A line read found no data.
class HttpReadFailure_t : public HttpException_t {
 public:
  using HttpException_t::HttpException_t;
};

// The server rejected the request (its answer begins with "400"); holds the
// request text as sent, percent-encoded.
class InvalidRequest_t : public glo::Exception_t {
 public:
  InvalidRequest_t(const char* sourceFile, std::uint16_t line, const std::string& request)
      : glo::Exception_t(sourceFile, line, std::wstring()), m_request(request) {}
  const std::string& GetRequest() const { return m_request; }

 private:
  std::string m_request;
};

// The answer is no valid document. The message is empty when both texts are;
// otherwise "Request=<request>\nResponse=<response>\n".
class InvalidResponse_t : public glo::Exception_t {
 public:
  InvalidResponse_t(const char* sourceFile, std::uint16_t line, const std::string& request,
                    const std::string& response);
};

}  // namespace net
