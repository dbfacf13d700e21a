// The update check: part-number candidates, the choice of the offered
// update, the offer texts, the installer's place, and the whole check end to
// end against a loopback server, offscreen, with a test key pair.
#include "AFX_MessageBox.h"
#include "AFX_Resources.h"
#include "CpuTime.h"
#include "HeapPeak.h"
#include "LoopbackServer.h"
#include "MachineStoreWrites.h"
#include "ProcessStart.h"
#include "UPD_Signature.h"
#include "UPD_SoftwareUpdatesDialog.h"
#include "UPD_Updater.h"
#include "WIN_BuildInfo.h"
#include "XML_OStream.h"
#include "WIN_Folders.h"
#include "WIN_Path.h"
#include "WIN_RegKey.h"
#include "RemoveTree.h"
#include "TempDir.h"
#include "registry.h"
#include "ui.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <atomic>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using U16 = updpc2::unsignedShort_t;

// The third and fourth parts of a file version travel as BuildMajor and BuildMinor, so {2, 5, 0,
// 11} is written with BuildMinor 11. The type must be one that BuildType_t accepts, or building
// the update throws before the test proper begins. The default location and size serve tests that
// only choose among updates and download nothing.
updpc2::Update_t MakeUpdate(win::FileVersion_t v, const wchar_t* type, const std::wstring& location = L"http://x/y",
                            std::uint32_t sizeKb = 1) {
  return updpc2::Update_t(xml::Optional_t<updpc2::string_t>(),
                          updpc2::Version_t(U16(v.major), U16(v.minor), U16(v.build), U16(v.revision),
                                            updpc2::BuildType_t(type)),
                          updpc2::string_t(L"Changes"),
                          updpc2::DownloadFile_t(updpc2::string_t(location), updpc2::KiloBytes_t(sizeKb)));
}

// The part number must have the form the schema asks for, or its constructor throws. An empty list
// of updates is allowed and stands for a server that knows the part number but has nothing for it.
updpc2::Response_t MakeResponse(const std::wstring& partNumber, const std::vector<updpc2::Update_t>& updates) {
  return updpc2::Response_t(updpc2::PartNumber_t(partNumber), xml::Optional_t<updpc2::string_t>(),
                            xml::Vector_t<updpc2::Update_t>(updates));
}

TEST(Updater, PartNumberCandidatesFollowTheSystemVersion) {
  using V = std::vector<std::wstring>;
  // Each threshold brings its own suffix and those of the older systems below it, newest first.
  // 0x502 lies between two thresholds and gives the same list as 0x501; 0x4FF lies just under the
  // lowest and leaves only the part number itself, as does 0.
  const struct {
    std::uint16_t v;
    V expected;
  } cases[] = {
      {0x601, {L"017-K3318-W7", L"017-K3318-VS", L"017-K3318-XP", L"017-K3318-2K", L"017-K3318-00"}},
      {0x600, {L"017-K3318-VS", L"017-K3318-XP", L"017-K3318-2K", L"017-K3318-00"}},
      {0x502, {L"017-K3318-XP", L"017-K3318-2K", L"017-K3318-00"}},
      {0x501, {L"017-K3318-XP", L"017-K3318-2K", L"017-K3318-00"}},
      {0x500, {L"017-K3318-2K", L"017-K3318-00"}},
      {0x4FF, {L"017-K3318-00"}},
      {0, {L"017-K3318-00"}},
  };
  for (const auto& c : cases) EXPECT_EQ(upd::GetPartNumberCandidates(L"017-K3318-00", c.v), c.expected) << c.v;
}

TEST(Updater, TheNewestAcceptableUpdateIsChosen) {
  const win::FileVersion_t program{2, 5, 0, 10};
  const struct {
    bool release;
    std::vector<std::pair<win::FileVersion_t, const wchar_t*>> offered;
    int chosen;  // index into offered, -1 for none
  } cases[] = {
      {true, {{{2, 5, 0, 10}, L"Release"}}, -1},                                 // equal is not newer
      {true, {{{2, 5, 0, 11}, L"Release"}}, 0},                                  // build minor + 1 is
      {true, {{{3, 0, 0, 0}, L"Beta"}}, -1},                                     // a release build takes no beta
      {false, {{{3, 0, 0, 0}, L"Beta"}}, 0},                                     // any other build does
      {false, {{{3, 0, 0, 0}, L"Alpha"}, {{3, 0, 0, 0}, L"Internal"}}, -1},
      {true, {{{2, 6, 0, 0}, L"Release"}, {{2, 9, 0, 0}, L"Release"}, {{2, 7, 0, 0}, L"Release"}}, 1},
      {true, {{{2, 4, 9, 9}, L"Release"}, {{2, 5, 1, 0}, L"Release"}}, 1},
      {true, {{{65535, 0, 0, 0}, L"Release"}, {{3, 0, 0, 0}, L"Beta"}}, 0},
      {true, {}, -1},
  };
  for (const auto& c : cases) {
    std::vector<updpc2::Update_t> updates;
    for (const auto& [v, type] : c.offered) updates.push_back(MakeUpdate(v, type));
    upd::UpdateFilesList_t list;
    // The program's version and kind of build are passed in, so the rows do not depend on how the
    // test program itself was built.
    list.AddNewest(MakeResponse(L"017-K3318-00", updates), program, c.release);
    if (c.chosen < 0) {
      EXPECT_TRUE(list.empty());
    } else {
      // However many updates a response offers, one call adds at most one, so with 2.6, 2.9 and
      // 2.7 on offer the list holds 2.9 alone.
      ASSERT_EQ(list.size(), 1u);
      const win::FileVersion_t& want = c.offered[c.chosen].first;
      EXPECT_EQ(upd::FormatVersion(list[0].version), upd::FormatVersion(want));
    }
  }
}

