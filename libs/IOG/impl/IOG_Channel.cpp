/*
 * Moves waypoints, waypoint categories, routes, tracks and the map list between a database and a
 * unit on a link. For all but the map list, a transfer finds its 'A' entry in the unit's protocol
 * array, builds its record types from the 'D' entries that follow, then passes a record count, the
 * records and a transfer-complete packet. The count goes ahead of the records, so a sender must
 * work it out by the same rules as the loop that sends them. Received names are bytes in a code
 * page: those that fail strict conversion are held back and stored last, converted leniently.
 * ReceiveWaypoints notes in m_names what such waypoints ended up being called, and ReceiveRoutes
 * on the same channel relies on that to find them again.
 */
#include "IOG_Channel.h"

#include "BIN_fstream.h"
#include "GDB_Exception.h"
#include "GDB_WaypointCategoryNames.h"
#include "GLO_StringConv.h"
#include "IOA_Exception.h"
#include "IOA_GftpException.h"
#include "IOA_GftpPackets.h"
#include "IOA_Packet.h"
#include "IOG_Exception.h"
#include "IOG_Text.h"
#include "IOG_TypeFactory.h"
#include "WIN_Error.h"
#include "WIN_ResString.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace iog {

using impl::CodePage;

namespace {

// Removes blanks at the end only: "OAK  " becomes "OAK", while leading blanks stay and a text of
// nothing but blanks becomes empty.
std::wstring TrimBlanks(std::wstring text) {
  while (!text.empty() && text.back() == L' ') text.pop_back();
  return text;
}

// The strict form reports bytes it can't convert by an exception, which the receive loops catch as
// win::Error_t to put the record aside. The lenient form is what they fall back on later.
std::wstring Strict(const std::string& raw) { return TrimBlanks(Widen(raw, CodePage(), true)); }
std::wstring Lenient(const std::string& raw) { return TrimBlanks(Widen(raw, CodePage(), false)); }

// The entry number steps after the protocol's; ioa::Exception_t when the
// array ends first or another protocol stands there.
const ioa::ProtocolEntry_t& DataType(const ioa::Protocols_t& protocols, ioa::Protocols_t::const_iterator protocol,
                                     std::ptrdiff_t steps) {
  // The distance to the end counts the protocol's own entry, so a data type one step on needs at
  // least two entries left. With A100 last in the array the distance is 1, and 1 <= 1 throws.
  if (protocols.end() - protocol <= steps || (protocol + steps)->tag != 'D') throw ioa::Exception_t(GLO_HERE);
  return *(protocol + steps);
}

// The waypoint key a route point carries on the wire.
gdb::WaypointId_t SentKey(const gdb::WaypointId_t& stored, bool a904) {
  // The subclass goes out as stored only when the unit supports A904 and the key has a marked
  // subclass. In the other cases a copy with eight 0xFF bytes is sent and the database key stays
  // as it is.
  if (a904 && stored.HasMarkedSubclass()) return stored;
  gdb::WaypointId_t key = stored;
  key.SetSubclassBytes(gdb::SubclassBytes_t(8, 0xFF));
  return key;
}

// Returns the key held in the database, not the one passed in, because the senders read the
// subclass mark from it. The reference points into the database and lasts only as long as that
// entry does.
const gdb::WaypointId_t& StoredKey(const gdb::Database_t& db, const gdb::WaypointId_t& key) {
  auto it = db.FindWaypoint(key);
  if (it == db.GetWaypoints().end()) throw gdb::KeyNotFound_t(GLO_HERE, key);
  return it->first;
}

// Both ends belong to the range.
bool InRange(std::int32_t type, std::int32_t low, std::int32_t high) { return type >= low && type <= high; }

// Padded(7, 3) gives "007" and Padded(1000, 3) gives "1000". The size test also keeps the unsigned
// subtraction from wrapping when the number is already longer than asked for.
std::wstring Padded(std::uint32_t number, std::size_t digits) {
  std::wstring text = std::to_wstring(number);
  if (text.size() < digits) text.insert(0, digits - text.size(), L'0');
  return text;
}

// Runs one transfer step; a cancellation sends the abort command first.
template <typename Body_t>
void Aborting(ioa::Channel_t& channel, Body_t body) {
  // Only glo::Terminate_t leads to an abort command; other exceptions pass straight through.
  // Nothing is rolled back here, so what the body has already put in a database stays there.
  try {
    body();
  } catch (const glo::Terminate_t&) {
    channel.AbortTransfer();
    throw;
  }
}

}  // namespace

// ---- D120 category record

void D120WptCat_t::Decode(const iol::Frame_t& frame) {
  GLO_ASSERT(frame.GetId() == kId);
  iol::FrameStream_t stream(frame);
  ReadBody(stream);
  ThrowIfFailed(stream, frame, GLO_HERE);
}

iol::Frame_t D120WptCat_t::Encode() const {
  iol::FrameStream_t stream;
  WriteBody(stream);
  GLO_ASSERT(!stream.fail());
  return MakeFrame(stream);
}

// An empty name leaves the name already stored at that index alone.
void D120WptCat_t::StoreName(std::size_t index) const {
  if (m_name.empty()) return;
  gdb::WaypointCategoryNames_t& names = gdb::WaypointCategoryNames_t::Instance();
  // The list takes names only once it has been read.
  std::vector<std::wstring> current;
  names.GetNames(current);
  names.SetName(index, m_name);
}

// Reads into a local and assigns at the end, so a failed read leaves the previous name in place.
// The failure shows only in the stream's state, which is why Decode checks the stream afterwards.
void D120WptCat_t::ReadBody(bin::istream& in) {
  std::wstring name;
  impl::ReadCodePageText(in, name);
  if (in.fail()) return;
  if (name.size() > kMaxName) name.resize(kMaxName);
  m_name = name;
}

