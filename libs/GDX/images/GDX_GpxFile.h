// Receiving user data from a GPX file, as every file-based unit does.
#pragma once

#include <string>

#include "GDB_Database.h"
#include "GDX_DataKindSet.h"
#include "THR_Progress.h"

namespace gdx {

// Reads the file (GPX 1.0 or 1.1) into the database, advancing the progress
// by one step after opening and one after reading, then keeps only the asked
// kinds: waypoints (1), the routes (3) with the waypoints they use, tracks
// (4). Errors of opening or reading pass through; an empty database stays
// empty when the file fails, a filled one keeps what was added before.
void ReadGpxFile(thr::Progress_t& progress, const std::wstring& path, const DataKindSet_t& kinds,
                 gdb::Database_t& database);

}  // namespace gdx
