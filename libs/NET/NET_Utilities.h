// URL helpers of the HTTP client: form encoding of request data and the
// parts of a download address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace net {

// Zeroes the whole buffer of a text that held a secret (a proxy login),
// beyond its end too, and empties the text.
void WipeText(std::string& text);
void WipeText(std::wstring& text);

// The transport's heap: every block it frees is zeroed first, so its copies
// of a proxy login, and the headers it builds from them, never outlive
// their use. A watcher (tests) sees each block just before it is zeroed.
using FreedBlockWatcher_t = void (*)(const void* block, std::size_t size);
void SetTransportFreeWatcher(FreedBlockWatcher_t watcher);

// The full form encoding of a value: letters, digits and "-._~" pass, every
// other byte (a space, "+", "&", "=", "%" and all bytes above 127 included)
// becomes %XX, so any standard form decoder gives back the exact bytes.
std::string CanonicalizeUrl(const std::string& text);

// An absolute http or https URL split into host, folder (the path up to and
// including its last slash) and file (the rest). False when the URL cannot
// be parsed or names no host; the outputs are then empty.
bool CrackUrl(const std::wstring& url, std::wstring& host, std::wstring& folder, std::wstring& file);

// The same, with the scheme ("http" or "https", lower case) and the port
// (the scheme's default when the URL names none). Other schemes fail.
struct UrlParts_t {
  std::wstring scheme;
  std::wstring host;
  std::uint16_t port = 0;
  std::wstring folder;
  std::wstring file;
};
bool CrackUrl(const std::wstring& url, UrlParts_t& parts);

}  // namespace net
