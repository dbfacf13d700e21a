// Baud-rate negotiation against the simulated unit, which hears the host
// only at its own rate. Every delay and time-out runs on the fake clock, so
// the time a negotiation took tells which steps it went through.
#include "IOS_BaudAcpt.h"
#include "link_fixture.h"

namespace {

using ios_test::LinkTest;

// A value outside the tolerance gives 9600, so 9600 stands for both a match (9700) and a fallback.
// 112500 lies 2.3 % below 115200 and passes, 112000 lies 2.8 % below and does not.
TEST(BaudRate, AcceptedValuesMapToAStandardRateWithinTwoAndAHalfPercent) {
  const struct {
    std::uint32_t value, rate;
  } cases[] = {
      {9700, 9600},   {57000, 57600}, {17000, 9600},  // 19200 is 11 % away
      {115200, 115200}, {112500, 115200}, {112000, 9600}, {14200, 14400}, {14000, 9600}, {110, 110},
      {0, 9600},      {12000, 9600},  // a tie takes the lower rate, which is still too far
      {4000000, 9600},
  };
  for (const auto& c : cases) EXPECT_EQ(ios::SerialLink_t::NearestStandardRate(c.value), c.rate) << c.value;
}

TEST(BaudRate, PacketsCarryTheRateAsFourBytes) {
  const iol::Frame_t frame = ios::BaudRqst_t(115200).Encode();
  EXPECT_EQ(frame.GetId(), 48);
  // 115200 is 0x0001C200, sent with its low byte first; 80 25 00 00 below is 0x2580, or 9600, in
  // the same order.
  EXPECT_EQ(frame.GetBytes(), (std::vector<std::uint8_t>{0x00, 0xC2, 0x01, 0x00}));
  ios::BaudAcpt_t accepted;
  accepted.Decode(iol::Frame_t(49, {0x80, 0x25, 0x00, 0x00}));
  EXPECT_EQ(accepted.GetRate(), 9600u);
  EXPECT_THROW(accepted.Decode(iol::Frame_t(49, {0x80, 0x25})), iol::BadFrame_t);
}

class Negotiation : public LinkTest {
 protected:
  std::vector<std::uint32_t> Requests() {
    std::vector<std::uint32_t> rates;
    for (const iol::Frame_t& f : core.Received()) {
      if (f.GetId() != 48) continue;
      ios::BaudRqst_t r;
      r.Decode(f);
      rates.push_back(r.GetRate());
    }
    return rates;
  }
  // Counts the frames of id 10 with data 58 0 since the start of the test, so a second negotiation
  // adds to the first one's count.
  std::size_t Probes() {
    std::size_t n = 0;
    for (const iol::Frame_t& f : core.Received()) {
      n += f.GetId() == 10 && f.GetBytes() == std::vector<std::uint8_t>{58, 0};
    }
    return n;
  }
};

TEST_F(Negotiation, AnAcceptedRateIsSwitchedToAfterTheBitTimeAndProbedTwice) {
  link.NegotiateBaudRate(115200);
  EXPECT_EQ(link.GetPort().GetBaudRate(), 115200u);
  EXPECT_EQ(Requests(), (std::vector<std::uint32_t>{115200}));
  EXPECT_EQ(Probes(), 2u);
  EXPECT_EQ(advance.Advanced(), 14) << "140 bits at 9600";

  // And back: 140 bits at 115200 take 1 ms.
  link.NegotiateBaudRate(9600);
  EXPECT_EQ(link.GetPort().GetBaudRate(), 9600u);
  EXPECT_EQ(Probes(), 4u);
  EXPECT_EQ(advance.Advanced(), 15);
}

TEST_F(Negotiation, TheRateInUseIsAskedForButNothingIsSwitchedOrProbed) {
  // The accepted value decides, not the requested one: 9700 maps to 9600, the port's present rate.
  core.Faults().acceptAs[19200] = 9700;  // near enough to 9600
  link.NegotiateBaudRate(9600);
  link.NegotiateBaudRate(19200);
  EXPECT_EQ(Requests(), (std::vector<std::uint32_t>{9600, 19200}));
  EXPECT_EQ(Probes(), 0u);
  EXPECT_EQ(link.GetPort().GetBaudRate(), 9600u);
  EXPECT_EQ(advance.Advanced(), 0);
}

TEST_F(Negotiation, AUnitThatDoesNotAcceptLeavesTheRateQuietly) {
  core.Faults().ignoreBaudRequest = true;
  link.NegotiateBaudRate(115200);
  EXPECT_EQ(link.GetPort().GetBaudRate(), 9600u);
  // The 3000 is a single wait for the acceptance; no lower rate is asked for after it.
  EXPECT_EQ(advance.Advanced(), 3000);
}

TEST_F(Negotiation, AFailedProbeStepsDownToTheNextLowerRate) {
  core.Faults().refusedRates = {115200};
  link.NegotiateBaudRate(115200);
  EXPECT_EQ(Requests(), (std::vector<std::uint32_t>{115200, 57600}));
  EXPECT_EQ(link.GetPort().GetBaudRate(), 57600u);
  // 14 to switch, three probe time-outs of 300, 5500 before the fall-back,
  // 1 to switch to 9600, 14 to switch to 57600.
  EXPECT_EQ(advance.Advanced(), 14 + 900 + 5500 + 1 + 14);
}

TEST_F(Negotiation, TheThirdFailureEndsAt9600) {
  core.Faults().refusedRates = {115200, 57600, 38400};
  link.NegotiateBaudRate(115200);
  EXPECT_EQ(Requests(), (std::vector<std::uint32_t>{115200, 57600, 38400}));
  EXPECT_EQ(link.GetPort().GetBaudRate(), 9600u);
  // Each bracket is one failed rate, and only its last term differs: 140 bits take 2.4 ms at 57600
  // and 3.6 ms at 38400, both cut to whole milliseconds.
  EXPECT_EQ(advance.Advanced(), (14 + 900 + 5500 + 1) + (14 + 900 + 5500 + 2) + (14 + 900 + 5500 + 3));
}

TEST_F(Negotiation, APortLeftAtRateZeroSwitchesWithoutWaiting) {
  link.GetPort().SetBaudRate(0);
  // A rate of zero has no bit time to work out, so the wait before the switch is left out.
  link.SetBaudRate(9600);
  EXPECT_EQ(link.GetPort().GetBaudRate(), 9600u);
  EXPECT_EQ(advance.Advanced(), 0);
}

TEST_F(Negotiation, AStepDownThatTheUnitDoesNotAcceptEndsWithTheTimeOut) {
  core.Faults().refusedRates = {115200};
  // Accepts 115200 only; the request for 57600 after the failed probes gets no answer.
  core.SetAnswer(48, [](const iol::Frame_t& f) -> std::vector<iol::Frame_t> {
    if (f.GetBytes() == std::vector<std::uint8_t>{0x00, 0xC2, 0x01, 0x00}) return {iol::Frame_t(49, f.GetBytes())};
    return {};  // no lower rate
  });
  // An unanswered first request returns quietly, but an unanswered step-down throws. The port is
  // at 9600 by then, because the fall-back switches it before the lower rate is asked for.
  EXPECT_THROW(link.NegotiateBaudRate(115200), glo::Timeout_t);
  EXPECT_EQ(link.GetPort().GetBaudRate(), 9600u);
  EXPECT_EQ(advance.Advanced(), 14 + 900 + 5500 + 1 + 3000);
}

}  // namespace
