// Fuzz entry point of the device description file: the bytes are the file
// on a unit, opened by the factory as a unit's finder does, and every
// reader operation is asked. Refused files are fine; a path that the reader
// hands out must never hold "..", NUL or control characters. The corpus
// holds version 1 and 2 files, one with escaping paths, a foreign and a
// truncated one, one with a document type declaration and one nested
// deeper than any reader follows.
#include "GDX_DavizaDeviceFile.h"
#include "GDX_Exception.h"
#include "GDX_UnitPath.h"
#include "WIN_ResString.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

const gdx::AcceptedIdentifiers_t kAccepted = {
    {L"GPSData", {L"http://www.topografix.com/GPX/1/1"}},
    {L"CustomPOI", {L"VLX0.0"}},
    {L"SupplementalMaps", {L"IMG", L"IMG-Format1", L"IMG-Format2"}},
    {L"PreProgrammedMaps", {}},
};

void MustBeHarmless(const std::wstring& path) {
  if (!gdx::IsHarmlessUnitPath(path)) std::abort();
}

void AskEverything(gdx::DavizaDeviceFileIntf_t& reader) {
  reader.GetCapabilities(kAccepted);
  reader.GetDisplayName();
  reader.GetUnitId();
  reader.GetSoftwareVersionOf(reader.GetPartNumber());
  reader.FindUpdateFileText(L"/Daviza/", L"U.bin");
  try {
    const glo::Optional_t<std::wstring> application = reader.GetApplicationPath();
    if (application.IsSet()) MustBeHarmless(application.Get());
  } catch (const gdx::InvalidDavizaDeviceFile_t&) {
  }
  try {
    MustBeHarmless(reader.GetUpdateFilePath(reader.GetPartNumber(), L"Daviza", L"U.bin"));
  } catch (const gdx::InvalidDavizaDeviceFile_t&) {
  }
  for (const wchar_t* type : {L"GPSData", L"CustomPOI", L"SupplementalMaps", L"AudibleBooks"}) {
    for (const int direction : {0, 1}) {
      try {
        for (const std::wstring& path :
             reader.GetFilesForTypes(type, {L"IMG-Format2", L"", L"VLX0.0"}, L"Daviza", L"Temp", direction)) {
          MustBeHarmless(path);
        }
        reader.GetDataTypeFiles(type, direction);
        reader.GetProductInventory();
      } catch (const gdx::InvalidDavizaDeviceFile_t&) {
      } catch (const glo::Assert_t&) {
        // Only a file without mass-storage mode may refuse these.
        if (reader.GetCapabilities(kAccepted).count(27) != 0) std::abort();
      }
    }
  }
}

// The readers open files by path: one in a folder of our own, removed at exit.
std::string PrivateFile() {
  static std::string folder = (std::filesystem::temp_directory_path() / "gdx-fuzz-XXXXXX").string();
  if (mkdtemp(folder.data()) == nullptr) std::abort();
  std::atexit([] { std::filesystem::remove_all(folder); });
  return folder + "/DavizaDevice.xml";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool textsChosen = win::SetResourceModule(nullptr);
  static const std::string path = PrivateFile();
  (void)textsChosen;
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  try {
    const auto reader = gdx::DavizaDeviceFileFactory_t().Create(std::wstring(path.begin(), path.end()));
    AskEverything(*reader);
  } catch (const gdx::InvalidDavizaDeviceFile_t&) {
  } catch (const glo::CommunicationsError_t&) {
  }
  std::filesystem::remove(path);
  return 0;
}