void D120WptCat_t::WriteBody(bin::ostream& out) const { impl::WriteCodePageText(out, m_name); }

// ---- free functions

bool SupportsA904(const ioa::Protocols_t& protocols) { return protocols.IsSupported('A', 904); }

// Steps forward before it tests, so the point passed in must not be the end and is itself not
// examined. As the senders start at begin(), a route's first point goes out whatever its subclass.
// Without A904, from P1 with P2 marked and lacking extra text and P3 unmarked, the result is P3.
gdb::Route_t::Points_t::const_iterator NextSendablePoint(const gdb::Route_t& route,
                                                         gdb::Route_t::Points_t::const_iterator point,
                                                         const gdb::Database_t& db, bool a904) {
  GLO_ASSERT(point != route.GetPoints().end());
  for (++point; point != route.GetPoints().end(); ++point) {
    if (a904 || !point->GetWaypoint().HasMarkedSubclass()) break;
    // A marked point with a text of its own is worth the unit's while.
    if (!route.GetWaypoint(point, db).GetExtraText().empty()) break;
  }
  return point;
}

// Walks exactly as the send loops do, so the number agrees with the points they send. For the P1,
// P2, P3 case above it is 2, and for an empty route 0.
std::size_t CountSendablePoints(const gdb::Route_t& route, const gdb::Database_t& db, bool a904) {
  std::size_t count = 0;
  for (auto it = route.GetPoints().begin(); it != route.GetPoints().end(); it = NextSendablePoint(route, it, db, a904)) {
    ++count;
  }
  return count;
}

std::wstring Widen(const std::string& text, int codePage, bool strict) {
  return glo::NarrowToWide(text, glo::CodePage_t(static_cast<std::uint32_t>(codePage)), strict);
}

// A counter of 0 means that the bare name may be tried; from then on a number is added and the
// counter moves on with every try. The caller keeps one counter for a whole transfer, so two
// tracks named "LAKE" become "LAKE" and "LAKE 001", and a following "HILL" becomes "HILL 002".
gdb::TrackId_t MakeUniqueTrackId(const gdb::Database_t& db, const std::wstring& name, std::uint32_t& counter) {
  for (;;) {
    gdb::TrackId_t key;
    if (counter == 0) {
      counter = 1;
      key.SetName(TrimBlanks(name));
    } else {
      key.SetName(TrimBlanks(name + L" " + Padded(counter, 3)));
      ++counter;
    }
    if (db.FindTrack(key) == db.GetTracks().end()) return key;
  }
}

// ---- channel

struct Channel_t::DeferredWaypoint_t {
  // The raw bytes as received. They are kept because the lenient conversion starts from them, and
  // because m_names is looked up by them.
  std::string name;
  gdb::WaypointId_t key;
  gdb::Waypoint_t waypoint;
};

// A route gathered during the transfer, with its raw name. StoreRoutes gives it its final key and
// puts it in the database once the whole transfer is over.
struct Channel_t::ReceivedRoute_t {
  std::string name;
  gdb::RouteId_t key;
  gdb::Route_t route;
  bool active = false;
};

struct Channel_t::DeferredTrack_t {
  std::string name;
  gdb::TrackId_t key;
  gdb::Track_t track;
};

Channel_t::Channel_t(iol::Link_t& link) : ioa::Channel_t(link) {}

Channel_t::~Channel_t() = default;

// Takes 32 bits so that a total too large for the wire is refused before it is narrowed to 16. The
// exception carries the text of the given string resource and comes before any record has been
// sent.
void Channel_t::SendRecordCount(std::uint32_t count, std::uint32_t messageId) {
  if (count > kMaxRecords) throw SendLimitExceeded_t(win::ResString_t(messageId, GLO_HERE).Get(), GLO_HERE);
  ioa::Channel_t::SendRecordCount(static_cast<std::uint16_t>(count));
}

// ---- sending

void Channel_t::SendWaypoints(const gdb::Database_t& db, ioa::Progress_t& progress) {
  RequireA010();
  // Each step returns without sending when the unit doesn't list its protocol, so a unit with A100
  // alone gets just the waypoints.
  SendProximityA400(db, progress);
  Pause();
  SendWaypointsA100(db, progress);
  Pause();
  SendCategoriesA101(progress);
}

void Channel_t::SendProximityA400(const gdb::Database_t& db, ioa::Progress_t& progress) {
  const ioa::Protocols_t& protocols = GetProtocols();
  auto a400 = protocols.Find('A', 400);
  if (a400 == protocols.end()) return;
  std::unique_ptr<Waypoint_t> type = MakeWaypointType(*a400, DataType(protocols, a400, 1), protocols);
  // Pointers into the database, which must not change until the loop is done. Collecting first
  // gives the count that has to go out ahead of the records.
  std::vector<const gdb::Database_t::Waypoints_t::value_type*> selected;
  for (const auto& entry : db.GetWaypoints()) {
    // These waypoints go out again in SendWaypointsA100, which selects by the user type alone.
    if (entry.second.GetProximityDistance().IsSet() && entry.first.GetType() == gdb::WaypointType_t::User) {
      selected.push_back(&entry);
    }
  }
  if (selected.empty()) return;
  progress.SetPhase(ioa::ePhaseProximityWaypoints, static_cast<std::uint32_t>(selected.size()));
  Aborting(*this, [&] {
    SendRecordCount(static_cast<std::uint32_t>(selected.size()), kLimitProximity);
    for (const auto* entry : selected) {
      type->FillFrom(entry->first, entry->second);
      GetLink().SendWithDefaultTimeout(*type);
      progress.Increment();
    }
    SendTransferComplete(kCommandProximity);
  });
}

