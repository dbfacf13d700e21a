/*
 * Splits wide-character http and https addresses into scheme, host, port, folder and file,
 * percent-encodes bytes for forms, and wipes texts that held something secret. For splitting, the
 * address is converted to UTF-8, judged by libcurl's URL parser, and stored in the result only
 * after the last check, so a refused address leaves the result empty. The exception for an invalid
 * response builds its message here too. Nothing is kept between calls.
 */
#include "NET_Utilities.h"

#include "GLO_StringConv.h"
#include "NET_Exceptions.h"

#include <curl/curl.h>

#include <string.h>

#include <memory>

namespace net {

namespace {

template <typename Text_t>
void Wipe(Text_t& text) {
  // Grows the text over its whole buffer, so that bytes beyond the old end are cleared as well;
  // growing to the capacity does not reallocate.
  text.resize(text.capacity());
  explicit_bzero(text.data(), text.size() * sizeof(typename Text_t::value_type));
  text.clear();
}

}  // namespace

void WipeText(std::string& text) { Wipe(text); }
void WipeText(std::wstring& text) { Wipe(text); }

std::string CanonicalizeUrl(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
        b == '_' || b == '~') {
      out += c;
    } else {
      out += '%';
      // The byte is taken as unsigned so that both halves stay within 0 to 15: 0xC3 gives C and 3,
      // hence "%C3".
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

InvalidResponse_t::InvalidResponse_t(const char* sourceFile, std::uint16_t line, const std::string& request,
                                     const std::string& response)
    : glo::Exception_t(sourceFile, line, std::wstring()) {
  if (request.empty() && response.empty()) return;
  // US-ASCII: a byte above 127 has no character there and shows as "?".
  const auto widen = [](const std::string& s) {
    std::wstring w;
    for (const char c : s) w += static_cast<unsigned char>(c) < 128 ? static_cast<wchar_t>(c) : L'?';
    return w;
  };
  AppendMessage(L"Request=" + widen(request) + L"\nResponse=" + widen(response) + L"\n");
}

namespace {

constexpr glo::CodePage_t kUtf8(65001);

struct UrlDeleter_t {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct TextDeleter_t {
  void operator()(char* p) const { curl_free(p); }
};

std::string Part(CURLU* u, CURLUPart what, unsigned flags = 0) {
  char* raw = nullptr;
  if (curl_url_get(u, what, &raw, flags) != CURLUE_OK || raw == nullptr) return std::string();
  // libcurl allocated the text; it is copied into the result before this owner frees it.
  const std::unique_ptr<char, TextDeleter_t> keep(raw);
  return raw;
}

}  // namespace

bool CrackUrl(const std::wstring& url, UrlParts_t& parts) {
  parts = UrlParts_t();
  const std::string narrow = glo::WideToNarrow(url, kUtf8);
  // c_str() would end at an embedded zero, and only the front of the address would be checked.
  if (narrow.find('\0') != std::string::npos) return false;
  std::unique_ptr<CURLU, UrlDeleter_t> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, narrow.c_str(), 0) != CURLUE_OK) return false;
  const std::string scheme = Part(u.get(), CURLUPART_SCHEME);
  const std::string host = Part(u.get(), CURLUPART_HOST);
  if ((scheme != "http" && scheme != "https") || host.empty()) return false;
  const std::string port = Part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  const unsigned long number = port.empty() ? 0 : std::stoul(port);
  if (number == 0 || number > 65535) return false;
  // The parser reports "/" for an address without a path; that is no folder.
  const std::size_t hostStart = narrow.find("://");
  const bool hasPath = hostStart != std::string::npos && narrow.find('/', hostStart + 3) != std::string::npos;
  std::string path = hasPath ? Part(u.get(), CURLUPART_PATH) : std::string();
  const std::string query = Part(u.get(), CURLUPART_QUERY);
  if (!query.empty()) path += "?" + query;
  // Slashes in the query do not count: in "/f?a=1/2" the search starts at the '?' and goes back to
  // index 0, giving "/" and "f?a=1/2".
  const std::size_t slash = path.rfind('/', path.find('?'));
  parts.scheme = glo::NarrowToWide(scheme, kUtf8);
  parts.host = glo::NarrowToWide(host, kUtf8);
  parts.port = static_cast<std::uint16_t>(number);
  if (path.empty()) {
  } else if (slash == std::string::npos) {
    parts.folder = glo::NarrowToWide(path, kUtf8);
  } else {
    parts.folder = glo::NarrowToWide(path.substr(0, slash + 1), kUtf8);
    parts.file = glo::NarrowToWide(path.substr(slash + 1), kUtf8);
  }
  return true;
}

bool CrackUrl(const std::wstring& url, std::wstring& host, std::wstring& folder, std::wstring& file) {
  UrlParts_t parts;
  const bool ok = CrackUrl(url, parts);
  // Copied on failure too, so the caller's old texts do not survive a refused address.
  host = parts.host;
  folder = parts.folder;
  file = parts.file;
  return ok;
}

}  // namespace net
