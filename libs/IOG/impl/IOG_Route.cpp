/*
 * Translates route headers and the links between route points between database objects and device
 * frames. The base classes fix the sequence: Decode checks the frame id, runs the derived ReadBody
 * and then checks the stream, and Encode wraps whatever WriteBody produced. FillFrom loads the
 * members from the database side before Encode, and StoreTo hands them back after Decode. Each
 * ReadBody must take its fields in the order its WriteBody puts them.
 */
#include "IOG_Route.h"

#include "GLO_Exception.h"
#include "IOG_Tables.h"
#include "IOG_Text.h"
#include "IOG_Waypoint.h"

namespace iog {

using namespace impl;

void RouteHeader_t::Decode(const iol::Frame_t& frame) {
  GLO_ASSERT(frame.GetId() == GetId());
  iol::FrameStream_t stream(frame);
  ReadBody(stream);
  ThrowIfFailed(stream, frame, GLO_HERE);
}

iol::Frame_t RouteHeader_t::Encode() const {
  iol::FrameStream_t stream;
  WriteBody(stream);
  return MakeFrame(stream);
}

// Gives every output a defined value. Derived versions call this first and then set what their
// header carries; called last, it would wipe the name again.
void RouteHeader_t::StoreTo(std::string& name, gdb::RouteId_t& key, bool& routeZero) const {
  name.clear();
  key = gdb::RouteId_t(std::wstring(), false);
  routeZero = false;
}

void D200RteHdr_t::FillFrom(const gdb::RouteId_t&, std::uint32_t number) {
  // The number is sent as one byte: 255 still fits, while 256 would wrap to 0, which StoreTo
  // reports as route zero.
  if (number >= 256) throw glo::OutOfRange_t(GLO_HERE, std::wstring());
  m_number = static_cast<std::uint8_t>(number);
}

void D200RteHdr_t::StoreTo(std::string& name, gdb::RouteId_t& key, bool& routeZero) const {
  RouteHeader_t::StoreTo(name, key, routeZero);
  routeZero = m_number == 0;
}

void D200RteHdr_t::ReadBody(bin::istream& in) { in >> m_number; }

void D200RteHdr_t::WriteBody(bin::ostream& out) const { out << m_number; }

void D201RteHdr_t::FillFrom(const gdb::RouteId_t& key, std::uint32_t number) {
  D200RteHdr_t::FillFrom(key, number);
  m_comment = key.GetName();
}

void D201RteHdr_t::StoreTo(std::string& name, gdb::RouteId_t& key, bool& routeZero) const {
  D200RteHdr_t::StoreTo(name, key, routeZero);
  name = ToNarrow(m_comment);
}

void D201RteHdr_t::ReadBody(bin::istream& in) {
  D200RteHdr_t::ReadBody(in);
  ReadFixed(in, m_comment, 20);
}

void D201RteHdr_t::WriteBody(bin::ostream& out) const {
  D200RteHdr_t::WriteBody(out);
  WriteFixed(out, m_comment, 20);
}

// This header has no number field, so the argument is ignored and StoreTo leaves routeZero false.
void D202RteHdr_t::FillFrom(const gdb::RouteId_t& key, std::uint32_t) { m_identifier = key.GetName(); }

void D202RteHdr_t::StoreTo(std::string& name, gdb::RouteId_t& key, bool& routeZero) const {
  RouteHeader_t::StoreTo(name, key, routeZero);
  name = ToNarrow(m_identifier);
}

void D202RteHdr_t::ReadBody(bin::istream& in) { ReadTerminated(in, m_identifier, 64); }

void D202RteHdr_t::WriteBody(bin::ostream& out) const { WriteTerminated(out, m_identifier, 64); }

void RteLink_t::Decode(const iol::Frame_t& frame) {
  GLO_ASSERT(frame.GetId() == GetId());
  iol::FrameStream_t stream(frame);
  ReadBody(stream);
  ThrowIfFailed(stream, frame, GLO_HERE);
}

iol::Frame_t RteLink_t::Encode() const {
  iol::FrameStream_t stream;
  WriteBody(stream);
  return MakeFrame(stream);
}

void D210RteLink_t::FillFrom(const gdb::Path_t& path) {
  // The subclass word has one byte in the link. A larger one, such as 256, discards the whole
  // path, name included, in favour of a default one, whose own word must be below 256 for the
  // recursion to end.
  if (path.GetSubclassWord() >= 256) return FillFrom(gdb::Path_t());
  m_class = static_cast<std::uint16_t>(ToDeviceStrict(Type210_t::Table(), path.GetType()));
  m_direction = static_cast<std::uint8_t>(ToDeviceStrict(Direction210_t::Table(), path.GetDirection()));
  m_byteValue = static_cast<std::uint8_t>(path.GetSubclassWord());
  m_secondValue = static_cast<std::int32_t>(path.GetSecondSubclass());
  m_value = static_cast<std::int32_t>(path.GetFirstSubclass());
  m_classBytes = path.GetSubclassBytes();
  m_identifier = path.GetName();
}

void D210RteLink_t::StoreTo(gdb::Path_t& path) const {
  path = gdb::Path_t();
  // Class 255 has no row: the link keeps the default type.
  if (HasDeviceRow(Type210_t::Table(), m_class)) {
    path.SetType(static_cast<gdb::Path_t::Type_t>(ToDatabase(Type210_t::Table(), m_class)));
  }
  // Needs no row check like the one above, since ReadBody admits only directions 0 to 2 and the
  // table has a row for each.
  path.SetDirection(static_cast<gdb::Path_t::Direction_t>(ToDatabase(Direction210_t::Table(), m_direction)));
  path.SetSubclassWord(m_byteValue);
  path.SetSecondSubclass(static_cast<std::uint32_t>(m_secondValue));
  path.SetFirstSubclass(static_cast<std::uint32_t>(m_value));
  path.SetSubclassBytes(m_classBytes);
  path.SetName(m_identifier);
}

void D210RteLink_t::ReadBody(bin::istream& in) {
  // Class and direction wait in locals until they pass the range check, so a rejected body leaves
  // those two members unchanged; the other fields are read straight into place. Class 4 or
  // direction 3 sets the failbit, which Decode then examines.
  std::uint16_t cls = 0;
  std::uint8_t direction = 0;
  in >> cls >> direction >> m_byteValue >> m_secondValue >> m_value;
  ReadSubclassData(in, m_classBytes);
  ReadCodePageText(in, m_identifier);
  if (in.fail()) return;
  if ((cls > 3 && cls != 255) || direction > 2) return in.setstate(bin::ios::failbit);
  m_class = cls;
  m_direction = direction;
}

void D210RteLink_t::WriteBody(bin::ostream& out) const {
  out << m_class << m_direction << m_byteValue << m_secondValue << m_value;
  WriteSubclassData(out, m_classBytes);
  WriteCodePageText(out, m_identifier);
}

}  // namespace iog
