// The programmer's driver layer against simulated programmers: listing,
// request blocks as the driver gets them, failures, the dump of a failed
// read request, a blocked transfer ended by an abort from elsewhere; the
// card commands, their blocks and status checks, and identities to geometries.
#include "SimCardProgrammer.h"
#include "USB_DataCardDevice.h"
#include "USB_EzUsbDevice.h"
#include "USB_Tables.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string_view>
#include <thread>

namespace {

using Bytes_t = std::vector<std::uint8_t>;

const std::wstring kPath = L"\\\\.\\trvx1200-0";

// The simulator has to exist before a test opens a device, because opens go through the provider
// it stands for.
struct UsbProgrammerTest : ::testing::Test {
  thr::Event_t cancel{true, false};
  tst::SimCardProgrammer_t sim;
  UsbProgrammerTest() { sim.AddProgrammer(kPath); }
};

std::wstring Dump(const Bytes_t& bytes) {
  std::wostringstream out;
  usb::DumpBytes(bytes.data(), bytes.data() + bytes.size(), out);
  return out.str();
}

}  // namespace

TEST(UsbProgrammerListTest, FindsOnlyAnsweringInstancesInOrder) {
  thr::Event_t cancel(true, false);
  {
    tst::SimCardProgrammer_t sim;
    EXPECT_TRUE(usb::FindDataCardDevices(cancel).empty());
    EXPECT_TRUE(usb::FindAviationDataCardDevices(cancel).empty());
    // Two searches of 32 instances each: an instance that does not answer does not end the search.
    EXPECT_EQ(sim.OpensTried().size(), 64u);
  }
  tst::SimCardProgrammer_t sim;
  // The names are added out of order to show that the result follows the instance numbers. Number
  // 32 is past the last one tried, and "03" is not a spelling the search uses.
  sim.AddProgrammer(L"\\\\.\\trvx1200-3");
  sim.AddProgrammer(L"\\\\.\\trvx1200-0");
  sim.AddProgrammer(L"\\\\.\\trvx1200-32");
  sim.AddProgrammer(L"\\\\.\\trvx1300-31");
  sim.AddProgrammer(L"\\\\.\\trvx1200-03");
  EXPECT_EQ(usb::FindDataCardDevices(cancel),
            (std::vector<std::wstring>{L"\\\\.\\trvx1200-0", L"\\\\.\\trvx1200-3"}));
  const auto tried = sim.OpensTried();
  // Instances 0 to 31 are tried even though some answer early, so a gap in the numbering hides
  // nothing behind it.
  ASSERT_EQ(tried.size(), 32u);
  EXPECT_EQ(tried.front(), L"\\\\.\\trvx1200-0");
  EXPECT_EQ(tried.back(), L"\\\\.\\trvx1200-31");
  EXPECT_EQ(usb::FindAviationDataCardDevices(cancel), std::vector<std::wstring>{L"\\\\.\\trvx1300-31"});
  // Listing opens and closes; it never talks to a programmer.
  EXPECT_TRUE(sim.Requests().empty());
  EXPECT_EQ(sim.HandlesOpen(), 0);
}

namespace {

// The trace writer is a plain function with no context argument, so the lines have to be collected
// in a global. Tests clear it before they use it.
std::vector<std::string> g_traced;
void RecordTrace(const char*, std::uint16_t, std::string_view message) { g_traced.emplace_back(message); }

// Some instances refuse the open, the others are not there.
class RefusingProgrammers_t : public usb::EzUsbProvider_t {
 public:
  // There is one provider at a time. This one takes the simulator's place and gives it back in the
  // destructor, so the simulator must outlive it.
  explicit RefusingProgrammers_t(tst::SimCardProgrammer_t& sim) : m_sim(sim) { usb::SetEzUsbProvider(this); }
  ~RefusingProgrammers_t() override { usb::SetEzUsbProvider(&m_sim); }
  std::unique_ptr<usb::EzUsbHandle_t> Open(const std::wstring& path, std::uint32_t& error) override {
    // The hyphen is part of the suffix, so instances 4 and 9 match but 14, 19, 24 and 29 do not.
    if (path.ends_with(L"-4") || path.ends_with(L"-9")) {
      error = 5;
      return nullptr;
    }
    return m_sim.Open(path, error);
  }