void Channel_t::SendWaypointsA100(const gdb::Database_t& db, ioa::Progress_t& progress) {
  const ioa::Protocols_t& protocols = GetProtocols();
  auto a100 = protocols.Find('A', 100);
  if (a100 == protocols.end()) return;
  std::vector<const gdb::Database_t::Waypoints_t::value_type*> selected;
  for (const auto& entry : db.GetWaypoints()) {
    if (entry.first.GetType() == gdb::WaypointType_t::User) selected.push_back(&entry);
  }
  if (selected.empty()) return;
  // Made after the empty check, so a database without user waypoints returns quietly even if the
  // unit lists no usable data type. SendProximityA400 makes its type earlier and throws in that
  // case.
  std::unique_ptr<Waypoint_t> type = MakeWaypointType(*a100, DataType(protocols, a100, 1), protocols);
  progress.SetPhase(ioa::ePhaseWaypoints, static_cast<std::uint32_t>(selected.size()));
  Aborting(*this, [&] {
    SendRecordCount(static_cast<std::uint32_t>(selected.size()), kLimitWaypoints);
    for (const auto* entry : selected) {
      type->FillFrom(entry->first, entry->second);
      GetLink().SendWithDefaultTimeout(*type);
      progress.Increment();
    }
    SendTransferComplete(kCommandWaypoints);
  });
}

void Channel_t::SendCategoriesA101(ioa::Progress_t& progress) {
  const ioa::Protocols_t& protocols = GetProtocols();
  auto a101 = protocols.Find('A', 101);
  if (a101 == protocols.end()) return;
  const ioa::ProtocolEntry_t& entry = DataType(protocols, a101, 1);
  if (!(entry == ioa::ProtocolEntry_t{'D', 120})) throw ioa::DataTypeNotFound_t(GLO_HERE);
  D120WptCat_t type;
  progress.SetPhase(ioa::ePhaseCategories, gdb::WaypointCategoryNames_t::kCount);
  std::vector<std::wstring> names;
  gdb::WaypointCategoryNames_t::Instance().GetNames(names);
  GLO_ASSERT(names.size() == gdb::WaypointCategoryNames_t::kCount);
  Aborting(*this, [&] {
    SendRecordCount(static_cast<std::uint32_t>(names.size()), kLimitWaypoints);
    // Empty names are sent too, because a record's position is its category index:
    // ReceiveCategoriesA101 stores record i under index i.
    for (const std::wstring& name : names) {
      type.SetName(name);
      GetLink().SendWithDefaultTimeout(type);
      progress.Increment();
    }
    SendTransferComplete(kCommandCategories);
  });
}

void Channel_t::SendRoutes(const gdb::Database_t& db, ioa::Progress_t& progress) {
  RequireA010();
  // A200 wins when the unit lists both protocols, and with neither nothing is sent.
  if (GetProtocols().Find('A', 200) != GetProtocols().end()) {
    SendRoutesA200(db, progress);
  } else if (GetProtocols().Find('A', 201) != GetProtocols().end()) {
    SendRoutesA201(db, progress);
  }
}

void Channel_t::SendRoutesA200(const gdb::Database_t& db, ioa::Progress_t& progress) {
  if (db.GetRoutes().empty()) return;
  const ioa::Protocols_t& protocols = GetProtocols();
  auto a200 = protocols.Find('A', 200);
  std::unique_ptr<RouteHeader_t> header = MakeRouteHeaderType(DataType(protocols, a200, 1));
  std::unique_ptr<Waypoint_t> waypoint = MakeWaypointType(*a200, DataType(protocols, a200, 2), protocols);
  const bool a904 = SupportsA904(protocols);

  // The routes in the order they go out, with their numbers. A route whose
  // header cannot carry it is left out here, before the count is sent, so
  // that the count stays the number of records; its number is used up.
  struct Planned_t {
    gdb::Database_t::Routes_t::const_iterator route;
    std::uint32_t number;
  };
  std::vector<Planned_t> planned;
  std::uint32_t number = 0;
  // Fills the shared header as a trial, to learn whether it can carry the route under this number.
  // The number rises even when it can't.
  auto plan = [&](gdb::Database_t::Routes_t::const_iterator route) {
    try {
      header->FillFrom(route->first, number);
      planned.push_back({route, number});
    } catch (const glo::OutOfRange_t&) {
    }
    ++number;
  };
  // The route named by the Rt0 entry goes first as number 0, and its flag tells whether it is sent
  // again among the others. With R1, R2, R3 and R2 active, the order is R2=0, R1=1, R3=2; with the
  // flag set it is R2=0, R1=1, R2=2, R3=3. Without an active route the numbers start at 1.
  gdb::Database_t::Routes_t::const_iterator active = db.GetRoutes().end();
  bool activeTwice = false;
  if (!db.GetRt0().empty()) {
    active = db.FindRoute(db.GetRt0().front().route);
    GLO_ASSERT(active != db.GetRoutes().end());
    activeTwice = db.GetRt0().front().flag;
    plan(active);
  } else {
    number = 1;
  }
  for (auto it = db.GetRoutes().begin(); it != db.GetRoutes().end(); ++it) {
    // With no active route, active is the end iterator and matches nothing here, so all routes are
    // planned.
    if (it == active && !activeTwice) continue;
    plan(it);
  }
  // One record for the header and one for each sendable point: routes with 3 and 0 such points
  // make 4 + 1 = 5.
  std::uint32_t total = 0;
  for (const Planned_t& p : planned) {
    total += 1 + static_cast<std::uint32_t>(CountSendablePoints(p.route->second, db, a904));
  }
  if (planned.empty()) return;

  progress.SetPhase(ioa::ePhaseRoutes, total);
  Aborting(*this, [&] {
    SendRecordCount(total, kLimitRoutes);
    for (const Planned_t& p : planned) {
      const gdb::Route_t& route = p.route->second;
      // Filled again because planning used this same object and left the last route tried in it.
      header->FillFrom(p.route->first, p.number);
      GetLink().SendWithDefaultTimeout(*header);
      for (auto it = route.GetPoints().begin(); it != route.GetPoints().end();
           it = NextSendablePoint(route, it, db, a904)) {
        waypoint->FillFrom(SentKey(StoredKey(db, it->GetWaypoint()), a904), route.GetWaypoint(it, db));
        GetLink().Send(*waypoint, kRouteTimeout);
        progress.Increment();
      }
      progress.Increment();
    }
    GetLink().Send(ioa::TransferCompletePacket_t(kCommandRoutes), kRouteTimeout);
  });
}

