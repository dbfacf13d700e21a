// Makes the data type object for a 'D' entry of the unit's protocol array.
// Unknown numbers throw ioa::DataTypeNotFound_t.
#pragma once

#include "IOA_Protocols.h"
#include "IOG_Route.h"
#include "IOG_Track.h"
#include "IOG_Waypoint.h"

#include <memory>

namespace iog {

// The protocol entry (A100, A200, A201 or A400) decides the packet id; D109
// becomes D109B when the unit lists A904 anywhere.
std::unique_ptr<Waypoint_t> MakeWaypointType(const ioa::ProtocolEntry_t& protocol,
                                             const ioa::ProtocolEntry_t& dataType,
                                             const ioa::Protocols_t& protocols);
std::unique_ptr<RouteHeader_t> MakeRouteHeaderType(const ioa::ProtocolEntry_t& dataType);
std::unique_ptr<RteLink_t> MakeRouteLinkType(const ioa::ProtocolEntry_t& dataType);
std::unique_ptr<TrackPoint_t> MakeTrackPointType(const ioa::ProtocolEntry_t& dataType);
std::unique_ptr<TrackHeader_t> MakeTrackHeaderType(const ioa::ProtocolEntry_t& dataType);

}  // namespace iog
