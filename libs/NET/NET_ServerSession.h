// The HTTP client's session with one web server: the server settings
// (HKEY_LOCAL_MACHINE "Software\Daviza\<product>": "WebServer",
// "ServerPort", "TestUrl"), the connection that HTTP files open requests
// on, and the exchange of an XML request for an XML answer.
#pragma once

#include "GLO_NonCopyable.h"
#include "GLO_Optional.h"
#include "WIN_ConstRegValue.h"
#include "XML_Schema.h"
#include "XML_Wildcard.h"

#include <cstdint>
#include <memory>
#include <string>

namespace net {

// The defaults of the server settings.
inline constexpr wchar_t kDefaultWebServer[] = L"www.daviza.com";
inline constexpr std::uint16_t kDefaultServerPort = 80;
inline constexpr wchar_t kDefaultTestUrl[] = L"http://www.daviza.com";

class ServerSettings_t {
 public:
  explicit ServerSettings_t(const win::RegKey_t& key);
  win::ConstRegValue_t<std::wstring> WebServer;
  win::ConstRegValue_t<unsigned short> ServerPort;
  win::ConstRegValue_t<std::wstring> TestUrl;
};

// Read once per process, on first use.
bool IsServerKeyPresent();
const ServerSettings_t& GetServerSettings();
std::wstring GetWebServer();
std::uint16_t GetServerPort();
std::wstring GetTestUrl();

class ServerConnection_t : public glo::NonCopyable_t {
 public:
  ServerConnection_t(const std::wstring& server, std::uint16_t port, const std::wstring& testUrl, bool secure)
      : m_server(server), m_port(port), m_testUrl(testUrl), m_secure(secure) {}
  const std::wstring& GetServer() const { return m_server; }
  std::uint16_t GetPort() const { return m_port; }
  const std::wstring& GetTestUrl() const { return m_testUrl; }
  // Requests on this connection go over TLS.
  bool IsSecure() const { return m_secure; }

 private:
  std::wstring m_server;
  std::uint16_t m_port;
  std::wstring m_testUrl;
  bool m_secure;
};

class ServerSession_t : public glo::NonCopyable_t {
 public:
  // From the settings; secure when the port is 443.
  explicit ServerSession_t(std::uint32_t accessType);
  // Explicit values; secure when the port is 443 or when asked for (a
  // download from an https address).
  ServerSession_t(const std::wstring& agentName, const std::wstring& versionText, const std::wstring& server,
                  std::uint16_t port, const std::wstring& testUrl, std::uint32_t accessType, bool secure = false);
  ~ServerSession_t();

  // Sends the request document as the form field "req" of a POST to the
  // object and reads the answer with the schemas into response. Throws
  // HttpCommError_t (no answer), InvalidRequest_t (an answer beginning with
  // "400") or InvalidResponse_t (no valid document).
  void PostRequest(const std::wstring& objectName, const xml::Wildcard_t& request, xml::SchemaMap_t schemas,
                   xml::WildcardPtr_t& response, const glo::Optional_t<std::wstring>& title);

  ServerConnection_t& GetConnection() { return *m_connection; }
  bool IsSecure() const { return m_secure; }
  const std::wstring& GetAgentName() const { return m_agentName; }

 private:
  std::wstring m_agentName;
  std::wstring m_versionText;
  std::unique_ptr<ServerConnection_t> m_connection;
  bool m_secure;
};

}  // namespace net
