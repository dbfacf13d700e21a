// Receiving user data from a GPX file.
#include "GDX_GpxFile.h"

#include "GPD_Document.h"

namespace gdx {

void ReadGpxFile(thr::Progress_t& progress, const std::wstring& path, const DataKindSet_t& kinds,
                 gdb::Database_t& database) {
  // Opening and reading are one pass: the records go into the database as
  // they are read.
  gpx::ReadGpxFile(path, database);
  progress.Increment();
  progress.Increment();
  if (!kinds.HasWaypoints() && !kinds.HasRoutes()) {
    database.EraseAllWaypoints();
  } else if (!kinds.HasWaypoints()) {
    database.EraseUnusedWaypoints();
  } else if (!kinds.HasRoutes()) {
    database.EraseAllRoutes();
  }
  if (!kinds.HasTracks()) database.EraseAllTracks();
}

}  // namespace gdx
