// The HTTP client against servers that misbehave, scripted byte for byte:
// answers without end, lengths that disagree, files larger than any
// rounding of their announced size, and servers that fall silent. Time-outs run on
// the fake clock, moved on only once the request is known to have arrived.
#include "CpuTime.h"
#include "FakeClock.h"
#include "LoopbackServer.h"
#include "NET_Exceptions.h"
#include "NET_HttpFile.h"
#include "NET_Limits.h"
#include "NET_ServerSession.h"
#include "THR_Progress.h"
#include "WIN_Folders.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

// There is no Content-Length, so the body ends only when the server closes the connection.
const char kOkHead[] = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nConnection: close\r\n\r\n";

// A file that is missing reads as an empty text, so a check for deletion has to ask the file
// system instead.
std::string ReadFile(const std::wstring& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class Hostile : public testing::Test {
 protected:
  void SetUp() override {
    zrtest::ClearProxyVariables();
  }

  // The error code of a whole text exchange (send, then every line), 0 when
  // it went through; bytes gets the length of the lines read.
  static std::int32_t Exchange(std::uint16_t port, std::uint64_t& bytes) {
    // Each call has a session of its own, so no connection carries over from one case to the next.
    net::ServerSession_t session(L"Zirareroz", L"1.0", L"127.0.0.1", port, L"127.0.0.1", 0);
    net::TextHttpFile_t text(&session.GetConnection());
    bytes = 0;
    try {
      text.Send(false, net::kVerbPost, L"/support/servlet.jsp", "req=1", nullptr);
      while (!text.IsEof()) bytes += text.ReadLine(GLO_HERE).size();
    } catch (const net::InternetException_t& e) {
      // Only an InternetException_t becomes a code; other exceptions leave this function. bytes
      // still holds what was read before the failure.
      return e.GetError();
    }
    return 0;
  }
};

TEST_F(Hostile, TextAnswersHaveASizeCapAndOneLength) {
  const std::string line(64 * 1024, 'x');
  const struct {
    const char* what;
    zrtest::RawAnswer_t answer;
    std::int32_t error;
  } cases[] = {
      {"a line without end and without length", {kOkHead, line}, net::kErrorInvalidServerResponse},
      {"a document without end",
       {std::string(kOkHead) + "<?xml version=\"1.0\"?>\n<Responses>\n", "<Response>x</Response>\r\n"},
       net::kErrorInvalidServerResponse},
      {"a length above the cap",
       {"HTTP/1.1 200 OK\r\nContent-Length: 2000000\r\nConnection: close\r\n\r\n", line},
       net::kErrorInvalidServerResponse},
      {"two lengths", {"HTTP/1.1 200 OK\r\nContent-Length: 3000\r\nContent-Length: 10\r\n\r\n0123456789"},
       net::kErrorInvalidServerResponse},
      {"a length that is no number", {"HTTP/1.1 200 OK\r\nContent-Length: 10x\r\n\r\n0123456789"},
       net::kErrorInvalidServerResponse},
      {"one length twice", {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\nContent-Length: 10, 10\r\n\r\n0123456789"}, 0},
      {"just below the cap",
       {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(net::kMaxTextAnswerBytes) + "\r\n\r\n" +
        std::string(net::kMaxTextAnswerBytes, 'y')},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    zrtest::RawServer_t server(c.answer);
    std::uint64_t bytes = 0;
    EXPECT_EQ(Exchange(server.GetPort(), bytes), c.error);
    // Lines come without their ends, so the sum may be below the body's size but must not pass the
    // cap, even when the exchange failed half way.
    EXPECT_LE(bytes, net::kMaxTextAnswerBytes);
    // The client stopped taking what the server kept sending.
    EXPECT_LT(server.GetRepeatedBytes(), 64u << 20);
    // Leaves room for a few repeats of the request, not for a client that keeps on asking.
    EXPECT_LE(server.GetRequests().size(), 4u);
  }
}

TEST_F(Hostile, ASilentServerTimesOutOnceAtTheStallLimit) {
  tst::ScopedFakeClock_t clock;
  zrtest::RawServer_t server({"", "", true});  // reads the request, never answers
  const std::int64_t start = clock.TickMilliseconds();
  std::int32_t error = 0;
  std::int64_t failedAt = 0;
  // The exchange blocks until time moves, so it runs beside the test; the join below makes error
  // and failedAt readable here.
  std::thread client([&] {
    std::uint64_t bytes = 0;
    error = Exchange(server.GetPort(), bytes);
    // Taken on the client's thread as soon as the exchange ends; the pump lives until after the
    // join and could move the clock further.
    failedAt = clock.TickMilliseconds();
  });
  // Without this wait, fake time could run out while the client is still connecting, and the test
  // would measure something else.
  ASSERT_TRUE(server.AwaitRequests(1, tst::ThreadWork(client.native_handle())));
  {
    tst::ClockPump_t pump(clock);
    client.join();
  }
  EXPECT_EQ(error, net::kErrorTimeout);
  EXPECT_EQ(failedAt - start, net::kStallTimeoutMs);
  EXPECT_EQ(server.GetRequests().size(), 1u);  // not sent again
}

TEST_F(Hostile, TheAnswerDeadlineHoldsWhileDataIsInHand) {
  // Data at hand is never a stall, yet the answer must be whole by its
  // deadline: reading stops there, with lines still unread.
  tst::ScopedFakeClock_t clock;
  std::string lines;
  // 100 lines of 24 bytes, numbered 100 to 199, make 2400 bytes of the promised 100000: the answer
  // never becomes whole, and the server then falls silent.
  for (int i = 0; i < 100; ++i) lines += "line " + std::to_string(100 + i) + " of the answer\r\n";
  zrtest::RawServer_t server({"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + lines, "", true});
  net::ServerSession_t session(L"Zirareroz", L"1.0", L"127.0.0.1", server.GetPort(), L"127.0.0.1", 0);
  net::TextHttpFile_t text(&session.GetConnection());
  text.Send(false, net::kVerbPost, L"/s", "req=1", nullptr);
  // Now past the stall limit, yet the next line must still be delivered because its data is at
  // hand.
  clock.Advance(net::kStallTimeoutMs + 1000);
  EXPECT_EQ(text.ReadLine(GLO_HERE), "line 100 of the answer");
  // Together with the first step this adds up to exactly kAnswerTimeoutMs.
  clock.Advance(net::kAnswerTimeoutMs - net::kStallTimeoutMs - 1000);
  int read = 1;
  try {
    // Only an exception ends this loop. read counts the line above too, so it would stand at 100
    // if all lines came through.
    for (;; ++read) text.ReadLine(GLO_HERE);
  } catch (const net::InternetException_t& e) {
    EXPECT_EQ(e.GetError(), net::kErrorTimeout);
  }
  EXPECT_LT(read, 100);
}

TEST_F(Hostile, ADownloadMayBeAnySizeTheAnnouncedOneIsARoundingOf) {
  const std::string three(3000, 'I');
  const std::string head = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
  // n is the true number of bytes; with length false the header is left out and the closed
  // connection marks the end.
  const auto sized = [&](std::size_t n, bool length) {
    return zrtest::RawAnswer_t{head + (length ? "Content-Length: " + std::to_string(n) + "\r\n" : "") + "\r\n" +
                               std::string(n, 'I')};
  };
  // Announced as 3 kB: a server rounds 2049..3072 bytes up to it,
  // 3072..4095 down, 2560..3583 to the nearest.
  const struct {
    const char* what;
    zrtest::RawAnswer_t answer;
    // Passed as the announced size. For 3 the accepted bodies end at 4095 bytes, one short of 4 *
    // 1024; for 0 a body of 1000 still passes.
    std::uint32_t sizeKb;
    bool ok;
    const char* left;  // the file afterwards; null: deleted
  } cases[] = {
      {"rounded up", sized(2100, true), 3, true, nullptr},
      {"rounded up, without length", sized(3072, false), 3, true, nullptr},
      {"rounded down", sized(4000, true), 3, true, nullptr},
      {"rounded down, the most, without length", sized(4095, false), 3, true, nullptr},
      {"rounded to the nearest, below", sized(2600, true), 3, true, nullptr},
      {"rounded to the nearest, above", sized(3500, false), 3, true, nullptr},
      {"rounded down to nothing", sized(1000, true), 0, true, nullptr},
      // Shorter than any rounding: the signature, not the size, judges it.
      {"far shorter", sized(10, true), 3, true, nullptr},
      {"empty, announced empty", sized(0, true), 0, true, nullptr},
      {"a body without end", {head + "\r\n", std::string(4096, 'I')}, 3, false, nullptr},
      {"one byte more than any rounding", sized(4096, false), 3, false, nullptr},
      {"cut short of its length", {head + "Content-Length: 3000\r\n\r\n" + three.substr(0, 2000)}, 3, false,
       nullptr},
      {"a length above any rounding", {head + "Content-Length: 5000\r\n\r\n" + three + three}, 3, false,
       nullptr},
      // Refused with the headers, before the file is opened.
      {"two lengths", {head + "Content-Length: 3000\r\nContent-Length: 10\r\n\r\n0123456789"}, 3, false,
       "made by the caller"},
  };
  const std::wstring path = win::GetTempFolder() + L"zdl-test.bin";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    zrtest::RawServer_t server(c.answer);
    net::ServerSession_t session(L"Zirareroz", L"1.0", L"127.0.0.1", server.GetPort(), L"127.0.0.1", 0);
    // Known content beforehand tells three outcomes apart: replaced by the download, deleted, or
    // left alone. The temporary stream closes the file at the end of this statement, before the
    // download opens it.
    std::ofstream(std::filesystem::path(path)) << "made by the caller";
    thr::Progress_t progress(c.sizeKb);
    // Never set, so no case can end by cancellation.
    const thr::Event_t terminate(true, false);
    bool failed = false;
    try {
      // The constructor already sends the request and reads the headers, so it stands inside the
      // try as well: the answer with two lengths fails here, before ReadToFile.
      net::BinaryHttpFile_t file(&session.GetConnection(), L"/setup.bin");
      file.ReadToFile(path, progress, terminate, GLO_HERE, c.sizeKb);
    } catch (const net::InternetException_t& e) {
      EXPECT_EQ(e.GetError(), net::kErrorInvalidServerResponse);
      failed = true;
    }
    EXPECT_EQ(failed, !c.ok);
    if (c.ok) {
      // The body starts four bytes after the start of the first "\r\n\r\n". The accepted cases
      // have no repeated part, so head holds the entire answer.
      EXPECT_EQ(ReadFile(path), c.answer.head.substr(c.answer.head.find("\r\n\r\n") + 4));
    } else if (c.left != nullptr) {
      EXPECT_EQ(ReadFile(path), c.left);
    } else {
      EXPECT_FALSE(std::filesystem::exists(path));
    }
    EXPECT_LT(server.GetRepeatedBytes(), 64u << 20);
    std::filesystem::remove(path);
  }
}

TEST_F(Hostile, ADownloadThatStallsTimesOutAndIsDeleted) {
  tst::ScopedFakeClock_t clock;
  // 1000 of 3000 promised bytes, then silence on an open connection.
  zrtest::RawServer_t server({"HTTP/1.1 200 OK\r\nContent-Length: 3000\r\n\r\n" + std::string(1000, 'I'), "", true});
  net::ServerSession_t session(L"Zirareroz", L"1.0", L"127.0.0.1", server.GetPort(), L"127.0.0.1", 0);
  const std::wstring path = win::GetTempFolder() + L"zdl-stall.bin";
  thr::Progress_t progress(3);
  const thr::Event_t terminate(true, false);
  net::BinaryHttpFile_t file(&session.GetConnection(), L"/setup.bin");
  // The headers are in by now and the clock has stood still, so only the wait for the missing
  // bytes is measured.
  const std::int64_t start = clock.TickMilliseconds();
  tst::ClockPump_t pump(clock);
  try {
    file.ReadToFile(path, progress, terminate, GLO_HERE, 3);
    FAIL() << "no time-out";
  } catch (const net::InternetException_t& e) {
    EXPECT_EQ(e.GetError(), net::kErrorTimeout);
  }
  EXPECT_EQ(clock.TickMilliseconds() - start, net::kStallTimeoutMs);
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
