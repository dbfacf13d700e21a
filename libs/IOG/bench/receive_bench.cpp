// Receiving user data from the simulated unit into a user-data database:
// 10,000 waypoints, and a track of 100,000 points, over an unpaced
// pseudo-terminal (the serial link at 115200 baud) and over the in-process
// USB front. Prints records a second and how many times the wire rate that
// is: 115200 baud at ten bits a byte, or USB full speed (12 Mbit/s).
// A records count is 16 bits, so the track comes as two transfers of 50,000.
#include "IOG_Channel.h"
#include "IOS_SerialLink.h"
#include "IOU_UsbLink.h"
#include "PtyUnit.h"
#include "SimUnit.h"
#include "SimUsbUnit.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int kWaypoints = 10000;
constexpr int kTrackTransfers = 2;
constexpr int kPointsPerTransfer = 50000;
constexpr double kSerialBitsPerSecond = 115200.0;
constexpr double kUsbBitsPerSecond = 12e6;
constexpr std::size_t kUsbHeader = 12;

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A100 with D100 waypoints: a six-character name, the position, an unused
// word and a 40-character comment.
iol::Frame_t Waypoint(int i) {
  std::vector<std::uint8_t> body;
  char name[8];
  std::snprintf(name, sizeof name, "W%05d", i);
  body.insert(body.end(), name, name + 6);
  Put32(body, static_cast<std::uint32_t>(0x10000000 + i * 997));
  Put32(body, static_cast<std::uint32_t>(0x08000000 - i * 1931));
  Put32(body, 0);
  std::string comment = "Comment " + std::to_string(i);
  comment.resize(40, ' ');
  body.insert(body.end(), comment.begin(), comment.end());
  return iol::Frame_t(35, body);
}

// A300 with D300 points: the position, a time and the new-track flag.
iol::Frame_t TrackPoint(int i) {
  std::vector<std::uint8_t> body;
  Put32(body, static_cast<std::uint32_t>(0x20000000 + i * 53));
  Put32(body, static_cast<std::uint32_t>(0x04000000 + i * 71));
  Put32(body, static_cast<std::uint32_t>(600000000 + i));
  body.push_back(i == 0 ? 1 : 0);
  return iol::Frame_t(34, body);
}

tst::SimFixture_t Fixture() {
  tst::SimFixture_t fixture;
  fixture.description = "Kestrelbrook Trail 3";
  fixture.protocols = {{'A', 10}, {'A', 100}, {'D', 100}, {'A', 300}, {'D', 300}};
  auto& waypoints = fixture.records[iog::Channel_t::kCommandWaypoints];
  for (int i = 0; i < kWaypoints; ++i) waypoints.push_back(Waypoint(i));
  auto& points = fixture.records[iog::Channel_t::kCommandTracks];
  for (int i = 0; i < kPointsPerTransfer; ++i) points.push_back(TrackPoint(i));
  return fixture;
}

// Bytes a record costs on the wire: the serial frame and its ACK, or the USB
// packet.
double SerialBytes(const iol::Frame_t& record) {
  return static_cast<double>(tst::PtyUnit_t::Encode(record).size() +
                             tst::PtyUnit_t::Encode(iol::Frame_t(6, {static_cast<std::uint8_t>(record.GetId()), 0})).size());
}
double UsbBytes(const iol::Frame_t& record) { return static_cast<double>(kUsbHeader + record.GetBytes().size()); }

enum class Kind_t { Waypoints, Track };

void Receive(benchmark::State& state, iol::Link_t& link, Kind_t kind, double wireBits, double bitsPerSecond,
             const char* rateName) {
  ioa::Progress_t progress{0, ioa::ePhaseStart};
  iog::Channel_t channel(link);
  std::size_t records = 0;
  for (auto _ : state) {
    gdb::Database_t database(L"WPT", 30);
    if (kind == Kind_t::Waypoints) {
      channel.ReceiveWaypoints(database, progress);
      if (database.GetWaypoints().size() != static_cast<std::size_t>(kWaypoints)) state.SkipWithError("lost");
      records += kWaypoints;
    } else {
      for (int t = 0; t < kTrackTransfers; ++t) channel.ReceiveTracks(database, progress);
      std::size_t points = 0;
      for (const auto& [key, track] : database.GetTracks()) {
        points += static_cast<std::size_t>(std::distance(track.BeginPoints(), track.EndPoints()));
      }
      if (points != static_cast<std::size_t>(kTrackTransfers * kPointsPerTransfer)) state.SkipWithError("lost");
      records += points;
    }
  }
  state.counters["records_per_s"] = benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate);
  state.counters[rateName] =
      benchmark::Counter(static_cast<double>(records) * wireBits / bitsPerSecond, benchmark::Counter::kIsRate);
}

void BM_ReceiveSerial(benchmark::State& state, Kind_t kind) {
  tst::SimCore_t core(Fixture());
  core.SetRate(115200);
  tst::PtyUnit_t unit(core);
  const thr::Event_t terminate(true, false);
  ios::SerialLink_t link(terminate, unit.GetPortName(), 115200);
  const iol::Frame_t record = kind == Kind_t::Waypoints ? Waypoint(1) : TrackPoint(1);
  Receive(state, link, kind, SerialBytes(record) * 10, kSerialBitsPerSecond, "x_115200_baud");
}

void BM_ReceiveUsb(benchmark::State& state, Kind_t kind) {
  tst::SimCore_t core(Fixture());
  tst::SimUsbUnit_t unit(core);
  const thr::Event_t terminate(true, false);
  iou::UsbLink_t link(terminate, unit.GetPath(), false);
  const iol::Frame_t record = kind == Kind_t::Waypoints ? Waypoint(1) : TrackPoint(1);
  Receive(state, link, kind, UsbBytes(record) * 8, kUsbBitsPerSecond, "x_usb_full_speed");
}

}  // namespace

BENCHMARK_CAPTURE(BM_ReceiveSerial, Waypoints, Kind_t::Waypoints)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_ReceiveSerial, Track, Kind_t::Track)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_ReceiveUsb, Waypoints, Kind_t::Waypoints)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_ReceiveUsb, Track, Kind_t::Track)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
