// The device data channel: the application channel that moves waypoints,
// proximity waypoints, waypoint categories, routes, tracks and the map list
// between a GPS unit and a user-data database. The unit's protocol array
// decides which transfer runs and the layout of every record.
#pragma once

#include "GDB_Database.h"
#include "GLO_Exception.h"
#include "GLO_NonCopyable.h"
#include "IOA_Channel.h"
#include "IOA_Phase.h"
#include "IOA_Protocols.h"
#include "IOL_Packet.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace iog {

// A count that the records-count packet may not carry. Holds the kind's
// message; the base message stays empty.
class SendLimitExceeded_t : public glo::Exception_t {
 public:
  SendLimitExceeded_t(const std::wstring& text, const char* sourceFile, std::uint16_t line)
      : glo::Exception_t(sourceFile, line, std::wstring()), m_text(text) {}
  const std::wstring& GetText() const { return m_text; }

 private:
  std::wstring m_text;
};

// A waypoint category name (packet 152): NUL-terminated in the ANSI code page.
class D120WptCat_t : public iol::Packet_t {
 public:
  static constexpr std::uint16_t kId = 152;
  static constexpr std::size_t kMaxName = 16;

  D120WptCat_t() : iol::Packet_t(kId) {}
  void Decode(const iol::Frame_t& frame) override;
  iol::Frame_t Encode() const override;

  const std::wstring& GetName() const { return m_name; }
  void SetName(const std::wstring& name) { m_name = name; }
  // Sets category index to the name; an empty name leaves it as it was.
  void StoreName(std::size_t index) const;
  // A name longer than 16 characters keeps its first 16.
  void ReadBody(bin::istream& in);
  void WriteBody(bin::ostream& out) const;

 private:
  std::wstring m_name;
};

// True when the unit lists A904: route points are then sent all, and marked
// ones under their stored key.
bool SupportsA904(const ioa::Protocols_t& protocols);
// The next point of a route that a send carries after point; point must not
// be the route's end. A missing waypoint throws gdb::KeyNotFound_t.
gdb::Route_t::Points_t::const_iterator NextSendablePoint(const gdb::Route_t& route,
                                                         gdb::Route_t::Points_t::const_iterator point,
                                                         const gdb::Database_t& db, bool a904);
std::size_t CountSendablePoints(const gdb::Route_t& route, const gdb::Database_t& db, bool a904);
// Narrow text in a code page; strict raises win::Error_t for bytes the code
// page does not define, lenient replaces them.
std::wstring Widen(const std::string& text, int codePage, bool strict);
// The first of name, "name 001", "name 002", ... that no track of the
// database has; counter starts at 0 for each transfer and moves on.
gdb::TrackId_t MakeUniqueTrackId(const gdb::Database_t& db, const std::wstring& name, std::uint32_t& counter);

class Channel_t : public ioa::Channel_t, private glo::NonCopyable_t {
 public:
  // One limit for every kind, the one the messages state.
  static constexpr std::uint32_t kMaxRecords = 32767;
  static constexpr std::int32_t kRouteTimeout = 15000;

  // Commands of the transfers.
  enum : std::uint16_t {
    kCommandProximity = 3,
    kCommandRoutes = 4,
    kCommandTracks = 6,
    kCommandWaypoints = 7,
    kCommandCategories = 121,
  };
  // Texts of the record limits.
  enum : std::uint32_t {
    kLimitWaypoints = 7593,
    kLimitProximity = 7594,
    kLimitRoutes = 7595,
    kLimitTracks = 7596,
  };

  explicit Channel_t(iol::Link_t& link);
  ~Channel_t() override;

  void SendWaypoints(const gdb::Database_t& db, ioa::Progress_t& progress);
  void SendRoutes(const gdb::Database_t& db, ioa::Progress_t& progress);
  void SendTracks(const gdb::Database_t& db, ioa::Progress_t& progress);

  void ReceiveWaypoints(gdb::Database_t& db, ioa::Progress_t& progress);
  void ReceiveRoutes(gdb::Database_t& db, ioa::Progress_t& progress);
  void ReceiveTracks(gdb::Database_t& db, ioa::Progress_t& progress);
  // Fetches the unit's map list into localPath and reads its map entries.
  void ReceiveMaps(gdb::Database_t& db, const std::wstring& localPath, ioa::Progress_t& progress);

 private:
  struct DeferredWaypoint_t;
  struct ReceivedRoute_t;
  struct DeferredTrack_t;

  void SendRecordCount(std::uint32_t count, std::uint32_t messageId);
  void SendProximityA400(const gdb::Database_t& db, ioa::Progress_t& progress);
  void SendWaypointsA100(const gdb::Database_t& db, ioa::Progress_t& progress);
  void SendCategoriesA101(ioa::Progress_t& progress);
  void SendRoutesA200(const gdb::Database_t& db, ioa::Progress_t& progress);
  void SendRoutesA201(const gdb::Database_t& db, ioa::Progress_t& progress);
  void SendTracksA300(const gdb::Database_t& db, ioa::Progress_t& progress);
  void SendTracksA301(const gdb::Database_t& db, ioa::Progress_t& progress);

  void ReceiveWaypointsOf(std::uint16_t protocol, std::uint16_t command, ioa::Phase_t phase, gdb::Database_t& db,
                          ioa::Progress_t& progress, std::vector<DeferredWaypoint_t>& deferred);
  void ReceiveCategoriesA101(ioa::Progress_t& progress);
  void ReceiveRoutesOf(std::uint16_t protocol, gdb::Database_t& db, ioa::Progress_t& progress);
  void ReceiveTracksA300(gdb::Database_t& db, ioa::Progress_t& progress);
  void ReceiveTracksWithHeaders(std::uint16_t protocol, gdb::Database_t& db, ioa::Progress_t& progress);
  void StoreRoutes(std::vector<ReceivedRoute_t>& routes, bool a200, gdb::Database_t& db);
  // The key a received route point ends up under.
  gdb::WaypointId_t StoreRoutePoint(gdb::WaypointId_t key, const gdb::Waypoint_t& waypoint, bool mayReplace,
                                    gdb::Database_t& db);

  // The unit's raw name of a waypoint whose name needed the lenient
  // conversion, and the name it was stored under.
  std::map<std::string, std::wstring> m_names;
};

}  // namespace iog