void Channel_t::SendRoutesA201(const gdb::Database_t& db, ioa::Progress_t& progress) {
  if (db.GetRoutes().empty()) return;
  const ioa::Protocols_t& protocols = GetProtocols();
  auto a201 = protocols.Find('A', 201);
  std::unique_ptr<RouteHeader_t> header = MakeRouteHeaderType(DataType(protocols, a201, 1));
  std::unique_ptr<Waypoint_t> waypoint = MakeWaypointType(*a201, DataType(protocols, a201, 2), protocols);
  std::unique_ptr<RteLink_t> link = MakeRouteLinkType(DataType(protocols, a201, 3));
  const bool a904 = SupportsA904(protocols);

  std::uint32_t total = 0;
  std::uint32_t number = 0;
  // Numbers start at 0 here and follow the database's order; the Rt0 entry plays no part. The send
  // loop resets the number and counts the same way, so its headers match the ones tried here.
  for (const auto& [key, route] : db.GetRoutes()) {
    // A header that cannot carry its route fails the transfer before anything is sent.
    header->FillFrom(key, number++);
    const std::size_t points = CountSendablePoints(route, db, a904);
    // A route with n points has n - 1 links between them, hence 2n - 1 records after the header: 3
    // points give 1 + 5 = 6. The test for zero keeps the unsigned 2 * 0 - 1 from wrapping.
    total += 1 + (points > 0 ? static_cast<std::uint32_t>(2 * points - 1) : 0);
  }

  progress.SetPhase(ioa::ePhaseRoutes, total);
  Aborting(*this, [&] {
    SendRecordCount(total, kLimitRoutes);
    number = 0;
    for (const auto& [key, route] : db.GetRoutes()) {
      header->FillFrom(key, number++);
      GetLink().SendWithDefaultTimeout(*header);
      for (auto it = route.GetPoints().begin(); it != route.GetPoints().end();) {
        const gdb::WaypointId_t& stored = StoredKey(db, it->GetWaypoint());
        waypoint->FillFrom(SentKey(stored, a904), route.GetWaypoint(it, db));
        GetLink().Send(*waypoint, kRouteTimeout);
        progress.Increment();
        // Found before the link is sent, since whether there is a link at all depends on another
        // point following.
        auto next = NextSendablePoint(route, it, db, a904);
        // Links go between the points sent, so that the count holds when
        // the route's last points are left out.
        if (next != route.GetPoints().end()) {
          // The stored link is used only when the point's subclass is sent as well, the same
          // condition as in SentKey. Otherwise an empty path takes its place, as the record is
          // still part of the count.
          link->FillFrom(a904 && stored.HasMarkedSubclass() ? it->GetLink() : gdb::Path_t());
          GetLink().Send(*link, kRouteTimeout);
          progress.Increment();
        }
        it = next;
      }
      progress.Increment();
    }
    GetLink().Send(ioa::TransferCompletePacket_t(kCommandRoutes), kRouteTimeout);
  });
}

void Channel_t::SendTracks(const gdb::Database_t& db, ioa::Progress_t& progress) {
  RequireA010();
  // A300 is preferred to A301. A unit that lists A302 but neither of these gets nothing, though
  // ReceiveTracks can read from it.
  if (GetProtocols().Find('A', 300) != GetProtocols().end()) {
    SendTracksA300(db, progress);
  } else if (GetProtocols().Find('A', 301) != GetProtocols().end()) {
    SendTracksA301(db, progress);
  }
}

void Channel_t::SendTracksA300(const gdb::Database_t& db, ioa::Progress_t& progress) {
  const ioa::Protocols_t& protocols = GetProtocols();
  auto a300 = protocols.Find('A', 300);
  std::unique_ptr<TrackPoint_t> point = MakeTrackPointType(DataType(protocols, a300, 1));
  std::uint64_t total = 0;
  for (const auto& entry : db.GetTracks()) total += entry.second.GetSummary().GetPointCount();
  if (total == 0) return;
  // The sum is kept in 64 bits and capped, not just cast. A total of 0x100000001 would become 1 by
  // a cast and look sendable; capped, it stays far too large and SendRecordCount turns it down.
  progress.SetPhase(ioa::ePhaseTracks, static_cast<std::uint32_t>(std::min<std::uint64_t>(total, 0xFFFFFFFF)));
  Aborting(*this, [&] {
    SendRecordCount(static_cast<std::uint32_t>(std::min<std::uint64_t>(total, 0xFFFFFFFF)), kLimitTracks);
    for (const auto& entry : db.GetTracks()) {
      // A300 has no headers, so the flag on a track's first point is all that parts it from the
      // track before. A track without points leaves no trace on the wire.
      bool first = true;
      for (auto it = entry.second.BeginPoints(); it != entry.second.EndPoints(); ++it) {
        point->FillFrom(*it, first);
        first = false;
        GetLink().SendWithDefaultTimeout(*point);
        progress.Increment();
      }
    }
    SendTransferComplete(kCommandTracks);
  });
}

