// Fetching a file from the unit with the file-transfer protocol.
#include "FakeClock.h"
#include "IOA_Channel.h"
#include "IOA_Gftp.h"
#include "IOA_GftpException.h"
#include "IOS_SerialLink.h"
#include "MemLink.h"
#include "PtyUnit.h"
#include "TempDir.h"
#include "WIN_SmartTempFile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Frames = std::vector<iol::Frame_t>;

// The bytes run 7, 20, 33 and so on, repeating only after 256. Packets carry 254, so swapped or
// repeated packets change the content and not just its size.
Bytes Content(std::size_t n) {
  Bytes v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 13 + 7);
  return v;
}

// The path is narrowed character by character, which suits ASCII names only. A file that cannot be
// opened reads as empty.
Bytes ReadAll(const std::wstring& path) {
  std::ifstream in(std::string(path.begin(), path.end()), std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The first byte of a data frame is its sequence number; the file's bytes follow.
iol::Frame_t Data(std::uint8_t sequence, const Bytes& bytes) {
  Bytes d{sequence};
  d.insert(d.end(), bytes.begin(), bytes.end());
  return iol::Frame_t(90, d);
}

// The length is sent as four bytes, low byte first. It counts packets, not bytes: the cases below
// use Length(2) for 508 bytes.
iol::Frame_t Length(std::uint32_t n) {
  return iol::Frame_t(91, Bytes{static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                                static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)});
}

const ioa::GftpFile_t kMapList{0, 10, L"KIRNAVEL.MPS"};

class Gftp : public ::testing::Test {
 protected:
  Gftp() {
    tst::SimFixture_t f;
    f.protocols = {{'A', 10}};
    f.files["KIRNAVEL.MPS"] = Content(600);
    f.files["EVEN.BIN"] = Content(508);
    core = std::make_unique<tst::SimCore_t>(f);
    link = std::make_unique<tst::MemLink_t>(terminate, *core);
  }
  // The unit answers the request with these frames.
  void Script(Frames frames) {
    // The frames are captured by value, so the script outlives this call and is played again for
    // each request.
    core->SetAnswer(89, [frames](const iol::Frame_t&) { return frames; });
  }

  tst::TempDir_t dir;
  win::SmartTempFile_t local{win::own_temp::kUnitCopy};
  thr::Event_t terminate{true, false};
  // Both are created in the constructor body, once the fixture is filled. The link is declared
  // last and so goes before the core and the event it uses.
  std::unique_ptr<tst::SimCore_t> core;
  std::unique_ptr<tst::MemLink_t> link;
};

TEST_F(Gftp, A600ByteFileComesInThreePackets) {
  ioa::Channel_t channel(*link);
  channel.ReceiveFile(kMapList, local.GetName());
  EXPECT_EQ(ReadAll(local.GetName()), Content(600));
  const Frames requests = link->SentWithId(89);
  ASSERT_EQ(requests.size(), 1u);
  // The name is closed by a zero byte. The 600 bytes then come as 254, 254 and 92.
  const Bytes expected{0, 0, 0, 0, 10, 0, 'K', 'I', 'R', 'N', 'A', 'V', 'E', 'L', '.', 'M', 'P', 'S', 0};
  EXPECT_EQ(requests[0].GetBytes(), expected);
}

TEST_F(Gftp, StopRules) {
  // A full packet holds 254 bytes and a shorter one ends the file. That is why a size that is a
  // multiple of 254 needs the length to stop, or an empty packet as in the last case.
  const Bytes full = Content(254);
  // Sequence numbers start at 0, so 255 counts as the one before: that packet is dropped and only
  // the 5 bytes of the next remain. The repeated packet 0 likewise adds nothing, giving 254 + 3 =
  // 257.
  const struct {
    const char* what;
    Frames frames;
    std::size_t size;
  } cases[] = {
      {"a short packet ends it whatever the length says", {Length(9), Data(0, full), Data(1, Bytes(92, 1))}, 346},
      {"a multiple of 254 ends at the length", {Length(2), Data(0, full), Data(1, full)}, 508},
      {"a repeated sequence number is written once", {Length(2), Data(0, full), Data(0, full), Data(1, Bytes(3, 2))}, 257},
      {"a first packet numbered 255 is a repeat", {Length(1), Data(255, full), Data(0, Bytes(5, 3))}, 5},
      {"other frames are dropped", {Length(1), iol::Frame_t(38, Bytes{1, 2, 3, 4}), Data(0, Bytes(4, 4))}, 4},
      {"an empty packet ends it", {Length(5), Data(0, full), Data(1, {})}, 254},
  };
  for (const auto& c : cases) {
    Script(c.frames);
    ioa::Gftp_t(*link).ReceiveFile(kMapList, local.GetName());
    EXPECT_EQ(ReadAll(local.GetName()).size(), c.size) << c.what;
    iol::Frame_t left;
    // A poll that finds nothing proves that the transfer consumed its frames up to the end,
    // leaving none for a later exchange.
    EXPECT_THROW(link->ReceiveFrame(left, 0), glo::Timeout_t) << c.what << ": frames left unread";
  }
}

TEST_F(Gftp, TheUnitsErrorsAndTheLocalFile) {
  // An error frame holds a two-byte code, low byte first, and a zero-terminated text. The message
  // gains the text only if there is one.
  const struct {
    const char* what;
    Frames frames;
    int code;
    std::wstring message;
  } cases[] = {
      {"refused", {iol::Frame_t(92, Bytes{2, 0, 0})}, 2, L"Code: 2"},
      {"refused with a text", {iol::Frame_t(92, Bytes{3, 0, 'B', 'u', 's', 'y', 0})}, 3, L"Code: 3, Busy"},
      {"error during the data", {Length(3), Data(0, Content(254)), iol::Frame_t(92, Bytes{5, 0, 0})}, 5, L"Code: 5"},
  };
  for (const auto& c : cases) {
    Script(c.frames);
    try {
      ioa::Gftp_t(*link).ReceiveFile(kMapList, local.GetName());
      ADD_FAILURE() << c.what;
    } catch (const ioa::GftpTransferError_t& e) {
      EXPECT_EQ(e.GetCode(), c.code) << c.what;
      EXPECT_EQ(e.GetMessage(), c.message) << c.what;
    }
  }
  // The file is the one left by the last case, which had one full packet before its error.
  EXPECT_EQ(ReadAll(local.GetName()).size(), 254u) << "what came before the error stays";

  // The unit's own answer for a file it does not have.
  ioa::Channel_t channel(*link);
  // Removes the script, so the simulated unit again answers from its own files.
  core->SetAnswer(89, nullptr);
  EXPECT_THROW(channel.ReceiveFile({0, 10, L"NONE.MPS"}, local.GetName()), ioa::GftpTransferError_t);

  const std::size_t before = link->Sent().size();
  try {
    channel.ReceiveFile(kMapList, dir.WPath("missing/folder/file"));
    ADD_FAILURE() << "no local file error";
  } catch (const ioa::GftpLocalFileError_t& e) {
    EXPECT_EQ(e.GetPath(), dir.WPath("missing/folder/file"));
  }
  EXPECT_EQ(link->Sent().size(), before) << "nothing asked before the local file is open";

  Script({});
  EXPECT_THROW(ioa::Gftp_t(*link).ReceiveFile(kMapList, local.GetName()), glo::Timeout_t);
  // The length announces two packets, but only one full packet comes, so the receiver waits for
  // the second until it times out.
  Script({Length(2), Data(0, Content(254))});
  EXPECT_THROW(ioa::Gftp_t(*link).ReceiveFile(kMapList, local.GetName()), glo::Timeout_t) << "a gap in the data";
}

TEST_F(Gftp, AFileThatCannotBeWrittenIsNotReportedAsReceived) {
  // On Linux every write to this device fails for lack of space, while opening it succeeds. The
  // error must therefore surface from writing or closing the file.
  if (!std::ifstream("/dev/full")) GTEST_SKIP() << "no /dev/full";
  EXPECT_THROW(ioa::Gftp_t(*link).ReceiveFile(kMapList, L"/dev/full"), ioa::GftpLocalFileError_t);
}

TEST_F(Gftp, AUnitThatNeverStopsIsCutOff) {
  Frames frames{Length(0xFFFFFFFF)};
  // Alternating 0 and 1 keeps each packet from being taken as a repeat. The 40 packets hold 10160
  // bytes, above the limit of 254 * 30 = 7620 given below.
  for (int i = 0; i < 40; ++i) frames.push_back(Data(static_cast<std::uint8_t>(i % 2), Content(254)));
  Script(frames);
  EXPECT_THROW(ioa::Gftp_t(*link, 254 * 30).ReceiveFile(kMapList, local.GetName()), ioa::GftpFileTooLarge_t);
  EXPECT_LE(ReadAll(local.GetName()).size(), 254u * 30);
}

class SerialGftp : public ::testing::Test {
 protected:
  tst::ScopedFakeClock_t clock;
  tst::TempDir_t dir;
  // The lambda is called at once, because core needs a filled fixture while the members are still
  // being initialised.
  tst::SimCore_t core{[] {
    tst::SimFixture_t f;
    f.protocols = {{'A', 10}};
    f.files["KIRNAVEL.MPS"] = Content(600);
    return f;
  }()};
  tst::PtyUnit_t unit{core};
  tst::AutoAdvance_t advance{clock, unit};
  thr::Event_t terminate{true, false};
  ios::SerialLink_t link{terminate, unit.GetPortName(), 9600};
};

TEST_F(SerialGftp, A600ByteFileOverTheSerialLink) {
  win::SmartTempFile_t local(win::own_temp::kUnitCopy);
  ioa::Channel_t channel(link);
  channel.ReceiveFile(kMapList, local.GetName());
  EXPECT_EQ(ReadAll(local.GetName()), Content(600));
  // The fake clock did not move, so the whole transfer finished without running into a time-out.
  EXPECT_EQ(advance.Advanced(), 0);
}

}  // namespace
