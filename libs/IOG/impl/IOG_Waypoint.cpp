/*
 * Translates waypoint and proximity records between the database and the device layouts. To send,
 * FillFrom copies key and record into the members and Encode writes them as a frame; to receive,
 * Decode reads the frame and StoreTo resets its outputs and fills them. The D100 family grows by
 * calling the base method first and appending its own fields, while D108, D109 and D110 share one
 * field structure and a set of helpers. Readers refuse a bad value by setting failbit, which
 * Decode checks at the end. Encode writes whatever the members hold, so FillFrom has to run first.
 */
#include "IOG_Waypoint.h"

#include "GDB_Utilities.h"
#include "GLO_Exception.h"
#include "IOA_Time.h"
#include "IOG_Exception.h"
#include "IOG_Text.h"

#include <algorithm>
#include <cmath>

namespace iog {

using namespace impl;

namespace {

// The same layout travels under different packet ids, depending on the transfer: 35 for A100, 30
// for A200 and A201, 19 for A400. Decode later compares the frame's id with this one.
std::uint16_t PacketIdFor(const ioa::ProtocolEntry_t& protocol) {
  GLO_ASSERT(protocol.tag == 'A');
  switch (protocol.number) {
    case 100: return 35;
    case 200:
    case 201: return 30;
    case 400: return 19;
    default: glo::Assert(false, GLO_HERE); return 0;
  }
}

// For layouts in which 0 stands for no proximity distance. The D108, D109 and D110 layouts use
// FloatOrUnknown instead, which keeps a real 0 apart from none.
float FloatOrZero(const glo::Optional_t<double>& value) { return value.IsSet() ? static_cast<float>(*value) : 0.0f; }
float FloatOrUnknown(const glo::Optional_t<double>& value) {
  return value.IsSet() ? static_cast<float>(*value) : kUnknownFloat;
}

// The record's altitude cut to whole metres, 0 without one.
std::int16_t ShortAltitude(const gdb::Waypoint_t& record) {
  const auto& altitude = record.GetPosition().GetAltitude();
  // NaN has to be caught before the clamp, which would pass it on to the integer conversion, where
  // it has no defined result.
  if (!altitude.IsSet() || std::isnan(*altitude)) return 0;
  // Clamping comes before the cast because an out-of-range conversion is undefined. 1234.9 becomes
  // 1234, -12.7 becomes -12 and 40000 becomes 32767.
  return static_cast<std::int16_t>(std::clamp(std::trunc(*altitude), -32768.0, 32767.0));
}

// Changes a copy of the position and sets it back, so latitude and longitude survive. The record's
// position must therefore be set before this is called.
void SetAltitude(gdb::Waypoint_t& record, const glo::Optional_t<double>& altitude) {
  geo::Position_t position = record.GetPosition();
  position.SetAltitude(altitude);
  record.SetPosition(position);
}

void Fail(bin::istream& in) { in.setstate(bin::ios::failbit); }

// A text shorter than length comes back whole.
std::wstring Cut(const std::wstring& text, std::size_t length) { return text.substr(0, length); }

}  // namespace

// Writes as many bytes as the container holds. The layouts need exactly 8, the number
// ReadSubclassData takes; any other size would shift every field behind it.
void WriteSubclassData(bin::ostream& out, const gdb::SubclassBytes_t& bytes) {
  for (std::uint8_t byte : bytes) out << byte;
}

void ReadSubclassData(bin::istream& in, gdb::SubclassBytes_t& bytes) {
  // Reads into a separate buffer, so a short frame leaves the caller's bytes as they were.
  gdb::SubclassBytes_t fresh(8);
  in.read(fresh.data(), 8);
  if (in.good()) bytes = fresh;
}

// ---- Waypoint_t

Waypoint_t::Waypoint_t(const ioa::ProtocolEntry_t& protocol) : iol::Packet_t(PacketIdFor(protocol)) {}

void Waypoint_t::Decode(const iol::Frame_t& frame) {
  GLO_ASSERT(frame.GetId() == GetId());
  iol::FrameStream_t stream(frame);
  ReadBody(stream);
  // Some layouts read straight into their members, so after a failure the object can hold a mix of
  // old and new fields.
  ThrowIfFailed(stream, frame, GLO_HERE);
}

iol::Frame_t Waypoint_t::Encode() const {
  iol::FrameStream_t stream;
  WriteBody(stream);
  return MakeFrame(stream);
}

// The key is not needed at this level; derived types take the name and class from it.
void Waypoint_t::FillFrom(const gdb::WaypointId_t&, const gdb::Waypoint_t& record) {
  m_latitude = record.GetPosition().GetLatitude();
  m_longitude = record.GetPosition().GetLongitude();
}

// Clears all outputs before the position is set, so derived versions must call this first or lose
// what they stored.
void Waypoint_t::StoreTo(std::string& name, gdb::WaypointId_t& key, gdb::Waypoint_t& record) const {
  name.clear();
  key = gdb::WaypointId_t();
  record = gdb::Waypoint_t();
  try {
    record.SetPosition(geo::Position_t(m_latitude, m_longitude));
  } catch (const glo::OutOfRange_t&) {
    // Thrown with an empty name, because the derived type has not yet delivered one.
    throw InvalidUserData_t(0, std::string(), GLO_HERE);
  }
}

// A waypoint carries no route link unless its layout has room for one; D106 overrides this.
void Waypoint_t::GetLink(gdb::Path_t& path) const { path = gdb::Path_t(); }

void Waypoint_t::ReadPosition(bin::istream& in) { in >> m_latitude >> m_longitude; }

void Waypoint_t::WritePosition(bin::ostream& out) const { out << m_latitude << m_longitude; }

// ---- D100 family

D100Wpt_t::D100Wpt_t(const ioa::ProtocolEntry_t& protocol, bool keepBlanks)
    : Waypoint_t(protocol), m_keepBlanks(keepBlanks) {}

// Turns "AB CD" into "ABCD" unless the object was made to keep blanks. It runs on both paths,
// after filling from the database and after a complete read.
void D100Wpt_t::FixIdentifier() {
  if (!m_keepBlanks) m_identifier = RemoveBlanks(m_identifier);
}

void D100Wpt_t::FillFrom(const gdb::WaypointId_t& key, const gdb::Waypoint_t& record) {
  Waypoint_t::FillFrom(key, record);
  m_identifier = key.GetName();
  FixIdentifier();
  m_unused = 0;
  m_comment = record.GetComment();
}

void D100Wpt_t::StoreTo(std::string& name, gdb::WaypointId_t& key, gdb::Waypoint_t& record) const {
  Waypoint_t::StoreTo(name, key, record);
  // The identifier is handed out as bytes in name and not set in the key.
  name = ToNarrow(m_identifier);
  record.SetComment(m_comment);
}

void D100Wpt_t::ReadBody(bin::istream& in) {
  ReadFixed(in, m_identifier, 6);
  ReadPosition(in);
  in >> m_unused;
  ReadFixed(in, m_comment, 40);
  // Skipped after a failure, because the identifier may then still be the one from before the
  // read.
  if (!in.fail()) FixIdentifier();
}

void D100Wpt_t::WriteBody(bin::ostream& out) const {
  WriteFixed(out, m_identifier, 6);
  WritePosition(out);
  // Zero goes out whatever ReadBody put into m_unused, so a received value is not echoed back.
  out << std::uint32_t{0};
  WriteFixed(out, m_comment, 40);
}

void D101Base_t::FillFrom(const gdb::WaypointId_t& key, const gdb::Waypoint_t& record) {
  D100Wpt_t::FillFrom(key, record);
  m_distance = FloatOrZero(record.GetProximityDistance());
}

void D101Base_t::StoreTo(std::string& name, gdb::WaypointId_t& key, gdb::Waypoint_t& record) const {
  D100Wpt_t::StoreTo(name, key, record);
  // Set without a test: the 0 that stands for none is stored as a distance of 0.
  record.SetProximityDistance(static_cast<double>(m_distance));
}

void D101Base_t::ReadBody(bin::istream& in) {
  D100Wpt_t::ReadBody(in);
  in >> m_distance;
}

void D101Base_t::WriteBody(bin::ostream& out) const {
  D100Wpt_t::WriteBody(out);
  out << m_distance;
}

void D101Wpt_t::FillFrom(const gdb::WaypointId_t& key, const gdb::Waypoint_t& record) {
  // The base call fills identifier, position, comment and distance, so the symbol is all that is
  // left here and in D102.
  D101Base_t::FillFrom(key, record);
  m_symbol.FillFrom(record.GetSymbol());
}

void D101Wpt_t::StoreTo(std::string& name, gdb::WaypointId_t& key, gdb::Waypoint_t& record) const {
  D101Base_t::StoreTo(name, key, record);
  record.SetSymbol(m_symbol.ToSymbol());
}

void D101Wpt_t::ReadBody(bin::istream& in) {
  D101Base_t::ReadBody(in);
  m_symbol.Read(in);
}

void D101Wpt_t::WriteBody(bin::ostream& out) const {
  D101Base_t::WriteBody(out);
  m_symbol.Write(out);
}

void D102Wpt_t::FillFrom(const gdb::WaypointId_t& key, const gdb::Waypoint_t& record) {
  D101Base_t::FillFrom(key, record);
  m_symbol.FillFrom(record.GetSymbol());
}

void D102Wpt_t::StoreTo(std::string& name, gdb::WaypointId_t& key, gdb::Waypoint_t& record) const {
  D101Base_t::StoreTo(name, key, record);
  record.SetSymbol(m_symbol.ToSymbol());
}

void D102Wpt_t::ReadBody(bin::istream& in) {
  D101Base_t::ReadBody(in);
  m_symbol.Read(in);
}

void D102Wpt_t::WriteBody(bin::ostream& out) const {
  D101Base_t::WriteBody(out);
  m_symbol.Write(out);
}

namespace {

// Dspl104 on the wire: 0 stands for 3.
void ReadDisplay104(bin::istream& in, std::uint8_t& display) {
  std::uint8_t value = 0;
  in >> value;
  if (in.fail()) return;
  if (value == 0) value = 3;
  // After the mapping, 1, 3 and 5 pass. A 2 or a 4 sets failbit and leaves display unchanged.
  if (value != 1 && value != 3 && value != 5) return Fail(in);
  display = value;
}

}  // namespace

void D104Wpt_t::FillFrom(const gdb::WaypointId_t& key, const gdb::Waypoint_t& record) {
  D102Wpt_t::FillFrom(key, record);
  // The strict lookup is given no fallback value, unlike the ToDevice calls for symbols and
  // colours.
  m_display = static_cast<std::uint8_t>(
      ToDeviceStrict(Dspl104_t::Table(), static_cast<std::uint32_t>(record.GetDisplayMode())));
}

void D104Wpt_t::StoreTo(std::string& name, gdb::WaypointId_t& key, gdb::Waypoint_t& record) const {
  D102Wpt_t::StoreTo(name, key, record);
  record.SetDisplayMode(static_cast<gdb::DisplayMode_t>(ToDatabase(Dspl104_t::Table(), m_display)));
}

void D104Wpt_t::ReadBody(bin::istream& in) {
  D102Wpt_t::ReadBody(in);
  // The display byte follows the symbol, at the very end of the D102 layout. If an earlier field
  // failed, ReadDisplay104 returns without touching m_display.
  ReadDisplay104(in, m_display);
}

void D104Wpt_t::WriteBody(bin::ostream& out) const {
  D102Wpt_t::WriteBody(out);
  out << m_display;
}

void D103Wpt_t::FillFrom(const gdb::WaypointId_t& key, const gdb::Waypoint_t& record) {
  D100Wpt_t::FillFrom(key, record);
  // A symbol without a row in the table goes out as 0.
  m_symbol =
      static_cast<std::uint8_t>(ToDevice(Smbl103_t::Table(), static_cast<std::uint32_t>(record.GetSymbol()), 0));
  m_display = static_cast<std::uint8_t>(
      ToDeviceStrict(Dspl103_t::Table(), static_cast<std::uint32_t>(record.GetDisplayMode())));
}

void D103Wpt_t::StoreTo(std::string& name, gdb::WaypointId_t& key, gdb::Waypoint_t& record) const {
  D100Wpt_t::StoreTo(name, key, record);
  record.SetSymbol(static_cast<gdb::Symbol_t>(ToDatabase(Smbl103_t::Table(), m_symbol)));
  record.SetDisplayMode(static_cast<gdb::DisplayMode_t>(ToDatabase(Dspl103_t::Table(), m_display)));
}

void D103Wpt_t::ReadBody(bin::istream& in) {
  D100Wpt_t::ReadBody(in);
  std::uint8_t symbol = 0, display = 0;
  in >> symbol >> display;
  if (in.fail()) return;
  // Symbols 0 to 15 and displays 0 to 2 are accepted. Both are checked before either member
  // changes, so a symbol of 16 with a valid display alters neither.
  if (symbol > 15 || display > 2) return Fail(in);
  m_symbol = symbol;
  m_display = display;
}

void D103Wpt_t::WriteBody(bin::ostream& out) const {
  D100Wpt_t::WriteBody(out);
  out << m_symbol << m_display;
}

void D107Wpt_t::FillFrom(const gdb::WaypointId_t& key, const gdb::Waypoint_t& record) {
  D103Wpt_t::FillFrom(key, record);
  m_distance = FloatOrZero(record.GetProximityDistance());
  m_color = static_cast<std::uint8_t>(ToDevice(Color107_t::Table(), static_cast<std::uint32_t>(record.GetColor()), 0));
}

void D107Wpt_t::StoreTo(std::string& name, gdb::WaypointId_t& key, gdb::Waypoint_t& record) const {
  D103Wpt_t::StoreTo(name, key, record);
  record.SetProximityDistance(static_cast<double>(m_distance));
  record.SetColor(static_cast<gdb::Color_t>(ToDatabase(Color107_t::Table(), m_color)));
}

void D107Wpt_t::ReadBody(bin::istream& in) {
  D103Wpt_t::ReadBody(in);
  std::uint8_t color = 0;
  in >> m_distance >> color;
  if (in.fail()) return;
  // Four colours exist in this layout, 0 to 3. The distance has already gone into its member by
  // now, while the colour waits for the check.
  if (color > 3) return Fail(in);
  m_color = color;
}

void D107Wpt_t::WriteBody(bin::ostream& out) const {
  D103Wpt_t::WriteBody(out);
  out << m_distance << m_color;
}

// The same layout as D107 without the colour byte at the end.
void D403Prx_t::FillFrom(const gdb::WaypointId_t& key, const gdb::Waypoint_t& record) {
  D103Wpt_t::FillFrom(key, record);
  m_distance = FloatOrZero(record.GetProximityDistance());
}

void D403Prx_t::StoreTo(std::string& name, gdb::WaypointId_t& key, gdb::Waypoint_t& record) const {
  D103Wpt_t::StoreTo(name, key, record);
  record.SetProximityDistance(static_cast<double>(m_distance));
}

void D403Prx_t::ReadBody(bin::istream& in) {
  D103Wpt_t::ReadBody(in);
  in >> m_distance;
}

void D403Prx_t::WriteBody(bin::ostream& out) const {
  D103Wpt_t::WriteBody(out);
  out << m_distance;
}

// ---- D105, D106

void D105Wpt_t::FillFrom(const gdb::WaypointId_t& key, const gdb::Waypoint_t& record) {
  Waypoint_t::FillFrom(key, record);
  m_identifier = key.GetName();
  m_symbol.FillFrom(record.GetSymbol());
}

void D105Wpt_t::StoreTo(std::string& name, gdb::WaypointId_t& key, gdb::Waypoint_t& record) const {
  Waypoint_t::StoreTo(name, key, record);
  name = ToNarrow(m_identifier);
  record.SetSymbol(m_symbol.ToSymbol());
}

// Kept apart from ReadBody so that D106 can read its own fields in front of this part.
void D105Wpt_t::ReadTail(bin::istream& in) {
  ReadPosition(in);
  m_symbol.Read(in);
  ReadTerminated(in, m_identifier, 64);
}

void D105Wpt_t::WriteTail(bin::ostream& out) const {
  WritePosition(out);
  m_symbol.Write(out);
  // The 64 includes the NUL, so at most 63 bytes of the identifier are sent. ReadTail uses the
  // same limit.
  WriteTerminated(out, m_identifier, 64);
}

void D105Wpt_t::ReadBody(bin::istream& in) { ReadTail(in); }

void D105Wpt_t::WriteBody(bin::ostream& out) const { WriteTail(out); }

void D106Wpt_t::FillFrom(const gdb::WaypointId_t& key, const gdb::Waypoint_t& record) {
  D105Wpt_t::FillFrom(key, record);
  // Types 8 to 12 are all sent as 255 and every other type as 0. The assignments below are fixed
  // values too: nothing from the key's subclass is sent.
  m_class = key.GetType() >= 8 && key.GetType() <= 12 ? 255 : 0;
  m_subclass1 = -1;
  m_subclass2 = 0;
  m_linkType = 255;
  m_subclass4 = -1;
  m_subclass5 = 0;
  m_linkIdentifier.clear();
}

void D106Wpt_t::StoreTo(std::string& name, gdb::WaypointId_t& key, gdb::Waypoint_t& record) const {
  D105Wpt_t::StoreTo(name, key, record);
  // Several device classes share a database type, so the mapping cannot be reversed. Classes 129,
  // 130 and 145 all give type 8, with 130 and 145 told apart by the subclass words 41 and 32; 144
  // and 146 both give 11. Class 0 gives type 0.
  std::int32_t type = 0;
  switch (m_class) {
    case 129: type = 8; break;
    case 130: type = 8; key.SetSubclassWord(41); break;
    case 131: type = 9; break;
    case 144:
    case 146: type = 11; break;
    case 145: type = 8; key.SetSubclassWord(32); break;
    case 147: type = 12; break;
    case 148: type = 10; break;
    default: break;
  }
  key.SetType(static_cast<gdb::WaypointType_t::Type_t>(type));
}

void D106Wpt_t::GetLink(gdb::Path_t& path) const {
  path = gdb::Path_t();
  // Type 3 with direction 0 is the result for 255, the value that FillFrom sets. The ranges 160 to
  // 163 and 164 to 167 give types 1 and 2 in the same pattern.
  std::uint32_t type = 3, direction = 0;
  if (m_linkType >= 160 && m_linkType <= 163) {
    type = 1;
    // The first two codes both mean direction 0; 162 gives 1 and 163 gives 2. Without the test,
    // 160 would give -1, a huge number in the unsigned direction.
    direction = m_linkType <= 161 ? 0 : m_linkType - 161;
  } else if (m_linkType >= 164 && m_linkType <= 167) {
    type = 2;
    direction = m_linkType <= 165 ? 0 : m_linkType - 165;
  }
  path.SetType(static_cast<gdb::Path_t::Type_t>(type));
  path.SetDirection(static_cast<gdb::Path_t::Direction_t>(direction));
}

void D106Wpt_t::ReadBody(bin::istream& in) {
  std::uint8_t cls = 0, linkType = 0;
  in >> cls >> m_subclass1 >> m_subclass2 >> linkType >> m_subclass4 >> m_subclass5;
  // Position, symbol and identifier sit between the class fields and the link name, hence the call
  // in the middle.
  ReadTail(in);
  std::wstring link;
  ReadCodePageText(in, link);
  if (in.fail()) return;
  const bool classOk = cls == 0 || (cls >= 129 && cls <= 131) || (cls >= 144 && cls <= 148);
  const bool linkOk = (linkType >= 160 && linkType <= 167) || linkType == 255;
  // Classes 0, 129 to 131 and 144 to 148 pass, with link types 160 to 167 and 255. Class, link
  // type and link name are assigned after this check, the other fields during the read.
  if (!classOk || !linkOk) return Fail(in);
  m_class = cls;
  m_linkType = linkType;
  m_linkIdentifier = link;
}

void D106Wpt_t::WriteBody(bin::ostream& out) const {
  out << m_class << m_subclass1 << m_subclass2 << m_linkType << m_subclass4 << m_subclass5;
  WriteTail(out);
  WriteCodePageText(out, m_linkIdentifier);
}

// ---- D108, D109, D110

namespace {

enum class Full_t { D108, D109, D110 };

const EnumTable_t& ClassTable(Full_t kind) { return kind == Full_t::D110 ? Type110_t::Table() : Type108_t::Table(); }

// Cuts the texts to their maximum lengths, then empties the fields that do not belong to the
// waypoint's class. A waypoint of database type 10, for instance, keeps its subclass values and
// cross road but loses comment, facility, city and address. It has to run after all fields are
// filled, as it decides by f.cls and overwrites the rest.
void ApplyLimits(FullWaypoint_t& f, Full_t kind) {
  // The identifier is already in device bytes, so its 50 counts bytes; the other limits count wide
  // characters.
  if (f.identifier.size() > 50) f.identifier.resize(50);
  f.comment = Cut(f.comment, 50);
  f.facility = Cut(f.facility, 30);
  f.city = Cut(f.city, 24);
  f.address = Cut(f.address, 50);
  f.crossRoad = Cut(f.crossRoad, 50);
  const auto row = ClassTable(kind).FindFirst(f.cls);
  // The tests below use the database type, not the device byte. A device class missing from the
  // table counts as 0, a type that keeps its comment and loses all other class-bound fields.
  const std::uint32_t cls = row == ClassTable(kind).end() ? 0 : row->second;
  // Types 8 to 12 are the ones that carry a subclass. For the others the fields get neutral
  // values: zeros, -1 and eight 0xFF bytes.
  if (cls < 8 || cls > 12) {
    f.subclassA = 0;
    f.subclassB = 0;
    f.subclassW = 0;
    f.subclassC = 0;
    f.subclassD = -1;
    f.subclassE = gdb::SubclassBytes_t(8, 0xFF);
  }
  if (cls != 0) f.comment.clear();
  if (cls < 1 || cls > 7) {
    f.facility.clear();
    f.city.clear();
  }
  if (cls != 11) f.address.clear();
  if (cls != 10) f.crossRoad.clear();
}

// The key's name alone and the record's position with altitude, comment,
// proximity, display, colour, symbol and depth: what a waypoint whose
// subclass does not fit the body still carries.
void Reduce(const gdb::WaypointId_t& key, const gdb::Waypoint_t& record, gdb::WaypointId_t& reducedKey,
            gdb::Waypoint_t& reducedRecord) {
  // Building the key from the name alone drops type, subclass and country, so the waypoint goes
  // out with the default type.
  reducedKey = gdb::WaypointId_t(key.GetName());
  reducedRecord = gdb::Waypoint_t();
  reducedRecord.SetPosition(record.GetPosition());
  reducedRecord.SetComment(record.GetComment());
  reducedRecord.SetProximityDistance(record.GetProximityDistance());
  reducedRecord.SetDisplayMode(record.GetDisplayMode());
  reducedRecord.SetColor(record.GetColor());
  reducedRecord.SetSymbol(record.GetSymbol());
  reducedRecord.SetDepth(record.GetDepth());
}

// Everything D108, D109 and D110 fill alike; the class, colour, display and
// subclass A, B or W are the caller's.
void FillCommon(FullWaypoint_t& f, const gdb::WaypointId_t& key, const gdb::Waypoint_t& record) {
  f.symbol.FillFrom(record.GetSymbol());
  // The letters do not line up: the key's A and B go into the body's C and D. The body's own A, B
  // and W come from the key's subclass word and the record's high bits.
  f.subclassC = static_cast<std::int32_t>(key.GetSubclassA());
  f.subclassD = static_cast<std::int32_t>(key.GetSubclassB());
  f.subclassE = key.GetSubclassBytes();
  f.altitude = FloatOrUnknown(record.GetPosition().GetAltitude());
  f.depth = FloatOrUnknown(record.GetDepth());
  f.distance = FloatOrUnknown(record.GetProximityDistance());
  f.state = record.GetState();
  f.country = key.GetCountryCode();
  // Converted but not upper-cased, and later written without a fixed width, unlike the identifiers
  // of the D100 family.
  f.identifier = ToNarrow(key.GetName());
  f.comment = record.GetComment();
  f.facility = record.GetFacility();
  f.city = record.GetCity();
  f.address = record.GetAddress();
  f.crossRoad = record.GetCrossRoad();
}

void FillD109(FullWaypoint_t& f, Full_t kind, const gdb::WaypointId_t& key, const gdb::Waypoint_t& record) {
  const std::uint32_t cls = static_cast<std::uint32_t>(key.GetType());
  const std::uint32_t color = static_cast<std::uint32_t>(record.GetColor());
  const std::uint32_t display = static_cast<std::uint32_t>(record.GetDisplayMode());
  // D109 and D110 differ here in their tables and in the colour fallback, which is 0 for D110 and
  // 31 for D109.
  if (kind == Full_t::D110) {
    f.cls = static_cast<std::uint8_t>(ToDevice(Type110_t::Table(), cls, 0));
    f.color = static_cast<std::uint8_t>(ToDevice(DsplColor110_t::ColorTable(), color, 0));
    f.display = static_cast<std::uint8_t>(ToDevice(DsplColor110_t::DisplayTable(), display, 0));
  } else {
    f.cls = static_cast<std::uint8_t>(ToDevice(Type108_t::Table(), cls, 0));
    f.color = static_cast<std::uint8_t>(ToDevice(DsplColor109_t::ColorTable(), color, 31));
    f.display = static_cast<std::uint8_t>(ToDevice(DsplColor109_t::DisplayTable(), display, 0));
  }
  // The low 11 bits hold the key's subclass word and the upper 5 the record's high bits. A word of
  // 0x123 with high bits 2 gives 0x1123. Callers have already turned away words of 2048 and more,
  // so the mask loses nothing.
  f.subclassW = static_cast<std::uint16_t>((key.GetSubclassWord() & 0x7FF) | (record.GetSubclassHighBits() << 11));
  FillCommon(f, key, record);
  std::int32_t seconds = 0;
  gdb::Round(record.GetEstimatedTimeEnRoute().GetSeconds(), seconds);
  f.estimatedTimeEnRoute = static_cast<std::uint32_t>(seconds);
  // Last, because it clears fields according to the class set above.
  ApplyLimits(f, kind);
}

void StoreCommon(const FullWaypoint_t& f, gdb::WaypointId_t& key, gdb::Waypoint_t& record, std::string& name) {
  record.SetSymbol(f.symbol.ToSymbol());
  key.SetSubclassA(static_cast<std::uint32_t>(f.subclassC));
  key.SetSubclassB(static_cast<std::uint32_t>(f.subclassD));
  key.SetSubclassBytes(f.subclassE);
  // Values of 1.0e25 are skipped, which leaves the measure unset in the freshly reset record. The
  // position must already be in the record, since SetAltitude modifies it.
  if (IsKnown(f.altitude)) SetAltitude(record, static_cast<double>(f.altitude));
  if (IsKnown(f.depth)) record.SetDepth(static_cast<double>(f.depth));
  if (IsKnown(f.distance)) record.SetProximityDistance(static_cast<double>(f.distance));
  record.SetState(f.state);
  key.SetCountryCode(f.country);
  // The name stays in device bytes; converting it and putting it into the key is left to the
  // caller.
  name = f.identifier;
  record.SetComment(f.comment);
  record.SetFacility(f.facility);
  record.SetCity(f.city);
  record.SetAddress(f.address);
  record.SetCrossRoad(f.crossRoad);
}

// Undoes FillD109. Everything but the choice of tables is the same for D109 and D110.
void StoreD109(const FullWaypoint_t& f, Full_t kind, gdb::WaypointId_t& key, gdb::Waypoint_t& record,
               std::string& name) {
  const bool d110 = kind == Full_t::D110;
  key.SetType(static_cast<gdb::WaypointType_t::Type_t>(ToDatabase(ClassTable(kind), f.cls)));
  record.SetColor(static_cast<gdb::Color_t>(
      ToDatabase(d110 ? DsplColor110_t::ColorTable() : DsplColor109_t::ColorTable(), f.color)));
  record.SetDisplayMode(static_cast<gdb::DisplayMode_t>(
      ToDatabase(d110 ? DsplColor110_t::DisplayTable() : DsplColor109_t::DisplayTable(), f.display)));
  // Splits the word again: 0x1123 gives the subclass word 0x123 and the high bits 2.
  key.SetSubclassWord(static_cast<std::uint16_t>(f.subclassW & 0x7FF));
  record.SetSubclassHighBits(static_cast<std::uint8_t>(f.subclassW >> 11));
  StoreCommon(f, key, record, name);
}

// Works on the device's class byte, not the database type. Class 1 is valid in D110 alone, and 255
// is refused in all three layouts.
bool IsFullClass(std::uint8_t cls, bool d110) {
  return cls == 0 || (d110 && cls == 1) || (cls >= 64 && cls <= 70) || (cls >= 128 && cls <= 132);
}

// The texts carry no labels or lengths, so they are told apart purely by their order. It must
// match WriteTexts, or a city would end up as a facility without any error.
void ReadTexts(bin::istream& in, FullWaypoint_t& f) {
  in >> f.identifier;
  ReadCodePageText(in, f.comment);
  ReadCodePageText(in, f.facility);
  ReadCodePageText(in, f.city);
  ReadCodePageText(in, f.address);
  ReadCodePageText(in, f.crossRoad);
}

void WriteTexts(bin::ostream& out, const FullWaypoint_t& f) {
  out << f.identifier;
  WriteCodePageText(out, f.comment);
  WriteCodePageText(out, f.facility);
  WriteCodePageText(out, f.city);
  WriteCodePageText(out, f.address);
  WriteCodePageText(out, f.crossRoad);
}

void ReadMeasures(bin::istream& in, FullWaypoint_t& f) {
  in >> f.altitude >> f.depth >> f.distance;
  ReadFixed(in, f.state, 2);
  ReadFixed(in, f.country, 2);
}

void WriteMeasures(bin::ostream& out, const FullWaypoint_t& f) {
  // State and country follow the three floats as two bytes each, padded with blanks when shorter.
  out << f.altitude << f.depth << f.distance;
  WriteFixed(out, f.state, 2);
  WriteFixed(out, f.country, 2);
}

}  // namespace

D108Wpt_t::D108Wpt_t(const ioa::ProtocolEntry_t& protocol) : Waypoint_t(protocol) {
  m_fields.color = 255;
  m_fields.attribute = 0x60;
  // Brings the class-bound fields of a new object into line with its starting class, so it can be
  // written before it is filled.
  ApplyLimits(m_fields, Full_t::D108);
}

void D108Wpt_t::FillFrom(const gdb::WaypointId_t& key, const gdb::Waypoint_t& record) {
  // This layout has one byte for the subclass word. A word of 300 would be cut to 44 and name a
  // different subclass, so the waypoint is sent without one.
  if (key.GetSubclassWord() > 255) {
    gdb::WaypointId_t reducedKey;
    gdb::Waypoint_t reducedRecord;
    Reduce(key, record, reducedKey, reducedRecord);
    // The qualified call stays in this very method. The recursion ends because it relies on a key
    // made from a name having a subclass word of 255 or less.
    D108Wpt_t::FillFrom(reducedKey, reducedRecord);
    return;
  }
  Waypoint_t::FillFrom(key, record);
  FullWaypoint_t& f = m_fields;
  f.cls = static_cast<std::uint8_t>(ToDevice(Type108_t::Table(), static_cast<std::uint32_t>(key.GetType()), 0));
  f.color = static_cast<std::uint8_t>(ToDevice(Color108_t::Table(), static_cast<std::uint32_t>(record.GetColor()), 255));
  f.display = static_cast<std::uint8_t>(
      ToDeviceStrict(Dspl103_t::Table(), static_cast<std::uint32_t>(record.GetDisplayMode())));
  // The test at the top ensures that the word fits, so the cast loses nothing.
  f.subclassA = static_cast<std::uint8_t>(key.GetSubclassWord());
  f.subclassB = record.GetSubclassHighBits();
  FillCommon(f, key, record);
  ApplyLimits(f, Full_t::D108);
}

void D108Wpt_t::StoreTo(std::string& name, gdb::WaypointId_t& key, gdb::Waypoint_t& record) const {
  // First, because it resets key and record.
  Waypoint_t::StoreTo(name, key, record);
  const FullWaypoint_t& f = m_fields;
  key.SetType(static_cast<gdb::WaypointType_t::Type_t>(ToDatabase(Type108_t::Table(), f.cls)));
  record.SetColor(static_cast<gdb::Color_t>(ToDatabase(Color108_t::Table(), f.color)));
  record.SetDisplayMode(static_cast<gdb::DisplayMode_t>(ToDatabase(Dspl103_t::Table(), f.display)));
  key.SetSubclassWord(f.subclassA);
  record.SetSubclassHighBits(f.subclassB);
  StoreCommon(f, key, record, name);
}

void D108Wpt_t::ReadBody(bin::istream& in) {
  // Fields are read into a copy, so a refused or short body leaves m_fields as it was. The
  // position is the exception: ReadPosition writes directly to the members.
  FullWaypoint_t f = m_fields;
  in >> f.cls >> f.color >> f.display >> f.attribute;
  f.symbol.Read(in);
  in >> f.subclassA >> f.subclassB >> f.subclassC >> f.subclassD;
  ReadSubclassData(in, f.subclassE);
  ReadPosition(in);
  ReadMeasures(in, f);
  ReadTexts(in, f);
  if (in.fail()) return;
  // Class 255 has no database class: refused like any other unknown value.
  if (!IsFullClass(f.cls, false) || (f.color > 15 && f.color != 255) || f.display > 2) return Fail(in);
  m_fields = f;
}

void D108Wpt_t::WriteBody(bin::ostream& out) const {
  const FullWaypoint_t& f = m_fields;
  // The attribute is written as a constant; the one received in f.attribute is not sent back.
  out << f.cls << f.color << f.display << std::uint8_t{0x60};
  f.symbol.Write(out);
  out << f.subclassA << f.subclassB << f.subclassC << f.subclassD;
  WriteSubclassData(out, f.subclassE);
  WritePosition(out);
  WriteMeasures(out, f);
  WriteTexts(out, f);
}

D109Wpt_t::D109Wpt_t(const ioa::ProtocolEntry_t& protocol) : Waypoint_t(protocol) {
  m_fields.color = 31;
  m_fields.attribute = 0x70;
  ApplyLimits(m_fields, Full_t::D109);
}

void D109Wpt_t::FillFrom(const gdb::WaypointId_t& key, const gdb::Waypoint_t& record) {
  // A subclass value beyond the word's 11 bits would spill into the flag bits.
  if (key.GetSubclassWord() >= 2048) {
    gdb::WaypointId_t reducedKey;
    gdb::Waypoint_t reducedRecord;
    Reduce(key, record, reducedKey, reducedRecord);
    // Qualified so that a D109BWpt_t object does not enter its own FillFrom again with the reduced
    // key.
    D109Wpt_t::FillFrom(reducedKey, reducedRecord);
    return;
  }
  Waypoint_t::FillFrom(key, record);
  FillD109(m_fields, Full_t::D109, key, record);
}

void D109Wpt_t::StoreTo(std::string& name, gdb::WaypointId_t& key, gdb::Waypoint_t& record) const {
  Waypoint_t::StoreTo(name, key, record);
  StoreD109(m_fields, Full_t::D109, key, record, name);
}

void D109Wpt_t::ReadBody(bin::istream& in) {
  FullWaypoint_t f = m_fields;
  std::uint8_t colorDisplay = 0;
  in >> f.type >> f.cls >> colorDisplay >> f.attribute;
  f.symbol.Read(in);
  in >> f.subclassW >> f.subclassC >> f.subclassD;
  ReadSubclassData(in, f.subclassE);
  ReadPosition(in);
  ReadMeasures(in, f);
  in >> f.estimatedTimeEnRoute;
  ReadTexts(in, f);
  if (in.fail()) return;
  // One byte holds both values: bits 0 to 4 the colour, bits 5 and 6 the display. 0x45 gives
  // colour 5 and display 2; bit 7 is dropped.
  f.color = colorDisplay & 0x1F;
  f.display = (colorDisplay >> 5) & 0x03;
  // Attributes from 0x70 upwards are accepted, whereas D110 insists on exactly 0x80. A colour from
  // 16 to 30 or a display of 3 refuses the whole body.
  if (f.type != 1 || f.attribute < 0x70 || !IsFullClass(f.cls, false) || (f.color > 15 && f.color != 31) ||
      f.display > 2) {
    return Fail(in);
  }
  m_fields = f;
}

void D109Wpt_t::WriteBody(bin::ostream& out) const {
  const FullWaypoint_t& f = m_fields;
  // The reverse of the split in ReadBody: colour 5 with display 2 gives 0x45. With displays of at
  // most 2, bit 7 stays 0.
  out << std::uint8_t{1} << f.cls << static_cast<std::uint8_t>((f.color & 0x1F) | (f.display << 5))
      << std::uint8_t{0x70};
  f.symbol.Write(out);
  out << f.subclassW << f.subclassC << f.subclassD;
  WriteSubclassData(out, f.subclassE);
  WritePosition(out);
  WriteMeasures(out, f);
  out << f.estimatedTimeEnRoute;
  WriteTexts(out, f);
}

void D109BWpt_t::FillFrom(const gdb::WaypointId_t& key, const gdb::Waypoint_t& record) {
  D109Wpt_t::FillFrom(key, record);
  // Runs after the base call, whose ApplyLimits may have set subclassD to -1. The 2048 test
  // repeats the base's own: a waypoint that was reduced there must not get its extra id back. An
  // id of 0xFFFFFFFF means none.
  if (key.GetSubclassWord() < 2048 && key.GetExtraId() != 0xFFFFFFFF) {
    m_fields.subclassD = static_cast<std::int32_t>(key.GetExtraId());
  }
}

void D109BWpt_t::StoreTo(std::string& name, gdb::WaypointId_t& key, gdb::Waypoint_t& record) const {
  D109Wpt_t::StoreTo(name, key, record);
  // The base call has put this number into the key's subclass B. It is moved to the extra id, and
  // subclass B is set back to none. A subclassD of -1 becomes 0xFFFFFFFF, so having no id survives
  // the round trip.
  key.SetExtraId(static_cast<std::uint32_t>(m_fields.subclassD));
  key.SetSubclassB(0xFFFFFFFF);
}

D110Wpt_t::D110Wpt_t(const ioa::ProtocolEntry_t& protocol) : Waypoint_t(protocol) {
  m_fields.color = 0;
  m_fields.attribute = 0x80;
  // Uses the D110 class table, so the kind passed here has to match the one in FillFrom.
  ApplyLimits(m_fields, Full_t::D110);
}

void D110Wpt_t::FillFrom(const gdb::WaypointId_t& key, const gdb::Waypoint_t& record) {
  if (key.GetSubclassWord() >= 2048) {
    gdb::WaypointId_t reducedKey;
    gdb::Waypoint_t reducedRecord;
    Reduce(key, record, reducedKey, reducedRecord);
    D110Wpt_t::FillFrom(reducedKey, reducedRecord);
    return;
  }
  Waypoint_t::FillFrom(key, record);
  FullWaypoint_t& f = m_fields;
  FillD109(f, Full_t::D110, key, record);
  // Must follow FillD109, which resets subclassD to -1 for types outside 8 to 12; this way such
  // waypoints keep their extra id too. Reduced waypoints have already left through the return
  // above.
  if (key.GetExtraId() != 0xFFFFFFFF) f.subclassD = static_cast<std::int32_t>(key.GetExtraId());
  f.temperature = FloatOrUnknown(record.GetTemperature());
  // A time the device seconds cannot hold (before the device epoch) goes as none.
  f.time = kUnknownTime;
  const auto& time = record.GetTime();
  if (time.IsSet() && !(*time < ioa::Time_t::Epoch())) {
    // The epoch test covers early times; the handler covers those that ioa::Time_t still finds out
    // of range.
    try {
      f.time = ioa::Time_t(*time).Get();
    } catch (const glo::OutOfRange_t&) {
      f.time = kUnknownTime;
    }
  }
  f.categories = record.GetCategories();
}

void D110Wpt_t::StoreTo(std::string& name, gdb::WaypointId_t& key, gdb::Waypoint_t& record) const {
  Waypoint_t::StoreTo(name, key, record);
  const FullWaypoint_t& f = m_fields;
  StoreD109(f, Full_t::D110, key, record, name);
  // As in D109B, the number belongs in the extra id, so the subclass B that StoreD109 set is
  // undone.
  key.SetExtraId(static_cast<std::uint32_t>(f.subclassD));
  key.SetSubclassB(0xFFFFFFFF);
  if (IsKnown(f.temperature)) record.SetTemperature(static_cast<double>(f.temperature));
  // Passed on without a test of its own, so kUnknownTime reaches ToTime as it is.
  record.SetTime(ioa::Time_t::ToTime(f.time));
  record.SetCategories(f.categories);
}

void D110Wpt_t::ReadBody(bin::istream& in) {
  FullWaypoint_t f = m_fields;
  std::uint8_t colorDisplay = 0;
  in >> f.type >> f.cls >> colorDisplay >> f.attribute;
  f.symbol.Read(in);
  in >> f.subclassW >> f.subclassC >> f.subclassD;
  ReadSubclassData(in, f.subclassE);
  ReadPosition(in);
  ReadMeasures(in, f);
  in >> f.estimatedTimeEnRoute >> f.temperature >> f.time >> f.categories;
  ReadTexts(in, f);
  if (in.fail()) return;
  f.color = colorDisplay & 0x1F;
  f.display = (colorDisplay >> 5) & 0x03;
  // An unknown colour or display is replaced by 0, where D109 would refuse the body. The byte 0x74
  // holds colour 20 and display 3, so both become 0. Type, attribute and class are still checked
  // strictly.
  if (f.color > 16) f.color = 0;
  if (f.display > 2) f.display = 0;
  if (f.type != 1 || f.attribute != 0x80 || !IsFullClass(f.cls, true)) return Fail(in);
  m_fields = f;
}

void D110Wpt_t::WriteBody(bin::ostream& out) const {
  const FullWaypoint_t& f = m_fields;
  out << std::uint8_t{1} << f.cls << static_cast<std::uint8_t>((f.color & 0x1F) | (f.display << 5))
      << std::uint8_t{0x80};
  f.symbol.Write(out);
  out << f.subclassW << f.subclassC << f.subclassD;
  WriteSubclassData(out, f.subclassE);
  WritePosition(out);
  WriteMeasures(out, f);
  // Temperature, time and categories are what D110 adds to D109; they sit between the time en
  // route and the texts.
  out << f.estimatedTimeEnRoute << f.temperature << f.time << f.categories;
  WriteTexts(out, f);
}

// ---- D150

void D150Wpt_t::ApplyClass() {
  // Decides by the database type: type 1 alone keeps an altitude, and type 0 loses facility, city,
  // state and country. Identifier and comment are kept for every type.
  const std::uint32_t cls = ToDatabase(Type150_t::Table(), m_class);
  if (cls != 1) m_altitude = 0;
  if (cls == 0) {
    m_facility.clear();
    m_city.clear();
    m_state.clear();
    m_country.clear();
  }
}

void D150Wpt_t::FillFrom(const gdb::WaypointId_t& key, const gdb::Waypoint_t& record) {
  Waypoint_t::FillFrom(key, record);
  m_identifier = key.GetName();
  m_country = key.GetCountryCode();
  // Types that the table does not know are sent as class 4.
  m_class = static_cast<std::uint8_t>(ToDevice(Type150_t::Table(), static_cast<std::uint32_t>(key.GetType()), 4));
  m_altitude = ShortAltitude(record);
  m_city = record.GetCity();
  m_state = record.GetState();
  m_facility = record.GetFacility();
  m_comment = record.GetComment();
}

void D150Wpt_t::StoreTo(std::string& name, gdb::WaypointId_t& key, gdb::Waypoint_t& record) const {
  Waypoint_t::StoreTo(name, key, record);
  name = ToNarrow(m_identifier);
  key.SetCountryCode(m_country);
  const std::uint32_t cls = ToDatabase(Type150_t::Table(), m_class);
  key.SetType(static_cast<gdb::WaypointType_t::Type_t>(cls));
  // For other types the altitude stays unset instead of becoming 0 metres.
  if (cls == 1) SetAltitude(record, static_cast<double>(m_altitude));
  record.SetCity(m_city);
  record.SetState(m_state);
  record.SetFacility(m_facility);
  record.SetComment(m_comment);
}

void D150Wpt_t::ReadBody(bin::istream& in) {
  std::uint8_t cls = 0;
  ReadFixed(in, m_identifier, 6);
  ReadFixed(in, m_country, 2);
  in >> cls;
  ReadPosition(in);
  in >> m_altitude;
  ReadFixed(in, m_city, 24);
  ReadFixed(in, m_state, 2);
  ReadFixed(in, m_facility, 30);
  ReadFixed(in, m_comment, 40);
  if (in.fail()) return;
  // Classes 0 to 6 are valid. m_class is assigned before ApplyClass, which looks it up to decide
  // which fields stay.
  if (cls > 6) return Fail(in);
  m_class = cls;
  ApplyClass();
}

void D150Wpt_t::WriteBody(bin::ostream& out) const {
  WriteFixed(out, m_identifier, 6);
  WriteFixed(out, m_country, 2);
  out << m_class;
  WritePosition(out);
  out << m_altitude;
  WriteFixed(out, m_city, 24);
  WriteFixed(out, m_state, 2);
  WriteFixed(out, m_facility, 30);
  WriteFixed(out, m_comment, 40);
}

// ---- D151 family

void D151Base_t::ApplyClass() {
  // DatabaseClass is supplied by each derived type and throws WaypointLocked_t for that type's
  // locked code. Decoding a locked waypoint therefore ends here with that exception instead of a
  // failed stream.
  const std::uint32_t cls = DatabaseClass();
  if (cls != 1) m_altitude = 0;
  if (cls == 0) {
    m_facility.clear();
    m_city.clear();
    m_state.clear();
    m_country.clear();
  }
}

void D151Base_t::FillFrom(const gdb::WaypointId_t& key, const gdb::Waypoint_t& record) {
  D101Base_t::FillFrom(key, record);
  m_facility = record.GetFacility();
  m_city = record.GetCity();
  m_state = record.GetState();
  m_altitude = ShortAltitude(record);
  m_country = key.GetCountryCode();
  m_unusedByte = 0;
  // The class has to be set before ApplyClass, which clears fields by it.
  m_class = DeviceClass(static_cast<std::uint32_t>(key.GetType()));
  ApplyClass();
}

void D151Base_t::StoreTo(std::string& name, gdb::WaypointId_t& key, gdb::Waypoint_t& record) const {
  D101Base_t::StoreTo(name, key, record);
  record.SetFacility(m_facility);
  record.SetCity(m_city);
  record.SetState(m_state);
  // A waypoint without a comment gets its facility name as the comment. The base call has already
  // set the device's comment, so a present one is kept.
  if (record.GetComment().empty()) record.SetComment(m_facility);
  key.SetCountryCode(m_country);
  const std::uint32_t cls = DatabaseClass();
  key.SetType(static_cast<gdb::WaypointType_t::Type_t>(cls));
  if (cls == 1) SetAltitude(record, static_cast<double>(m_altitude));
}

void D151Base_t::ReadTail(bin::istream& in) {
  std::uint8_t cls = 0;
  in >> cls;
  if (in.fail()) return;
  // The highest valid class differs between the derived types. A class beyond it leaves m_class
  // unchanged.
  if (cls > MaxClass()) return Fail(in);
  m_class = cls;
}

void D151Base_t::WriteTail(bin::ostream& out) const { out << m_class; }

void D151Base_t::ReadBody(bin::istream& in) {
  D101Base_t::ReadBody(in);
  ReadFixed(in, m_facility, 30);
  ReadFixed(in, m_city, 24);
  ReadFixed(in, m_state, 2);
  in >> m_altitude;
  ReadFixed(in, m_country, 2);
  in >> m_unusedByte;
  // The part that varies comes last: D154 and D155 override ReadTail to read more after the class.
  ReadTail(in);
  // After a failure m_class may not belong to these fields, so nothing is cleared by it.
  if (!in.fail()) ApplyClass();
}

void D151Base_t::WriteBody(bin::ostream& out) const {
  D101Base_t::WriteBody(out);
  WriteFixed(out, m_facility, 30);
  WriteFixed(out, m_city, 24);
  WriteFixed(out, m_state, 2);
  out << m_altitude;
  WriteFixed(out, m_country, 2);
  // Always 0, whatever was read into m_unusedByte.
  out << std::uint8_t{0};
  WriteTail(out);
}

std::uint32_t D151Wpt_t::DatabaseClass() const {
  // Class 3 marks a locked waypoint. StoreTo and ApplyClass both come through here, so neither
  // completes for one.
  if (m_class == 3) throw WaypointLocked_t(GLO_HERE);
  return ToDatabase(Type151_t::Table(), m_class);
}

std::uint8_t D151Wpt_t::DeviceClass(std::uint32_t databaseClass) const {
  // Types without a row go out as 2; D152, D154 and D155 use 4.
  return static_cast<std::uint8_t>(ToDevice(Type151_t::Table(), databaseClass, 2));
}

std::uint32_t D152Wpt_t::DatabaseClass() const {
  if (m_class == 5) throw WaypointLocked_t(GLO_HERE);
  return ToDatabase(Type152_t::Table(), m_class);
}

std::uint8_t D152Wpt_t::DeviceClass(std::uint32_t databaseClass) const {
  return static_cast<std::uint8_t>(ToDevice(Type152_t::Table(), databaseClass, 4));
}

std::uint32_t D154Wpt_t::DatabaseClass() const {
  if (m_class == 9) throw WaypointLocked_t(GLO_HERE);
  // Class 8 is accepted as type 0 without a lookup.
  if (m_class == 8) return 0;
  return ToDatabase(Type154_t::Table(), m_class);
}

std::uint8_t D154Wpt_t::DeviceClass(std::uint32_t databaseClass) const {
  // Types 5 to 7 become class 4 whatever the table says about them.
  if (databaseClass >= 5 && databaseClass <= 7) return 4;
  return static_cast<std::uint8_t>(ToDevice(Type154_t::Table(), databaseClass, 4));
}

// False for classes 5 to 8 and true for 0 to 4 and for the locked class 9.
bool D154Wpt_t::GetRouteStoreFlag() const { return m_class < 5 || m_class > 8; }

void D154Wpt_t::FillFrom(const gdb::WaypointId_t& key, const gdb::Waypoint_t& record) {
  D151Base_t::FillFrom(key, record);
  m_symbol.FillFrom(record.GetSymbol());
}

void D154Wpt_t::StoreTo(std::string& name, gdb::WaypointId_t& key, gdb::Waypoint_t& record) const {
  D151Base_t::StoreTo(name, key, record);
  record.SetSymbol(m_symbol.ToSymbol());
}

void D154Wpt_t::ReadTail(bin::istream& in) {
  // The class byte precedes the symbol. If the class is refused, failbit is already set when the
  // symbol is read, and ReadBody then skips ApplyClass.
  D151Base_t::ReadTail(in);
  m_symbol.Read(in);
}

void D154Wpt_t::WriteTail(bin::ostream& out) const {
  D151Base_t::WriteTail(out);
  m_symbol.Write(out);
}

// Shares the class table and the locked code 5 with D152; the two differ in the symbol and display
// that D155 adds.
std::uint32_t D155Wpt_t::DatabaseClass() const {
  if (m_class == 5) throw WaypointLocked_t(GLO_HERE);
  return ToDatabase(Type152_t::Table(), m_class);
}

std::uint8_t D155Wpt_t::DeviceClass(std::uint32_t databaseClass) const {
  return static_cast<std::uint8_t>(ToDevice(Type152_t::Table(), databaseClass, 4));
}

void D155Wpt_t::FillFrom(const gdb::WaypointId_t& key, const gdb::Waypoint_t& record) {
  D151Base_t::FillFrom(key, record);
  m_symbol.FillFrom(record.GetSymbol());
  m_display = static_cast<std::uint8_t>(
      ToDeviceStrict(Dspl104_t::Table(), static_cast<std::uint32_t>(record.GetDisplayMode())));
}

void D155Wpt_t::StoreTo(std::string& name, gdb::WaypointId_t& key, gdb::Waypoint_t& record) const {
  D151Base_t::StoreTo(name, key, record);
  record.SetSymbol(m_symbol.ToSymbol());
  record.SetDisplayMode(static_cast<gdb::DisplayMode_t>(ToDatabase(Dspl104_t::Table(), m_display)));
}

void D155Wpt_t::ReadTail(bin::istream& in) {
  D151Base_t::ReadTail(in);
  m_symbol.Read(in);
  // The same rule as in D104: 0 is taken as 3, and values other than 1, 3 and 5 refuse the body.
  ReadDisplay104(in, m_display);
}

void D155Wpt_t::WriteTail(bin::ostream& out) const {
  D151Base_t::WriteTail(out);
  m_symbol.Write(out);
  // Written as held, with no mapping back, so a display that arrived as 0 goes out as 3.
  out << m_display;
}

}  // namespace iog