void Channel_t::SendTracksA301(const gdb::Database_t& db, ioa::Progress_t& progress) {
  const ioa::Protocols_t& protocols = GetProtocols();
  auto a301 = protocols.Find('A', 301);
  std::unique_ptr<TrackHeader_t> header = MakeTrackHeaderType(DataType(protocols, a301, 1));
  std::unique_ptr<TrackPoint_t> point = MakeTrackPointType(DataType(protocols, a301, 2));
  // Counts a header for each track as well as the points: two tracks of 10 and 5 points make 17. A
  // track without points still sends its header, so the total is zero only when there are no
  // tracks.
  std::uint64_t total = db.GetTracks().size();
  for (const auto& entry : db.GetTracks()) total += entry.second.GetSummary().GetPointCount();
  if (total == 0) return;
  const std::uint32_t capped = static_cast<std::uint32_t>(std::min<std::uint64_t>(total, 0xFFFFFFFF));
  progress.SetPhase(ioa::ePhaseTracks, capped);
  Aborting(*this, [&] {
    SendRecordCount(capped, kLimitTracks);
    for (const auto& [key, track] : db.GetTracks()) {
      header->FillFrom(key, track);
      GetLink().SendWithDefaultTimeout(*header);
      bool first = true;
      for (auto it = track.BeginPoints(); it != track.EndPoints(); ++it) {
        point->FillFrom(*it, first);
        first = false;
        GetLink().SendWithDefaultTimeout(*point);
        progress.Increment();
      }
    }
    SendTransferComplete(kCommandTracks);
  });
}

// ---- receiving

void Channel_t::ReceiveWaypoints(gdb::Database_t& db, ioa::Progress_t& progress) {
  RequireA010();
  // Entries from an earlier receive would tie raw names to waypoints of another database. The map
  // is filled again below and read by ReceiveRoutesOf.
  m_names.clear();
  std::vector<DeferredWaypoint_t> deferred;
  ReceiveWaypointsOf(400, kCommandProximity, ioa::ePhaseProximityWaypoints, db, progress, deferred);
  Pause();
  ReceiveWaypointsOf(100, kCommandWaypoints, ioa::ePhaseWaypoints, db, progress, deferred);
  Pause();
  ReceiveCategoriesA101(progress);
  // Held back until both waypoint passes are over, so that cleanly converted names are in place
  // first and a lenient name that collides is the one to change. The name is noted after that
  // change, so m_names holds what the database really uses.
  for (DeferredWaypoint_t& item : deferred) {
    item.key.SetName(Lenient(item.name));
    if (db.FindWaypoint(item.key) != db.GetWaypoints().end()) db.MakeWaypointKeyValid(item.key);
    m_names[item.name] = item.key.GetName();
    db.InsertWaypoint(item.key, item.waypoint);
  }
}

void Channel_t::ReceiveWaypointsOf(std::uint16_t protocol, std::uint16_t command, ioa::Phase_t phase,
                                   gdb::Database_t& db, ioa::Progress_t& progress,
                                   std::vector<DeferredWaypoint_t>& deferred) {
  const ioa::Protocols_t& protocols = GetProtocols();
  auto entry = protocols.Find('A', protocol);
  if (entry == protocols.end()) return;
  std::unique_ptr<Waypoint_t> type = MakeWaypointType(*entry, DataType(protocols, entry, 1), protocols);
  Aborting(*this, [&] {
    SendCommand(command);
    const std::uint16_t count = ReceiveRecordCount();
    progress.SetPhase(phase, count);
    for (std::uint16_t i = 0; i < count; ++i) {
      GetLink().Receive(*type, GetLink().GetDefaultTimeout());
      std::string name;
      gdb::WaypointId_t key;
      gdb::Waypoint_t waypoint;
      type->StoreTo(name, key, waypoint);
      try {
        key.SetName(Strict(name));
        // A key already present keeps its first record and the new one is dropped. As the A400
        // pass runs before A100, a waypoint sent in both keeps the A400 record.
        if (db.FindWaypoint(key) == db.GetWaypoints().end()) db.InsertWaypoint(key, waypoint);
      } catch (const win::Error_t&) {
        deferred.push_back({name, key, waypoint});
      }
      progress.Increment();
    }
    WaitTransferComplete(command);
  });
}

void Channel_t::ReceiveCategoriesA101(ioa::Progress_t& progress) {
  const ioa::Protocols_t& protocols = GetProtocols();
  auto a101 = protocols.Find('A', 101);
  if (a101 == protocols.end()) return;
  const ioa::ProtocolEntry_t& entry = DataType(protocols, a101, 1);
  if (!(entry == ioa::ProtocolEntry_t{'D', 120})) throw ioa::DataTypeNotFound_t(GLO_HERE);
  D120WptCat_t type;
  Aborting(*this, [&] {
    SendCommand(kCommandCategories);
    std::uint32_t count = ReceiveRecordCount();
    count = std::min<std::uint32_t>(count, gdb::WaypointCategoryNames_t::kCount);
    progress.SetPhase(ioa::ePhaseCategories, count);
    for (std::uint32_t i = 0; i < count; ++i) {
      GetLink().Receive(type, GetLink().GetDefaultTimeout());
      type.StoreName(i);
      progress.Increment();
    }
    WaitTransferComplete(kCommandCategories);
  });
}

void Channel_t::ReceiveRoutes(gdb::Database_t& db, ioa::Progress_t& progress) {
  RequireA010();
  if (GetProtocols().Find('A', 200) != GetProtocols().end()) {
    ReceiveRoutesOf(200, db, progress);
  } else if (GetProtocols().Find('A', 201) != GetProtocols().end()) {
    ReceiveRoutesOf(201, db, progress);
  }
}