// The size comes with the offer, over plain HTTP: one past any installer
// would have the download and its check take what the machine has.
TEST(Updater, AnOfferAnnouncingMoreThanAnInstallerIsNotTaken) {
  const win::FileVersion_t program{2, 5, 0, 10};
  // The offer holds version 2.7 with the size of the row and version 2.6 with 4608 kB. The bound
  // itself, 1048576 kB, is still taken; one kilobyte more makes the choice fall to 2.6 while 2.7
  // is kept in GetTooLarge.
  const struct {
    std::uint32_t newestKb;
    const wchar_t* chosen;  // the location, or null for none
    bool told;              // the newest is kept to be told of
  } cases[] = {
      {1, L"http://x/newest", false},
      {upd::kMaxInstallerKb, L"http://x/newest", false},
      {upd::kMaxInstallerKb + 1, L"http://x/older", true},
      {3999949, L"http://x/older", true},  // "3906.2 MB"
      {0xFFFFFFFFu, L"http://x/older", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.newestKb);
    upd::UpdateFilesList_t list;
    list.AddNewest(MakeResponse(L"017-K3318-00", {MakeUpdate({2, 7, 0, 0}, L"Release", L"http://x/newest", c.newestKb),
                                                  MakeUpdate({2, 6, 0, 0}, L"Release", L"http://x/older", 4608)}),
                   program, true);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].location, c.chosen);
    ASSERT_EQ(list.GetTooLarge().IsSet(), c.told);
    if (c.told) {
      EXPECT_EQ(list.GetTooLarge()->size, c.newestKb);
    }
  }
  // With nothing else on offer the list stays empty, yet the refused update is still kept. A
  // caller therefore cannot take an empty list to mean that no newer version exists.
  upd::UpdateFilesList_t none;
  none.AddNewest(MakeResponse(L"017-K3318-00", {MakeUpdate({2, 7, 0, 0}, L"Release", L"http://x/y", 0xFFFFFFFFu)}),
                 program, true);
  EXPECT_TRUE(none.empty());
  ASSERT_TRUE(none.GetTooLarge().IsSet());
  EXPECT_EQ(none.GetTooLarge()->location, L"http://x/y");
  // Only a larger one that would otherwise be taken is told of: not one
  // older than the one taken, nor one of a kind the program takes not.
  upd::UpdateFilesList_t older;
  older.AddNewest(MakeResponse(L"017-K3318-00", {MakeUpdate({2, 6, 0, 0}, L"Release", L"http://x/big", 0xFFFFFFFFu),
                                                 MakeUpdate({2, 7, 0, 0}, L"Release", L"http://x/newest", 4608),
                                                 MakeUpdate({2, 8, 0, 0}, L"Beta", L"http://x/beta", 0xFFFFFFFFu),
                                                 MakeUpdate({2, 5, 0, 9}, L"Release", L"http://x/old", 0xFFFFFFFFu)}),
                  program, true);
  ASSERT_EQ(older.size(), 1u);
  EXPECT_EQ(older[0].location, L"http://x/newest");
  EXPECT_FALSE(older.GetTooLarge().IsSet());
}

TEST(Updater, TheSystemsOwnBuildWinsOverTheGenericOne) {
  const win::FileVersion_t newer{65535, 0, 0, 0};
  // For 0x601 the W7 number comes first and the plain one last, which is the order ChooseUpdate
  // goes by.
  const std::vector<std::wstring> candidates = upd::GetPartNumberCandidates(L"017-K3318-00", 0x601);
  const auto w7 = MakeResponse(L"017-K3318-W7", {MakeUpdate(newer, L"Release", L"http://x/w7")});
  const auto plain = MakeResponse(L"017-K3318-00", {MakeUpdate(newer, L"Release", L"http://x/plain")});
  const auto emptyW7 = MakeResponse(L"017-K3318-W7", {});
  // The plain response stands first in the answer and still loses: the order of the candidates
  // decides, not that of the document.
  EXPECT_EQ(upd::ChooseUpdate({plain, w7}, candidates).GetUpdateFiles().at(0).location, L"http://x/w7");
  // A response without an acceptable update is passed over as long as a later candidate has one.
  // When none has, as in the next check, the first response to a candidate is used with its empty
  // list, which is a result and not an error.
  EXPECT_EQ(upd::ChooseUpdate({emptyW7, plain}, candidates).GetUpdateFiles().at(0).location, L"http://x/plain");
  EXPECT_TRUE(upd::ChooseUpdate({emptyW7}, candidates).GetUpdateFiles().empty());
  // Answers only to part numbers never asked about: an orderly end.
  EXPECT_THROW(upd::ChooseUpdate({MakeResponse(L"999-Z9999-00", {MakeUpdate(newer, L"Release")})}, candidates),
               upd::InvalidResponse_t);
}

TEST(Updater, OfferTexts) {
  const struct {
    std::wstring in, out;
  } ends[] = {
      {L"one\ntwo", L"one\r\ntwo"},
      {L"one\r\ntwo", L"one\r\ntwo"},  // already CR LF: kept
      {L"\n\n", L"\r\n\r\n"},
      {L"a\rb", L"a\rb"},
      {L"", L""},
  };
  // A line feed gains a carriage return only where it has none before it, so a text that already
  // has CR LF is not doubled. A lone carriage return stays as it is.
  for (const auto& e : ends) EXPECT_EQ(upd::ToDialogLineEnds(e.in), e.out);

  const struct {
    std::wstring in, out;
  } breaks[] = {
      {L"abcd", L"abcd"},                         // at the longest: kept
      {L"abcdef", L"abcd\r\nef"},                 // no blank: broken at the longest
      {L"ab cdef", L"ab \r\ncdef"},               // after the last blank within it
      {L"abcdefghij", L"abcd\r\nefgh\r\nij"},
      {L"abcd\r\nabcd\nabcd\rab", L"abcd\r\nabcd\nabcd\rab"},  // each line counts alone
      {L"a\tbcde\r\n", L"a\t\r\nbcde\r\n"},
      {L"", L""},
  };
  // The longest line here is 4 characters. In "ab cdef" the first four are "ab c", so the break
  // goes after the blank and the rest, "cdef", just fits. A tab counts as a blank too. CR, LF and
  // CR LF each start the count anew, and line ends do not count towards the length.
  for (const auto& b : breaks) EXPECT_EQ(upd::BreakLongLines(b.in, 4), b.out);

  const struct {
    std::wstring in, out;
  } cuts[] = {
      {L"a\nb", L"a\nb"},                              // at the most: kept
      {L"a\nb\n", L"a\nb\n"},                          // nothing after the last end
      {L"a\nb\nc", L"a\nb\n\u2026"},                   // the third line and on go
      {L"a\r\nb\r\nc\r\nd", L"a\r\nb\r\n\u2026"},       // CR LF ends one line
      {L"a\rb\rc", L"a\rb\r\u2026"},
      {L"\n\n\n\n", L"\n\n\u2026"},
      {L"", L""},
  };
  // At most 2 lines stay. An ellipsis stands in for what was cut, and only when something follows
  // the second line end: "a\nb\n" has nothing after it and is kept whole, while four line feeds
  // become two and the ellipsis.
  for (const auto& c : cuts) EXPECT_EQ(upd::CutManyLines(c.in, 2), c.out);

  upd::UpdateFile_t file;
  file.version = {3, 1, 4, 15};
  const struct {
    std::uint32_t kb;
    std::uint64_t bytes;
  } sizes[] = {{1, 1024}, {4608, 4608ull * 1024}, {4194304, 4294967296ull}, {0xFFFFFFFFu, 0xFFFFFFFFull * 1024}};
  // The bytes must be worked out in 64 bits: 4194304 kB is 4294967296 bytes, one more than 32 bits
  // hold. The time is the bytes divided by 4608 a second, so 4608 kB, or 4718592 bytes, come to
  // 1024 seconds.
  for (const auto& s : sizes) {
    file.size = s.kb;
    EXPECT_EQ(upd::FormatOffer(L"Zirareroz", file),
              L"The Zirareroz version 3.1.4.15 update is available for download.  Its file size is " +
                  win::FormatByteSize(s.bytes) + L" and is estimated to take " +
                  glo::TimeSpan_t(static_cast<double>(s.bytes) / 4608.0).Format() + L" to download on a 56k modem.")
        << s.kb;
  }
}

