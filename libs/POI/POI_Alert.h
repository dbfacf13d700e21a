// Alert defaults: speeds read from text in the user's unit, and the alert
// distance that belongs to a speed.
#pragma once

#include <string>

namespace poi {

constexpr double kUpperSpeedBound = 55.55555555555556;  // 200 km/h; usable speeds lie strictly between 0 and it
inline bool IsUsableSpeed(double speed) { return speed > 0 && speed < kUpperSpeedBound; }
constexpr double kCameraSpeed = 16.666666666666668;     // 60 km/h, for the camera distance of 600 m
constexpr double kLongDistanceSpeed = 11.2;
constexpr double kAlertTime = 36;

// The first number (not starting with 0) at or after start, read in the
// speed unit of the "Units" setting, in metres per second; 0 when none.
double ReadSpeedFromText(const std::wstring& text, std::size_t start);
// A speed marker: "@" in a name followed by a usable speed. The speed is
// returned and the name cut at the "@"; 0 and the name unchanged otherwise.
double TakeSpeedFromName(std::wstring& name);
// 400 m for metric units, else 1320 feet.
double DefaultAlertDistance();
// 36 seconds of travel above 11.2 m/s, else the default distance.
double AlertDistanceForSpeed(double speed);

}  // namespace poi