// Returns the key the route must refer to, which may differ from the one passed in. An identical
// stored point is reused; otherwise the types of both keys and mayReplace decide which of the two
// keeps the name, or whether the received data is dropped.
gdb::WaypointId_t Channel_t::StoreRoutePoint(gdb::WaypointId_t key, const gdb::Waypoint_t& waypoint, bool mayReplace,
                                             gdb::Database_t& db) {
  auto stored = db.FindWaypoint(key);
  if (stored == db.GetWaypoints().end()) {
    db.InsertWaypoint(key, waypoint);
    return key;
  }
  // A copy, so that it stays valid while ChangeWaypointKey alters the entry it came from.
  const gdb::WaypointId_t existing = stored->first;
  const bool sameKey = !(key < existing) && !(existing < key);
  if (sameKey && stored->second == waypoint) return existing;
  // Say "OAK" arrives with type 0 and mayReplace set. If the stored "OAK" has type 9, that one
  // moves to a new name and the arrival takes "OAK"; if it has type 0, it is kept and the
  // arrival's data is ignored. An arrival of type 8 to 13, or without mayReplace, is itself
  // renamed below. Note that the two ranges differ: 8 to 13 for the arrival, 8 to 12 for the
  // stored point.
  if (mayReplace && !InRange(key.GetType(), 8, 13)) {
    if (!InRange(existing.GetType(), 8, 12)) return existing;
    // The stored point of a map class gives its name to the unit's own.
    gdb::WaypointId_t moved = existing;
    db.MakeWaypointKeyValid(moved);
    db.ChangeWaypointKey(existing, moved);
    db.InsertWaypoint(key, waypoint);
    return key;
  }
  db.MakeWaypointKeyValid(key);
  db.InsertWaypoint(key, waypoint);
  return key;
}

void Channel_t::ReceiveRoutesOf(std::uint16_t protocol, gdb::Database_t& db, ioa::Progress_t& progress) {
  const ioa::Protocols_t& protocols = GetProtocols();
  auto entry = protocols.Find('A', protocol);
  const bool a200 = protocol == 200;
  std::unique_ptr<RouteHeader_t> header = MakeRouteHeaderType(DataType(protocols, entry, 1));
  std::unique_ptr<Waypoint_t> waypoint = MakeWaypointType(*entry, DataType(protocols, entry, 2), protocols);
  std::unique_ptr<RteLink_t> link;
  if (!a200) link = MakeRouteLinkType(DataType(protocols, entry, 3));

  // Routes wait here until the transfer is complete, so a failure midway stores none of them.
  // Their waypoints go into the database as they arrive and stay.
  std::vector<ReceivedRoute_t> routes;
  Aborting(*this, [&] {
    SendCommand(kCommandRoutes);
    const std::uint16_t count = ReceiveRecordCount();
    progress.SetPhase(ioa::ePhaseRoutes, count);
    ReceivedRoute_t current;
    bool started = false;
    int state = 0;  // A201: 0 after a header, 1 after a point, 2 after a link
    gdb::Path_t kept;
    bool haveLink = false;
    // Runs when a header has just been received: it puts away the route before it, if there was
    // one, then starts afresh from the new header.
    auto close = [&] {
      if (started) routes.push_back(current);
      current = ReceivedRoute_t();
      started = true;
      header->StoreTo(current.name, current.key, current.active);
    };
    for (std::uint16_t i = 0; i < count; ++i) {
      // The record types allowed next. The first must be a header; A200 then mixes headers and
      // points freely. In A201 a header may follow a header, which makes an empty route, a point
      // is followed by a link or a new header, and a link must be followed by a point.
      std::vector<iol::Packet_t*> accepted;
      if (!started) {
        accepted = {header.get()};
      } else if (a200) {
        accepted = {header.get(), waypoint.get()};
      } else if (state == 0) {
        accepted = {header.get(), waypoint.get()};
      } else if (state == 1) {
        accepted = {header.get(), link.get()};
      } else {
        accepted = {waypoint.get()};
      }
      iol::Packet_t* got = accepted[GetLink().ReceiveAny(accepted, GetLink().GetDefaultTimeout())];
      if (got == header.get()) {
        close();
        state = 0;
        haveLink = false;
      } else if (got == link.get()) {
        kept = gdb::Path_t();
        link->StoreTo(kept);
        haveLink = true;
        state = 2;
      } else {
        std::string name;
        gdb::WaypointId_t key;
        gdb::Waypoint_t point;
        try {
          try {
            waypoint->StoreTo(name, key, point);
          } catch (const InvalidUserData_t&) {
            // Thrown anew with the route's raw name, which the record type can't know. The first
            // argument is 1 for routes, 2 for tracks with headers and 3 for A300 tracks, which
            // have no name to give.
            throw InvalidUserData_t(1, current.name, GLO_HERE);
          }
          bool record = false;
          try {
            key.SetName(Strict(name));
          } catch (const win::Error_t&) {
            // A name that fails strict conversion may belong to a waypoint that ReceiveWaypoints
            // stored under a changed name, so the map is asked first. If it isn't there, the
            // lenient name is used and the outcome noted, so that later points with the same raw
            // name lead to the same waypoint.
            auto known = m_names.find(name);
            if (known != m_names.end()) {
              key.SetName(known->second);
            } else {
              key.SetName(Lenient(name));
              record = true;
            }
          }
          const gdb::WaypointId_t final = StoreRoutePoint(key, point, waypoint->GetRouteStoreFlag(), db);
          if (record) m_names[name] = final.GetName();
          gdb::Path_t path;
          // A200 carries the link inside the waypoint record, while in A201 it came as a record of
          // its own just before this point.
          if (a200) {
            try {
              waypoint->GetLink(path);
            } catch (glo::Exception_t& e) {
              e.AppendMessage(L"\n" + current.key.Describe() + L"\n" + final.Describe());
              throw;
            }
          } else if (haveLink) {
            path = kept;
          }
          // Looked at without the right to change them, which would have
          // the append make the route's bounds anew.
          const auto& points = std::as_const(current.route).GetPoints();
          // A route's first point has no leg leading to it. For the others the ends are the stored
          // positions, because StoreRoutePoint may have kept an existing waypoint instead of the
          // one received.
          if (!points.empty() && (a200 || haveLink)) {
            auto previous = db.FindWaypoint(points.back().GetWaypoint());
            GLO_ASSERT(previous != db.GetWaypoints().end());
            auto here = db.FindWaypoint(final);
            path.SetStraight(previous->second.GetPosition(),
                             (here != db.GetWaypoints().end() ? here->second : point).GetPosition());
          }
          current.route.AppendPoint(gdb::RoutePoint_t(final, gdb::Path_t()), path);
          haveLink = false;
          state = 1;
        } catch (const WaypointLocked_t&) {
          // The unit's locked point is left out of the route.
        }
      }
      progress.Increment();
    }
    // The last route has no header after it to close it.
    if (started) routes.push_back(current);
    WaitTransferComplete(kCommandRoutes);
  });
  StoreRoutes(routes, a200, db);
}