TEST(Updater, LeftOverInstallerIsRemoved) {
  const std::wstring path = upd::GetInstallerPath();
  // XDG_CACHE_HOME has to be set when these tests run, since a path cannot be made from the null
  // that getenv would give.
  const std::filesystem::path folder = std::filesystem::path(std::getenv("XDG_CACHE_HOME")) / "Daviza Software Updates";
  EXPECT_EQ(std::filesystem::path(path), folder / "Zirareroz.exe");
  // The whole set of mode bits is compared, so a right given to the group or to others fails the
  // test as much as one the owner lacks.
  EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
  std::ofstream(std::filesystem::path(path)) << "old installer";
  // Deleting a file takes write permission on its folder, not on the file, so a read-only
  // installer must go as well.
  std::filesystem::permissions(path, std::filesystem::perms::owner_read);  // read-only
  std::ofstream(std::filesystem::path(upd::GetSignaturePath())) << "old signature";
  // A download that a run ended mid-way left beside them; other files stay.
  std::ofstream(folder / "zdlq7Xk2A") << "part";
  // This name begins with the same three letters as a part of a download but is none, so a removal
  // by that beginning alone would be caught here.
  std::ofstream(folder / "zdl-notes.txt") << "kept";
  upd::RemoveDownloadedUpdate();
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(std::filesystem::exists(upd::GetSignaturePath()));
  EXPECT_FALSE(std::filesystem::exists(folder / "zdlq7Xk2A"));
  EXPECT_TRUE(std::filesystem::exists(folder / "zdl-notes.txt"));
  // DownloadsLeft counts every name that begins with "zdl", so this file must not stay for a later
  // test in the same process.
  std::filesystem::remove(folder / "zdl-notes.txt");
  EXPECT_NO_THROW(upd::RemoveDownloadedUpdate());  // nothing left: nothing happens
}

// ---- end to end ----

struct KeyDeleter_t {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Key_t = std::unique_ptr<EVP_PKEY, KeyDeleter_t>;

// Every call makes a new pair. The tests use this for a key that signs properly but does not match
// the public key the program was given.
Key_t NewKey() { return Key_t(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")); }

// Ed25519 takes no separate digest, hence the null in its place, and signs the whole message in
// one call. The length goes in as the room in the buffer and comes out as the size of the
// signature, which is 64 bytes.
std::string Sign(EVP_PKEY* key, const std::string& data) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char sig[64];
  std::size_t length = sizeof sig;
  EXPECT_EQ(EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key), 1);
  EXPECT_EQ(EVP_DigestSign(ctx, sig, &length, reinterpret_cast<const unsigned char*>(data.data()), data.size()), 1);
  EVP_MD_CTX_free(ctx);
  return std::string(reinterpret_cast<const char*>(sig), length);
}

class RecordingLauncher_t : public upd::InstallerLauncherIntf_t {
 public:
  // Reads through the descriptor and not the path, so what is recorded is the content of the file
  // that was handed over. At most 63 bytes are read, which leaves a zero at the end, and a failed
  // read records an empty text. Returning true makes the updater go on as if an installer had
  // started.
  bool Launch(int fd, const std::wstring& path) override {
    char buffer[64] = {};
    const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
    started.push_back({path, std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0)});
    return true;
  }
  std::vector<std::pair<std::wstring, std::string>> started;
};

// While it lives, message boxes come here: Show notes the text and answers OK at once, so no test
// waits for a click. The service is handed a plain pointer, so the destructor has to take it back
// before the object is gone.
class Boxes_t : public afx::MessageBoxIntf_t {
 public:
  Boxes_t() { afx::SetMessageBoxService(this); }
  ~Boxes_t() override { afx::SetMessageBoxService(nullptr); }
  int Show(const std::wstring& text, unsigned) override {
    texts.push_back(text);
    return afx::IDOK;
  }
  std::vector<std::wstring> texts;
};

class Frame_t : public ui::Dialog_t {
 public:
  Frame_t() : ui::Dialog_t(ui::ParseTemplate("dialog 400 300 caption=\"Frame\"\n")) {}
  int closes = 0;

 protected:
  // Counts the request and does not close, so the window lives on until TearDown destroys it and a
  // second close would be noticed.
  void OnClose() override { ++closes; }
};

// Answers the offer as a user would, from beside the UI thread.
class User_t {
 public:
  // look runs on the UI thread with the offer's window just before the answer.
  explicit User_t(int answer, std::function<void(ui::Window_t)> look = nullptr)
      : m_look(std::move(look)), m_thread([this, answer] { Run(answer); }) {}
  // The thread must be joined before its object goes, or std::thread ends the program. Setting the
  // flag first lets it finish early when no offer ever appeared. The join also matters to the
  // tests, whose look functions refer to their local variables.
  ~User_t() {
    m_stop = true;
    m_thread.join();
  }
  bool Answered() const { return m_answered; }

 private:
  // Looks for the offer again and again until it has answered once, is told to stop or 20 seconds
  // have passed. After an offer that never comes the test therefore goes on, and Answered tells
  // that nothing was clicked.
  void Run(int answer) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!m_stop && !m_answered && std::chrono::steady_clock::now() < deadline) {
      ui::CallOnUiThread([&] {
        const ui::Window_t w = ui::GetActiveOwner();
        // The caption is compared so that another window that happens to be active is not answered
        // in place of the offer.
        if (w && w.GetWindowText() == L"Software Update Available") {
          if (m_look) m_look(w);
          // The click is posted, not sent, so the dialog handles it from its queue after this
          // function has returned. It looks like a press of the button with the answer's id.
          w.PostMessage(ui::WM_COMMAND, ui::MakeWParam(answer, ui::BN_CLICKED), 0);
          m_answered = true;
        }
      });
      std::this_thread::yield();
    }
  }
  std::function<void(ui::Window_t)> m_look;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_answered{false};
  // Declared last on purpose: the thread starts while the object is being built and uses the
  // members above at once, and members are initialized in the order they are declared.
  std::thread m_thread;
};

