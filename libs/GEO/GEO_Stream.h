// Positions and boxes read from binary user-data streams. Bad data never
// throws: the output stays unchanged and the stream is failed or bad.
#pragma once

#include "DOC_HeaderStream.h"
#include "GEO_Box.h"
#include "GEO_Position.h"

#include <vector>

namespace geo {

// A presence byte and, when present, a double; documents of application data
// version below 102 carry the double even when absent.
void ReadAltitude(doc::HeaderStream_t& context, Altitude_t& altitude);
// Latitude and longitude units, then the altitude; a latitude out of range
// marks the stream bad.
void ReadPosition(doc::HeaderStream_t& context, Position_t& position);
// An "empty" flag byte, then the north-east and the south-west corner.
void ReadBox(doc::HeaderStream_t& context, Box_t& box);
// A 32-bit count, then the positions.
void ReadPositions(doc::HeaderStream_t& context, std::vector<Position_t>& positions);

}  // namespace geo
