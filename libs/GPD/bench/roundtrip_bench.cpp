// A user-data database of many waypoints written as a GPX 1.1 file and read
// back into a new database, as a transfer to and from a unit does. Each
// waypoint has a name, comment, elevation, time, symbol, link and a v3
// extension (proximity, address, phone number); a few routes and tracks go
// with them.
#include <benchmark/benchmark.h>

#include <string>

#include "GPD_Document.h"
#include "WIN_SmartTempFile.h"
#include "XML_OStream.h"

namespace {

gdb::Database_t MakeDatabase(std::int64_t waypoints) {
  gdb::Database_t database(L"WPT", 30);
  for (std::int64_t i = 0; i < waypoints; ++i) {
    gdb::Waypoint_t waypoint;
    geo::Position_t position;
    position.SetLatitudeDegrees(-60.0 + static_cast<double>(i % 120000) / 1000.0);
    position.SetLongitudeDegrees(-170.0 + static_cast<double>(i * 7919 % 340000) / 1000.0);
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

}  // namespace

BENCHMARK(BM_WriteGpx11)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_MakeDatabase)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_BuildTreeGpx11)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SerialiseGpx11)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ReadGpx11)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RoundTripGpx11)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);
