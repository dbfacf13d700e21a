/*
 * Decodes altitudes, positions, boxes and position lists from a binary stream, the larger readers
 * built on the smaller ones. Positions, boxes and lists are gathered in locals and assigned only
 * while the stream is still good. The stream's fail state is the only error report, so callers
 * test it after a read.
 */
#include "GEO_Stream.h"

#include "GLO_Exception.h"

namespace geo {

void ReadAltitude(doc::HeaderStream_t& context, Altitude_t& altitude) {
  bin::istream& in = context.GetStream();
  if (in.fail()) return;
  bool present = false;
  in >> present;
  if (in.fail()) return;
  double value = 0;
  if (present) {
    in >> value;
    if (!in.fail()) altitude = value;
    return;
  }
  // Below version 102 the eight bytes of the double follow even a zero flag; left unread, they
  // would be taken for the next field.
  if (context.GetHeader().dataVersion < 102) in >> value;
  altitude.Reset();
}

void ReadPosition(doc::HeaderStream_t& context, Position_t& position) {
  bin::istream& in = context.GetStream();
  if (in.fail()) return;
  std::int32_t latitude = 0, longitude = 0;
  Altitude_t altitude;
  in >> latitude >> longitude;
  ReadAltitude(context, altitude);
  if (in.fail()) return;
  try {
    position = Position_t(latitude, longitude, altitude);
  } catch (const glo::OutOfRange_t&) {
    in.setstate(bin::ios::badbit);
  }
}

void ReadBox(doc::HeaderStream_t& context, Box_t& box) {
  bin::istream& in = context.GetStream();
  bool empty = false;
  in >> empty;
  if (in.fail()) return;
  if (empty) {
    box = Box_t();
    return;
  }
  Position_t northEast, southWest;
  ReadPosition(context, northEast);
  ReadPosition(context, southWest);
  if (!in.fail()) box = Box_t(northEast, southWest);
}

void ReadPositions(doc::HeaderStream_t& context, std::vector<Position_t>& positions) {
  bin::istream& in = context.GetStream();
  std::uint32_t count = 0;
  in >> count;
  if (in.fail()) return;
  std::vector<Position_t> read;  // grows with what the input holds, not with its count
  // The fail check ends the loop at the first short read, so a count of 0xFFFFFFFF over one stored
  // position stops on the second pass.
  for (std::uint32_t i = 0; i < count && !in.fail(); ++i) {
    Position_t p;
    ReadPosition(context, p);
    if (!in.fail()) read.push_back(p);
  }
  if (!in.fail()) positions.swap(read);
}

}  // namespace geo
