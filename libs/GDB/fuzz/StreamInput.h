// Feeds outside bytes to both stream readers: as a bare record stream, and
// as a document merged into a database that already holds data. Only the
// typed errors of bad input may come out; anything else is a fault.
#pragma once

#include "BIN_memstream.h"
#include "DOC_Header.h"
#include "GDB_Database.h"
#include "WIN_ResString.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace fuzz {

inline void ReadStreamInput(const std::uint8_t* data, std::size_t size) {
  static const bool textsChosen = win::SetResourceModule(nullptr);
  (void)textsChosen;
  const std::uint32_t length = static_cast<std::uint32_t>(std::min<std::size_t>(size, 0xFFFFFFFF));
  {
    gdb::Database_t db(L"WPT", 10);
    bin::imemstream in(data, length);
    try {
      db.Read(in);
    } catch (const gdb::Exception_t&) {
    }
  }
  {
    gdb::Database_t db(L"WPT", 6);
    gdb::WaypointId_t home(L"Home");
    home.SetType(gdb::WaypointType_t::Type_t{8});
    db.InsertWaypoint(home, gdb::Waypoint_t());
    gdb::Route_t route;
    route.AppendPoint(gdb::RoutePoint_t(home, gdb::Path_t()), gdb::Path_t());
    gdb::RouteId_t key(L"Trip", false);
    db.InsertRoute(key, route);
    bin::imemstream in(data, length);
    try {
      doc::Header_t header;
      doc::ReadHeader(in, header);
      if (!in.fail()) {
        doc::HeaderStream_t context(header, in);
        db.ReadDocument(context);
      }
    } catch (const gdb::Exception_t&) {
    } catch (const doc::Exception_t&) {
    }
  }
}

}  // namespace fuzz