class EndToEnd : public testing::Test {
 protected:
  // Everything the check looks up is put in place here: the main window that is asked to close,
  // the launcher, the system version, the server's address and port, and the public key that
  // matches this fixture's own private key. A test then only has to say what the server serves.
  void SetUp() override {
    // A proxy named in the environment could otherwise take the requests meant for the loopback
    // server.
    zrtest::ClearProxyVariables();
    ui::Application_t::Ensure(L"Zirareroz");
    afx::InstallResourceLoader();
    ASSERT_TRUE(frame.Create({}));
    ui::SetMainWindow(frame.GetWindow());
    upd::SetInstallerLauncher(&launcher);
    // Makes the W7 part number the first candidate, so that Serve can offer a W7 build next to the
    // plain one.
    upd::SetOsVersion(0x601);
    // Tests of one process share the server, and several of them count its requests, so they must
    // begin at none.
    server.ClearRequests();
    upd::RemoveDownloadedUpdate();  // what an earlier test of this process downloaded

    const tst::MachineStoreWrites_t asRoot;
    const win::RegKey_t maker(win::GetLocalMachineKey(), L"Software\\Daviza", win::RegKey_t::KeyCreator_t());
    // Takes the place of the default path "support/". The handler in Serve answers only below
    // "/upd/", so a check that did not use this setting would get a 404.
    maker.SetValue(L"UpdateUrlPath", L"upd/");
    const std::filesystem::path pem = std::filesystem::path(std::getenv("XDG_CACHE_HOME")) / "publisher.pem";
    FILE* f = std::fopen(pem.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // Only the public half goes to the file. The file is written anew for each test, because each
    // fixture makes its own key.
    PEM_write_PUBKEY(f, key.get());
    std::fclose(f);
    maker.SetValue(L"UpdatePublicKeyFile", pem.wstring());
    const win::RegKey_t product(maker, L"Zirareroz", win::RegKey_t::KeyCreator_t());
    product.SetValue(L"WebServer", L"127.0.0.1");
    // The port is stored as two bytes, low one first: 8080, which is 0x1F90, becomes 0x90 and
    // 0x1F.
    const unsigned char port[2] = {static_cast<unsigned char>(server.GetPort()),
                                   static_cast<unsigned char>(server.GetPort() >> 8)};
    product.SetValue(L"ServerPort", registry::REG_BINARY, port, 2);
  }
  // The launcher and the main window were set for the whole process but belong to this fixture, so
  // they are withdrawn before its members are destroyed. The system version goes back to 0, its
  // value when nobody has set one.
  void TearDown() override {
    upd::SetInstallerLauncher(nullptr);
    upd::SetOsVersion(0);
    ui::SetMainWindow(ui::Window_t());
    frame.DestroyWindow();
    ui::PumpMessages();
  }

  // The server offers a newer W7 build and a newer plain one; the files
  // served are given, from this server or from filesFrom.
  void Serve(const std::string& installer, std::uint32_t sizeKb, const std::string& signature,
             const wchar_t* buildType = L"Release", std::wstring filesFrom = L"") {
    const win::FileVersion_t& v = win::BuildInfo_t::Instance().GetVersion();
    // One more in the last part is the smallest step that counts as newer. It needs a program
    // revision below 65535, since the cast would turn the next value into 0.
    const win::FileVersion_t newer{v.major, v.minor, v.build, static_cast<std::uint16_t>(v.revision + 1)};
    const std::wstring base =
        filesFrom.empty() ? L"http://127.0.0.1:" + std::to_wstring(server.GetPort()) : filesFrom;
    // The plain response comes first in the document, and its file is not among those the handler
    // serves. A test that gets its installer has thus also shown that the W7 response was
    // preferred.
    const updpc2::Responses_t answer(xml::Vector_t<updpc2::Response_t>(std::vector<updpc2::Response_t>{
        MakeResponse(L"006-A2173-00", {MakeUpdate(newer, buildType, base + L"/files/plain.bin", sizeKb)}),
        MakeResponse(L"006-A2173-W7", {MakeUpdate(newer, buildType, base + L"/files/w7.bin", sizeKb)})}));
    xml::OStringStream_t out;
    answer.WriteDocument(out);
    const std::string document = out.GetString();
    // The handler keeps copies of the document, the installer and the signature, since it is
    // called long after Serve and the caller's strings may be gone. The signature is found under
    // the installer's address with ".sig" added.
    server.SetHandler([=](const zrtest::HttpRequest_t& r) {
      if (r.method == "POST" && r.path == "/upd/ZIDorazazuVerare.jsp") {
        return zrtest::HttpAnswer_t{200, document, "text/xml", 0, nullptr};
      }
      if (r.path == "/files/w7.bin") return zrtest::HttpAnswer_t{200, installer, "application/octet-stream", 0, nullptr};
      if (r.path == "/files/w7.bin.sig") return zrtest::HttpAnswer_t{200, signature, "application/octet-stream", 0, nullptr};
      return zrtest::HttpAnswer_t{404, "", "text/plain", 0, nullptr};
    });
  }

  // One server for the process: the server settings are read once.
  static zrtest::LoopbackServer_t& Server() {
    // A static in the function, so the port stays the same for the whole process while fixtures
    // come and go. A new server for each test would listen on a port that settings already read do
    // not name.
    static zrtest::LoopbackServer_t server;
    return server;
  }

  Frame_t frame;
  zrtest::LoopbackServer_t& server = Server();
  RecordingLauncher_t launcher;
  Boxes_t boxes;
  Key_t key = NewKey();
};

TEST_F(EndToEnd, TheOfferShowsItsTextsAndKeepsItsPlaceOnlyOnYes) {
  const updpc2::Response_t response = MakeResponse(
      L"006-A2173-00", {updpc2::Update_t(xml::Optional_t<updpc2::string_t>(),
                                         updpc2::Version_t(U16(65535), U16(1), U16(2), U16(3), updpc2::BuildType_t(L"Release")),
                                         updpc2::string_t(L"Faster search\nNew icons"),
                                         updpc2::DownloadFile_t(updpc2::string_t(L"http://127.0.0.1:" + std::to_wstring(server.GetPort()) + L"/missing.bin"),
                                                                updpc2::KiloBytes_t(4608)))});
  const upd::Update_t update(L"Zirareroz", response);
  const win::RegKey_t key(win::GetProductSettingsKey(), L"SoftwareUpdatesDialog", win::RegKey_t::KeyCreator_t());
  std::vector<std::wstring> seen;
  ui::Rect_t shown{};
  {
    upd::SoftwareUpdatesDialog_t offer(update);
    // Runs on the UI thread while DoModal below is showing the offer, and can therefore read the
    // controls directly. The four texts are gathered here and compared after the dialog has
    // closed.
    User_t user(ui::IDCANCEL, [&](ui::Window_t w) {
      for (int id : {9803, 9804, 9806, 9820}) seen.push_back(w.GetDlgItem(id).GetWindowText());
      // The user moves the window before answering No.
      const ui::Rect_t r = w.GetWindowRect();
      // Kept before the window is moved: after No, this is the place that must be found in the
      // settings.
      shown = r;
      w.SetWindowPos({}, r.left + 40, r.top + 30, 0, 0, ui::SWP_NOSIZE | ui::SWP_NOZORDER);
    });
    EXPECT_EQ(offer.DoModal(), ui::IDCANCEL);
    EXPECT_FALSE(offer.IsDownloaded());
  }
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0], upd::FormatOffer(L"Zirareroz", update.GetUpdateFiles()[0]));
  EXPECT_EQ(seen[1], L"Faster search\r\nNew icons");
  EXPECT_EQ(seen[2], L"Would you like to update Zirareroz to version 65535.1.2.3?");
  EXPECT_EQ(seen[3], L"The following changes were made:");
  const ui::Rect_t stored = win::ConstRegValue_t<ui::Rect_t>(key, L"Position").Get();
  EXPECT_EQ(stored.left, shown.left);  // No kept the place it had, not the moved one
  EXPECT_EQ(stored.top, shown.top);

  // Yes stores the place even though the download then fails.
  {
    upd::SoftwareUpdatesDialog_t offer(update);
    User_t user(ui::IDOK, [&](ui::Window_t w) {
      const ui::Rect_t r = w.GetWindowRect();
      w.SetWindowPos({}, r.left + 40, r.top + 30, 0, 0, ui::SWP_NOSIZE | ui::SWP_NOZORDER);
    });
    // IDOK only says that Yes was chosen. Whether the installer arrived is told by IsDownloaded,
    // so a caller has to ask both.
    EXPECT_EQ(offer.DoModal(), ui::IDOK);
    EXPECT_FALSE(offer.IsDownloaded());
  }
  EXPECT_EQ(boxes.texts, std::vector<std::wstring>{L"A communication error has occurred."});
  const ui::Rect_t moved = win::ConstRegValue_t<ui::Rect_t>(key, L"Position").Get();
  // Each offer is moved 40 to the right and 30 down before the answer. A stored place that did not
  // change here would mean that Yes had not saved it.
  EXPECT_NE(moved.left, stored.left);
  EXPECT_FALSE(std::filesystem::exists(upd::GetInstallerPath()));
}