 private:
  tst::SimCardProgrammer_t& m_sim;
};

}  // namespace

// The debug trace gets one line per search and reason an instance does not
// answer, not one per instance.
TEST(UsbProgrammerListTest, SearchTracesOneLinePerReason) {
  thr::Event_t cancel(true, false);
  g_traced.clear();
  glo::SetErrorTraceWriter(RecordTrace);
  tst::SimCardProgrammer_t sim;
  EXPECT_TRUE(usb::FindDataCardDevices(cancel).empty());
  EXPECT_TRUE(usb::FindAviationDataCardDevices(cancel).empty());
  const std::string missing = "32 not answering, Windows Error Code 2: The system cannot find the file specified.";
  EXPECT_EQ(g_traced, (std::vector<std::string>{"\\\\.\\trvx1200-0 to 31: " + missing,
                                                "\\\\.\\trvx1300-0 to 31: " + missing}));

  g_traced.clear();
  sim.AddProgrammer(L"\\\\.\\trvx1200-0");
  {
    RefusingProgrammers_t refusing(sim);
    EXPECT_EQ(usb::FindDataCardDevices(cancel), std::vector<std::wstring>{L"\\\\.\\trvx1200-0"});
  }
  // The writer is removed before the results are compared, so later tests do not add to the global
  // list.
  glo::SetErrorTraceWriter(nullptr);
  // Of 32 instances one answers and two refuse, which leaves 32 - 1 - 2 = 29 that are not there.
  // The instance that answers gets no line.
  EXPECT_EQ(g_traced, (std::vector<std::string>{
                          "\\\\.\\trvx1200-0 to 31: 29 not answering, Windows Error Code 2: The system cannot find "
                          "the file specified.",
                          "\\\\.\\trvx1200-0 to 31: 2 not answering, Windows Error Code 5: Access is denied."}));
  EXPECT_EQ(sim.HandlesOpen(), 0);
}

TEST(UsbProgrammerListTest, OpenFailureCarriesFileNotFound) {
  thr::Event_t cancel(true, false);
  tst::SimCardProgrammer_t sim;
  try {
    usb::EzUsbDevice_t device(cancel, L"\\\\.\\trvx1200-5");
    FAIL() << "opened";
  } catch (const usb::EzUsbDeviceError_t& e) {
    EXPECT_EQ(e.GetCode(), usb::kErrorFileNotFound);
  }
}