void Channel_t::StoreRoutes(std::vector<ReceivedRoute_t>& routes, bool a200, gdb::Database_t& db) {
  // A named route keeps its name, made unique; an unnamed one the key its header gave.
  auto name = [&](ReceivedRoute_t& item, bool strict) {
    if (!item.key.IsGeneratedName()) {
      item.key.SetName(strict ? Strict(item.name) : Lenient(item.name));
      item.key.SetGeneratedName(false);
      if (db.FindRoute(item.key) != db.GetRoutes().end()) db.MakeUniqueRouteName(item.key);
    }
  };
  std::vector<ReceivedRoute_t> deferred;
  if (a200) {
    // Undoes what SendRoutesA200 does with an active route sent twice. If another route has the
    // same raw name and the same points, it is dropped and remembered as the copy flag of the Rt0
    // entry.
    auto active = std::find_if(routes.begin(), routes.end(), [](const ReceivedRoute_t& r) { return r.active; });
    if (active != routes.end()) {
      // Copied out first, because erasing from the vector ends the life of the element that active
      // points to.
      ReceivedRoute_t route = *active;
      routes.erase(active);
      bool copy = false;
      auto same = std::find_if(routes.begin(), routes.end(), [&](const ReceivedRoute_t& r) {
        return !r.active && r.name == route.name && r.route == route.route;
      });
      if (same != routes.end()) {
        routes.erase(same);
        copy = true;
      }
      // An active route without points is not stored, and the database's present Rt0 entry then
      // stays.
      if (!route.route.GetPoints().empty()) {
        name(route, false);
        db.InsertRoute(route.key, route.route);
        db.EraseRt0();
        db.InsertRt0({route.key, copy});
      }
    }
  }
  for (ReceivedRoute_t& item : routes) {
    if (item.route.GetPoints().empty()) continue;
    try {
      name(item, true);
    } catch (const win::Error_t&) {
      // Strict throws before SetName is reached, so the key is still the one from the header. As
      // with waypoints, lenient names are settled after all the clean ones.
      deferred.push_back(item);
      continue;
    }
    db.InsertRoute(item.key, item.route);
  }
  for (ReceivedRoute_t& item : deferred) {
    item.key.SetName(Lenient(item.name));
    item.key.SetGeneratedName(false);
    if (db.FindRoute(item.key) != db.GetRoutes().end()) db.MakeUniqueRouteName(item.key);
    db.InsertRoute(item.key, item.route);
  }
}

void Channel_t::ReceiveTracks(gdb::Database_t& db, ioa::Progress_t& progress) {
  RequireA010();
  const ioa::Protocols_t& protocols = GetProtocols();
  if (protocols.Find('A', 300) != protocols.end()) {
    ReceiveTracksA300(db, progress);
  } else if (protocols.Find('A', 301) != protocols.end()) {
    ReceiveTracksWithHeaders(301, db, progress);
  } else if (protocols.Find('A', 302) != protocols.end()) {
    ReceiveTracksWithHeaders(302, db, progress);
  }
}

void Channel_t::ReceiveTracksA300(gdb::Database_t& db, ioa::Progress_t& progress) {
  const ioa::Protocols_t& protocols = GetProtocols();
  auto a300 = protocols.Find('A', 300);
  std::unique_ptr<TrackPoint_t> type = MakeTrackPointType(DataType(protocols, a300, 1));
  gdb::Track_t working;
  std::uint32_t counter = 0;
  const std::wstring base = win::ResString_t(7576, GLO_HERE).Get();
  // A taken name moves on to the next free number rather than losing the receive.
  auto flush = [&] {
    // With nothing gathered, no track is made and no number used. This matters for the first
    // point, whose new-track flag comes before there is anything to store.
    if (working.BeginPoints() == working.EndPoints()) return;
    gdb::TrackId_t key;
    do {
      key.SetName(base + L" " + Padded(++counter, 3));
    } while (db.FindTrack(key) != db.GetTracks().end());
    db.InsertTrack(key, working);
    working.Clear();
  };
  Aborting(*this, [&] {
    SendCommand(kCommandTracks);
    const std::uint16_t count = ReceiveRecordCount();
    progress.SetPhase(ioa::ePhaseTracks, count);
    for (std::uint16_t i = 0; i < count; ++i) {
      GetLink().Receive(*type, GetLink().GetDefaultTimeout());
      gdb::Trackpoint_t point;
      bool newTrack = false;
      bool keep = true;
      try {
        type->StoreTo(point, newTrack);
      } catch (const InvalidUserData_t&) {
        throw InvalidUserData_t(3, std::string(), GLO_HERE);
      } catch (const TrackPositionUnknown_t& e) {
        // The point is dropped for want of a position, but its new-track flag still counts;
        // without it two tracks would run together.
        newTrack = e.GetNewTrack() != 0;
        keep = false;
      }
      // The flush comes before the point is added, as a flagged point belongs to the new track.
      // Points flagged 1, 0, 1, 0 give two tracks of two points: the third point stores the first
      // track, and the flush after the loop the second.
      if (newTrack) flush();
      if (keep) working.AddPoint(point);
      progress.Increment();
    }
    flush();
    WaitTransferComplete(kCommandTracks);
  });
}

