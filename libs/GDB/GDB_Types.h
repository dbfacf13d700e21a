// The small enumerations that waypoint, route and track records share:
// display colours, display modes and symbols.
#pragma once

#include <cstdint>

namespace gdb {

// Display colour of routes, tracks and waypoints; None means no colour set.
enum class Color_t : std::uint32_t {
  None = 0,
  Black = 1,
  DarkRed = 2,
  DarkGreen = 3,
  DarkYellow = 4,
  DarkBlue = 5,
  DarkMagenta = 6,
  DarkCyan = 7,
  LightGray = 8,
  DarkGray = 9,
  Red = 10,
  Green = 11,
  Yellow = 12,
  Blue = 13,
  Magenta = 14,
  Cyan = 15,
  White = 16,
  Transparent = 17,
};
constexpr std::uint32_t kMaxColor = 17;

enum class DisplayMode_t : std::uint32_t {
  SymbolOnly = 0,
  SymbolAndName = 1,
  SymbolAndDescription = 2,
};
constexpr std::uint32_t kMaxDisplayMode = 2;

// A symbol number: 0 to 248 or 500 to 563.
enum class Symbol_t : std::uint32_t {};
constexpr Symbol_t kDefaultSymbol = Symbol_t{18};

constexpr bool IsValidSymbol(std::uint32_t value) { return value <= 248 || (value >= 500 && value <= 563); }

}  // namespace gdb