TEST_F(UsbProgrammerTest, RequestBlocksAsTheDriverGetsThem) {
  usb::EzUsbDevice_t device(cancel, kPath);
  // Answers are queued before the calls that fetch them. This one is shorter than the 8-byte
  // buffer, so the count must come back as 3 and the other five bytes must stay untouched.
  sim.QueueBulkIn({9, 8, 7});
  sim.SetVendorAnswer(0x82, {0xEC, 0x75, 1, 1});
  Bytes_t in(8, 0);
  std::size_t moved = 0;
  device.BulkRead(in.data(), in.size(), moved);
  EXPECT_EQ(moved, 3u);
  EXPECT_EQ(in, (Bytes_t{9, 8, 7, 0, 0, 0, 0, 0}));
  const Bytes_t out = {1, 2, 3, 4, 5};
  device.BulkWrite(out.data(), out.size(), moved);
  EXPECT_EQ(moved, 5u);
  device.VendorRequestOut(0x85, out.data(), 2, 0x1234, 0xABCD);
  device.VendorRequestOut(0x83, nullptr, 0, 0, 0);
  Bytes_t identity(4, 0);
  device.VendorRequestIn(0x82, identity.data(), identity.size(), 0, 0);
  EXPECT_EQ(identity, (Bytes_t{0xEC, 0x75, 1, 1}));
  // This one call makes two requests to the driver, one for each pipe, which is why the table
  // below has an entry with 0 and another with 1.
  device.AbortPipes();
  device.Reset();

  struct Expected_t {
    std::uint32_t code;
    Bytes_t input;
    Bytes_t data;
  };
  // In the 10-byte vendor block, byte 0 is 1 for a request that reads and 0 for one that writes,
  // byte 4 is the request number, and value and index follow from byte 6 with the low byte first:
  // 0x1234 becomes 34 12.
  const std::vector<Expected_t> expected = {
      {0x22204E, {0, 0, 0, 0}, {9, 8, 7}},
      {0x222051, {1, 0, 0, 0}, {1, 2, 3, 4, 5}},
      {0x222059, {0, 2, 0, 0, 0x85, 0, 0x34, 0x12, 0xCD, 0xAB}, {1, 2}},
      {0x222059, {0, 2, 0, 0, 0x83, 0, 0, 0, 0, 0}, {}},
      {0x222059, {1, 2, 0, 0, 0x82, 0, 0, 0, 0, 0}, {0xEC, 0x75, 1, 1}},
      {0x22203D, {0, 0, 0, 0}, {}},
      {0x22203D, {1, 0, 0, 0}, {}},
      {0x222031, {}, {}},
  };
  const auto got = sim.Requests();
  // The loop indexes both lists by one counter, so a difference in length has to stop the test
  // here.
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].path, kPath);
    EXPECT_EQ(got[i].code, expected[i].code);
    EXPECT_EQ(got[i].input, expected[i].input);
    EXPECT_EQ(got[i].data, expected[i].data);
  }
}

TEST_F(UsbProgrammerTest, CancelWinsOverTheOutcome) {
  usb::EzUsbDevice_t device(cancel, kPath);
  const Bytes_t out = {1};
  std::size_t moved = 0;
  sim.FailNext(usb::kErrorGenFailure);
  try {
    device.BulkWrite(out.data(), out.size(), moved);
    FAIL() << "no failure";
  } catch (const usb::EzUsbDeviceError_t& e) {
    EXPECT_EQ(e.GetCode(), usb::kErrorGenFailure);
  }
  cancel.Set();
  // The same failure as before, now with the event set: the caller gets Terminate_t and not the
  // driver's error.
  sim.FailNext(usb::kErrorGenFailure);
  EXPECT_THROW(device.BulkWrite(out.data(), out.size(), moved), glo::Terminate_t);
  // Even a request that went through ends quietly once cancelled.
  EXPECT_THROW(device.Reset(), glo::Terminate_t);
  // The cancelled calls are counted too. The event is looked at after the request has gone out, so
  // cancelling does not keep a request from reaching the driver.
  EXPECT_EQ(sim.Requests().size(), 3u);
}

