// The roots of GPX 1.0 and 1.1 documents repeat their waypoints, routes and
// tracks without bound, so a streamed read may check runs of them apart.
#pragma once

#include "XML_StreamReader.h"

#include <vector>

namespace gpx {

std::vector<xml::RecordHandler_t::RepeatedRecords_t> RepeatedRecords();

}  // namespace gpx
