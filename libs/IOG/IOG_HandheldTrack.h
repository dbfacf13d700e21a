// The track records of the handheld navigation application: a 60-byte
// track record built from a D310 header and a 24-byte point record built
// from a D301 point.
#pragma once

#include "GDB_Key.h"
#include "GDB_Track.h"

#include <array>
#include <cstdint>
#include <string>

namespace ppd {

class TrackRecord_t {
 public:
  static constexpr std::size_t kSize = 60;
  // The identifier's room, its NUL included.
  static constexpr std::size_t kIdentifierSize = 52;

  // Zero-filled.
  TrackRecord_t() = default;
  explicit TrackRecord_t(const std::array<std::uint8_t, kSize>& bytes) : m_bytes(bytes) {}
  // Display and colour bytes, the track's point count, and the name in the
  // ANSI code page, cut to 51 bytes at a character boundary.
  void Assign(const gdb::TrackId_t& key, const gdb::Track_t& track);
  const std::array<std::uint8_t, kSize>& GetBytes() const { return m_bytes; }
  std::uint32_t GetPointCount() const;
  // The receiver's side: display, colour and name as a D310 header gives
  // them to the database.
  void StoreTo(std::string& name, gdb::TrackId_t& key, gdb::Track_t& track) const;

 private:
  std::array<std::uint8_t, kSize> m_bytes{};
};

class TrackPointRecord_t {
 public:
  static constexpr std::size_t kSize = 24;

  TrackPointRecord_t() = default;
  // The last 3 bytes are the sender's and stay as given.
  explicit TrackPointRecord_t(const std::array<std::uint8_t, kSize>& bytes) : m_bytes(bytes) {}
  // The 21 bytes of the D301 body.
  void Assign(const gdb::Trackpoint_t& point, bool newTrack);
  const std::array<std::uint8_t, kSize>& GetBytes() const { return m_bytes; }
  // The D301 body read back; newTrack tells that a segment starts here.
  void StoreTo(gdb::Trackpoint_t& point, bool& newTrack) const;

 private:
  std::array<std::uint8_t, kSize> m_bytes{};
};

}  // namespace ppd
