// The transfer dialogs against a loopback server, offscreen: the XML
// exchange and its outcomes, downloads into temporary files, failures the
// user is told of, and aborts that leave nothing behind.
#include "AE1_ApplicationErrors.h"
#include "ERR_FatalDialog.h"
#include "AFX_MessageBox.h"
#include "AFX_Resources.h"
#include "CpuTime.h"
#include "LoopbackServer.h"
#include "MachineStoreWrites.h"
#include "NET_Exceptions.h"
#include "NET_ServerSession.h"
#include "NET_TextHttpXferDlg.h"
#include "NET_Utilities.h"
#include "WIN_Folders.h"
#include "WIN_RegKey.h"
#include "XML_OStream.h"
#include "registry.h"
#include "ui.h"

#include <gtest/gtest.h>
#include <xercesc/util/OutOfMemoryException.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// The line break after the XML declaration matters: one test cuts the text at its first '\n' to
// get the document without the declaration.
const char kAnswer[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<ErrorResponse xmlns=\"http://www.daviza.com/xmlschemas/ApplicationErrors/v1\">"
    "<Response><Case>7</Case><DisplayMessage>Thank you</DisplayMessage></Response></ErrorResponse>";

// Read in binary so that contents compare byte for byte. A file that cannot be opened reads as an
// empty string.
std::string ReadFile(const std::wstring& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Message boxes are recorded and answered with OK.
class Boxes_t : public afx::MessageBoxIntf_t {
 public:
  // The service is one pointer for the whole process, so only one Boxes_t may be alive at a time.
  // The destructor clears it, or later boxes would reach a dead object.
  Boxes_t() { afx::SetMessageBoxService(this); }
  ~Boxes_t() override { afx::SetMessageBoxService(nullptr); }
  int Show(const std::wstring& text, unsigned type) override {
    texts.push_back(text);
    types.push_back(type);
    return afx::IDOK;
  }
  std::vector<std::wstring> texts;
  std::vector<unsigned> types;
};

// Lets a server thread hold an answer until the test lets it go (while the
// test's thread, the one that made the gate, moves).
class Gate_t {
 public:
  // The gate never closes again, so opening it twice is harmless and a later Wait returns at once.
  // The flag changes under the lock, so a waiter cannot miss it between its check and its sleep.
  void Open() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = true;
    m_cv.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Each round sleeps for at most ms and reports whether the gate is open. wait_for gives the
    // lock back while it sleeps, which is what lets Open in.
    tst::AwaitWhileWorking(
        [&](int ms) { return m_cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_open; }); }, m_opener);
  }

 private:
  // Set while the gate is being built, so it stands for the constructing thread, not for the one
  // that calls Wait.
  const tst::Work_t m_opener = tst::ThisThreadWork();
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_open = false;
};

// Called from server threads, so the click is posted, not sent: the caller goes on without waiting
// for the dialog's thread to handle it.
void PressAbort(ui::Window_t dialog) {
  dialog.PostMessage(ui::WM_COMMAND, ui::MakeWParam(ui::IDCANCEL, ui::BN_CLICKED), 0);
}

class Transfer : public testing::Test {
 protected:
  void SetUp() override {
    zrtest::ClearProxyVariables();
    ui::Application_t::Ensure(L"Zirareroz");
    afx::InstallResourceLoader();
    ASSERT_TRUE(frame.Create({}));
  }
  void TearDown() override {
    // Comes first so that a handler still held in Wait is let go before the members are destroyed,
    // also when a test stopped early.
    gate.Open();
    frame.DestroyWindow();
    ui::PumpMessages();
  }

  // Writes the same document that PostRequest is given, so tests can compare it with what the
  // server received.
  std::string Request() const {
    xml::OStringStream_t out;
    request.WriteDocument(out);
    return out.GetString();
  }

  ui::Dialog_t frame{ui::ParseTemplate("dialog 400 300 caption=\"Frame\"\n")};
  Gate_t gate;  // outlives the server's threads
  zrtest::LoopbackServer_t server;
  // Must stay below server: members are built in the order of declaration, and the port is read
  // from the running server here.
  net::ServerSession_t session{L"Zirareroz", L"1.0", L"127.0.0.1", server.GetPort(), L"127.0.0.1", 0};
  // Characters a careless form encoding would spoil: "+", "&", "=", "%".
  const ae1::ErrorResponse_t request{xml::Vector_t<ae1::Response_t>(std::vector<ae1::Response_t>{
      ae1::Response_t(xml::Optional_t<ae1::unsignedInt_t>(), ae1::string_t(L"a+b & c=d 100%"))})};
  Boxes_t boxes;
};