// The description text of an offer of a newer build, as the offer shows it,
// and what it took to show.
std::wstring ShownDescription(const std::wstring& description, tst::Spent_t& spent) {
  const updpc2::Response_t response = MakeResponse(
      L"006-A2173-00",
      {updpc2::Update_t(xml::Optional_t<updpc2::string_t>(),
                        updpc2::Version_t(U16(65535), U16(1), U16(2), U16(3), updpc2::BuildType_t(L"Release")),
                        updpc2::string_t(description),
                        updpc2::DownloadFile_t(updpc2::string_t(L"http://127.0.0.1:1/missing.bin"),
                                               updpc2::KiloBytes_t(4608)))});
  const upd::Update_t update(L"Zirareroz", response);
  std::wstring shown;
  // Started after the update has been built, so the time covers the making, showing and closing of
  // the dialog. The offer is answered with No, so its address is never asked for a file.
  const tst::CpuTimer_t timer;
  {
    upd::SoftwareUpdatesDialog_t offer(update);
    User_t user(ui::IDCANCEL, [&](ui::Window_t w) { shown = w.GetDlgItem(9804).GetWindowText(); });
    EXPECT_EQ(offer.DoModal(), ui::IDCANCEL);
  }
  spent = timer.Spent();
  return shown;
}

// A description of a million characters on one line, which the edit would
// take a minute to lay out: shown at once, every character kept.
TEST_F(EndToEnd, AHugeOneLineDescriptionShowsAtOnce) {
  const std::wstring description(1000000, L'x');
  tst::Spent_t spent;
  const std::wstring shown = ShownDescription(description, spent);
  EXPECT_TRUE(spent.Within(10.0));
  std::size_t longest = 0, line = 0;
  // Gathers the characters without the line ends and measures the longest line on the way. The
  // text has no blank to break at, so the breaks can only fall at the limit; comparing the
  // gathered text with the description proves that breaks were added and nothing was lost.
  std::wstring kept;
  for (const wchar_t c : shown) {
    if (c == L'\r' || c == L'\n') {
      line = 0;
      continue;
    }
    kept += c;
    longest = std::max(longest, ++line);
  }
  EXPECT_EQ(kept, description);
  EXPECT_LE(longest, upd::kLongestShownLine);
}

// A description of a million line feeds, which the edit would keep as a
// million lines: shown at once, cut after the most lines the offer shows.
TEST_F(EndToEnd, AMillionLineDescriptionShowsAtOnce) {
  const std::wstring description(1000000, L'\n');
  tst::Spent_t spent;
  const std::wstring shown = ShownDescription(description, spent);
  EXPECT_TRUE(spent.Within(2.0));
  // Only line feeds are counted. The ellipsis that marks the cut comes after the last of them and
  // adds none.
  EXPECT_LE(static_cast<std::size_t>(std::count(shown.begin(), shown.end(), L'\n')), upd::kMostShownLines);
}

// The installer is checked as it lies in its file: one of 64 MB has the
// program's own memory grow by a sliver of that.
TEST_F(EndToEnd, ALargeInstallerIsCheckedWithinLittleMemory) {
  if (!tst::HeapPeak_t::IsAvailable()) GTEST_SKIP() << "the heap is measured through the address sanitizer";
  // This is 67108864 bytes, a multiple of 8 and of 1024. The loop below fills it in steps of 8
  // bytes without running past the end, and the size in kilobytes comes out exact.
  const std::size_t size = std::size_t{64} << 20;
  const std::string path = win::FileSystemPath(upd::GetInstallerPath());
  {
    // Bytes no two stretches of which are alike, and their signature.
    std::string installer(size, '\0');
    // Must not be 0: the shifts and exclusive-ors below would then give zeros for ever.
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (std::size_t i = 0; i < size; i += sizeof x) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      std::memcpy(&installer[i], &x, sizeof x);
    }
    std::ofstream(path, std::ios::binary).write(installer.data(), static_cast<std::streamsize>(installer.size()));
    const std::string signature = Sign(key.get(), installer);
    std::ofstream(win::FileSystemPath(upd::GetSignaturePath()), std::ios::binary) << signature;
  }
  // Opened after the block above has ended, so the 64 MB string is freed before the measuring
  // begins and does not hide in the peak.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  bool verified = false;
  std::size_t growth = 0;
  {
    const tst::HeapPeak_t peak;
    verified = upd::VerifyInstaller(fd, size / 1024, upd::GetSignaturePath());
    growth = static_cast<std::size_t>(peak.Get());
  }
  ::close(fd);
  EXPECT_TRUE(verified);
  // The limit is a 64th of the file, 1 MB. Reading the installer into memory as a whole would go
  // past it by far.
  EXPECT_LT(growth, size / 64);
  upd::RemoveDownloadedUpdate();
}

// Opens the protected StartInstaller to the tests, so they can put files in place by hand and have
// them checked without a download.
class CheckingUpdater_t : public upd::Updater_t {
 public:
  using upd::Updater_t::StartInstaller;
};

const wchar_t kStartFailed[] =
    L"An error occurred attempting to execute the Daviza software update.  Please ensure that there are no Daviza "
    L"installers currently running and retry the update.  If this problem continues, please contact Daviza support.";

TEST_F(EndToEnd, ASignedNewerBuildIsDownloadedStartedAndTheProgramCloses) {
  const std::string installer(3000, 'I');
  Serve(installer, 3, Sign(key.get(), installer));
  {
    // The block ends the user's thread before the results are looked at. Answered is asked inside
    // it, while the object still exists.
    User_t user(ui::IDOK);
    upd::CheckForUpdates();
    EXPECT_TRUE(user.Answered());
  }
  // The count of closes is read only after the queue has been emptied, since a close that was
  // asked for by a message counts once it is handled.
  ui::PumpMessages();
  ASSERT_EQ(launcher.started.size(), 1u);
  EXPECT_EQ(launcher.started[0].first, upd::GetInstallerPath());
  // The recording launcher reads at most 63 bytes, so that much of the installer is compared.
  EXPECT_EQ(launcher.started[0].second, installer.substr(0, 63));
  EXPECT_EQ(frame.closes, 1);
  EXPECT_TRUE(boxes.texts.empty());

  // The request named the candidates, the system's own first.
  const auto requests = server.GetRequests();
  ASSERT_FALSE(requests.empty());
  const std::string req = requests[0].form.at("req");
  // Also fails when the W7 number is missing altogether, because find then gives npos, the largest
  // value there is.
  EXPECT_LT(req.find("006-A2173-W7"), req.find("006-A2173-00"));
  EXPECT_NE(req.find("<BuildType>Internal</BuildType>"), std::string::npos);
}