TEST_F(UsbProgrammerTest, FailedReadRequestCarriesADump) {
  usb::EzUsbDevice_t device(cancel, kPath);
  struct Case_t {
    bool valid;
    std::uint8_t request;
    Bytes_t buffer;
    std::uint16_t value;
    std::uint16_t index;
    // The dump closes the message, so it is compared from the end and the text before it stays
    // free. Its numbers are hexadecimal without a prefix: a size of 20 reads 14, a value of 26
    // reads 1a, an index of 300 reads 12c.
    std::wstring tail;
  };
  Bytes_t twenty(20);
  for (std::size_t i = 0; i < twenty.size(); ++i) twenty[i] = static_cast<std::uint8_t>(0xA0 + i);
  const std::vector<Case_t> cases = {
      {true, 0x8A, {0xDE, 0xAD, 0xBE, 0xEF}, 0, 0,
       L"Device Name: \\\\.\\trvx1200-0\nHandle: Valid\nRequest: 8a\nBuffer: \n0000: de ad be ef " +
           std::wstring(36, L' ') + L"  \nBuffer Size: 4\nValue: 0\nIndex: 0"},
      {false, 0x82, twenty, 26, 300,
       L"Device Name: \\\\.\\trvx1200-0\nHandle: Invalid\nRequest: 82\nBuffer: \n"
       L"0000: a0 a1 a2 a3 a4 a5 a6 a7 a8 a9 aa ab ac ad ae af   \n"
       L"0010: b0 b1 b2 b3 " + std::wstring(36, L' ') + L"  \nBuffer Size: 14\nValue: 1a\nIndex: 12c"},
  };
  for (const Case_t& c : cases) {
    SCOPED_TRACE(c.request);
    sim.SetHandlesValid(c.valid);
    sim.FailNext(usb::kErrorGenFailure);
    // The request takes a writable buffer, so it works on a copy and the case table stays as it
    // was. After the failure the dump shows the bytes the caller passed in.
    Bytes_t buffer = c.buffer;
    try {
      device.VendorRequestIn(c.request, buffer.data(), buffer.size(), c.value, c.index);
      FAIL() << "no failure";
    } catch (const usb::EzUsbDeviceError_t& e) {
      EXPECT_EQ(e.GetCode(), usb::kErrorGenFailure);
      const std::wstring& message = e.GetMessage();
      // Without this check the subtraction below would wrap round for a message shorter than the
      // expected tail.
      ASSERT_GT(message.size(), c.tail.size());
      EXPECT_EQ(message.substr(message.size() - c.tail.size()), c.tail);
      // The first occurrence must be where the tail starts, so the dump appears once.
      EXPECT_EQ(message.find(L"Device Name: "), message.size() - c.tail.size());
    }
  }
  // A failed request towards the device has no dump.
  sim.FailNext(usb::kErrorGenFailure);
  try {
    device.VendorRequestOut(0x81, nullptr, 0, 0, 0);
    FAIL() << "no failure";
  } catch (const usb::EzUsbDeviceError_t& e) {
    EXPECT_EQ(e.GetMessage().find(L"Device Name: "), std::wstring::npos);
  }
}

TEST(UsbDumpBytesTest, LinesOfSixteen) {
  Bytes_t sixteen(16);
  for (std::size_t i = 0; i < 16; ++i) sixteen[i] = static_cast<std::uint8_t>(i);
  Bytes_t seventeen = sixteen;
  seventeen.push_back(0xFF);
  // A missing byte takes three spaces, which keeps the lines equally long: the line for the 17th
  // byte has 15 * 3 = 45 of them. Exactly sixteen bytes give one line and no empty second one.
  const std::wstring full = L"0000: 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f   \n";
  EXPECT_EQ(Dump({}), L"");
  EXPECT_EQ(Dump(sixteen), full);
  EXPECT_EQ(Dump(seventeen), full + L"0010: ff " + std::wstring(45, L' ') + L"  \n");
  // The caller's stream keeps its own number format.
  std::wostringstream out;
  usb::DumpBytes(sixteen.data(), sixteen.data() + 1, out);
  // DumpBytes switches to hexadecimal for its own output. If it left the stream that way, this
  // would print ff.
  out << 255;
  EXPECT_EQ(out.str().substr(out.str().size() - 3), L"255");
}

TEST_F(UsbProgrammerTest, AbortFromElsewhereEndsABlockedRead) {
  for (const bool cancelFirst : {false, true}) {
    SCOPED_TRACE(cancelFirst);
    cancel.Reset();
    std::uint32_t code = 0;
    bool terminated = false;
    // The worker opens a device of its own on the same path. It writes the two results without a
    // lock, which holds because the main thread reads them after join.
    std::thread worker([&] {
      usb::EzUsbDevice_t device(cancel, kPath);
      Bytes_t buffer(512);
      std::size_t moved = 0;
      try {
        device.BulkRead(buffer.data(), buffer.size(), moved);
      } catch (const usb::EzUsbDeviceError_t& e) {
        code = e.GetCode();
      } catch (const glo::Terminate_t&) {
        terminated = true;
      }
    });
    // The abort must not be sent before the read is waiting, or it would have nothing to end and
    // the join could hang.
    sim.AwaitBlockedRead();
    // The event is set before the abort, so that the worker finds it set when its read comes back
    // and reports a cancel instead of an aborted operation.
    if (cancelFirst) cancel.Set();
    // The aborting device needs an event that stays unset. With the shared one already set,
    // AbortPipes would itself end in Terminate_t.
    thr::Event_t own(true, false);
    usb::EzUsbDevice_t aborter(own, kPath);
    aborter.AbortPipes();
    worker.join();
    EXPECT_EQ(terminated, cancelFirst);
    // After a cancel the code keeps its initial 0, since Terminate_t takes the other handler.
    EXPECT_EQ(code, cancelFirst ? 0u : usb::kErrorOperationAborted);
  }
}

