// The device track data types: track points D300 to D304 and track headers
// D310, D311, D312.
#pragma once

#include "GDB_Key.h"
#include "GDB_Track.h"
#include "IOL_Packet.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace iog {

class TrackPointInterface_t {
 public:
  virtual ~TrackPointInterface_t() = default;
  virtual void FillFrom(const gdb::Trackpoint_t& point, bool newTrack) = 0;
  virtual void StoreTo(gdb::Trackpoint_t& point, bool& newTrack) const = 0;
  virtual void ReadBody(bin::istream& in) = 0;
  virtual void WriteBody(bin::ostream& out) const = 0;
};

class TrackPoint_t : public TrackPointInterface_t, public iol::Packet_t {
 public:
  static constexpr std::uint16_t kId = 34;
  TrackPoint_t() : iol::Packet_t(kId) {}
  void Decode(const iol::Frame_t& frame) override;
  iol::Frame_t Encode() const override;
  void FillFrom(const gdb::Trackpoint_t&, bool) override {}
  // An empty point without new-track flag.
  void StoreTo(gdb::Trackpoint_t& point, bool& newTrack) const override;
  void ReadBody(bin::istream&) override {}
  void WriteBody(bin::ostream&) const override {}
};

// Position and time, with which every track point type begins.
class D300Base_t : public TrackPoint_t {
 public:
  void FillFrom(const gdb::Trackpoint_t& point, bool newTrack) override;
  // TrackPositionUnknown_t for a latitude beyond +-90 degrees.
  void StoreTo(gdb::Trackpoint_t& point, bool& newTrack) const override;
  void ReadBody(bin::istream& in) override;
  void WriteBody(bin::ostream& out) const override;

 protected:
  std::int32_t m_latitude = 0;
  std::int32_t m_longitude = 0;
  std::uint32_t m_time = 0;
};

class D300TrkPt_t : public D300Base_t {
 public:
  void FillFrom(const gdb::Trackpoint_t& point, bool newTrack) override;
  void StoreTo(gdb::Trackpoint_t& point, bool& newTrack) const override;
  void ReadBody(bin::istream& in) override;
  void WriteBody(bin::ostream& out) const override;

 private:
  std::uint8_t m_newTrack = 0;
};

class D301TrkPt_t : public D300Base_t {
 public:
  void FillFrom(const gdb::Trackpoint_t& point, bool newTrack) override;
  void StoreTo(gdb::Trackpoint_t& point, bool& newTrack) const override;
  void ReadBody(bin::istream& in) override;
  void WriteBody(bin::ostream& out) const override;

 private:
  float m_altitude = 1.0e25f;
  float m_depth = 1.0e25f;
  std::uint8_t m_newTrack = 0;
};

class D302TrkPt_t : public D300Base_t {
 public:
  void FillFrom(const gdb::Trackpoint_t& point, bool newTrack) override;
  void StoreTo(gdb::Trackpoint_t& point, bool& newTrack) const override;
  void ReadBody(bin::istream& in) override;
  void WriteBody(bin::ostream& out) const override;

 private:
  float m_altitude = 1.0e25f;
  float m_depth = 1.0e25f;
  float m_temperature = 1.0e25f;
  std::uint8_t m_newTrack = 0;
};

class D303TrkPt_t : public D300Base_t {
 public:
  void FillFrom(const gdb::Trackpoint_t& point, bool newTrack) override;
  // Lets TrackPositionUnknown_t through; never flags a new track.
  void StoreTo(gdb::Trackpoint_t& point, bool& newTrack) const override;
  void ReadBody(bin::istream& in) override;
  void WriteBody(bin::ostream& out) const override;

 private:
  float m_altitude = 1.0e25f;
  std::uint8_t m_heartRate = 0;
};

class D304TrkPt_t : public D300Base_t {
 public:
  void FillFrom(const gdb::Trackpoint_t& point, bool newTrack) override;
  void StoreTo(gdb::Trackpoint_t& point, bool& newTrack) const override;
  void ReadBody(bin::istream& in) override;
  void WriteBody(bin::ostream& out) const override;

 private:
  float m_altitude = 1.0e25f;
  float m_distance = 1.0e25f;
  std::uint8_t m_heartRate = 0;
  std::uint8_t m_cadence = 255;
  std::uint8_t m_sensor = 0;
};

class TrackHeaderInterface_t {
 public:
  virtual ~TrackHeaderInterface_t() = default;
  virtual void FillFrom(const gdb::TrackId_t& key, const gdb::Track_t& track) = 0;
  virtual void StoreTo(std::string& name, gdb::TrackId_t& key, gdb::Track_t& track) const = 0;
  virtual void ReadBody(bin::istream& in) = 0;
  virtual void WriteBody(bin::ostream& out) const = 0;
};

class TrackHeader_t : public TrackHeaderInterface_t, public iol::Packet_t {
 public:
  static constexpr std::uint16_t kId = 99;
  TrackHeader_t() : iol::Packet_t(kId) {}
  void Decode(const iol::Frame_t& frame) override;
  iol::Frame_t Encode() const override;
  void FillFrom(const gdb::TrackId_t&, const gdb::Track_t&) override {}
  // Empty name and key, a new track.
  void StoreTo(std::string& name, gdb::TrackId_t& key, gdb::Track_t& track) const override;
  void ReadBody(bin::istream&) override {}
  void WriteBody(bin::ostream&) const override {}
};

class D310TrkHdr_t : public TrackHeader_t {
 public:
  // glo::OutOfRange_t when the default colour has no Color108 row.
  D310TrkHdr_t();
  void FillFrom(const gdb::TrackId_t& key, const gdb::Track_t& track) override;
  void StoreTo(std::string& name, gdb::TrackId_t& key, gdb::Track_t& track) const override;
  void ReadBody(bin::istream& in) override;
  void WriteBody(bin::ostream& out) const override;

 private:
  std::uint8_t m_display = 0;
  std::uint8_t m_color = 255;
  std::string m_identifier;
};

class D311TrkHdr_t : public TrackHeader_t {
 public:
  void StoreTo(std::string& name, gdb::TrackId_t& key, gdb::Track_t& track) const override;
  void ReadBody(bin::istream& in) override;
  void WriteBody(bin::ostream& out) const override;

 private:
  std::uint16_t m_index = 0;
};

class D312TrkHdr_t : public TrackHeader_t {
 public:
  D312TrkHdr_t();
  void FillFrom(const gdb::TrackId_t& key, const gdb::Track_t& track) override;
  void StoreTo(std::string& name, gdb::TrackId_t& key, gdb::Track_t& track) const override;
  void ReadBody(bin::istream& in) override;
  void WriteBody(bin::ostream& out) const override;

 private:
  std::uint8_t m_display = 0;
  std::uint8_t m_color = 0;
  std::string m_identifier;
};

// A received track that could not be named in the ANSI code page.
struct FailedTrack_t {
  std::string name;
  gdb::TrackId_t key;
  gdb::Track_t track;
};

// The receiver's insertion step for one track under its key.
using InsertTrack_t = std::function<int(gdb::TrackId_t& key, gdb::Track_t& track)>;

// Names the track from its header's narrow name (strict conversion, trailing
// blanks removed) and inserts it. A name the code page does not define, or
// a conversion error in the insertion, lists the track in failed and
// returns 0; otherwise returns what the insertion returns.
int StoreReceivedTrack(const std::string& name, gdb::TrackId_t& key, gdb::Track_t& track,
                       std::vector<FailedTrack_t>& failed, const InsertTrack_t& insert);

}  // namespace iog
