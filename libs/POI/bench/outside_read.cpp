// Reads one document from outside as the program does, in a process of its
// own, so that its time, its peak memory and the cores it may use are
// measured and set from outside (/usr/bin/time -v, taskset):
//   poi_outside_read gpx-folder <folder>   builds and saves the POI file of
//                                          the folder, as the wizard does
//   poi_outside_read device-file <file>    reads a unit's description file,
//                                          as every device search does
// Messages for the user go to the standard error stream.
#include "GDX_DavizaDeviceFile.h"
#include "GLO_Exception.h"
#include "GLO_StringConv.h"
#include "POI_VlxFile.h"
#include "WIN_ResString.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

int BuildFolder(const std::filesystem::path& folder) {
  poi::VlxFile_t vlx;
  vlx.SetInputFolder(folder.wstring());
  try {
    vlx.Build();
  } catch (const glo::Exception_t& e) {
    // A folder without a point the build can use, say.
    std::printf("not built: %s\n", glo::WideToNarrow(e.GetMessage(), 65001).c_str());
    return 1;
  }
  const bool saved = vlx.SaveToFolder((folder / "Poi.vlx").wstring());
  std::printf("points %d, %s\n", static_cast<int>(vlx.GetPoiCount()), saved ? "saved" : "not saved");
  return saved ? 0 : 1;
}

int ReadDeviceFile(const std::filesystem::path& file) {
  try {
    gdx::DavizaDeviceFileFactory_t().Create(file.wstring());
    std::printf("read\n");
    return 0;
  } catch (const glo::Exception_t& e) {
    std::printf("refused: %s\n", glo::WideToNarrow(e.GetMessage(), 65001).c_str());
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc == 3 ? argv[1] : "";
  if (mode != "gpx-folder" && mode != "device-file") {
    std::fprintf(stderr, "usage: %s gpx-folder <folder> | device-file <file>\n", argv[0]);
    return 2;
  }
  // A private settings store, as the benchmarks have.
  char settings[] = "/tmp/zr-read-XXXXXX";
  if (mkdtemp(settings) == nullptr) return 1;
  for (const char* name : {"DAVIZA_REGISTRY_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) {
    const std::string path = std::string(settings) + "/" + name;
    std::filesystem::create_directories(path);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    setenv(name, path.c_str(), 1);
  }
  win::SetResourceModule(nullptr);
  const std::filesystem::path path = std::filesystem::absolute(argv[2]);
  const int status = mode == "gpx-folder" ? BuildFolder(path) : ReadDeviceFile(path);
  std::filesystem::remove_all(settings);
  return status;
}
