// A user-data database of many waypoints written as a GPX 1.1 file and read
// back into a new database, as a transfer to and from a unit does. Each
// waypoint has a name, comment, elevation, time, symbol, link and a v3
// extension (proximity, address, phone number); a few routes and tracks go
// with them.
#include <benchmark/benchmark.h>

#include <chrono>

#include <fstream>
#include <string>

#include "GPD_Document.h"
#include "WIN_SmartTempFile.h"
#include "XML_OStream.h"

namespace {

// The i-th of many waypoints, spread over most of the globe.
geo::Position_t Spread(std::int64_t i) {
  geo::Position_t position;
  position.SetLatitudeDegrees(-60.0 + static_cast<double>(i % 120000) / 1000.0);
  position.SetLongitudeDegrees(-170.0 + static_cast<double>(i * 7919 % 340000) / 1000.0);
  return position;
}

gdb::Database_t MakeDatabase(std::int64_t waypoints) {
  gdb::Database_t database(L"WPT", 30);
  for (std::int64_t i = 0; i < waypoints; ++i) {
    gdb::Waypoint_t waypoint;
    geo::Position_t position = Spread(i);
    position.SetAltitude(static_cast<double>(i % 3000) + 0.5);
    waypoint.SetPosition(position);
    waypoint.SetComment(L"Comment of point " + std::to_wstring(i));
    waypoint.SetTime(glo::Time_t(1230768000 + i));
    waypoint.SetSymbol(static_cast<gdb::Symbol_t>(i % 249));
    waypoint.SetLinkFiles({L"/home/user/Pictures/point " + std::to_wstring(i) + L".jpg"});
    waypoint.SetProximityDistance(static_cast<double>(100 + i % 900));
    waypoint.SetAddress(L"Street " + std::to_wstring(i));
    waypoint.SetCity(L"Orbelune");
    waypoint.SetContacts({gdb::ContactInfo_t(L"+99 555 " + std::to_wstring(i % 10000))});
    database.InsertWaypoint(gdb::WaypointId_t(L"Point " + std::to_wstring(i)), waypoint);
  }
  // Ten routes of ten points and ten tracks of a thousand points.
  for (int r = 0; r < 10 && waypoints >= 100; ++r) {
    gdb::Route_t route;
    gdb::WaypointId_t last;
    for (int p = 0; p < 10; ++p) {
      const gdb::WaypointId_t key(L"Point " + std::to_wstring(r * 10 + p));
      route.AppendPoint(gdb::RoutePoint_t(key, gdb::Path_t()),
                        p == 0 ? gdb::Path_t() : gdb::Path_t(last, key, database));
      last = key;
    }
    gdb::RouteId_t key(L"Route " + std::to_wstring(r), false);
    database.InsertRoute(key, route);
  }
  for (int t = 0; t < 10; ++t) {
    gdb::Track_t track;
    for (int p = 0; p < 1000; ++p) {
      track.AddPoint(gdb::Trackpoint_t(geo::Position_t(t * 100000 + p * 50, p * 70), glo::Time_t(1230768000 + p)));
    }
    database.InsertTrack(gdb::TrackId_t(L"Track " + std::to_wstring(t)), track);
  }
  return database;
}

// What the source database alone costs, for reading the other cases.
void BM_MakeDatabase(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(MakeDatabase(state.range(0)).GetWaypoints().size());
}

void BM_WriteGpx11(benchmark::State& state) {
  const gdb::Database_t database = MakeDatabase(state.range(0));
  const win::SmartTempFile_t file(win::own_temp::kUserDataGpx);
  for (auto _ : state) gpx::WriteGpxFile(file.GetName(), database);
  state.counters["records_per_s"] =
      benchmark::Counter(static_cast<double>(state.range(0)) * state.iterations(), benchmark::Counter::kIsRate);
}

// The two halves of writing: building the tree, and serialising it.
void BM_BuildTreeGpx11(benchmark::State& state) {
  const gdb::Database_t database = MakeDatabase(state.range(0));
  for (auto _ : state) {
    gpx::Document11_t document;
    document.FromDatabase(database);
  }
}

void BM_SerialiseGpx11(benchmark::State& state) {
  const gdb::Database_t database = MakeDatabase(state.range(0));
  gpx::Document11_t document;
  document.FromDatabase(database);
  for (auto _ : state) {
    xml::OStringStream_t out;
    document.Write(out);
    benchmark::DoNotOptimize(out.GetString().size());
  }
}

void BM_ReadGpx11(benchmark::State& state) {
  const win::SmartTempFile_t file(win::own_temp::kUserDataGpx);
  gpx::WriteGpxFile(file.GetName(), MakeDatabase(state.range(0)));
  for (auto _ : state) {
    gdb::Database_t database(L"WPT", 30);
    gpx::ReadGpxFile(file.GetName(), database);
    // Route points come back as waypoints of their own where the user waypoint
    // had extension values, which a route point does not carry.
    if (static_cast<std::int64_t>(database.GetWaypoints().size()) < state.range(0)) state.SkipWithError("lost");
  }
  state.counters["records_per_s"] =
      benchmark::Counter(static_cast<double>(state.range(0)) * state.iterations(), benchmark::Counter::kIsRate);
}

// Database to file to database, the whole transfer.
void BM_RoundTripGpx11(benchmark::State& state) {
  const gdb::Database_t source = MakeDatabase(state.range(0));
  const win::SmartTempFile_t file(win::own_temp::kUserDataGpx);
  for (auto _ : state) {
    gpx::WriteGpxFile(file.GetName(), source);
    gdb::Database_t database(L"WPT", 30);
    gpx::ReadGpxFile(file.GetName(), database);
    if (database.GetWaypoints().size() < source.GetWaypoints().size()) state.SkipWithError("lost");
  }
}

// The resident memory now and at its peak since the last reset, in MB:
// what a case needs beyond the database it writes from or reads into.
double StatusMb(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024.0;
  }
  return 0;
}
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// One track of a point a second, with elevations, as a unit logs it.
gdb::Database_t LongTrack(std::int64_t points) {
  gdb::Database_t database(L"WPT", 30);
  gdb::Track_t track;
  for (std::int64_t p = 0; p < points; ++p) {
    geo::Position_t position(static_cast<std::int32_t>(500000000 + p % 2000000 * 7),
                             static_cast<std::int32_t>(-10000000 + p * 3));
    position.SetAltitude(static_cast<double>(p % 3000) + 0.5);
    track.AddPoint(gdb::Trackpoint_t(position, glo::Time_t(1230768000 + p)));
  }
  database.InsertTrack(gdb::TrackId_t(L"Day log"), std::move(track));
  return database;
}

