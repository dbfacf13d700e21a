// The user-data halves that the Pocket PC unit's own send and receive share
// with the Pocket PC transfer worker: waypoints with the category names,
// tracks, the location's map list, and the messages of their failures.
#pragma once

#include "GDX_DataKindSet.h"
#include "IOA_Phase.h"

#include <cstdint>
#include <functional>

namespace gdb {
class Database_t;
}
namespace ppd {
class Device_t;
class ZelStorageLocation_t;
}  // namespace ppd
namespace thr {
class Event_t;
}
namespace tui {
class MessageBoxIntf_t;
}

namespace gdx::ppdio {

// Throws glo::Terminate_t when the user cancelled, after marking the
// device's output stream abandoned so that no half-written file is ended.
using CancelCheck_t = std::function<void()>;
CancelCheck_t MakeCancelCheck(ppd::Device_t& device, const thr::Event_t& cancel);

// Phase 7 over the user waypoints (key type 0), then phase 5 with the 16
// category names. A refused waypoint stops the waypoints (logged).
void SendWaypoints(ppd::Device_t& device, const gdb::Database_t& source, ioa::Progress_t& progress,
                   const CancelCheck_t& check);
// Phase 9: one track record per track, then its points in calls of at most
// 500, only the first point starting a segment. No handle (255): no points.
void SendTracks(ppd::Device_t& device, const gdb::Database_t& source, ioa::Progress_t& progress,
                const CancelCheck_t& check);

// Phase 12 over two steps: the location's map list read as database
// records; a malformed list leaves the database without maps.
void ReceiveMapList(ppd::Device_t& device, const ppd::ZelStorageLocation_t& location, gdb::Database_t& target,
                    ioa::Progress_t& progress);
// Phase 7: every whole record, the first of equal names kept, without
// depth; then phase 5: the handheld's category names are stored.
void ReceiveWaypoints(ppd::Device_t& device, gdb::Database_t& target, ioa::Progress_t& progress,
                      const CancelCheck_t& check);
// Phase 9 over the points: one database track per segment, the later
// segments under names made unique.
void ReceiveTracks(ppd::Device_t& device, gdb::Database_t& target, ioa::Progress_t& progress,
                   const CancelCheck_t& check);

// Inside catch (...): shows the message of a handheld error (8214, 8215,
// 8216) or of an item the database cannot take (8427-8429) and returns
// true; returns false for anything else. An item error of another kind is
// glo::Assert_t.
enum class PpdFailure_t { kNone, kHandheld, kCommunication, kItem };
PpdFailure_t TellPpdFailure(tui::MessageBoxIntf_t& messageBox);

}  // namespace gdx::ppdio
