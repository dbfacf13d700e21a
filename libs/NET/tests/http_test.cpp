// The HTTP client against a loopback server: form encoding, address
// splitting, text requests (headers, bodies, line ends, proxy logins) and
// downloads (content, progress, short and cancelled bodies).
#include "LoopbackServer.h"
#include "NET_Exceptions.h"
#include "NET_HttpFile.h"
#include "NET_ServerSession.h"
#include "NET_Utilities.h"
#include "THR_Progress.h"
#include "WIN_BuildInfo.h"
#include "WIN_Folders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Reads the whole file through its stream buffer, so zeros and line ends arrive unchanged; a
// missing file gives an empty text.
std::string ReadFile(const std::wstring& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class Http : public testing::Test {
 protected:
  void SetUp() override {
    // Loopback requests never go through a proxy of the machine.
    ::unsetenv("http_proxy");
    ::unsetenv("https_proxy");
    ::unsetenv("HTTP_PROXY");
    ::unsetenv("HTTPS_PROXY");
    ::unsetenv("ALL_PROXY");
    ::unsetenv("all_proxy");
  }
  // The asker is shared by the whole program and the tests' askers refer to their local variables,
  // so it must not outlive the test.
  void TearDown() override { net::SetProxyCredentialsAsker(nullptr); }

  // The order of these three members matters: the session needs the server's port and the text
  // file the session's connection. They are destroyed the other way round, so none loses what it
  // uses.
  zrtest::LoopbackServer_t server;
  net::ServerSession_t session{L"Zirareroz", L"1.0", L"127.0.0.1", server.GetPort(), L"127.0.0.1", 0};
  net::TextHttpFile_t text{&session.GetConnection()};
};

TEST(Url, FormEncodingKeepsOnlyUnreservedBytes) {
  const struct {
    // std::string rather than a C string, because one input is a single zero byte, which must come
    // out as "%00".
    std::string in, out;
  } cases[] = {
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b", "a%20b"},
      {"100%", "100%25"},
      {"x+y&z=1", "x%2By%26z%3D1"},
      {"<a href=\"/\">", "%3Ca%20href%3D%22%2F%22%3E"},
      {"\r\n\t", "%0D%0A%09"},
      {"\xC3\xA9\xFF", "%C3%A9%FF"},
      {std::string("\0", 1), "%00"},
      {"", ""},
  };
  // Bytes are encoded one by one whether or not they form UTF-8: C3 A9 FF gives three groups,
  // although FF cannot occur in UTF-8.
  for (const auto& c : cases) EXPECT_EQ(net::CanonicalizeUrl(c.in), c.out) << c.in;
}

TEST(Url, AddressesAreSplitIntoHostFolderAndFile) {
  const struct {
    const wchar_t* url;
    bool ok;
    const wchar_t *scheme, *host;
    // Without a port in the address the scheme's own is expected: 80 for http, 443 for https.
    // Refused addresses give 0.
    std::uint16_t port;
    const wchar_t *folder, *file;
  } cases[] = {
      {L"http://downloads.example.test/a/b/setup.bin", true, L"http", L"downloads.example.test", 80, L"/a/b/",
       L"setup.bin"},
      {L"https://127.0.0.1:8443/setup.bin", true, L"https", L"127.0.0.1", 8443, L"/", L"setup.bin"},
      {L"https://host.test/x/", true, L"https", L"host.test", 443, L"/x/", L""},
      {L"http://host.test", true, L"http", L"host.test", 80, L"", L""},
      {L"http://host.test/f?a=1/2", true, L"http", L"host.test", 80, L"/", L"f?a=1/2"},
      {L"ftp://host.test/setup.bin", false, L"", L"", 0, L"", L""},
      {L"file:///etc/passwd", false, L"", L"", 0, L"", L""},
      {L"/relative/setup.bin", false, L"", L"", 0, L"", L""},
      {L"http://", false, L"", L"", 0, L"", L""},
      {L"", false, L"", L"", 0, L"", L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::filesystem::path(c.url).string());
    net::UrlParts_t parts;
    EXPECT_EQ(net::CrackUrl(c.url, parts), c.ok);
    EXPECT_EQ(parts.scheme, c.scheme);
    EXPECT_EQ(parts.host, c.host);
    EXPECT_EQ(parts.port, c.port);
    EXPECT_EQ(parts.folder, c.folder);
    EXPECT_EQ(parts.file, c.file);
    std::wstring host, folder, file;
    EXPECT_EQ(net::CrackUrl(c.url, host, folder, file), c.ok);
    // Joined, folder and file must give back the path with its query, the form in which a request
    // would use them.
    EXPECT_EQ(folder + file, std::wstring(c.folder) + c.file);
  }
}

TEST(Url, InvalidResponseMessage) {
  // With both texts empty no message is built at all; with one of them given, both labels appear.
  EXPECT_EQ(net::InvalidResponse_t(GLO_HERE, "", "").GetMessage(), L"");
  EXPECT_EQ(net::InvalidResponse_t(GLO_HERE, "req%3D", "").GetMessage(), L"Request=req%3D\nResponse=\n");
}

TEST_F(Http, TextRequestsCarryTheirHeadersAndBody) {
  server.SetHandler([](const zrtest::HttpRequest_t&) { return zrtest::HttpAnswer_t{200, "ok", "text/plain", 0, nullptr}; });
  const std::string agent = "Zirareroz " + std::filesystem::path(win::BuildInfo_t::Instance().GetVersionText()).string();
  // One object carries all three requests in turn. This path lacks its leading slash, which the
  // server must see added.
  text.Send(false, net::kVerbPost, L"support/servlet.jsp", "req=a%20b", nullptr);
  text.Send(false, net::kVerbPost, L"/empty", "", nullptr);
  text.Send(false, net::kVerbGet, L"/get", "", nullptr);
  std::uint32_t status = 0;
  text.GetStatusCode(status);
  EXPECT_EQ(status, 200u);
  const auto requests = server.GetRequests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/support/servlet.jsp");
  EXPECT_EQ(requests[0].body, "req=a%20b");
  // The form is the body decoded by the server: %20 is a blank again.
  EXPECT_EQ(requests[0].form.at("req"), "a b");
  EXPECT_EQ(requests[0].Header("Accept"), "text/*");
  EXPECT_EQ(requests[0].Header("User-Agent"), agent);
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(requests[1].body, "");  // no body, yet the form type
  EXPECT_EQ(requests[1].Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(requests[2].method, "GET");
  // A GET has no body and so must not announce a form type, unlike the empty POST above.
  EXPECT_EQ(requests[2].Header("Content-Type"), "");
  EXPECT_EQ(requests[2].body, "");
}

TEST_F(Http, LineEndsOfTextAnswers) {
  // CR LF, LF CR and a lone CR or LF each count as one end, while two equal characters count as
  // two and leave an empty line between them. An end at the very end adds no further line.
  const struct {
    std::string body;
    std::vector<std::string> lines;
  } cases[] = {
      {"a\r\nb\nc\n\rd\re", {"a", "b", "c", "d", "e"}},
      {"a\n\nb\n", {"a", "", "b"}},
      {"a\r\rb", {"a", "", "b"}},
      {"a\r\n\r\nb", {"a", "", "b"}},
      {"last line without end", {"last line without end"}},
      {"", {}},
      {std::string(2500, 'x') + "\r\n" + std::string(999, 'y') + "\r\nz", {std::string(2500, 'x'), std::string(999, 'y'), "z"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 40));
    // The handler refers to c of this round; the next round replaces it before sending again.
    server.SetHandler([&](const zrtest::HttpRequest_t&) { return zrtest::HttpAnswer_t{200, c.body, "text/plain", 0, nullptr}; });
    text.Send(false, net::kVerbPost, L"/lines", "req=1", nullptr);
    std::vector<std::string> lines;
    while (!text.IsEof()) lines.push_back(text.ReadLine(GLO_HERE));
    EXPECT_EQ(lines, c.lines);
    // IsEof and ReadLine must agree: once the first reports the end, the second throws instead of
    // returning an empty line, which could be mistaken for content.
    EXPECT_THROW(text.ReadLine(GLO_HERE), net::HttpReadFailure_t);  // nothing left to read
  }
}

TEST_F(Http, AProxyLoginIsAskedThreeTimesAtMost) {
  // No login is ever good enough for this server, so only the client's own limit ends the asking.
  server.SetHandler([](const zrtest::HttpRequest_t&) { return zrtest::HttpAnswer_t{407, "login", "text/plain", 0, nullptr}; });
  int asked = 0;
  net::SetProxyCredentialsAsker([&](const net::ProxyLoginRequest_t& r, std::string& user, std::string& password) {
    EXPECT_NE(r.url.find(L"/behind-proxy"), std::wstring::npos);
    ++asked;
    user = "walker";
    password = "pa55";
    return true;
  });
  // Does not throw: after the last refused login the 407 is left for the caller to find as the
  // status.
  text.Send(false, net::kVerbPost, L"/behind-proxy", "req=1", nullptr);
  std::uint32_t status = 0;
  text.GetStatusCode(status);
  EXPECT_EQ(status, 407u);
  EXPECT_EQ(asked, 3);
  // One request without a login, then one for each of the three logins.
  EXPECT_EQ(server.GetRequests().size(), 4u);

  // A user who declines ends the request.
  net::SetProxyCredentialsAsker([&](const net::ProxyLoginRequest_t&, std::string&, std::string&) { return false; });
  EXPECT_THROW(text.Send(false, net::kVerbPost, L"/behind-proxy", "req=1", nullptr), net::HttpProxyFail_t);
  net::SetProxyCredentialsAsker(nullptr);  // no one to ask: declined as well
  // The constructor sends the request, so the refusal comes out of it and no object is made.
  EXPECT_THROW(net::BinaryHttpFile_t(&session.GetConnection(), L"/file"), net::HttpProxyFail_t);
}

TEST_F(Http, NoServerAndRefusedSecurityAreTransportErrors) {
  // The plain server does not speak TLS: the secure request fails, it is
  // never sent in the clear instead.
  server.SetHandler([](const zrtest::HttpRequest_t&) { return zrtest::HttpAnswer_t{200, "ok", "text/plain", 0, nullptr}; });
  EXPECT_THROW(text.Send(true, net::kVerbPost, L"/secure", "req=1", nullptr), net::InternetException_t);
  EXPECT_TRUE(server.GetRequests().empty());

  // Port 1 on the loopback address, where no server is expected to listen.
  net::ServerSession_t nowhere(L"Zirareroz", L"1.0", L"127.0.0.1", 1, L"", 0);
  net::TextHttpFile_t file(&nowhere.GetConnection());
  try {
    file.Send(false, net::kVerbPost, L"/", "", nullptr);
    FAIL();
  } catch (const net::InternetException_t& e) {
    EXPECT_EQ(e.GetError(), net::kErrorCannotConnect);
  }
}

TEST_F(Http, AnUntrustedCertificateIsRefusedWithoutOverride) {
  zrtest::LoopbackServer_t secure(true);
  secure.SetHandler([](const zrtest::HttpRequest_t&) { return zrtest::HttpAnswer_t{200, "ok", "text/plain", 0, nullptr}; });
  // An https address keeps its scheme and port; the self-signed certificate
  // fails the check, and the file is never fetched.
  net::UrlParts_t parts;
  ASSERT_TRUE(net::CrackUrl(std::filesystem::path(secure.Url("/setup.bin")).wstring(), parts));
  // The port is the server's own and tells nothing about security, so the scheme has to be taken
  // from the address and passed to the session.
  net::ServerSession_t tls(L"Zirareroz", L"1.0", parts.host, parts.port, parts.host, 0, parts.scheme == L"https");
  EXPECT_TRUE(tls.IsSecure());
  try {
    net::BinaryHttpFile_t file(&tls.GetConnection(), parts.folder + parts.file);
    FAIL() << "an untrusted certificate was accepted";
  } catch (const net::InternetException_t& e) {
    EXPECT_EQ(e.GetError(), net::kErrorSecureFailure);
  }
  net::TextHttpFile_t text(&tls.GetConnection());
  EXPECT_THROW(text.Send(true, net::kVerbPost, L"/s", "req=1", nullptr), net::InternetException_t);
  // The handler would have answered 200; an empty list shows that the handshake ended each attempt
  // before any request was sent.
  EXPECT_TRUE(secure.GetRequests().empty());
}

TEST_F(Http, DownloadsCopyTheBodyWithProgress) {
  std::string body;
  // 7 and 256 share no factor, so the first 256 bytes take every value once, among them zero, CR
  // and LF, which a text-minded copy would spoil.
  for (int i = 0; i < 5000; ++i) body += static_cast<char>(i * 7);
  server.SetHandler([&](const zrtest::HttpRequest_t& r) {
    if (r.path == "/empty") return zrtest::HttpAnswer_t{200, "", "application/octet-stream", 0, nullptr};
    // Pieces of 700 bytes do not line up with reads of 1024, so the copy has to cope with reads
    // that come back short.
    return zrtest::HttpAnswer_t{200, body, "application/octet-stream", 700, nullptr};
  });
  const std::wstring path = win::GetTempFolder() + L"download.bin";
  thr::Progress_t progress(1000);
  const thr::Event_t terminate(true, false);
  {
    net::BinaryHttpFile_t file(&session.GetConnection(), L"/files/setup.bin");
    std::uint32_t status = 0;
    file.GetStatusCode(status);
    EXPECT_EQ(status, 200u);
    EXPECT_EQ(file.GetUrl(), L"http://127.0.0.1:" + std::to_wstring(server.GetPort()) + L"/files/setup.bin");
    file.ReadToFile(path, progress, terminate, GLO_HERE, 5);
  }
  EXPECT_EQ(ReadFile(path), body);
  EXPECT_GE(progress.GetPosition(), 5u);  // one step per read of at most 1024 bytes
  EXPECT_EQ(server.GetRequests().at(0).Header("User-Agent").rfind("Zirareroz ", 0), 0u);

  // The old text must go although no byte arrives to overwrite it.
  std::ofstream(std::filesystem::path(path)) << "old content";
  net::BinaryHttpFile_t empty(&session.GetConnection(), L"/empty");
  empty.ReadToFile(path, progress, terminate, GLO_HERE, 0);
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

TEST_F(Http, AShortDownloadFailsAndIsDeletedACancelledOneKeepsThePart) {
  const std::string body(4096, 'q');
  const thr::Event_t terminate(true, false);
  // The server may still be sending when the test ends: it holds its own
  // handle of the event.
  server.SetHandler([body, terminate](const zrtest::HttpRequest_t& r) {
    zrtest::HttpAnswer_t a{200, body, "application/octet-stream", 1024, nullptr};
    if (r.path == "/short") {
      a.afterPiece = [](std::size_t sent) { return sent < 2048; };  // ends 2048 bytes short
    } else {
      a.afterPiece = [terminate](std::size_t sent) {
        // Cancels after the first of four pieces, so the client is stopped while more is still to
        // come.
        if (sent == 1024) terminate.Set();
        return true;
      };
    }
    return a;
  });
  const std::wstring path = win::GetTempFolder() + L"part.bin";
  thr::Progress_t progress(100);
  {
    net::BinaryHttpFile_t file(&session.GetConnection(), L"/short");
    EXPECT_THROW(file.ReadToFile(path, progress, terminate, GLO_HERE, 4), net::InternetException_t);
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  {
    net::BinaryHttpFile_t file(&session.GetConnection(), L"/cancel");
    EXPECT_THROW(file.ReadToFile(path, progress, terminate, GLO_HERE, 4), glo::Terminate_t);
  }
  // Cancelling differs from failing: the part already written stays on disk. Its size is checked
  // only to be below 4096, since how much was read before the event was seen can vary.
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_LT(std::filesystem::file_size(path), body.size());

  // A local file that cannot be made.
  net::BinaryHttpFile_t file(&session.GetConnection(), L"/other");
  // The "/cancel" answer left the event set; still set, it could end this download before the
  // missing folder does.
  terminate.Reset();
  EXPECT_THROW(file.ReadToFile(win::GetTempFolder() + L"no/such/folder/x.bin", progress, terminate, GLO_HERE, 4),
               glo::FileError_t);
}

}  // namespace
