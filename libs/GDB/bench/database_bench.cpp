// Filling a database with 100,000 waypoints: through the journaled insert
// in one transaction, and by reading them from a bare stream and a document.
#include "../tests/StreamBytes.h"
#include "BIN_stringstream.h"
#include "DOC_Header.h"
#include "GDB_Database.h"
#include "JNL_Journal.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>

namespace {

// Times three ways of filling an empty database with the same number of waypoints. The helpers
// build names and records before the timed loops; each pass then makes a fresh database, fills it
// and reads its size so that the work isn't optimised away. Building and destroying the database
// is part of the measured time.
constexpr int kCount = 100000;

// Adding 100000 and dropping the leading 1 pads to five digits: 42 gives 100042, then WPT00042.
// The fixed width makes name order match number order, up to 99999.
std::string Name(int i) { return "WPT" + std::to_string(100000 + i).substr(1); }

fixture::Waypoint Record(int i) {
  fixture::Waypoint w;
  w.lat = i * 100;
  w.lon = -i * 50;
  w.comment = "Waypoint number " + std::to_string(i);
  // The remainder stays within 0 to 248, the lower range that IsValidSymbol accepts.
  w.symbol = static_cast<std::uint32_t>(i % 249);
  return w;
}

// Keys in name order, as streams written from a database bring them, or
// shuffled.
void InsertWaypoints(benchmark::State& state, bool shuffled) {
  std::vector<gdb::WaypointId_t> keys;
  for (int i = 0; i < kCount; ++i) {
    const std::string n = Name(i);
    keys.emplace_back(std::wstring(n.begin(), n.end()));
  }
  // The fixed seed gives the same shuffled order on each run, so results can be compared.
  if (shuffled) std::shuffle(keys.begin(), keys.end(), std::mt19937(5));
  gdb::Waypoint_t record;
  record.SetComment(L"A waypoint");
  for (auto _ : state) {
    gdb::Database_t db(L"WPT", 15);
    // Declared after the database it is bound to, so it is destroyed first.
    journal::UndoJournal_t undo(db);
    for (const gdb::WaypointId_t& key : keys) db.InsertWaypoint(key, record);
    // The first insert opens the transaction and the later ones join it; this closes it.
    db.CompleteTransaction();
    benchmark::DoNotOptimize(db.GetWaypoints().size());
  }
}
void BM_InsertWaypointsInOneTransaction(benchmark::State& state) { InsertWaypoints(state, false); }
BENCHMARK(BM_InsertWaypointsInOneTransaction)->Unit(benchmark::kMillisecond);
void BM_InsertShuffledWaypointsInOneTransaction(benchmark::State& state) { InsertWaypoints(state, true); }
BENCHMARK(BM_InsertShuffledWaypointsInOneTransaction)->Unit(benchmark::kMillisecond);

void BM_ReadWaypointsFromBareStream(benchmark::State& state) {
  fixture::Bytes stream;
  for (int i = 0; i < kCount; ++i) {
    fixture::OldRecord(stream, 'W', fixture::WaypointRecordBody(stream, fixture::Named(Name(i)), Record(i)));
  }
  for (auto _ : state) {
    gdb::Database_t db(L"WPT", 15);
    bin::stringstream in(stream.Get());
    db.Read(in);
    benchmark::DoNotOptimize(db.GetWaypoints().size());
  }
  state.counters["bytes"] = static_cast<double>(stream.Size());
}
BENCHMARK(BM_ReadWaypointsFromBareStream)->Unit(benchmark::kMillisecond);

void BM_ReadWaypointsFromDocument(benchmark::State& state) {
  fixture::Bytes document = fixture::Document(102, 109);
  for (int i = 0; i < kCount; ++i) {
    fixture::Record(document, 'W', fixture::WaypointRecordBody(document, fixture::Named(Name(i)), Record(i)));
  }
  for (auto _ : state) {
    gdb::Database_t db(L"WPT", 15);
    bin::stringstream in(document.Get());
    doc::Header_t header;
    doc::ReadHeader(in, header);
    doc::HeaderStream_t context(header, in);
    db.ReadDocument(context);
    benchmark::DoNotOptimize(db.GetWaypoints().size());
  }
}
BENCHMARK(BM_ReadWaypointsFromDocument)->Unit(benchmark::kMillisecond);

}  // namespace
