// Receiving user data from a GPX file.
#include "GDX_GpxFile.h"

#include "GPD_Document.h"

namespace gdx {

// Loads the whole GPX file into the database, then erases the kinds that were not asked for, with
// one progress step after opening and one after converting.
void ReadGpxFile(thr::Progress_t& progress, const std::wstring& path, const DataKindSet_t& kinds,
                 gdb::Database_t& database) {
  const glo::AutoPtr_t<gpx::DocumentIntf_t> document = gpx::OpenGpxFile(path);
  progress.Increment();
  document->ToDatabase(database);
  progress.Increment();
  if (!kinds.HasWaypoints() && !kinds.HasRoutes()) {
    database.EraseAllWaypoints();
  } else if (!kinds.HasWaypoints()) {
    // Routes were asked for and need their waypoints, so only the unused ones go.
    database.EraseUnusedWaypoints();
  } else if (!kinds.HasRoutes()) {
    database.EraseAllRoutes();
  }
  if (!kinds.HasTracks()) database.EraseAllTracks();
}

}  // namespace gdx