void Channel_t::ReceiveTracksWithHeaders(std::uint16_t protocol, gdb::Database_t& db, ioa::Progress_t& progress) {
  const ioa::Protocols_t& protocols = GetProtocols();
  auto entry = protocols.Find('A', protocol);
  std::unique_ptr<TrackHeader_t> header = MakeTrackHeaderType(DataType(protocols, entry, 1));
  std::unique_ptr<TrackPoint_t> point = MakeTrackPointType(DataType(protocols, entry, 2));
  std::uint32_t counter = 0;
  std::vector<FailedTrack_t> deferred;
  // A302 names come as they are; a repeated one is made unique instead of
  // failing the whole receive.
  auto insert = [&](gdb::TrackId_t& key, gdb::Track_t& track) {
    // For A301 the key's name goes through the counter shared by this transfer; for A302 the key
    // changes only if it is already taken.
    if (protocol == 301) {
      key = MakeUniqueTrackId(db, key.GetName(), counter);
    } else if (db.FindTrack(key) != db.GetTracks().end()) {
      db.MakeUniqueTrackName(key);
    }
    db.InsertTrack(key, track);
    return 1;
  };
  Aborting(*this, [&] {
    SendCommand(kCommandTracks);
    const std::uint16_t count = ReceiveRecordCount();
    progress.SetPhase(ioa::ePhaseTracks, count);
    std::string name;
    gdb::TrackId_t key;
    gdb::Track_t track;
    bool started = false;
    // Also called when a point starts a new track without a header. It works on a copy of the key,
    // because insert changes the key it is given and the next part of the track must start from
    // the header's own.
    auto close = [&] {
      if (track.BeginPoints() == track.EndPoints()) return;
      gdb::TrackId_t named = key;
      StoreReceivedTrack(name, named, track, deferred, insert);
      track.Clear();
    };
    for (std::uint16_t i = 0; i < count; ++i) {
      std::vector<iol::Packet_t*> accepted{header.get()};
      // Points are accepted only once a header has given them a track to belong to.
      if (started) accepted.push_back(point.get());
      iol::Packet_t* got = accepted[GetLink().ReceiveAny(accepted, GetLink().GetDefaultTimeout())];
      if (got == header.get()) {
        // Must come before the lines below, which wipe the name, key and track it stores.
        close();
        name.clear();
        key = gdb::TrackId_t();
        track = gdb::Track_t();
        header->StoreTo(name, key, track);
        started = true;
      } else {
        gdb::Trackpoint_t trackpoint;
        bool newTrack = false;
        bool keep = true;
        try {
          point->StoreTo(trackpoint, newTrack);
        } catch (const TrackPositionUnknown_t& e) {
          newTrack = e.GetNewTrack() != 0;
          keep = false;
        } catch (const InvalidUserData_t&) {
          throw InvalidUserData_t(2, name, GLO_HERE);
        }
        if (newTrack) close();
        if (keep) track.AddPoint(trackpoint);
      }
      progress.Increment();
    }
    close();
    WaitTransferComplete(kCommandTracks);
  });
  // These go through the same insert, so a lenient name that is already taken is made unique too.
  for (FailedTrack_t& item : deferred) {
    item.key.SetName(Lenient(item.name));
    insert(item.key, item.track);
  }
}

void Channel_t::ReceiveMaps(gdb::Database_t& db, const std::wstring& localPath, ioa::Progress_t& progress) {
  // Two steps: fetching the file and reading it into the database.
  progress.SetPhase(ioa::ePhaseData, 2);
  try {
    ReceiveFile(ioa::GftpFile_t{0, 10, L"KIRNAVEL.MPS"}, localPath);
  } catch (const ioa::GftpTransferError_t& e) {
    // Only a missing file counts as a normal end, with the progress moved to its total and the
    // maps in the database left alone. Other transfer errors go to the caller.
    if (e.GetCode() != ioa::GftpError_t::kFileNotFound) throw;
    // A unit without a map list.
    progress.SetPosition(progress.GetTotal());
    return;
  } catch (const iol::Abort_t&) {
    // This transfer doesn't run under Aborting, so the unit is told of the cancellation here, by
    // an error packet with code 0 and no text, before the exception goes on.
    GetLink().SendWithDefaultTimeout(ioa::GftpError_t(0, std::wstring()));
    throw;
  }
  progress.Increment();
  bin::ifstream in(localPath);
  GLO_ASSERT(!in.bad());
  try {
    db.Read(in);
  } catch (const gdb::BadStream_t&) {
    // An unreadable list does not fail the receive. The database is left with no maps at all,
    // neither those read before the error nor any it held earlier.
    db.EraseAllMaps();
  }
  progress.Increment();
}

}  // namespace iog