const wchar_t kCommunicationError[] = L"A communication error has occurred.";

TEST_F(EndToEnd, ASizeRoundedAnyWayStillUpdates) {
  // All three are offered as 3 kB. 2100 bytes are 2.05 kB rounded up, 4000 are 3.9 rounded down
  // and 3500 are 3.4 rounded to the nearest. The last byte count that can still round to 3 is
  // 4095; a test further down has 4096 refused.
  const struct {
    const char* what;
    std::size_t bytes;
  } cases[] = {{"rounded up", 2100}, {"rounded down", 4000}, {"rounded to the nearest", 3500}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    launcher.started.clear();
    const std::string installer(c.bytes, 'I');
    Serve(installer, 3, Sign(key.get(), installer));
    {
      User_t user(ui::IDOK);
      upd::CheckForUpdates();
    }
    ui::PumpMessages();
    ASSERT_EQ(launcher.started.size(), 1u);
    EXPECT_TRUE(boxes.texts.empty());
  }
}

// Whatever stands at the installer's or the signature's name is checked
// without waiting and taken only as a regular file; what was refused goes,
// and what a link there points to stays.
TEST_F(EndToEnd, OnlyARegularFileAtTheInstallersNameIsChecked) {
  const std::string installer(3000, 'I');
  const std::string signature = Sign(key.get(), installer);
  const std::filesystem::path path = win::FileSystemPath(upd::GetInstallerPath());
  const std::filesystem::path sigPath = win::FileSystemPath(upd::GetSignaturePath());
  const std::filesystem::path elsewhere = std::filesystem::path(std::getenv("XDG_CACHE_HOME")) / "elsewhere.bin";
  const auto write = [](const std::filesystem::path& at, const std::string& bytes) {
    std::ofstream(at, std::ios::binary) << bytes;
  };
  // Opening a pipe for reading normally waits for a writer, and none ever comes here. A check that
  // opened it that way would hang the test.
  const auto fifo = [](const std::filesystem::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); };
  // The folder is not empty, so a removal that can only take empty folders would leave it behind.
  const auto folder = [](const std::filesystem::path& at) {
    std::filesystem::create_directories(at / "inner");
    std::ofstream(at / "inner" / "file") << "x";
  };
  const struct {
    const char* what;
    std::function<void()> place;
  } cases[] = {
      {"a pipe as the installer", [&] { fifo(path); write(sigPath, signature); }},
      {"a folder as the installer", [&] { folder(path); write(sigPath, signature); }},
      {"a link to the installer",
       [&] {
         // The link leads to a proper installer with a matching signature, so the link itself is
         // the one reason to refuse it.
         write(elsewhere, installer);
         std::filesystem::create_symlink(elsewhere, path);
         write(sigPath, signature);
       }},
      {"a pipe as the signature", [&] { write(path, installer); fifo(sigPath); }},
      {"a folder as the signature", [&] { write(path, installer); folder(sigPath); }},
  };
  upd::UpdateFile_t file;
  file.size = 3;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    boxes.texts.clear();
    // Needs both names free, which holds because the round before checked that its own files were
    // removed.
    c.place();
    EXPECT_THROW(CheckingUpdater_t().StartInstaller(file), upd::UpdaterException_t);
    EXPECT_EQ(boxes.texts, std::vector<std::wstring>{kStartFailed});
    EXPECT_TRUE(launcher.started.empty());
    // Asks about the name itself and does not follow a link. A link left behind with its target
    // gone would otherwise pass for removed.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(sigPath)));
  }
  EXPECT_EQ(tst::ReadFile(elsewhere), installer);
  // A regular file in its place is started.
  write(path, installer);
  write(sigPath, signature);
  CheckingUpdater_t().StartInstaller(file);
  EXPECT_EQ(launcher.started.size(), 1u);
}

// Another process of the user cuts the installer short while it is
// checked (here while the key is read, through a pipe that the cut comes
// before): the check fails as any other, the program runs on.
TEST_F(EndToEnd, AnInstallerCutWhileItIsCheckedFailsItsCheck) {
  // 20580 bytes, which is five blocks of 4096 and 100 bytes of a sixth. The cuts leave one block,
  // nothing, or 20380 bytes; the last of these ends inside the fifth block, so the sixth is gone
  // entirely.
  const std::size_t size = 5 * 4096 + 100;
  std::string installer(size, '\0');
  for (std::size_t i = 0; i < size; ++i) installer[i] = static_cast<char>('A' + i % 23);
  const std::filesystem::path path = win::FileSystemPath(upd::GetInstallerPath());
  std::ofstream(path, std::ios::binary) << installer;
  std::ofstream(win::FileSystemPath(upd::GetSignaturePath()), std::ios::binary) << Sign(key.get(), installer);
  const std::filesystem::path pem = std::filesystem::path(std::getenv("XDG_CACHE_HOME")) / "publisher.pem";
  const std::string pemText = tst::ReadFile(pem);
  const std::filesystem::path pipe = std::filesystem::path(std::getenv("XDG_CACHE_HOME")) / "publisher-pipe.pem";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  {
    const tst::MachineStoreWrites_t asRoot;
    const win::RegKey_t maker(win::GetLocalMachineKey(), L"Software\\Daviza", win::RegKey_t::KeyCreator_t());
    // The key is now read from a pipe, which holds the check at that step until the cutter has
    // written the key.
    maker.SetValue(L"UpdatePublicKeyFile", pipe.wstring());
  }
  for (const std::uint64_t cutTo : {std::uint64_t{4096}, std::uint64_t{0}, std::uint64_t{size - 200}}) {
    SCOPED_TRACE(cutTo);
    boxes.texts.clear();
    std::ofstream(path, std::ios::binary) << installer;
    // Opening the pipe for writing waits until the check has opened it for reading, so the check
    // is surely under way by then. The file is cut before the key is written, so the check cannot
    // get past the key while the installer is still whole. An ASSERT in here ends this thread's
    // function, not the test.
    std::thread cutter([&] {
      const int fd = ::open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(cutTo)), 0);
      EXPECT_EQ(::write(fd, pemText.data(), pemText.size()), static_cast<ssize_t>(pemText.size()));
      ::close(fd);
    });
    upd::UpdateFile_t file;
    // 20580 bytes are a little over 20 kB, so the offer names 21. The size given fits the uncut
    // installer, and what fails the check is the cut.
    file.size = static_cast<std::uint32_t>(size / 1024 + 1);
    EXPECT_THROW(CheckingUpdater_t().StartInstaller(file), upd::UpdaterException_t);
    cutter.join();
    EXPECT_EQ(boxes.texts, std::vector<std::wstring>{kStartFailed});
    EXPECT_TRUE(launcher.started.empty());
    EXPECT_FALSE(std::filesystem::exists(path));
    // A failed check removes both files. The loop writes the installer again at its start, and the
    // signature is put back here for the next round.
    std::ofstream(win::FileSystemPath(upd::GetSignaturePath()), std::ios::binary) << Sign(key.get(), installer);
  }
  std::filesystem::remove(pipe);
  upd::RemoveDownloadedUpdate();
}

