// Errors of the device data types.
#pragma once

#include "GLO_Exception.h"

#include <cstdint>
#include <string>

namespace iog {

// An item the database cannot take. Reasons: 0 a waypoint, 1 a route, 2 a
// track or track point without position, 3 the active track log.
class InvalidUserData_t : public glo::Exception_t {
 public:
  InvalidUserData_t(int reason, const std::string& name, const char* sourceFile, std::uint16_t line)
      : glo::Exception_t(sourceFile, line, std::wstring()), m_reason(reason), m_name(name) {}
  int GetReason() const { return m_reason; }
  // The item's name as the unit sent it; empty where there is none.
  const std::string& GetName() const { return m_name; }

 private:
  int m_reason;
  std::string m_name;
};

// A waypoint of a class the unit keeps locked.
class WaypointLocked_t : public glo::Exception_t {
 public:
  WaypointLocked_t(const char* sourceFile, std::uint16_t line) : glo::Exception_t(sourceFile, line, std::wstring()) {}
};

// A track point whose position cannot be represented.
class TrackPositionUnknown_t : public glo::Exception_t {
 public:
  TrackPositionUnknown_t(std::uint8_t newTrack, const char* sourceFile, std::uint16_t line)
      : glo::Exception_t(sourceFile, line, std::wstring()), m_newTrack(newTrack) {}
  std::uint8_t GetNewTrack() const { return m_newTrack; }

 private:
  std::uint8_t m_newTrack;
};

}  // namespace iog
