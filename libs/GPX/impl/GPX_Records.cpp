/*
 * Names wpt, rte and trk as the repeated records under the gpx root element, once for GPX 1.0 and
 * once for 1.1.
 */
#include "GPX_Records.h"

#include "gpx10/GPX10_Gpx_t.h"
#include "gpx10/GPX10_Schema.h"
#include "gpx11/GPX11_Schema.h"
#include "gpx11/GPX11_gpxType.h"

namespace gpx {

std::vector<xml::RecordHandler_t::RepeatedRecords_t> RepeatedRecords() {
  return {{gpx10::NamespaceUri(), gpx10::Gpx_t::ElementName(), {L"wpt", L"rte", L"trk"}},
          {gpx11::NamespaceUri(), gpx11::gpxType::ElementName(), {L"wpt", L"rte", L"trk"}}};
}

}  // namespace gpx