TEST_F(Transfer, AnXmlRequestGetsItsAnswer) {
  server.SetHandler([](const zrtest::HttpRequest_t&) { return zrtest::HttpAnswer_t{200, kAnswer, "text/xml", 0, nullptr}; });
  xml::WildcardPtr_t response;
  session.PostRequest(L"support/servlet.jsp", request, ae1::GetSchemaMap(ae1::kSchemaResourceId), response,
                      glo::Optional_t<std::wstring>(L"Checking"));
  // An ASSERT, since the As below relies on this type. The size check below guards the index in
  // the same way.
  ASSERT_TRUE(response.Is<ae1::ErrorResponse_t>());
  const auto& r = response.As<ae1::ErrorResponse_t>();
  ASSERT_EQ(r.Response.size(), 1u);
  EXPECT_EQ(r.Response[0].DisplayMessage.Get(), L"Thank you");
  const auto requests = server.GetRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/support/servlet.jsp");
  // Checks the raw body, so the encoding itself is pinned: "req=" and then the encoded document.
  EXPECT_EQ(requests[0].body, "req=" + net::CanonicalizeUrl(Request()));
  EXPECT_EQ(requests[0].form.at("req"), Request());  // a standard decoder gets the exact document back
  EXPECT_TRUE(boxes.texts.empty());
}