namespace {

// Builds the 12-byte status block: three 32-bit numbers with the high byte first, so a chip of 1
// becomes 00 00 00 01.
Bytes_t Status(std::uint32_t signature, std::uint32_t chip, std::uint32_t index) {
  Bytes_t b;
  for (const std::uint32_t v : {signature, chip, index}) {
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<std::uint8_t>(v >> shift));
  }
  return b;
}

}  // namespace

TEST_F(UsbProgrammerTest, CommandBlocks) {
  usb::DataCardDevice_t card(cancel, kPath);
  card.StartRead(1, 0x4000, 5, 2048, 0);
  // The highest 512-byte page below 1 GiB: 0x3FFFFE00 + 0x200 = 0x40000000. The address fills four
  // bytes of the command.
  card.StartRead(0, 0x3FFFFE00, 3, 512, 1);
  card.EndRead();
  card.StartWrite(2, 0x200, 3, 512);
  card.EndWrite();
  card.Erase(3, 0x20000, 3, 3, 0x20000);
  // The ten header bytes keep the driver's order, low byte first, but the command behind them has
  // the high byte first: address 0x4000 is 00 00 40 00 and size 2048 is 08 00. The commands that
  // end a read or a write are a header alone.
  const std::vector<Bytes_t> expected = {
      {0, 2, 0, 0, 0x81, 0, 0, 0, 0, 0, 1, 5, 0, 0, 0x40, 0x00, 0x80, 0, 0x08, 0},
      {0, 2, 0, 0, 0x81, 0, 0, 0, 0, 0, 0, 3, 0x3F, 0xFF, 0xFE, 0x00, 0, 0, 0x02, 0},
      {0, 2, 0, 0, 0x83, 0, 0, 0, 0, 0},
      {0, 2, 0, 0, 0x86, 0, 0, 0, 0, 0, 2, 3, 0, 0, 0x02, 0, 0, 0, 0x02, 0},
      {0, 2, 0, 0, 0x87, 0, 0, 0, 0, 0},
      {0, 2, 0, 0, 0x85, 0, 0, 0, 0, 0, 3, 3, 0, 0x02, 0, 0, 0, 0, 0, 3, 0, 0x02, 0, 0},
  };
  const auto got = sim.Requests();
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].code, usb::kIoctlVendorRequest);
    Bytes_t wire = got[i].input;
    // The header and the payload reach the driver in separate buffers. Joining them lets one list
    // describe the whole command.
    wire.insert(wire.end(), got[i].data.begin(), got[i].data.end());
    EXPECT_EQ(wire, expected[i]);
  }
}

TEST_F(UsbProgrammerTest, BadAddressesSendNothing) {
  usb::DataCardDevice_t card(cancel, kPath);
  // An address has to be a multiple of the unit it addresses: 0x100 is not one of 512, nor 0x800
  // of 0x1000. A size of 0 must be refused as well, since there is no multiple to test.
  EXPECT_THROW(card.StartRead(0, 0x100, 3, 512, 1), glo::Exception_t);
  EXPECT_THROW(card.StartWrite(0, 0x800, 4, 0x1000), glo::Exception_t);
  EXPECT_THROW(card.StartWrite(0, 0, 4, 0), glo::Exception_t);
  EXPECT_THROW(card.Erase(0, 0x2000, 3, 1, 0x4000), glo::Exception_t);
  // Aligned, but past what the command's 32-bit address can carry.
  EXPECT_THROW(card.StartRead(0, 0x100000000, 5, 2048, 0), glo::Exception_t);
  // Cut to 32 bits this address would become 0 and the erase would hit the start of the chip, so
  // it has to be refused before a command is built.
  EXPECT_THROW(card.Erase(0, 0x100000000, 3, 1, 0x20000), glo::Exception_t);
  EXPECT_TRUE(sim.Requests().empty());
}