// Waypoints with comments of 2,000 characters.
gdb::Database_t LongComments(std::int64_t waypoints) {
  gdb::Database_t database(L"WPT", 30);
  for (std::int64_t i = 0; i < waypoints; ++i) {
    gdb::Waypoint_t waypoint;
    geo::Position_t position = Spread(i);
    waypoint.SetPosition(position);
    std::wstring comment = L"Note " + std::to_wstring(i) + L": ";
    while (comment.size() < 2000) comment += L"the trail turns left at the old mill and climbs ";
    comment.resize(2000);
    waypoint.SetComment(comment);
    database.InsertWaypoint(gdb::WaypointId_t(L"Point " + std::to_wstring(i)), waypoint);
  }
  return database;
}

// Writes the database and reads it back, into an empty database or one
// that holds a unit's maps; the memory of each beyond the databases.
void WriteAndRead(benchmark::State& state, const gdb::Database_t& source, bool filled) {
  const win::SmartTempFile_t file(win::own_temp::kUserDataGpx);
  for (auto _ : state) {
    const double before = StatusMb("VmRSS");
    ResetPeak();
    const auto start = std::chrono::steady_clock::now();
    gpx::WriteGpxFile(file.GetName(), source);
    state.counters["x_write_s"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["x_write_peak_mb"] = StatusMb("VmHWM") - before;
    gdb::Database_t database(L"WPT", 30);
    if (filled) database.InsertMap(gdb::Map_t(3, L"Marrowdale Topo", 1207));
    const double held = StatusMb("VmRSS");
    ResetPeak();
    const auto read = std::chrono::steady_clock::now();
    gpx::ReadGpxFile(file.GetName(), database);
    state.counters["x_read_s"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - read).count();
    state.counters["x_read_peak_mb"] = StatusMb("VmHWM") - held;
    state.counters["x_read_result_mb"] = StatusMb("VmRSS") - held;
    if (database.GetWaypoints().size() != source.GetWaypoints().size() ||
        database.GetTracks().size() != source.GetTracks().size() ||
        (!source.GetTracks().empty() && database.GetTracks().begin()->second.GetSummary().GetPointCount() !=
                                            source.GetTracks().begin()->second.GetSummary().GetPointCount())) {
      state.SkipWithError("lost");
    }
  }
}

void BM_LongTrackGpx11(benchmark::State& state) {
  WriteAndRead(state, LongTrack(state.range(0)), state.range(1) != 0);
}

void BM_LongCommentsGpx11(benchmark::State& state) {
  WriteAndRead(state, LongComments(state.range(0)), state.range(1) != 0);
}

}  // namespace

// Second argument 1: read into a database that holds maps.
BENCHMARK(BM_LongTrackGpx11)
    ->Args({100000, 0})
    ->Args({1000000, 0})
    ->Args({1000000, 1})
    ->Args({3000000, 0})
    ->Args({3000000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_LongCommentsGpx11)->Args({10000, 0})->Args({100000, 0})->Args({100000, 1})->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_WriteGpx11)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_MakeDatabase)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_BuildTreeGpx11)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SerialiseGpx11)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ReadGpx11)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RoundTripGpx11)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);
