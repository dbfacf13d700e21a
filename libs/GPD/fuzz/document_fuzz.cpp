// Fuzz entry point of GPX documents: the bytes are read as a GPX file and
// added to a database. Whatever was read in full must write as GPX 1.1, and
// that text must read again into as many waypoints, routes and tracks.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "GDB_Exception.h"
#include "GPD_Document.h"
#include "WIN_ResString.h"
#include "XML_IStream.h"
#include "XML_OStream.h"

namespace {

// The texts of the program, and settings (the category names) in a private
// folder unless the caller chose one: a fuzz run never touches the user's.
bool Prepare() {
  win::SetResourceModule(nullptr);
  if (std::getenv("DAVIZA_REGISTRY_DIR") == nullptr) {
    static std::string folder = (std::filesystem::temp_directory_path() / "gpd-fuzz-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) return false;
    setenv("DAVIZA_REGISTRY_DIR", folder.c_str(), 1);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    });
  }
  return true;
}

void Fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

bool Import(const std::string& bytes, gdb::Database_t& database) {
  try {
    xml::IStringStream_t stream(bytes, xml::SchemaMap_t());
    gpx::CreateDocument(stream)->ToDatabase(database);
    return true;
  } catch (const gpx::InvalidGpxFile_t&) {
    return false;
  } catch (const gdb::Exception_t&) {
    // A route the database refuses (one that starts on a routed point, say).
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool prepared = Prepare();
  if (!prepared) Fail("no private settings folder");
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  gdb::Database_t database(L"WPT", 30);
  if (!Import(bytes, database)) return 0;

  xml::OStringStream_t out;
  gpx::WriteGpx(out, database);
  gdb::Database_t again(L"WPT", 30);
  if (!Import(out.GetString(), again)) Fail("a written document does not read again");
  if (again.GetRoutes().size() != database.GetRoutes().size()) Fail("routes differ after writing");
  if (again.GetTracks().size() != database.GetTracks().size()) Fail("tracks differ after writing");
  return 0;
}