TEST_F(UsbProgrammerTest, StatusBlocksAreChecked) {
  usb::DataCardDevice_t card(cancel, kPath);
  const std::uint32_t sig = usb::kStatusSignature;
  card.Erase(1, 0, 3, 3, 0x4000);
  sim.QueueBulkIn(Status(sig, 1, 0));
  sim.QueueBulkIn(Status(sig, 1, 2));
  EXPECT_NO_THROW(card.ReadStatus(1, 0));
  // The queued block is well formed but speaks of index 2 while index 1 is awaited, so a status
  // that arrives out of step is an error.
  EXPECT_THROW(card.ReadStatus(1, 1), glo::Exception_t);

  Bytes_t shortBlock = Status(sig, 1, 0);
  shortBlock.pop_back();
  // One fault in each block: 11 bytes instead of 12, a signature with one bit changed, the wrong
  // chip, the wrong index.
  const std::vector<Bytes_t> bad = {shortBlock, Status(sig ^ 1, 1, 0), Status(sig, 0, 0), Status(sig, 1, 1)};
  for (const Bytes_t& block : bad) {
    sim.QueueBulkIn(block);
    EXPECT_THROW(card.ReadStatus(1, 0), glo::Exception_t);
  }
  // A refused block is used up by the read that refused it, so the next good one is accepted.
  sim.QueueBulkIn(Status(sig, 1, 0));
  EXPECT_NO_THROW(card.ReadStatus(1, 0));
}

TEST_F(UsbProgrammerTest, IdentityDescriptionAndSpeed) {
  usb::DataCardDevice_t card(cancel, kPath);
  sim.SetVendorAnswer(0x82, {0x20, 0x75, 2, 1});
  usb::Identity_t identity{};
  card.GetIdentity(identity);
  EXPECT_EQ(identity, (usb::Identity_t{0x20, 0x75, 2, 1}));

  struct Case_t {
    std::string text;
    bool padToFull;  // no NUL anywhere in the 64 bytes
    std::wstring description;
    bool highSpeed;
  };
  // The description ends at the first NUL, or after 64 characters if there is none. The speed is
  // read from this text: the first two entries differ in the digit 2 after the name, and the one
  // that has it is the fast one.
  const std::vector<Case_t> cases = {
      {"Zirareroz CardPro2 rev 3", false, L"Zirareroz CardPro2 rev 3", true},
      {"Zirareroz CardPro rev 3", false, L"Zirareroz CardPro rev 3", false},
      {"", false, L"", false},
      {std::string(64, 'Q'), true, std::wstring(64, L'Q'), false},
  };
  for (const Case_t& c : cases) {
    SCOPED_TRACE(c.text);
    Bytes_t answer(c.text.begin(), c.text.end());
    answer.resize(64, 0);
    // The answer changes from round to round while the device stays the same, so both calls have
    // to reflect the current answer and not a stored one.
    sim.SetVendorAnswer(0x8A, answer);
    EXPECT_EQ(card.GetDescription(), c.description);
    EXPECT_EQ(card.IsHighSpeed(), c.highSpeed);
  }
}

