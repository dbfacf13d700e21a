// The POI record with its nested records, and the alert record.
#pragma once

#include "POI_Poi.h"
#include "POI_Record.h"

namespace poi {

void WritePoi(bin::ostream& out, const POI_t& poi, const WriteContext_t& context);
void WriteAlert(bin::ostream& out, const AlertInfo_t& alert, const WriteContext_t& context);

}  // namespace poi
