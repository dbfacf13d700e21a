/*
 * Translates track points and track headers between database objects and the D300 to D304 and D310
 * to D312 byte layouts. To send, FillFrom loads the members and Encode writes them into a frame;
 * to receive, Decode reads a frame into the members and StoreTo builds the database object from
 * them. Body readers report trouble through the stream state, which Decode checks once at the end.
 * A received header gives its name as narrow bytes, and StoreReceivedTrack converts that name into
 * the key and hands the track to the caller's insert function.
 */
#include "IOG_Track.h"

#include "GLO_Exception.h"
#include "IOA_Time.h"
#include "IOG_Exception.h"
#include "IOG_Tables.h"
#include "IOG_Text.h"
#include "GLO_StringConv.h"
#include "GLO_WinError.h"
#include "WIN_ResString.h"

namespace iog {

using namespace impl;

namespace {

float FloatOrUnknown(const glo::Optional_t<double>& value) {
  return value.IsSet() ? static_cast<float>(*value) : kUnknownFloat;
}

// The inverse of FloatOrUnknown: a value equal to 1.0e25 becomes an unset optional. The comparison
// is exact and is made on the single, before widening to double.
glo::Optional_t<double> OptionalOf(float value) {
  glo::Optional_t<double> result;
  if (IsKnown(value)) result = static_cast<double>(value);
  return result;
}

// The point with the altitude, depth and temperature given; the position and
// time stay.
gdb::Trackpoint_t WithMeasures(const gdb::Trackpoint_t& point, const glo::Optional_t<double>& altitude,
                               const glo::Optional_t<double>& depth, const glo::Optional_t<double>& temperature) {
  // The altitude is part of the position while depth and temperature belong to the point, so a
  // changed copy of the position goes into a new point. Callers can therefore assign the result to
  // the very point they passed in.
  geo::Position_t position = point.GetPosition();
  position.SetAltitude(altitude);
  return gdb::Trackpoint_t(position, point.GetTime(), depth, temperature);
}

// The body of a point that has no name to report.
template <typename Store_t>
void StoreOrInvalid(Store_t store) {
  // Translates the one exception that reports an unusable position; anything else store throws
  // passes through unchanged.
  try {
    store();
  } catch (const TrackPositionUnknown_t&) {
    throw InvalidUserData_t(2, std::string(), GLO_HERE);
  }
}

}  // namespace

// ---- Track points

void TrackPoint_t::Decode(const iol::Frame_t& frame) {
  // The id decides which layout the bytes have, so a frame with another id must not reach
  // ReadBody.
  GLO_ASSERT(frame.GetId() == GetId());
  iol::FrameStream_t stream(frame);
  ReadBody(stream);
  ThrowIfFailed(stream, frame, GLO_HERE);
}

iol::Frame_t TrackPoint_t::Encode() const {
  iol::FrameStream_t stream;
  WriteBody(stream);
  return MakeFrame(stream);
}

// Resets both outputs. Derived versions call this first and then fill in what their layout
// carries, so newTrack stays false for layouts without that field.
void TrackPoint_t::StoreTo(gdb::Trackpoint_t& point, bool& newTrack) const {
  point = gdb::Trackpoint_t();
  newTrack = false;
}

// The new-track flag is ignored here because the shared part has no field for it; D300, D301 and
// D302 set their own m_newTrack afterwards.
void D300Base_t::FillFrom(const gdb::Trackpoint_t& point, bool) {
  m_latitude = point.GetPosition().GetLatitude();
  m_longitude = point.GetPosition().GetLongitude();
  m_time = 0;
  const auto& time = point.GetTime();
  // m_time stays 0 for a point without a time, for a time before the device epoch, and for one
  // that ioa::Time_t refuses with OutOfRange_t.
  if (time.IsSet() && !(*time < ioa::Time_t::Epoch())) {
    try {
      m_time = ioa::Time_t(*time).Get();
    } catch (const glo::OutOfRange_t&) {
      m_time = 0;
    }
  }
}

void D300Base_t::StoreTo(gdb::Trackpoint_t& point, bool& newTrack) const {
  TrackPoint_t::StoreTo(point, newTrack);
  // Converted outside the try block, so that an exception from the time is not reported as an
  // unknown position.
  const glo::Optional_t<glo::Time_t> time = ioa::Time_t::ToTime(m_time);
  try {
    point = gdb::Trackpoint_t(geo::Position_t(m_latitude, m_longitude), time);
  } catch (const glo::OutOfRange_t&) {
    // At this stage point is still the empty one from the base call and newTrack is false.
    throw TrackPositionUnknown_t(0, GLO_HERE);
  }
}

void D300Base_t::ReadBody(bin::istream& in) { in >> m_latitude >> m_longitude >> m_time; }

void D300Base_t::WriteBody(bin::ostream& out) const { out << m_latitude << m_longitude << m_time; }

void D300TrkPt_t::FillFrom(const gdb::Trackpoint_t& point, bool newTrack) {
  D300Base_t::FillFrom(point, newTrack);
  m_newTrack = newTrack ? 1 : 0;
}

void D300TrkPt_t::StoreTo(gdb::Trackpoint_t& point, bool& newTrack) const {
  StoreOrInvalid([&] { D300Base_t::StoreTo(point, newTrack); });
  // Must follow the base call, which sets newTrack to false. Any nonzero value read from the
  // device counts as a new track, though FillFrom itself produces just 0 or 1.
  newTrack = m_newTrack != 0;
}

void D300TrkPt_t::ReadBody(bin::istream& in) {
  D300Base_t::ReadBody(in);
  in >> m_newTrack;
}

void D300TrkPt_t::WriteBody(bin::ostream& out) const {
  D300Base_t::WriteBody(out);
  out << m_newTrack;
}

void D301TrkPt_t::FillFrom(const gdb::Trackpoint_t& point, bool newTrack) {
  D300Base_t::FillFrom(point, newTrack);
  m_altitude = FloatOrUnknown(point.GetPosition().GetAltitude());
  m_depth = FloatOrUnknown(point.GetDepth());
  m_newTrack = newTrack ? 1 : 0;
}

void D301TrkPt_t::StoreTo(gdb::Trackpoint_t& point, bool& newTrack) const {
  StoreOrInvalid([&] { D300Base_t::StoreTo(point, newTrack); });
  // WithMeasures replaces all three measures, so the temperature, which D301 does not carry, is
  // passed as unset. The base call has to come first because it assigns the whole point.
  point = WithMeasures(point, OptionalOf(m_altitude), OptionalOf(m_depth), {});
  newTrack = m_newTrack != 0;
}

void D301TrkPt_t::ReadBody(bin::istream& in) {
  D300Base_t::ReadBody(in);
  in >> m_altitude >> m_depth >> m_newTrack;
}

void D301TrkPt_t::WriteBody(bin::ostream& out) const {
  D300Base_t::WriteBody(out);
  out << m_altitude << m_depth << m_newTrack;
}

void D302TrkPt_t::FillFrom(const gdb::Trackpoint_t& point, bool newTrack) {
  D300Base_t::FillFrom(point, newTrack);
  m_altitude = FloatOrUnknown(point.GetPosition().GetAltitude());
  m_depth = FloatOrUnknown(point.GetDepth());
  m_temperature = FloatOrUnknown(point.GetTemperature());
  m_newTrack = newTrack ? 1 : 0;
}

void D302TrkPt_t::StoreTo(gdb::Trackpoint_t& point, bool& newTrack) const {
  StoreOrInvalid([&] { D300Base_t::StoreTo(point, newTrack); });
  point = WithMeasures(point, OptionalOf(m_altitude), OptionalOf(m_depth), OptionalOf(m_temperature));
  newTrack = m_newTrack != 0;
}

void D302TrkPt_t::ReadBody(bin::istream& in) {
  D300Base_t::ReadBody(in);
  in >> m_altitude >> m_depth >> m_temperature >> m_newTrack;
}

void D302TrkPt_t::WriteBody(bin::ostream& out) const {
  D300Base_t::WriteBody(out);
  out << m_altitude << m_depth << m_temperature << m_newTrack;
}

// The layout has no new-track field, and the heart rate is not taken from the database point.
void D303TrkPt_t::FillFrom(const gdb::Trackpoint_t& point, bool newTrack) {
  D300Base_t::FillFrom(point, newTrack);
  m_altitude = FloatOrUnknown(point.GetPosition().GetAltitude());
}

void D303TrkPt_t::StoreTo(gdb::Trackpoint_t& point, bool& newTrack) const {
  // Called without StoreOrInvalid, unlike in D300 to D302, so TrackPositionUnknown_t itself
  // reaches the caller.
  D300Base_t::StoreTo(point, newTrack);
  point = WithMeasures(point, OptionalOf(m_altitude), {}, {});
}

void D303TrkPt_t::ReadBody(bin::istream& in) {
  D300Base_t::ReadBody(in);
  in >> m_altitude >> m_heartRate;
}

void D303TrkPt_t::WriteBody(bin::ostream& out) const {
  D300Base_t::WriteBody(out);
  out << m_altitude << m_heartRate;
}

void D304TrkPt_t::FillFrom(const gdb::Trackpoint_t& point, bool newTrack) {
  D300Base_t::FillFrom(point, newTrack);
  m_altitude = FloatOrUnknown(point.GetPosition().GetAltitude());
}

// Of the measures, the altitude alone reaches the database point. Distance, heart rate, cadence
// and sensor pass through ReadBody and WriteBody but are not stored.
void D304TrkPt_t::StoreTo(gdb::Trackpoint_t& point, bool& newTrack) const {
  D300Base_t::StoreTo(point, newTrack);
  point = WithMeasures(point, OptionalOf(m_altitude), {}, {});
}

void D304TrkPt_t::ReadBody(bin::istream& in) {
  D300Base_t::ReadBody(in);
  in >> m_altitude >> m_distance >> m_heartRate >> m_cadence >> m_sensor;
}

void D304TrkPt_t::WriteBody(bin::ostream& out) const {
  // The order of the fields is the wire order and has to match ReadBody exactly, since nothing in
  // the frame labels them.
  D300Base_t::WriteBody(out);
  out << m_altitude << m_distance << m_heartRate << m_cadence << m_sensor;
}

// ---- Track headers

void TrackHeader_t::Decode(const iol::Frame_t& frame) {
  GLO_ASSERT(frame.GetId() == GetId());
  iol::FrameStream_t stream(frame);
  ReadBody(stream);
  ThrowIfFailed(stream, frame, GLO_HERE);
}

iol::Frame_t TrackHeader_t::Encode() const {
  iol::FrameStream_t stream;
  WriteBody(stream);
  return MakeFrame(stream);
}

// Leaves all three outputs empty. The key's name stays empty even after the derived versions have
// run: they return the device's name as bytes in name, for StoreReceivedTrack to convert.
void TrackHeader_t::StoreTo(std::string& name, gdb::TrackId_t& key, gdb::Track_t& track) const {
  name.clear();
  key.SetName(std::wstring());
  track = gdb::Track_t();
}

namespace {

std::string NameOrTrack(const std::string& identifier) {
  return identifier.empty() ? win::ResStringA_t(7576, GLO_HERE).Get() : identifier;
}

}  // namespace

D310TrkHdr_t::D310TrkHdr_t() { Color108_t check(m_color); }

void D310TrkHdr_t::FillFrom(const gdb::TrackId_t& key, const gdb::Track_t& track) {
  m_display = track.GetDisplay() != 0 ? 1 : 0;
  // 255 is the fallback for a database colour that has no row in the table. ReadBody accepts the
  // same value.
  m_color = static_cast<std::uint8_t>(ToDevice(Color108_t::Table(), static_cast<std::uint32_t>(track.GetColor()), 255));
  m_identifier = ToNarrow(key.GetName());
}

void D310TrkHdr_t::StoreTo(std::string& name, gdb::TrackId_t& key, gdb::Track_t& track) const {
  TrackHeader_t::StoreTo(name, key, track);
  track.SetDisplay(m_display != 0 ? 1 : 0);
  track.SetColor(static_cast<gdb::Color_t>(ToDatabase(Color108_t::Table(), m_color)));
  name = NameOrTrack(m_identifier);
}

// Colours 0 to 15 and 255 are accepted; 16, for example, sets failbit, which Decode then reports.
// Colour and identifier go through locals so that a refused body does not change those two
// members.
void D310TrkHdr_t::ReadBody(bin::istream& in) {
  std::uint8_t color = 0;
  std::string identifier;
  in >> m_display >> color >> identifier;
  if (in.fail()) return;
  if (color >= 16 && color != 255) return in.setstate(bin::ios::failbit);
  m_color = color;
  m_identifier = identifier;
}

void D310TrkHdr_t::WriteBody(bin::ostream& out) const { out << m_display << m_color << m_identifier; }

void D311TrkHdr_t::StoreTo(std::string& name, gdb::TrackId_t& key, gdb::Track_t& track) const {
  TrackHeader_t::StoreTo(name, key, track);
  // The layout holds nothing but an index, so its decimal form serves as the name: index 12 gives
  // "12". The track keeps its default display and colour.
  name = std::to_string(m_index);
}

void D311TrkHdr_t::ReadBody(bin::istream& in) { in >> m_index; }

void D311TrkHdr_t::WriteBody(bin::ostream& out) const { out << m_index; }

D312TrkHdr_t::D312TrkHdr_t() { Color110_t check(m_color); }

void D312TrkHdr_t::FillFrom(const gdb::TrackId_t& key, const gdb::Track_t& track) {
  m_display = track.GetDisplay() != 0 ? 1 : 0;
  m_color = static_cast<std::uint8_t>(ToDevice(Color110_t::Table(), static_cast<std::uint32_t>(track.GetColor()), 255));
  m_identifier = ToNarrow(key.GetName());
}

void D312TrkHdr_t::StoreTo(std::string& name, gdb::TrackId_t& key, gdb::Track_t& track) const {
  TrackHeader_t::StoreTo(name, key, track);
  track.SetDisplay(m_display != 0 ? 1 : 0);
  track.SetColor(static_cast<gdb::Color_t>(ToDatabase(Color110_t::Table(), m_color)));
  name = NameOrTrack(m_identifier);
}

void D312TrkHdr_t::ReadBody(bin::istream& in) {
  std::uint8_t color = 0;
  std::string identifier;
  in >> m_display >> color >> identifier;
  if (in.fail()) return;
  // More lenient than D310: 16 is a colour here, and an unknown value does not refuse the header.
  // A colour of 40, for example, becomes 255.
  m_color = color <= 16 || color == 255 ? color : 255;
  m_identifier = identifier;
}

void D312TrkHdr_t::WriteBody(bin::ostream& out) const { out << m_display << m_color << m_identifier; }

// Trims trailing blanks from the converted name but, unlike TrimField, keeps underscores. A
// win::Error_t from the conversion or from insert does not end the transfer: the track joins
// failed and the result is 0.
int StoreReceivedTrack(const std::string& name, gdb::TrackId_t& key, gdb::Track_t& track,
                       std::vector<FailedTrack_t>& failed, const InsertTrack_t& insert) {
  try {
    std::wstring wide = glo::NarrowToWide(name, glo::CodePage_t(static_cast<std::uint32_t>(CodePage())), true);
    while (!wide.empty() && wide.back() == L' ') wide.pop_back();
    key.SetName(wide);
    return insert(key, track);
  } catch (const win::Error_t&) {
    // The raw name is kept beside the key because the key does not have it yet when the conversion
    // is what threw.
    failed.push_back({name, key, track});
    return 0;
  }
}

}  // namespace iog