TEST(UsbCardGeometryTest, IdentityToGeometry) {
  const auto small = usb::GetCardGeometry({0xEC, 0x75, 1, 1});
  EXPECT_EQ(small.readFlag, 1);
  EXPECT_EQ(small.log2ChipSize, 25);
  // The same device byte 0x75 with another maker byte gives another read flag, so the geometry
  // depends on both bytes.
  EXPECT_EQ(usb::GetCardGeometry({0x20, 0x75, 1, 1}).readFlag, 0);

  const auto large = usb::GetCardGeometry({0x01, 0xD3, 255, 1});
  EXPECT_EQ(large.PageSize(), 2048u);
  EXPECT_EQ(large.UnitSize(), 2112u);
  EXPECT_EQ(large.BlockSize(), 0x20000u);
  // A chip of 2^30 bytes with blocks of 2^17 bytes has 2^13 = 8192 blocks.
  EXPECT_EQ(large.BlocksPerChip(), 8192u);
  EXPECT_EQ(large.bbtOffset, 2048u);
  EXPECT_EQ(large.bbtLength, 2048u);
  // 255 chips of 1 GiB: past what 32 bits hold.
  EXPECT_EQ(large.CardSize(255), std::uint64_t{255} << 30);

  // The first two bytes are known from above; the 0 in the last one is what makes the card count
  // as missing, and it comes before the lookup's result.
  EXPECT_THROW(usb::GetCardGeometry({0x20, 0x75, 1, 0}), usb::DataCardMissing_t);
  const std::vector<std::pair<usb::Identity_t, std::wstring>> unknown = {
      {{0x98, 0x99, 1, 1}, L"Unknown data card (Mfr=0x98 Dev=0x99)"},
      {{0xEC, 0x01, 1, 1}, L"Unknown data card (Mfr=0xEC Dev=0x1)"},
  };
  // The numbers in the message are hexadecimal without padding, so 0x01 reads 0x1. The exception
  // also carries the whole identity for a caller that wants more than the text.
  for (const auto& [identity, message] : unknown) {
    try {
      usb::GetCardGeometry(identity);
      FAIL() << "known";
    } catch (const usb::DataCardUnknown_t& e) {
      EXPECT_EQ(e.GetMessage(), message);
      EXPECT_EQ(e.GetIdentity(), identity);
    }
  }
}

TEST(UsbCardGeometryTest, RawTransferSizes) {
  struct Case_t {
    std::uint64_t unit;
    bool highSpeed;
    std::uint64_t size;
  };
  // Without high speed the size is rounded up to a multiple of 64: 528 becomes 9 * 64 = 576 and
  // 264 becomes 5 * 64 = 320, while 2112 and 64 already fit. A transfer can therefore be longer
  // than the unit, and its buffer must have room for that.
  for (const Case_t& c : std::vector<Case_t>{{528, true, 528},   {2112, true, 2112}, {264, true, 520},
                                             {528, false, 576},  {2112, false, 2112}, {264, false, 320},
                                             {64, false, 64}}) {
    EXPECT_EQ(usb::RawTransferSize(c.unit, c.highSpeed), c.size) << c.unit << ' ' << c.highSpeed;
  }
}

TEST(UsbCardGeometryTest, ErrorFamily) {
  try {
    // Caught through the base class, so a handler for a corrupted card also gets a corrupted page,
    // and the message still has the page number.
    throw usb::PageCorrupted_t(GLO_HERE, 0x1A2B);
  } catch (const usb::CardCorrupted_t& e) {
    EXPECT_EQ(e.GetMessage(), L"Data card is corrupted at page 0x1A2B");
  }
  try {
    throw usb::BbtCorrupted_t(GLO_HERE);
  } catch (const glo::CommunicationsError_t& e) {
    // The table error is caught as a communications error and must be a card corruption as well,
    // so handlers at either level see it.
    EXPECT_NE(dynamic_cast<const usb::CardCorrupted_t*>(&e), nullptr);
    EXPECT_EQ(e.GetMessage(), L"BBT is corrupted");
  }
  EXPECT_EQ(usb::CardCorrupted_t(GLO_HERE).GetMessage(), L"Data card is corrupted");
  EXPECT_EQ(usb::DataCardMissing_t(GLO_HERE).GetMessage(), L"Data card is missing");
}
