/*
 * Finds the product's server from registry values or built-in defaults, and posts XML documents to
 * it. The getters ask whether the product's key exists before they touch the settings, whose key
 * and values are function statics kept from first use. A session builds its connection from these
 * values or from the caller's. PostRequest lends that connection to a modal dialog, waits for it
 * to end and parses the text it brought back.
 */
#include "NET_ServerSession.h"

#include "NET_Exceptions.h"
#include "NET_Request.h"
#include "NET_TextHttpXferDlg.h"
#include "NET_Utilities.h"
#include "ERR_FatalDialog.h"
#include "WIN_BuildInfo.h"
#include "WIN_DebugServer.h"
#include "XML_Exception.h"
#include "XML_IStream.h"
#include "XML_OStream.h"

#include <xercesc/util/OutOfMemoryException.hpp>

#include <new>

namespace net {

ServerSettings_t::ServerSettings_t(const win::RegKey_t& key)
    : WebServer(key, L"WebServer"), ServerPort(key, L"ServerPort"), TestUrl(key, L"TestUrl") {}

namespace {

const std::wstring& ProductName() { return win::BuildInfo_t::Instance().GetProductName(); }

}  // namespace

// Settled at the first call: a key created later goes unnoticed until the process restarts. The &&
// keeps the maker key from being opened when it is absent.
bool IsServerKeyPresent() {
  static const bool present = win::MachineMakerKeyExists() && win::GetMachineMakerKey().Exists(ProductName());
  return present;
}

const ServerSettings_t& GetServerSettings() {
  static const win::RegKey_t key(win::GetMachineMakerKey(), ProductName(), win::RegKey_t::KeyReader_t());
  static const ServerSettings_t settings(key);
  return settings;
}

// Falls back value by value: a key that holds ServerPort but no WebServer gives the default host
// with the registry's port.
std::wstring GetWebServer() {
  if (IsServerKeyPresent() && GetServerSettings().WebServer.IsSet()) return GetServerSettings().WebServer.Get();
  return kDefaultWebServer;
}

std::uint16_t GetServerPort() {
  if (IsServerKeyPresent() && GetServerSettings().ServerPort.IsSet()) return GetServerSettings().ServerPort.Get();
  return kDefaultServerPort;
}

std::wstring GetTestUrl() {
  if (IsServerKeyPresent() && GetServerSettings().TestUrl.IsSet()) return GetServerSettings().TestUrl.Get();
  return kDefaultTestUrl;
}

ServerSession_t::ServerSession_t(std::uint32_t accessType)
    : ServerSession_t(ProductName(), win::BuildInfo_t::Instance().GetVersionText(), GetWebServer(), GetServerPort(),
                      GetTestUrl(), accessType) {}

// Port 443 makes the session secure even when the caller did not ask for it; on any other port,
// such as 8443, the secure argument decides.
ServerSession_t::ServerSession_t(const std::wstring& agentName, const std::wstring& versionText,
                                 const std::wstring& server, std::uint16_t port, const std::wstring& testUrl,
                                 std::uint32_t /*accessType: the proxy always comes from the environment*/,
                                 bool secure)
    : m_agentName(agentName), m_versionText(versionText), m_secure(secure || port == 443) {
  impl::InitTransport();
  m_connection = std::make_unique<ServerConnection_t>(server, port, testUrl, m_secure);
}

ServerSession_t::~ServerSession_t() = default;

void ServerSession_t::PostRequest(const std::wstring& objectName, const xml::Wildcard_t& request,
                                  xml::SchemaMap_t schemas, xml::WildcardPtr_t& response,
                                  const glo::Optional_t<std::wstring>& title) {
  std::string text;
  {
    xml::OStringStream_t out;
    request.WriteDocument(out);
    text = out.GetString();
  }
  const std::string form = "req=" + CanonicalizeUrl(text);
  glo::Optional_t<std::string> answer;
  {
    // The inner block ends the dialog, and with it joins the worker, before the answer is read.
    TextHttpXferDlg_t dialog(m_secure, m_connection.get(), kVerbPost, &answer, objectName, new err::FatalDialog_t(),
                             form, title);
    // Both tests are needed: Finished leaves the answer unset when the worker stored none.
    if (dialog.DoModal() != ui::IDOK || !answer.IsSet()) throw HttpCommError_t(GLO_HERE, objectName, 0);
  }
  const std::string& bytes = answer.Get();
  try {
    // The log is a side matter: a failure to write it must not lose an answer that has arrived.
    win::DebugServer_t log(L"XMLDebug.txt");
    log.Write(text);
    log.Write(bytes);
  } catch (...) {
  }
  response = xml::WildcardPtr_t();
  bool parsed = false;
  try {
    // A document type declaration or nesting without end is refused as in
    // every document read (XML_Bounds.h).
    const xml::IStringStream_t in(bytes, schemas);
    glo::Optional_t<int> codePage;
    response = in.Read(codePage);
    parsed = true;
  } catch (const xml::Exception_t&) {
    // This is the text of the body, not the HTTP status: the worker has already refused every
    // status but 200.
    if (bytes.compare(0, 3, "400") == 0) throw InvalidRequest_t(GLO_HERE, CanonicalizeUrl(text));
  } catch (const xercesc::OutOfMemoryException&) {
    // An answer the memory cannot hold is a failed answer, not a fault of
    // the program.
  } catch (const std::bad_alloc&) {
  }
  if (!parsed) throw InvalidResponse_t(GLO_HERE, CanonicalizeUrl(text), CanonicalizeUrl(bytes));
}

}  // namespace net