// Parts of downloads left in the temporary folder or beside the installer.
std::size_t DownloadsLeft() {
  std::size_t n = 0;
  for (const std::filesystem::path& folder : {std::filesystem::path(win::GetTempFolder()),
                                             std::filesystem::path(upd::GetInstallerPath()).parent_path()}) {
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
      // Searching backwards from position 0 can match only at the very beginning, so this tests
      // for a prefix. The comparison adds 1 or 0 to the count.
      n += e.path().filename().string().rfind("zdl", 0) == 0;
    }
  }
  return n;
}

TEST_F(EndToEnd, AnInstallerThatFailsItsCheckIsNeverStarted) {
  const std::string installer(3000, 'I');
  const Key_t other = NewKey();
  const struct {
    const char* what;
    std::string body;
    std::uint32_t sizeKb;
    std::string signature;
    const wchar_t* message;
  } cases[] = {
      {"unsigned", installer, 3, "", kStartFailed},
      {"signed by another key", installer, 3, Sign(other.get(), installer), kStartFailed},
      {"signature of other bytes", installer, 3, Sign(key.get(), installer + "x"), kStartFailed},
      // Larger than any rounding of the size offered: the download fails.
      {"larger than offered", std::string(4096, 'I'), 3, Sign(key.get(), std::string(4096, 'I')),
       kCommunicationError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    boxes.texts.clear();
    Serve(c.body, c.sizeKb, c.signature);
    {
      User_t user(ui::IDOK);
      // CheckForUpdates is meant to deal with these failures itself. An exception that came out
      // would be reported with the place it was thrown, and the remaining cases would still run.
      try {
        upd::CheckForUpdates();
      } catch (const glo::Exception_t& e) {
        ADD_FAILURE() << e.GetSourceFile() << ":" << e.GetLine() << " " << typeid(e).name();
      }
    }
    ui::PumpMessages();
    EXPECT_TRUE(launcher.started.empty());
    EXPECT_EQ(frame.closes, 0);  // the program keeps running
    EXPECT_EQ(boxes.texts, std::vector<std::wstring>{c.message});
    // Nothing of the download stays in the cache.
    EXPECT_FALSE(std::filesystem::exists(upd::GetInstallerPath()));
    EXPECT_FALSE(std::filesystem::exists(upd::GetSignaturePath()));
    EXPECT_EQ(DownloadsLeft(), 0u);
  }
}

TEST_F(EndToEnd, AHostileDownloadIsRefusedAndNothingIsKept) {
  const std::string head = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
  const struct {
    const char* what;
    zrtest::RawAnswer_t answer;
  } cases[] = {
      {"an installer of 3 kB whose body never ends", {head + "\r\n", std::string(4096, 'I')}},
      {"two lengths", {head + "Content-Length: 3000\r\nContent-Length: 10\r\n\r\n0123456789"}},
      {"a length above the size offered", {head + "Content-Length: 5000\r\n\r\n" + std::string(5000, 'I')}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    boxes.texts.clear();
    zrtest::RawServer_t files(c.answer);
    // This server gives only the offer. The addresses in it lead to the raw server, so the
    // installer and signature passed here are never asked for and can be empty.
    Serve("", 3, "", L"Release", L"http://127.0.0.1:" + std::to_wstring(files.GetPort()));
    {
      User_t user(ui::IDOK);
      upd::CheckForUpdates();
      EXPECT_TRUE(user.Answered());
    }
    ui::PumpMessages();
    EXPECT_EQ(boxes.texts, std::vector<std::wstring>{kCommunicationError});
    EXPECT_TRUE(launcher.started.empty());
    EXPECT_EQ(frame.closes, 0);
    EXPECT_FALSE(std::filesystem::exists(upd::GetInstallerPath()));
    EXPECT_EQ(DownloadsLeft(), 0u);
    // Well above what is refused, to leave room for bytes already on their way when the client
    // hangs up, and still a firm end for a body that has none.
    EXPECT_LT(files.GetRepeatedBytes(), 64u << 20);
  }
}

// The usual desktop: the runtime folder on a tmpfs, the cache on the disk.
// Runs in a process of its own, since both folders are fixed at first use.
// The installer is a script started as the program starts any installer; it
// writes into a pipe the test waits on.
int UpdateAcrossFileSystems(const std::string& runtime, zrtest::LoopbackServer_t& server, Key_t& key,
                            const std::function<void(const std::string&, std::uint32_t, const std::string&)>& serve,
                            Boxes_t& boxes, Frame_t& frame) {
  // Failed checks are counted and printed, and the count becomes the exit status. Expectations of
  // the test framework would stay in this process, while the parent sees only how it ended.
  int failures = 0;
  const auto check = [&](bool ok, const std::string& what) {
    if (!ok) {
      std::fprintf(stderr, "FAILED: %s\n", what.c_str());
      ++failures;
    }
  };
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  check(win::GetTempFolder() == std::filesystem::path(runtime + "/").wstring(), "the temporary folder is on tmpfs");
  const std::filesystem::path mark = std::filesystem::path(runtime) / "installed";
  check(::mkfifo(mark.c_str(), 0600) == 0, "the installer's pipe is made");
  // Opened before the installer runs and without waiting for a writer. With a reader in place, the
  // script's own opening of the pipe does not block either.
  const int fd = ::open(mark.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ::setenv("ZR_INSTALLER_MARK", mark.c_str(), 1);
  // The script finds the pipe through the environment variable set above, so it reports only if
  // the installer inherits the program's environment.
  const std::string installer = "#!/bin/sh\necho installed > \"$ZR_INSTALLER_MARK\"\n";
  serve(installer, 1, Sign(key.get(), installer));
  upd::SetInstallerLauncher(nullptr);  // the real one
  {
    User_t user(ui::IDOK);
    upd::CheckForUpdates();
    check(user.Answered(), "the offer was shown");
  }
  ui::PumpMessages();
  for (const std::wstring& text : boxes.texts) check(false, "message: " + std::filesystem::path(text).string());
  pollfd p{fd, POLLIN, 0};
  check(tst::AwaitWhileWorking([&](int ms) { return ::poll(&p, 1, ms) == 1; }, tst::ChildrenWork()),
        "the installer ran");
  char buffer[16] = {};
  // "installed" and the line feed that echo adds make 10 bytes. The buffer has room for more, so a
  // longer text would not pass.
  check(::read(fd, buffer, sizeof buffer) == 10 && std::string(buffer, 10) == "installed\n", "the installer wrote");
  ::close(fd);
  check(frame.closes == 1, "the program closes");
  // The three are the update request, the installer and its signature.
  check(server.GetRequests().size() == 3, "one request and two downloads");
  return failures;
}

TEST_F(EndToEnd, AnUpdateInstallsWhenTheTemporaryFolderIsOnAnotherFileSystem) {
  // The parent makes the tmpfs folder; the child, started anew, finds it in
  // its environment.
  const char* given = std::getenv("ZR_UPDATE_TMPFS");
  std::string runtime = given != nullptr ? given : "";
  if (runtime.empty()) {
    // mkdtemp writes the name it chose over the X characters, so it needs a string of its own and
    // not a literal.
    std::string tmpl = "/dev/shm/zr-update-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) GTEST_SKIP() << "no /dev/shm to put the temporary folder on";
    runtime = tmpl;
    ::setenv("ZR_UPDATE_TMPFS", runtime.c_str(), 1);
  }
  struct stat tmpfs {}, disk {};
  ASSERT_EQ(::stat(runtime.c_str(), &tmpfs), 0);
  ASSERT_EQ(::stat(std::getenv("XDG_CACHE_HOME"), &disk), 0);
  // A rename works only within one file system. With both folders on the same one the update would
  // succeed without touching the case this test is for, so it is skipped.
  if (tmpfs.st_dev == disk.st_dev) {
    tst::RemoveTree(runtime);
    GTEST_SKIP() << "/dev/shm and the cache folder are one file system: this machine has no second one";
  }
  // Serve is a protected member of the fixture, which the free function could not call, so it gets
  // this wrapper.
  const auto serve = [this](const std::string& installer, std::uint32_t sizeKb, const std::string& signature) {
    Serve(installer, sizeKb, signature);
  };
  // In this style the child runs the test program again from its start and does not go on from a
  // fork. A fork would carry over neither the server's thread nor folders that are still
  // undecided.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(UpdateAcrossFileSystems(runtime, server, key, serve, boxes, frame)),
              testing::ExitedWithCode(0), "");
  ::unsetenv("ZR_UPDATE_TMPFS");
  tst::RemoveTree(runtime);
}

// The program raised its soft limit of open files at its start; the
// installer gets the one the program was started with (a desktop's 1,024)
// and the signals as the program found them. In the test program started
// anew in that shape.
TEST_F(EndToEnd, TheInstallerStartsAsTheProgramWasStarted) {
  tst::StartShape_t start;
  tst::StartAsFromADesktop(start);
  // The block runs in the newly started program and gives the number of its failed checks, which
  // add up through failures.
  ZR_EXPECT_STARTED([this] {
    int failures = tst::AfterTheStart();
    const tst::StartTold_t told;
    // The line goes into the installer's script, so it is the installer itself that reports how it
    // was started.
    const std::string installer = "#!/bin/sh\n" + told.Line();
    Serve(installer, 1, Sign(key.get(), installer));
    upd::SetInstallerLauncher(nullptr);  // the real one
    {
      User_t user(ui::IDOK);
      upd::CheckForUpdates();
      failures += tst::Check(user.Answered(), "the offer was answered");
    }
    ui::PumpMessages();
    for (const std::wstring& text : boxes.texts) failures += tst::Check(false, "message: " + std::filesystem::path(text).string());
    // The program closes once the installer started.
    if (tst::Check(frame.closes == 1, "the installer started") != 0) return failures + 1;
    return failures + tst::CheckToldStart(told, "the installer");
  }());
}

// An update larger than the program downloads is told with its size, in
// place of "no updates", or before the older one that is offered; a size
// just over the bound reads as more than the bound.
TEST_F(EndToEnd, AnUpdateLargerThanTheProgramTakesIsToldWithItsSize) {
  const win::FileVersion_t& v = win::BuildInfo_t::Instance().GetVersion();
  const std::wstring newer = upd::FormatVersion({v.major, v.minor, v.build, static_cast<std::uint16_t>(v.revision + 1)});
  // 3999949 kB divided by 1024 are 3906.2 MB. One kilobyte over the bound is 1024.001 MB, which
  // with one decimal would read 1024.0 just like the bound, so both numbers are then shown with
  // three.
  const struct {
    std::uint32_t kilobytes;
    const wchar_t* size;
    const wchar_t* most;
  } cases[] = {
      {3999949, L"3906.2 MB", L"1024.0 MB"},
      {upd::kMaxInstallerKb + 1, L"1024.001 MB", L"1024.000 MB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kilobytes);
    boxes.texts.clear();
    server.ClearRequests();
    const std::wstring told = L"The Zirareroz version " + newer + L" update is available, but its file size of " +
                              c.size + L" is more than Zirareroz can download (at most " + c.most +
                              L").  Please contact Daviza support.";
    Serve("x", c.kilobytes, "");
    // No user is needed here: Serve offers a single version, it is too large, and so no offer
    // window opens. The message box is answered by the recorder.
    upd::CheckForUpdates();
    EXPECT_EQ(boxes.texts, std::vector<std::wstring>{told});
    EXPECT_EQ(server.GetRequests().size(), 1u);  // nothing downloaded
    ui::PumpMessages();
    EXPECT_EQ(frame.closes, 0);
    EXPECT_TRUE(launcher.started.empty());
  }
}

TEST_F(EndToEnd, DeclinedOrNothingNewer) {
  Serve("x", 1, "");
  {
    User_t user(ui::IDCANCEL);
    upd::CheckForUpdates();
    EXPECT_TRUE(user.Answered());
  }
  EXPECT_TRUE(boxes.texts.empty());
  // The one request is the question to the update server, which shows that No is asked for before
  // any file is fetched.
  EXPECT_EQ(server.GetRequests().size(), 1u);  // nothing downloaded

  // The build is newer but of a kind that is not accepted, so the user hears that there is
  // nothing, just as with no newer build at all.
  Serve("x", 1, "", L"Alpha");
  upd::CheckForUpdates();
  EXPECT_EQ(boxes.texts, std::vector<std::wstring>{L"There are no software updates currently available for Zirareroz."});

  boxes.texts.clear();
  // The answer comes with status 200, so only reading it shows that it is no update document. It
  // must end in a message and leave the program running.
  server.SetHandler([](const zrtest::HttpRequest_t&) {
    return zrtest::HttpAnswer_t{200, "<html>down for maintenance</html>", "text/html", 0, nullptr};
  });
  upd::CheckForUpdates();
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_EQ(boxes.texts[0].rfind(L"There was an error communicating with the Daviza update server.", 0), 0u);
  ui::PumpMessages();
  EXPECT_EQ(frame.closes, 0);
  EXPECT_TRUE(launcher.started.empty());
}

// Last: the key-present answer is kept for the process (each test runs in a
// process of its own under CTest).
TEST(UpdaterWithoutMakerKey, TheServletPathHasItsDefaults) {
  if (win::MachineMakerKeyExists()) GTEST_SKIP() << "the maker key was made by an earlier test of this process";
  // The path has no slash in front, while the server sees one: the setting "upd/" is asked for as
  // "/upd/ZIDorazazuVerare.jsp" in the tests above.
  EXPECT_EQ(upd::GetServletPath(), L"support/ZIDorazazuVerare.jsp");
}

}  // namespace
