// 10,000 waypoint-sized records through the serial link to the simulated
// unit over an unpaced pseudo-terminal: how many records a second the link
// code moves, and how many times the fastest wire rate (115200 baud, ten
// bits a byte) that is.
#include "IOS_SerialLink.h"
#include "PtyUnit.h"
#include "SimUnit.h"

#include <benchmark/benchmark.h>

#include <ctime>

namespace {

constexpr int kRecords = 10000;
constexpr double kWireRate = 115200;

void SendRecords(benchmark::State& state) {
  tst::SimCore_t core;
  core.SetRate(115200);
  tst::PtyUnit_t unit(core);
  const thr::Event_t terminate(true, false);
  ios::SerialLink_t link(terminate, unit.GetPortName(), 115200);
  // A waypoint record on the wire: about 60 bytes of position, symbol and names.
  std::vector<std::uint8_t> body(60);
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i * 13 + 1);
  const iol::Frame_t record(35, body);
  const double wireBytes = static_cast<double>(tst::PtyUnit_t::Encode(record).size() +
                                               tst::PtyUnit_t::Encode(iol::Frame_t(6, {35, 0})).size());
  // The link thread's own processor time: what the link code would sustain
  // without the scheduler's wake-up latency of the two threads and the terminal.
  double cpuSeconds = 0;
  for (auto _ : state) {
    timespec a{}, b{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
    for (int i = 0; i < kRecords; ++i) link.SendFrame(record, 3000);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
    cpuSeconds += static_cast<double>(b.tv_sec - a.tv_sec) + static_cast<double>(b.tv_nsec - a.tv_nsec) / 1e9;
  }
  state.counters["records_per_s"] = benchmark::Counter(kRecords, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["x_115200_baud"] =
      benchmark::Counter(kRecords * wireBytes * 10 / kWireRate, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["x_115200_baud_link_cpu"] =
      static_cast<double>(state.iterations()) * kRecords * wireBytes * 10 / kWireRate / cpuSeconds;
}
BENCHMARK(SendRecords)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
