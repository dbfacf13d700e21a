/*
 * Maps the data type number of a protocol entry to a new object that reads and writes that layout.
 * Each function asserts the tag 'D', passes ownership to the caller, and throws
 * ioa::DataTypeNotFound_t for a number it does not know, so callers never get a null pointer.
 * Waypoint types also take the transfer protocol, because their packet id is derived from it.
 */
#include "IOG_TypeFactory.h"

#include "IOA_Exception.h"

namespace iog {

std::unique_ptr<Waypoint_t> MakeWaypointType(const ioa::ProtocolEntry_t& protocol,
                                             const ioa::ProtocolEntry_t& dataType,
                                             const ioa::Protocols_t& protocols) {
  GLO_ASSERT(dataType.tag == 'D');
  switch (dataType.number) {
    case 100: return std::make_unique<D100Wpt_t>(protocol);
    case 101: return std::make_unique<D101Wpt_t>(protocol);
    case 102: return std::make_unique<D102Wpt_t>(protocol);
    case 103: return std::make_unique<D103Wpt_t>(protocol);
    case 104: return std::make_unique<D104Wpt_t>(protocol);
    case 105: return std::make_unique<D105Wpt_t>(protocol);
    case 106: return std::make_unique<D106Wpt_t>(protocol);
    case 107: return std::make_unique<D107Wpt_t>(protocol);
    case 108: return std::make_unique<D108Wpt_t>(protocol);
    case 109:
      // The number 109 covers two readings of one layout. When the protocol list has an A904
      // entry, the D109BWpt_t variant is chosen, which uses the last subclass number as the key's
      // extra id.
      if (protocols.Find('A', 904) != protocols.end()) return std::make_unique<D109BWpt_t>(protocol);
      return std::make_unique<D109Wpt_t>(protocol);
    case 110: return std::make_unique<D110Wpt_t>(protocol);
    case 150: return std::make_unique<D150Wpt_t>(protocol);
    case 151: return std::make_unique<D151Wpt_t>(protocol);
    case 152: return std::make_unique<D152Wpt_t>(protocol);
    case 154: return std::make_unique<D154Wpt_t>(protocol);
    case 155: return std::make_unique<D155Wpt_t>(protocol);
    // Proximity types derive from the waypoint types too, so they come from the same function.
    case 400: return std::make_unique<D400Prx_t>(protocol);
    case 403: return std::make_unique<D403Prx_t>(protocol);
    default: throw ioa::DataTypeNotFound_t(GLO_HERE);
  }
}

std::unique_ptr<RouteHeader_t> MakeRouteHeaderType(const ioa::ProtocolEntry_t& dataType) {
  GLO_ASSERT(dataType.tag == 'D');
  switch (dataType.number) {
    case 200: return std::make_unique<D200RteHdr_t>();
    case 201: return std::make_unique<D201RteHdr_t>();
    case 202: return std::make_unique<D202RteHdr_t>();
    default: throw ioa::DataTypeNotFound_t(GLO_HERE);
  }
}

std::unique_ptr<RteLink_t> MakeRouteLinkType(const ioa::ProtocolEntry_t& dataType) {
  GLO_ASSERT(dataType.tag == 'D');
  // 210 is the one link layout; any other number ends in the exception below.
  if (dataType.number == 210) return std::make_unique<D210RteLink_t>();
  throw ioa::DataTypeNotFound_t(GLO_HERE);
}

std::unique_ptr<TrackPoint_t> MakeTrackPointType(const ioa::ProtocolEntry_t& dataType) {
  GLO_ASSERT(dataType.tag == 'D');
  switch (dataType.number) {
    case 300: return std::make_unique<D300TrkPt_t>();
    case 301: return std::make_unique<D301TrkPt_t>();
    case 302: return std::make_unique<D302TrkPt_t>();
    case 303: return std::make_unique<D303TrkPt_t>();
    case 304: return std::make_unique<D304TrkPt_t>();
    default: throw ioa::DataTypeNotFound_t(GLO_HERE);
  }
}

std::unique_ptr<TrackHeader_t> MakeTrackHeaderType(const ioa::ProtocolEntry_t& dataType) {
  GLO_ASSERT(dataType.tag == 'D');
  switch (dataType.number) {
    case 310: return std::make_unique<D310TrkHdr_t>();
    case 311: return std::make_unique<D311TrkHdr_t>();
    case 312: return std::make_unique<D312TrkHdr_t>();
    // Reached by a point type such as 300 as well, since the families do not overlap.
    default: throw ioa::DataTypeNotFound_t(GLO_HERE);
  }
}

}  // namespace iog
