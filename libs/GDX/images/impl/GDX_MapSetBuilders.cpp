// The per-family files of a map-set image and the grouping of a set's maps
// by family.
#include "GDX_MapSetBuilders.h"

#include "GDB_Database.h"
#include "GDX_DeviceSettings.h"
#include "GLO_Char.h"
#include "GLO_Exception.h"
#include "GLO_StringConv.h"
#include "GLO_WinError.h"
#include "MDR_Exception.h"
#include "MDR_Trimmer.h"
#include "MPL_Map.h"
#include "MPL_MapDirectory.h"
#include "MPL_MapIndex.h"
#include "MPL_OpenMapsDatabase.h"
#include "TDB_InstalledProducts.h"
#include "TDB_ProductDir.h"
#include "THR_Progress.h"
#include "TRF_Exception.h"
#include "TRF_Trimmer.h"
#include "WIN_Folders.h"
#include "WIN_Locale.h"
#include "WIN_Path.h"
#include "WIN_SmartTempFile.h"

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <mutex>
#include <unistd.h>

namespace gdx {

namespace {

// Groups the maps of a set by family and prepares the files that go into its image once per
// family: trimmed index and traffic files, and installed type files. The builders do all their
// work in their constructors and keep the resulting paths, so one that exists is finished, and a
// failure or a cancel comes as an exception. Index and traffic share the grouping by
// MapsByFamily_t and report through the same progress callback. Families, products and settings
// are reached through GetMapSetSources, whose source can be exchanged for the whole process.
class InstalledSources_t : public MapSetSourcesIntf_t {
 public:
  const tdb::Families_t& GetFamilies() override { return tdb::InstalledProducts_t::GetProductTable().families; }
  const tdb::Product_t& GetProduct(std::uint32_t key) override {
    return tdb::ProductDir_t::Instance().GetProduct(key);
  }
  bool GetRouteCalcData() override { return DeviceSettings_t::Instance().GetRouteCalcData().Get(); }
  std::uint64_t GetFreeBytes(const std::wstring& path) override { return win::GetFreeDiskSpaceOfDrive(path); }
};

std::mutex g_sourcesMutex;
// Null means that the installed products are used. The pointer is read and changed under
// g_sourcesMutex and is not owned.
MapSetSourcesIntf_t* g_sources = nullptr;

// What the trimmers' callbacks are given.
struct ProgressContext_t {
  // Both are references, so the context must outlive the trim it is passed to. The builders keep
  // it as a local beside the loop.
  thr::Progress_t& progress;
  const thr::Event_t& cancel;
};

bool ReportProgress(std::uint8_t percent, void* context, std::uint16_t line) {
  glo::Assert(context != nullptr, __FILE__, line);
  auto* c = static_cast<ProgressContext_t*>(context);
  c->progress.SetPosition(percent);
  // A cancel leaves the trimmer by this exception and not by the return value, which is always
  // true.
  if (c->cancel.Wait(0)) throw glo::Terminate_t(GLO_HERE);
  return true;
}

// Two thin wrappers, so that a failed check names the line of the callback that was in use.
bool IndexProgress(std::uint8_t percent, void* context) { return ReportProgress(percent, context, __LINE__); }
bool TrafficProgress(std::uint8_t percent, void* context) { return ReportProgress(percent, context, __LINE__); }

const tdb::Family_t& FindFamily(std::uint16_t id, std::uint16_t line) {
  const tdb::Families_t& families = GetMapSetSources().GetFamilies();
  const auto found = families.find(id);
  glo::Assert(found != families.end(), __FILE__, line);
  return found->second;
}

}  // namespace

// The lock covers only the reading of the pointer. The reference is used after it is released, so
// a source that was set must stay alive until its last user is done.
MapSetSourcesIntf_t& GetMapSetSources() {
  static InstalledSources_t installed;
  std::lock_guard<std::mutex> lock(g_sourcesMutex);
  return g_sources ? *g_sources : installed;
}

// Returns the source that was set before, so a caller can put it back later. Null brings the
// installed products back.
MapSetSourcesIntf_t* SetMapSetSources(MapSetSourcesIntf_t* sources) {
  std::lock_guard<std::mutex> lock(g_sourcesMutex);
  MapSetSourcesIntf_t* previous = g_sources;
  g_sources = sources;
  return previous;
}

// Family 5 gives 00000005. The extension is added by the builders.
std::wstring FamilyFileName(std::uint16_t familyId) {
  wchar_t name[16];
  std::swprintf(name, 16, L"%08u", static_cast<unsigned>(familyId));
  return name;
}

BuildFolder_t::BuildFolder_t() {
  try {
    m_path = win::MakeOwnTempFolder(win::own_temp::kMapSetFolder);
  } catch (const win::Error_t&) {
    // No folder of its own exists yet at this point, so the error names the product's temporary
    // folder.
    throw glo::FileError_t(GLO_HERE, win::GetProductTempFolder());
  }
}

BuildFolder_t::~BuildFolder_t() {
  // Only an empty folder goes: the builders delete their own files first.
  ::rmdir(win::FileSystemPath(m_path).c_str());
}

MapsByFamily_t::MapsByFamily_t(const gdb::Database_t& mapSet, const thr::Event_t& cancel) {
  const tdb::Families_t& families = GetMapSetSources().GetFamilies();
  for (const gdb::Map_t& map : mapSet.GetMaps()) {
    if (cancel.Wait(0)) throw glo::ExitThread_t();
    const std::uint16_t family = tdb::FamilyIdOf(map.GetProduct());
    const mpl::MapIndex_t& index = mpl::GetMapIndex(family, families);
    if (!index.HasEntries()) continue;
    for (auto at = index.GetEntries().begin(); at != index.GetEntries().end(); ++at) {
      // One map of the set can stand for several ids. If map 7 has index entries with the ids 100
      // and 101 under its product, both are added. A family gets an entry only on the first match,
      // so families without matching maps do not appear at all.
      if (at->productKey == map.GetProduct() && at->leaf == map.GetNumber()) (*this)[family].push_back(at->mapId);
    }
  }
}

FamilySet_t::FamilySet_t(const gdb::Database_t& mapSet, const thr::Event_t& cancel) {
  for (const gdb::Map_t& map : mapSet.GetMaps()) {
    if (cancel.Wait(0)) throw glo::ExitThread_t();
    const std::uint16_t family = tdb::FamilyIdOf(map.GetProduct());
    // Family 0 is left out, and a family with several maps is kept once.
    if (family != 0) insert(family);
  }
}

BuiltFiles_t::~BuiltFiles_t() {
  try {
    // A path whose file was never written just fails to be removed, which is harmless here.
    // Exceptions are swallowed below because one leaving a destructor would end the program.
    for (const std::wstring& path : m_paths) std::remove(win::FileSystemPath(path).c_str());
  } catch (...) {
  }
}

IndexBuilder_t::IndexBuilder_t(thr::Progress_t& progress, const thr::Event_t& cancel, const gdb::Database_t& mapSet,
                               const std::wstring& folder) {
  const MapsByFamily_t groups(mapSet, cancel);
  // The trimmers report percentages, so the total is 100. Each family starts again from its own
  // first percentage.
  progress.SetTotal(100);
  progress.SetPosition(0);
  ProgressContext_t context{progress, cancel};
  for (const auto& [familyId, ids] : groups) {
    const tdb::Family_t& family = FindFamily(familyId, __LINE__);
    if (!family.mdrPath.IsSet()) continue;
    mpl::MapsDatabase_t db = mpl::OpenMdrDatabase(family, cancel);
    const std::wstring mdrFile = mpl::FindMdrFile(family, db);
    const mpl::MapDirectory_t directory(familyId, db, mdrFile);
    mdr::Trimmer_t trimmer(directory);
    const std::wstring name = FamilyFileName(familyId);
    // Listed before the file exists, so that a failed trim is cleaned up too.
    m_paths.push_back(folder + name + L".MDR");
    try {
      const std::vector<unsigned> kept(ids.begin(), ids.end());
      trimmer.Trim(win::FileSystemPath(m_paths.back()), kept, IndexProgress, &context);
    } catch (const mdr::Exception_t& e) {
      // Passed on as the general exception, with the place and text of the original.
      throw glo::Exception_t(e.GetSourceFile(), e.GetLine(), e.GetMessage());
    }
    std::vector<std::wstring> srtFiles;
    db.GetSrtFiles(srtFiles);
    for (const std::wstring& srt : srtFiles) {
      // Only the sort file with the same name as the index file belongs to it. It is copied under
      // the family's number, so family 5 gets 00000005.MDR and 00000005.SRT.
      if (srt != mdrFile) continue;
      m_paths.push_back(folder + name + L".SRT");
      db.CopyFileOut(srt + L".SRT", m_paths.back());
      break;
    }
  }
}

TrafficBuilder_t::TrafficBuilder_t(thr::Progress_t& progress, const thr::Event_t& cancel,
                                   const gdb::Database_t& mapSet, const std::wstring& folder) {
  const MapsByFamily_t groups(mapSet, cancel);
  progress.SetTotal(100);
  progress.SetPosition(0);
  ProgressContext_t context{progress, cancel};
  for (const auto& [familyId, ids] : groups) {
    const tdb::Family_t& family = FindFamily(familyId, __LINE__);
    if (!family.trfPath.IsSet()) continue;
    try {
      mpl::TrafficFile_t file(*family.trfPath);
      const std::wstring path = folder + FamilyFileName(familyId) + L".TRF";
      trf::Trimmer_t trimmer(file);
      trimmer.Trim(win::FileSystemPath(path), ids, TrafficProgress, &context);
      // The path is listed only after the trim and only if something was kept, so an empty traffic
      // file is not copied into the image.
      if (!trimmer.IsEmpty()) m_paths.push_back(path);
    } catch (const trf::Assert_t& e) {
      throw glo::Exception_t(e.File().c_str(), static_cast<std::uint16_t>(e.Line()), e.Message(), std::string());
    }
  }
}

TypeBuilder_t::TypeBuilder_t(const thr::Event_t& cancel, const gdb::Database_t& mapSet) {
  // The families come from the products alone, without the map index, so a type file is found even
  // for a family whose index has no entries.
  const FamilySet_t families(mapSet, cancel);
  for (std::uint16_t familyId : families) {
    if (cancel.Wait(0)) throw glo::ExitThread_t();
    const tdb::Family_t& family = FindFamily(familyId, __LINE__);
    // Kept as installed: folders compare with case here. The name goes into
    // the image upper-cased.
    if (family.typPath.IsSet()) m_paths.push_back(*family.typPath);
  }
}

}  // namespace gdx