// Every case comes with status 200, so the body alone decides. A body that begins with "400" is a
// rejected request, even with XML right behind it; anything else here, including a lone "4" and an
// empty body, is an invalid response.
TEST_F(Transfer, AnswersThatAreNoDocument) {
  const std::string encoded = net::CanonicalizeUrl(Request());
  const struct {
    int status;
    std::string body;
    bool rejected;  // InvalidRequest_t, else InvalidResponse_t
  } cases[] = {
      {200, "400 Bad Request", true},
      {200, "400<?xml version=\"1.0\"?><x/>", true},
      {200, "<html><body>Maintenance</body></html>", false},
      {200, "", false},
      {200, "4", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    server.SetHandler([&](const zrtest::HttpRequest_t&) { return zrtest::HttpAnswer_t{c.status, c.body, "text/html", 0, nullptr}; });
    xml::WildcardPtr_t response;
    try {
      session.PostRequest(L"/s", request, ae1::GetSchemaMap(ae1::kSchemaResourceId), response,
                          glo::Optional_t<std::wstring>());
      ADD_FAILURE() << "no exception";
    } catch (const net::InvalidRequest_t& e) {
      EXPECT_TRUE(c.rejected);
      // The exception carries the request in its encoded form, not the XML as written.
      EXPECT_EQ(e.GetRequest(), encoded);
    } catch (const net::InvalidResponse_t& e) {
      EXPECT_FALSE(c.rejected);
      const std::wstring expected = L"Request=" + std::wstring(encoded.begin(), encoded.end()) + L"\nResponse=";
      // rfind with position 0 can match only at the start, so this checks the beginning of the
      // message and leaves the rest open.
      EXPECT_EQ(e.GetMessage().rfind(expected, 0), 0u);
      // With an empty body the whole message is known: nothing but a line break follows
      // "Response=".
      if (c.body.empty()) {
        EXPECT_EQ(e.GetMessage(), expected + L"\n");
      }
    }
  }
  EXPECT_TRUE(boxes.texts.empty());
}

// What a server, or anyone on the plain-HTTP path, could send instead of an
// answer: each is a failed answer, told as such, within a moment.
TEST_F(Transfer, HostileAnswersAreFailedAnswers) {
  const std::string root = "<ErrorResponse xmlns=\"http://www.daviza.com/xmlschemas/ApplicationErrors/v1\">";
  const auto named = [](int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += "&e;";
    return text;
  };
  // A small answer whose entity, named in the text, grows to 90 MB.
  const std::string growing = "<!DOCTYPE ErrorResponse [<!ENTITY e \"" + std::string(100000, 'x') + "\">]>" + root +
                              "<Response><Case>7</Case><DisplayMessage>" + named(900) +
                              "</DisplayMessage></Response></ErrorResponse>";
  std::u16string wide = u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><!DOCTYPE ErrorResponse []>";
  // Copies the answer from behind its first line, because the UTF-8 declaration there would
  // contradict the UTF-16 one already in place. Widening char by char works as the text is plain
  // ASCII.
  for (const char c : std::string(kAnswer).substr(std::string(kAnswer).find('\n') + 1)) wide += char16_t(c);
  std::string utf16 = "\xFF\xFE";
  // Low byte first, to match the FF FE mark: "<" becomes 3C 00. With a zero after each character,
  // a byte search for "<!DOCTYPE" finds nothing in this answer.
  for (const char16_t c : wide) utf16 += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
  // The declaration is cut off because XML allows it only at the very start, and the cases put a
  // DOCTYPE in front of this text.
  const std::string valid = std::string(kAnswer).substr(std::string(kAnswer).find('\n') + 1);
  const struct {
    const char* what;
    std::string body;
  } cases[] = {
      {"an internal entity named in the text", growing},
      {"an empty internal subset", "<!DOCTYPE ErrorResponse []>" + valid},
      {"an outside DTD", "<?xml version=\"1.0\"?><!-- x --><!DOCTYPE ErrorResponse SYSTEM \"e.dtd\">" + valid},
      {"a DOCTYPE in UTF-16", utf16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server.SetHandler(
        [&](const zrtest::HttpRequest_t&) { return zrtest::HttpAnswer_t{200, c.body, "text/xml", 0, nullptr}; });
    xml::WildcardPtr_t response;
    // The server answers at once, so what a hostile answer could cost is
    // the reading of it: processor time.
    const tst::CpuTimer_t timer;
    EXPECT_THROW(session.PostRequest(L"/s", request, ae1::GetSchemaMap(ae1::kSchemaResourceId), response,
                                     glo::Optional_t<std::wstring>()),
                 net::InvalidResponse_t);
    EXPECT_TRUE(timer.Spent().Within(20.0));
  }

  // The parser running out of memory while it reads the answer.
  class OutOfMemory_t : public xml::WildcardFactoryBase_t {
   public:
    // Both overloads throw, so the failure comes whether the answer is read through DOM or SAX.
    xml::Wildcard_t* Create(const xercesc::DOMElement*, const xml::IStream_t&) const override {
      // This Xerces class does not derive from XMLException, so a handler for that type alone
      // would let it through.
      throw xercesc::OutOfMemoryException();
    }
    xml::Wildcard_t* Create(const xml::SaxElement_t*, const xml::IStream_t&) const override {
      throw xercesc::OutOfMemoryException();
    }
  };
  xml::SchemaMap_t schemas = ae1::GetSchemaMap(ae1::kSchemaResourceId);
  xml::FactoryMap_t factories;
  factories[L"ErrorResponse"] = new OutOfMemory_t();
  // Only the factories are swapped. The answer served below is the valid one, so the failure can
  // come only from the reading.
  schemas.begin()->second = xml::Schema_t(ae1::kSchemaResourceId, factories);
  server.SetHandler(
      [](const zrtest::HttpRequest_t&) { return zrtest::HttpAnswer_t{200, kAnswer, "text/xml", 0, nullptr}; });
  xml::WildcardPtr_t response;
  EXPECT_THROW(session.PostRequest(L"/s", request, schemas, response, glo::Optional_t<std::wstring>()),
               net::InvalidResponse_t);
  EXPECT_TRUE(boxes.texts.empty());
}

TEST_F(Transfer, AFailedOrAbortedRequestHasNoAnswer) {
  // The body is a valid answer, yet status 500 makes the request fail and the body is not used.
  server.SetHandler([](const zrtest::HttpRequest_t&) { return zrtest::HttpAnswer_t{500, kAnswer, "text/xml", 0, nullptr}; });
  xml::WildcardPtr_t response;
  try {
    session.PostRequest(L"/s", request, ae1::GetSchemaMap(ae1::kSchemaResourceId), response,
                        glo::Optional_t<std::wstring>());
    ADD_FAILURE();
  } catch (const net::HttpCommError_t& e) {
    // The exception names the address as the caller passed it, without host or port.
    EXPECT_EQ(e.GetUrl(), L"/s");
    EXPECT_EQ(e.GetCode(), 0);
  }
  EXPECT_EQ(boxes.texts, std::vector<std::wstring>{L"A communication error has occurred."});

  // The user aborts while the server keeps the answer back: no message.
  boxes.texts.clear();
  glo::Optional_t<std::string> answer;
  net::TextHttpXferDlg_t* current = nullptr;
  // Runs on a server thread and reaches the dialog through current, which must therefore be set
  // before DoModal.
  server.SetHandler([&](const zrtest::HttpRequest_t&) {
    PressAbort(current->GetWindow());
    // Without this wait the answer could arrive before the posted abort is handled, and the dialog
    // might end normally.
    gate.Wait();
    return zrtest::HttpAnswer_t{200, kAnswer, "text/xml", 0, nullptr};
  });
  net::TextHttpXferDlg_t dialog(false, &session.GetConnection(), net::kVerbPost, &answer, L"/s",
                                new err::FatalDialog_t(), "req=x", glo::Optional_t<std::wstring>());
  current = &dialog;
  // The gate stays closed until TearDown, so DoModal returning at all shows that an abort does not
  // wait for the server.
  EXPECT_EQ(dialog.DoModal(), ui::IDCANCEL);
  EXPECT_FALSE(answer.IsSet());
  EXPECT_TRUE(boxes.texts.empty());
}

TEST_F(Transfer, TheServerSettingsNameTheServer) {
  const std::uint16_t port = server.GetPort();
  {
    const tst::MachineStoreWrites_t asRoot;
    const win::RegKey_t key(win::GetLocalMachineKey(), L"Software\\Daviza\\Zirareroz", win::RegKey_t::KeyCreator_t());
    key.SetValue(L"WebServer", L"127.0.0.1");
    // The port is stored as two bytes, low byte first: 8080, which is 0x1F90, is written as 90 1F.
    const unsigned char bytes[2] = {static_cast<unsigned char>(port), static_cast<unsigned char>(port >> 8)};
    key.SetValue(L"ServerPort", registry::REG_BINARY, bytes, 2);
  }
  EXPECT_TRUE(net::IsServerKeyPresent());
  EXPECT_EQ(net::GetWebServer(), L"127.0.0.1");
  EXPECT_EQ(net::GetServerPort(), port);
  EXPECT_EQ(net::GetTestUrl(), net::kDefaultTestUrl);  // not set: the default
  // Built after the settings are written. Its request is answered by the loopback server only if
  // host and port came from them.
  net::ServerSession_t configured(0);
  EXPECT_FALSE(configured.IsSecure());
  server.SetHandler([](const zrtest::HttpRequest_t&) { return zrtest::HttpAnswer_t{200, kAnswer, "text/xml", 0, nullptr}; });
  xml::WildcardPtr_t response;
  configured.PostRequest(L"x.jsp", request, ae1::GetSchemaMap(ae1::kSchemaResourceId), response,
                         glo::Optional_t<std::wstring>());
  EXPECT_TRUE(response.Is<ae1::ErrorResponse_t>());
  // A session on port 443 is secure, unlike the one above on the loopback port.
  EXPECT_TRUE(net::ServerSession_t(L"a", L"1", L"h", 443, L"", 0).IsSecure());
}

TEST_F(Transfer, DownloadsGoIntoTemporaryFilesInItemOrder) {
  const std::string first(3000, 'a'), second = "second file";
  server.SetHandler([&](const zrtest::HttpRequest_t& r) {
    return zrtest::HttpAnswer_t{200, r.path == "/one/a.bin" ? first : second, "application/octet-stream", 512, nullptr};
  });
  win::SmartTempFileList_t list;
  const std::wstring base = L"http://127.0.0.1:" + std::to_wstring(server.GetPort());
  // The numbers match the bodies in kilobytes, rounded up: 3000 bytes give 3 and 11 bytes give 1.
  net::HttpXferDialog_t dialog({{3, base + L"/one/a.bin"}, {1, base + L"/two/b.bin"}}, &list, true,
                               glo::Optional_t<std::wstring>(L"Downloading software updates"));
  EXPECT_EQ(dialog.DoModal(), ui::IDOK);
  ASSERT_EQ(list.GetNames().size(), 2u);
  EXPECT_EQ(ReadFile(list.GetNames()[0]), first);
  EXPECT_EQ(ReadFile(list.GetNames()[1]), second);
  // parent_path on the folder itself only drops its trailing separator, so both sides name the
  // same directory.
  EXPECT_EQ(std::filesystem::path(list.GetNames()[0]).parent_path(),
            std::filesystem::path(win::GetTempFolder()).parent_path());
  EXPECT_TRUE(boxes.texts.empty());
}

TEST_F(Transfer, DownloadFailuresAreToldAndEndTheDialog) {
  server.SetHandler([](const zrtest::HttpRequest_t& r) {
    if (r.path == "/short.bin") {
      zrtest::HttpAnswer_t a{200, std::string(4096, 's'), "application/octet-stream", 1024, nullptr};
      // False as soon as 1024 of the 4096 bytes are out, so the answer breaks off with 3072 bytes
      // still promised.
      a.afterPiece = [](std::size_t sent) { return sent < 1024; };
      return a;
    }
    // The huge file would get this 404 as well, and with it the other message, so its disk space
    // text shows that the check comes before the request.
    return zrtest::HttpAnswer_t{404, "gone", "text/plain", 0, nullptr};
  });
  const std::wstring base = L"http://127.0.0.1:" + std::to_wstring(server.GetPort());
  const struct {
    std::wstring url;
    std::uint32_t size;
    const wchar_t* message;
  } cases[] = {
      {base + L"/missing.bin", 1, L"A communication error has occurred."},
      {base + L"/short.bin", 4, L"A communication error has occurred."},
      {L"not an address", 1, L"A communication error has occurred."},
      {L"http:///", 1, L"A communication error has occurred."},
      {base + L"/huge.bin", 0xFFFFFFFFu,
       L"There is not enough free disk space on %1$@ to download the files.\nPlease free up some space and try again."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::filesystem::path(c.url).string());
    // Boxes and requests are cleared for each case, since the checks below expect exactly one box
    // and, for the huge file, no request.
    boxes.texts.clear();
    server.ClearRequests();
    win::SmartTempFileList_t list;
    net::HttpXferDialog_t dialog({{c.size, c.url}}, &list, true, glo::Optional_t<std::wstring>());
    // A failure ends with the same result as a user's abort; only the message box tells them
    // apart.
    EXPECT_EQ(dialog.DoModal(), ui::IDCANCEL);
    std::wstring expected = c.message;
    // Only the disk space text holds the placeholder. Its 4 characters are replaced by the
    // temporary folder, as the dialog shows it.
    if (const std::size_t at = expected.find(L"%1$@"); at != std::wstring::npos) {
      expected.replace(at, 4, win::GetTempFolder());
      EXPECT_TRUE(server.GetRequests().empty());
    }
    EXPECT_EQ(boxes.texts, std::vector<std::wstring>{expected});
  }
}

TEST_F(Transfer, AnAbortedDownloadLeavesNothingBehind) {
  net::HttpXferDialog_t* current = nullptr;
  // Atomic because it is counted on the server's side, outside the test's thread.
  std::atomic<int> pieces{0};
  server.SetHandler([&](const zrtest::HttpRequest_t&) {
    zrtest::HttpAnswer_t a{200, std::string(64 * 1024, 'p'), "application/octet-stream", 1024, nullptr};
    a.afterPiece = [&](std::size_t) {
      // The abort waits for the second of 64 pieces, so that the download is under way. Testing
      // for equality makes it happen once.
      if (++pieces == 2) {
        PressAbort(current->GetWindow());
        gate.Wait();  // the rest never comes before the abort
        return false;
      }
      return true;
    };
    return a;
  });
  // Counts the files in the temporary folder whose names start with "zdl". Comparing counts before
  // and after tolerates files left there by something else.
  const auto before = [] {
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(win::GetTempFolder()))) {
      n += e.path().filename().string().rfind("zdl", 0) == 0;
    }
    return n;
  };
  const std::size_t filesBefore = before();
  {
    // Declared before the dialog and so destroyed after it: the dialog is gone when the list
    // deletes its files.
    win::SmartTempFileList_t list;
    net::HttpXferDialog_t dialog({{64, L"http://127.0.0.1:" + std::to_wstring(server.GetPort()) + L"/big.bin"}},
                                 &list, true, glo::Optional_t<std::wstring>());
    current = &dialog;
    EXPECT_EQ(dialog.DoModal(), ui::IDCANCEL);
    gate.Open();
    EXPECT_LE(list.GetNames().size(), 1u);  // the part stays listed for its owner
    EXPECT_TRUE(boxes.texts.empty());
  }
  // Must stay outside the block, because the partial file is deleted only when the list goes out
  // of scope.
  EXPECT_EQ(before(), filesBefore);  // and the owner deletes it
}

}  // namespace
