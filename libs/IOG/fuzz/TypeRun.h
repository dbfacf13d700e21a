// Runs one device data type over outside bytes: decode, encode again, store
// into database records, fill back from them and encode. Shared by the fuzz
// entry point and the mutation test.
#pragma once

#include "IOG_Exception.h"
#include "IOG_TypeFactory.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace iog_fuzz {

// Waypoint numbers first, then route headers, the link, track points and
// track headers.
inline const std::vector<std::uint16_t>& TypeNumbers() {
  static const std::vector<std::uint16_t> numbers = {100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110,
                                                     150, 151, 152, 154, 155, 400, 403, 200, 201, 202, 210,
                                                     300, 301, 302, 303, 304, 310, 311, 312, 1109};
  return numbers;
}

template <typename T>
bool DecodeOrRefuse(T& type, const std::vector<std::uint8_t>& body) {
  try {
    type.Decode(iol::Frame_t(type.GetId(), body));
    return true;
  } catch (const iol::BadFrame_t&) {
    return false;
  } catch (const iog::WaypointLocked_t&) {
    return false;
  }
}

// False when the body was refused. Any exception but the expected ones
// passes to the caller.
inline bool Run(std::size_t index, const std::vector<std::uint8_t>& body) {
  const std::uint16_t number = TypeNumbers()[index % TypeNumbers().size()];
  if (number < 200 || number == 400 || number == 403 || number == 1109) {
    // 1109 stands for D109 on a unit that lists A904.
    const ioa::Protocols_t protocols =
        number == 1109 ? ioa::Protocols_t{{'A', 904}} : ioa::Protocols_t{};
    auto type = iog::MakeWaypointType({'A', 100}, {'D', static_cast<std::uint16_t>(number == 1109 ? 109 : number)},
                                      protocols);
    if (!DecodeOrRefuse(*type, body)) return false;
    type->Encode();
    std::string name;
    gdb::WaypointId_t key;
    gdb::Waypoint_t record;
    try {
      type->StoreTo(name, key, record);
    } catch (const iog::InvalidUserData_t&) {
      return true;
    }
    gdb::Path_t link;
    type->GetLink(link);
    type->GetRouteStoreFlag();
    type->FillFrom(key, record);
    type->Encode();
  } else if (number < 210) {
    auto type = iog::MakeRouteHeaderType({'D', number});
    if (!DecodeOrRefuse(*type, body)) return false;
    std::string name;
    gdb::RouteId_t key;
    bool zero = false;
    type->StoreTo(name, key, zero);
    type->FillFrom(gdb::RouteId_t(L"R", false), 1);
    type->Encode();
  } else if (number == 210) {
    auto type = iog::MakeRouteLinkType({'D', number});
    if (!DecodeOrRefuse(*type, body)) return false;
    gdb::Path_t path;
    type->StoreTo(path);
    type->FillFrom(path);
    type->Encode();
  } else if (number < 310) {
    auto type = iog::MakeTrackPointType({'D', number});
    if (!DecodeOrRefuse(*type, body)) return false;
    gdb::Trackpoint_t point;
    bool newTrack = false;
    try {
      type->StoreTo(point, newTrack);
    } catch (const iog::InvalidUserData_t&) {
      return true;
    } catch (const iog::TrackPositionUnknown_t&) {
      return true;
    }
    type->FillFrom(point, newTrack);
    type->Encode();
  } else {
    auto type = iog::MakeTrackHeaderType({'D', number});
    if (!DecodeOrRefuse(*type, body)) return false;
    std::string name;
    gdb::TrackId_t key;
    gdb::Track_t track;
    type->StoreTo(name, key, track);
    type->FillFrom(key, track);
    type->Encode();
  }
  return true;
}

}  // namespace iog_fuzz
