// Map-set images: the layout of the image with its map list, its size, and
// its creation for a transfer thread.
#include "GDX_MapImage.h"

#include "BIN_fstream.h"
#include "BIN_record.h"
#include "DOC_HeaderStream.h"
#include "DSK_Directory.h"
#include "DSK_Exception.h"
#include "DSK_File.h"
#include "DSK_FileBuffer.h"
#include "DSK_Partition.h"
#include "DSK_Sizing.h"
#include "FIL_FileError.h"
#include "GDB_Database.h"
#include "GDB_Stream.h"
#include "GDX_GpsXferThread.h"
#include "GDX_MapSetBuilders.h"
#include "GLO_Char.h"
#include "GLO_Exception.h"
#include "GLO_NumericCast.h"
#include "MDR_Exception.h"
#include "MDR_Trimmer.h"
#include "MPL_FileMedia.h"
#include "MPL_Map.h"
#include "MPL_MapDirectory.h"
#include "MPL_MapIndex.h"
#include "MPL_OpenMapsDatabase.h"
#include "TDB_Product.h"
#include "TDB_RegionDir.h"
#include "THR_Progress.h"
#include "TRF_Exception.h"
#include "TRF_Trimmer.h"
#include "TUI_MessageBox.h"
#include "WIN_BuildInfo.h"
#include "WIN_Error.h"
#include "WIN_File.h"
#include "WIN_Folders.h"
#include "WIN_Locale.h"
#include "WIN_Path.h"
#include "WIN_ResString.h"
#include "WIN_SiblingTempFile.h"
#include "WIN_SmartTempFile.h"
#include "WIN_SplitPath.h"
#include "syserr.h"
#include "vol.h"
#include "GLO_StringConv.h"

#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <map>
#include <new>
#include <set>

namespace gdx {

namespace {

// Builds a map-set image, a disk with one partition held in a host file, and works out its size
// beforehand. CreateMapImage checks the sizes against the free space and the capacity, builds the
// per-family files in a temporary folder, then has BuildMapImage and FillImage write the image
// beside its target before moving it into place. The sizes are listed before anything is copied,
// because the partition is laid out from them. ListMapSetFileSizes serves both the estimates and
// the build. Failures meant for the user are shown in a message box and end in glo::ExitThread_t,
// while a cancel seen during the fill is thrown as glo::Terminate_t.
constexpr std::uint32_t kNotice = 0x30;       // exclamation icon, OK
constexpr std::uint32_t kOkCancel = 0x31;     // exclamation icon, OK and Cancel
// One byte short of 4 GiB, the largest byte count that fits in 32 bits. PlanBytes refuses more,
// and CreateMapImage cuts larger capacities down to it.
constexpr std::uint64_t kLargestImage = 0xFFFFFFFF;
constexpr std::uint32_t kRoutingProduct = 0x00020001;
// The two codes FillImage takes to mean that a product file is gone. A win::FileError_t with
// another code is rethrown.
constexpr std::uint32_t kFileNotFound = 2, kPathNotFound = 3;

std::wstring Text(std::uint32_t id) { return win::ResString_t(id, GLO_HERE).Get(); }
std::wstring Format(std::uint32_t id, const std::vector<std::wstring>& args) {
  return win::ResString_t(id, GLO_HERE).Format(args, GLO_HERE);
}

// Pads with zeros on the left, so 1234 becomes 00001234. A 32-bit number has at most ten digits,
// so the buffer always holds the text and its terminator.
std::wstring EightDigits(std::uint32_t number) {
  wchar_t text[16];
  std::swprintf(text, 16, L"%08u", static_cast<unsigned>(number));
  return text;
}

bool Contains(const std::wstring& name, const wchar_t* part) { return name.find(part) != std::wstring::npos; }

// The document header the map list's texts are written under: data version
// 0 writes them in the user's ANSI code page.
doc::Header_t ListHeader() {
  doc::Header_t header;
  header.formatVersion = 102;
  return header;
}

void WriteRecord(bin::ostream& out, bin::oldrecord_t& record) { out << record; }

void WriteMapRecord(bin::ostream& out, const gdb::Map_t& map) {
  bin::oldrecord_t record('L');
  gdb::Write(record, ListHeader(), map);
  WriteRecord(out, record);
}

void WriteProductRecord(bin::ostream& out, std::uint32_t key, std::uint16_t value5, std::uint32_t complete) {
  bin::oldrecord_t record('P');
  record << key << value5 << complete;
  WriteRecord(out, record);
}

void WriteVolumeRecord(bin::ostream& out, const gdb::Volume_t& volume) {
  bin::oldrecord_t record('V');
  gdb::Write(record, ListHeader(), volume);
  WriteRecord(out, record);
}

void WriteFamilyRecord(bin::ostream& out, std::uint32_t key, const std::wstring& familyName) {
  bin::oldrecord_t record('F');
  // Set before the name is streamed, because the code page has to be in force when the wide text
  // is converted.
  static_cast<bin::ostream&>(record).SetCodePage(win::GetAsciiCodePage());
  record << key << familyName;
  WriteRecord(out, record);
}

// Closes a list written through a stream that keeps only its state: a write
// or a close that failed is told with the file and the system's reason,
// never left as a short list for the image.
void CloseWritten(bin::ofstream& out, const std::wstring& path) {
  // The state is taken before the close, so that an earlier failed write still counts when the
  // close itself succeeds.
  const bool written = out.good();
  out.close();
  if (written && out.good()) return;
  const std::uint32_t code = syserr::GetLastError();
  // When the system left no code, a general device error stands in, so that the exception never
  // carries 0.
  throw win::FileError_t(GLO_HERE, path, code != 0 ? code : syserr::kIoDevice);
}

// The size goes through a checked cast to 32 bits. The caller passes its own line, so a failure
// points to the place that asked for the size and not to this helper.
std::uint32_t FileSize32(const std::wstring& path, std::uint16_t line) {
  const win::File_t file(path, win::GENERIC_READ, win::OPEN_EXISTING, win::FILE_ATTRIBUTE_NORMAL,
                         win::FILE_SHARE_READ | win::FILE_SHARE_WRITE);
  return glo::NumericCast<std::uint32_t>(file.GetSize(), __FILE__, line);
}

// The image's root: the partition's root directory.
dsk::Directory_t& MakePartition(dsk::Disk_t& disk, const std::wstring& label, const FileSizes_t& sizes,
                                bool fillFreeSpace) {
  // Either the partition takes all the free space of the disk, or its size comes from a plan made
  // for the listed files. Only the first way has to check that the files fit, since there the size
  // is not derived from them.
  if (fillFreeSpace) {
    std::uint64_t free = disk.GetFreeSectors();
    // With no sector left, the last partition is shrunk to make room and the free count is read
    // again, as the old value no longer holds.
    if (free == 0) {
      disk.ShrinkLastPartition();
      free = disk.GetFreeSectors();
    }
    // The block count must fit in 16 bits, so the block size doubles until it does. With 1,000,000
    // free sectors, a shift of 3 gives 125,000, still too many, and a shift of 4 gives 62,500, so
    // blocks are 16 sectors long. Sectors that do not fill a last block are left out.
    std::uint8_t e = 0;
    while ((free >> e) > 0xFFFF) ++e;
    const auto blocks = static_cast<std::uint16_t>(free >> e);
    dsk::PrivPartition_t* partition = disk.AddPartition(label, dsk::PartitionSize_t(blocks, e), true);
    // Planned with the same exponent as the partition, so that both block counts are in the same
    // unit and can be compared. Too many blocks end in dsk::DiskFull_t before the partition is
    // formatted, and CreateMapImage turns that into a message.
    const dsk::PartitionParams_t needed(sizes, e);
    if (needed.GetTotalBlocks() > blocks) throw dsk::DiskFull_t(GLO_HERE);
    partition->Format(needed.GetDirectoryBlocks());
    return partition->GetRootDirectory();
  }
  const dsk::PartitionParams_t plan = dsk::PartitionParams_t::Best(sizes);
  dsk::PrivPartition_t* partition = disk.AddPartition(label, plan.GetSize(), true);
  partition->Format(plan.GetDirectoryBlocks());
  return partition->GetRootDirectory();
}

// The file keeps only the last part of its host path, in upper case, and lands directly in the
// root directory. The explicit Close matters because the destructor does not report a failed
// write.
void CopyIn(const std::wstring& hostPath, dsk::Directory_t& root, const dsk::DiskPtr_t& disk) {
  const std::wstring name =
      glo::ToUpper(std::filesystem::path(hostPath).filename().wstring(), win::GetUserDefaultLocale());
  dsk::File_t file(name, root, dsk::File_t::eWrite, disk);
  dsk::CopyHostFileIn(hostPath, file);
  file.Close();
}

// Whether every leaf map of the family's index is among the product's maps.
std::uint32_t IsComplete(std::uint32_t productKey, const std::set<std::uint32_t>& ids) {
  // The upper 16 bits of a product key are the family's number: 0x00020001 belongs to family 2.
  const mpl::MapIndex_t& index =
      mpl::GetMapIndex(static_cast<std::uint16_t>(productKey >> 16), GetMapSetSources().GetFamilies());
  if (!index.HasEntries()) return 0;
  // The index and the sorted set are walked in step, which relies on the index listing its leaf
  // maps by ascending id. With leaf maps 10, 20 and 30 and the set {10, 20}, the third entry meets
  // the end of the set and the answer is 0. Entries whose leaf is 0 are passed over without moving
  // the cursor.
  auto cursor = ids.begin();
  for (const mpl::MapIndex_t::Entry_t& entry : index.GetEntries()) {
    if (entry.leaf == 0) continue;
    if (cursor == ids.end() || *cursor != entry.mapId) return 0;
    ++cursor;
  }
  return 1;
}

// The order matters: the partition comes first, then the maps, then the map list, which is drawn
// up from the directory the maps have just filled, and last the index, traffic and type files. A
// cancel is looked for once per map, so a large map is finished before the thread stops.
void FillImage(const dsk::DiskPtr_t& disk, const thr::Event_t& cancel, tui::MessageBoxIntf_t& messageBox,
               const gdb::Database_t& mapSet, const std::vector<std::wstring>& indexPaths,
               const std::vector<std::wstring>& trafficPaths, const std::vector<std::wstring>& typePaths,
               const FileSizes_t& sizes, thr::Progress_t& progress, bool includeElevation, bool fillFreeSpace) {
  MapSetSourcesIntf_t& sources = GetMapSetSources();
  dsk::Directory_t& root = MakePartition(*disk, mapSet.GetVolume().name, sizes, fillFreeSpace);
  progress.Advance(1);

  // Collected while the maps are copied and used afterwards for the list. emplace keeps the first
  // value for a key, so further maps of the same product change nothing here.
  std::map<std::uint32_t, std::wstring> familyNames;
  std::map<std::wstring, gdb::Map_t> byFirstFile;
  for (const gdb::Map_t& entry : mapSet.GetMaps()) {
    if (cancel.Wait(0)) throw glo::Terminate_t(GLO_HERE);
    const tdb::Product_t& product = sources.GetProduct(entry.GetProduct());
    const std::wstring prompt = Format(5709, {product.name}) + Text(5710);
    familyNames.emplace(product.key, product.familyName);
    try {
      mpl::MapsDatabase_t db =
          mpl::OpenMapsDatabase(product, EightDigits(entry.GetNumber()), prompt,
                                glo::AutoPtr_t<dsk::MediaPrompterIntf_t>(new DiskPrompter_t(messageBox)), cancel);
      // ListMapSetFileSizes leaves out the same .NOD and .DEM files. The two filters have to stay
      // alike, or the partition is planned for other files than those copied here.
      const bool skipRouting = !sources.GetRouteCalcData() || product.noRouting;
      std::vector<std::wstring> names;
      for (const std::wstring& name : db.GetAllFiles(names)) {
        if (skipRouting && Contains(name, L".NOD")) continue;
        if (!includeElevation && Contains(name, L".DEM")) continue;
        db.CopyFileToImage(name, root);
      }
      // The ids are read from the map files themselves, not taken from the set's entry, so the
      // list written to the image describes what was really copied.
      std::vector<std::uint32_t> ids;
      db.GetMapFiles(names);
      for (const std::wstring& name : names) ids.push_back(mpl::Map_t(entry.GetProduct(), db, name, L"").GetId());
      if (!names.empty()) {
        // This must match the name the file gets in the image's directory letter for letter, since
        // the list is made by looking directory names up here. A first file 00001234 gives
        // 00001234.TRE, or 00001234.WDP when the database has container files. A map without files
        // gets no record.
        const std::wstring key = names.front() + (db.HasContainerFiles() ? L".WDP" : L".TRE");
        byFirstFile.emplace(key, gdb::Map_t(entry.GetNumber(), entry.GetName(), entry.GetProduct(),
                                            entry.GetFirstText(), entry.GetSecondText(), ids));
      }
    } catch (const win::FileNotFound_t&) {
      // The user is told which map is missing, and ExitThread_t then ends the work without a
      // second message.
      messageBox.Ask(Format(5797, {entry.GetFirstText()}), kNotice, 0);
      throw glo::ExitThread_t();
    } catch (const win::FileError_t& e) {
      // Here a product file that is gone comes as a file error with its code.
      if (e.GetCode() != kFileNotFound && e.GetCode() != kPathNotFound) throw;
      messageBox.Ask(Format(5797, {entry.GetFirstText()}), kNotice, 0);
      throw glo::ExitThread_t();
    } catch (const glo::FileError_t& e) {
      // A file of the product's own that cannot be read while it is copied in.
      if (e.GetPath().rfind(product.directoryPath, 0) != 0) throw;
      // Reached only when the failing path starts with the product's own folder. An error on
      // another file, such as the image being written, has been rethrown for the caller to judge.
      messageBox.Ask(Format(5797, {entry.GetFirstText()}), kNotice, 0);
      throw glo::ExitThread_t();
    }
    progress.Advance(1);
  }

  const win::SmartTempFile_t mps(win::own_temp::kMapSetList);
  {
    // The inner block ends the stream's life before the finished list is copied into the image.
    bin::ofstream out(mps.GetName());
    if (!out.is_open()) throw glo::Exception_t(GLO_HERE, L"Cannot open " + mps.GetName());
    std::map<std::uint32_t, std::set<std::uint32_t>> idsByProduct;
    // Walking the directory puts the map records in the order of the image's entries, not in the
    // order of the set. Names that are no map's first file are not found in byFirstFile and are
    // skipped.
    for (auto it = root.Begin(); it != root.End(); ++it) {
      const std::wstring& name = (*it).GetEntry().GetName();
      if (!Contains(name, L".WDP") && !Contains(name, L".TRE")) continue;
      const auto found = byFirstFile.find(name);
      if (found == byFirstFile.end()) continue;
      WriteMapRecord(out, found->second);
      auto& ids = idsByProduct[found->second.GetProduct()];
      // A set per product merges the ids of all its maps, drops duplicates and sorts them, as
      // IsComplete needs.
      ids.insert(found->second.GetValues().begin(), found->second.GetValues().end());
    }
    // The product, volume and family records follow the map records in this order, the same as in
    // the list ListMapSetFileSizes writes to measure it.
    for (const auto& [key, ids] : idsByProduct) {
      const tdb::Product_t& product = sources.GetProduct(key);
      WriteProductRecord(out, key, product.optionalValue5.IsSet() ? product.optionalValue5.Get() : 0,
                         IsComplete(key, ids));
    }
    WriteVolumeRecord(out, mapSet.GetVolume());
    for (const auto& [key, name] : familyNames) WriteFamilyRecord(out, key, name);
    CloseWritten(out, mps.GetName());
  }
  {
    // CopyMapListOut looks the list up by exactly this name, so the two have to change together.
    dsk::File_t list(L"KIRNAVEL.MPS", root, dsk::File_t::eWrite, disk);
    dsk::CopyHostFileIn(mps.GetName(), list);
    list.Close();  // checked, as the destructor's is not
  }
  progress.Advance(1);
  for (const std::wstring& path : indexPaths) CopyIn(path, root, disk);
  progress.Advance(1);
  for (const std::wstring& path : trafficPaths) CopyIn(path, root, disk);
  progress.Advance(1);
  for (const std::wstring& path : typePaths) CopyIn(path, root, disk);
}

void EstimateTrimmedSizes(FileSizes_t& sizes, const gdb::Database_t& mapSet) {
  // The event is local to this call, so a caller's cancel does not reach the grouping or the
  // estimates.
  MapsByFamily_t groups(mapSet, thr::Event_t(true, false));
  for (const auto& [familyId, ids] : groups) {
    const tdb::Families_t& families = GetMapSetSources().GetFamilies();
    const auto found = families.find(familyId);
    // Grouping used the same table of families, so a missing entry here is a broken assumption and
    // not a user's error.
    glo::Assert(found != families.end(), GLO_HERE);
    const tdb::Family_t& family = found->second;
    if (family.mdrPath.IsSet()) {
      mpl::MapsDatabase_t db = mpl::OpenMdrDatabase(family, thr::Event_t(true, false));
      const mpl::MapDirectory_t directory(familyId, db, mpl::FindMdrFile(family, db));
      try {
        mdr::Trimmer_t trimmer(directory);
        sizes.push_back(trimmer.EstimateSize(std::vector<unsigned>(ids.begin(), ids.end())));
      } catch (const mdr::Exception_t& e) {
        // Rethrown as the general exception with its original file and line, so that callers need
        // not know the trimmer's own type.
        throw glo::Exception_t(e.GetSourceFile(), e.GetLine(), e.GetMessage());
      }
    }
    if (family.trfPath.IsSet()) {
      try {
        mpl::TrafficFile_t file(*family.trfPath);
        trf::Trimmer_t trimmer(file);
        sizes.push_back(trimmer.EstimateSize(ids));
      } catch (const trf::Assert_t& e) {
        throw glo::Exception_t(e.File().c_str(), static_cast<std::uint16_t>(e.Line()), e.Message(), std::string());
      }
    }
  }
}

// Bytes of the partition the sizes need; above the largest image it is
// dsk::ExceededMaxDiskSize_t, so that no size wraps in 32 bits.
std::uint64_t PlanBytes(const FileSizes_t& sizes) {
  const dsk::PartitionParams_t plan = dsk::PartitionParams_t::Best(sizes);
  // Blocks shifted by the exponent give sectors, and 9 more bits give bytes, as a sector has 512.
  // 62,500 blocks with exponent 4 are 1,000,000 sectors, or 512,000,000 bytes. The count is
  // widened to 64 bits before the shifts, so the comparison below sees the true size.
  const std::uint64_t bytes = (std::uint64_t{plan.GetTotalBlocks()} << plan.GetBlockExponent()) << 9;
  if (bytes > kLargestImage) throw dsk::ExceededMaxDiskSize_t(GLO_HERE);
  return bytes;
}

// A drive is named by its mount path.
std::wstring DriveOf(const std::wstring& path) {
  // The mount path is converted from UTF-8, code page 65001. When no mount is found for the path,
  // its directory part is shown in its place.
  vol::Mount_t mount;
  if (vol::FindMount(vol::ListMounts(), win::FileSystemPath(path), mount))
    return glo::NarrowToWide(mount.path, glo::CodePage_t(65001));
  return win::SplitPath_t(path).Directory();
}

// Never returns, so code after a call can rely on the failed case being gone without an else
// branch.
[[noreturn]] void Tell(tui::MessageBoxIntf_t& messageBox, const std::wstring& text) {
  messageBox.Ask(text, kNotice, 0);
  throw glo::ExitThread_t();
}

}  // namespace

// Only the first %s is replaced by the drive, and a text without one is shown unchanged. The
// user's answer is returned as the message box gives it.
int DiskPrompter_t::Prompt(const std::wstring& text, const std::wstring& drive) {
  std::wstring shown = text;
  const std::size_t at = shown.find(L"%s");
  if (at != std::wstring::npos) shown.replace(at, 2, drive);
  return m_messageBox.Ask(shown, kOkCancel, 0);
}

void AddFileSizes(FileSizes_t& sizes, const std::vector<std::wstring>& paths) {
  for (const std::wstring& path : paths) sizes.push_back(FileSize32(path, __LINE__));
}

// Appends to the sizes already there and does not clear them, so callers can add other files
// first. A list is really written to listPath, because its length is known only once its records
// exist.
void ListMapSetFileSizes(FileSizes_t& sizes, const gdb::Database_t& mapSet, const std::wstring& listPath,
                         bool includeElevation) {
  MapSetSourcesIntf_t& sources = GetMapSetSources();
  {
    bin::ofstream out(listPath);
    if (!out.is_open()) throw glo::Exception_t(GLO_HERE, L"Cannot open " + listPath);
    std::set<std::uint32_t> keys;
    for (const gdb::Map_t& map : mapSet.GetMaps()) {
      // A map that carries no ids is written with the single id 0.
      const std::vector<std::uint32_t> values =
          map.GetValues().empty() ? std::vector<std::uint32_t>{0} : map.GetValues();
      WriteMapRecord(out, gdb::Map_t(map.GetNumber(), map.GetName(), map.GetProduct(), map.GetFirstText(),
                                     map.GetSecondText(), values));
      keys.insert(map.GetProduct());
    }
    // The two values after the key are written as 0. Their width is fixed, so the real values
    // FillImage writes later do not change the record's length.
    for (std::uint32_t key : keys) WriteProductRecord(out, key, 0, 0);
    WriteVolumeRecord(out, mapSet.GetVolume());
    for (std::uint32_t key : keys) WriteFamilyRecord(out, key, sources.GetProduct(key).familyName);

    std::vector<const tdb::LeafRegion_t*> regions;
    for (const gdb::Map_t& map : mapSet.GetMaps()) {
      const tdb::Product_t& product = sources.GetProduct(map.GetProduct());
      glo::Assert(product.regionDir.Get() != nullptr, GLO_HERE);
      // The cast gives null when the number belongs to no region or to one that is not a leaf, and
      // the assertion below stops on both. The pointers collected here are borrowed from the
      // products' region directories.
      const auto* leaf = dynamic_cast<const tdb::LeafRegion_t*>(product.regionDir->FindRegion(map.GetNumber()));
      glo::Assert(leaf != nullptr, GLO_HERE);
      regions.push_back(leaf);
    }
    for (const tdb::LeafRegion_t* region : regions) {
      const tdb::Product_t& product = sources.GetProduct(region->GetProductKey());
      const bool skipRouting = !sources.GetRouteCalcData() || product.noRouting;
      bool sawRouting = false;
      int counted = 0;
      for (const tdb::LeafRegion_t::Subfile_t& subfile : region->GetSubfiles()) {
        if (skipRouting && Contains(subfile.name, L".NOD")) {
          sawRouting = true;
        } else if (!includeElevation && Contains(subfile.name, L".DEM")) {
        } else {
          sizes.push_back(subfile.size);
          ++counted;
        }
      }
      // For this one product, with routing skipped, no .NOD subfile seen and exactly five sizes
      // counted, the last size is taken back, so four remain.
      if (skipRouting && region->GetProductKey() == kRoutingProduct && !sawRouting && counted == 5) sizes.pop_back();
    }
    // Closed before its size is asked for, as buffered bytes would be missing from the measurement
    // below.
    CloseWritten(out, listPath);
  }
  glo::Assert(std::filesystem::exists(std::filesystem::path(win::FileSystemPath(listPath))), GLO_HERE);
  sizes.push_back(FileSize32(listPath, __LINE__));
  // FamilySet_t holds each family once, so a type file is added once here however many maps of the
  // family are in the set.
  for (std::uint16_t familyId : FamilySet_t(mapSet, thr::Event_t(true, false))) {
    const tdb::Families_t& families = sources.GetFamilies();
    const auto found = families.find(familyId);
    glo::Assert(found != families.end(), GLO_HERE);
    if (found->second.typPath.IsSet()) sizes.push_back(FileSize32(*found->second.typPath, __LINE__));
  }
}

void BuildMapImage(const dsk::DiskPtr_t& disk, const thr::Event_t& cancel, tui::MessageBoxIntf_t& messageBox,
                   const gdb::Database_t& mapSet, const std::vector<std::wstring>& indexPaths,
                   const std::vector<std::wstring>& trafficPaths, const std::vector<std::wstring>& typePaths,
                   const std::wstring& listPath, thr::Progress_t& progress, bool includeElevation,
                   bool fillFreeSpace) {
  progress.SetPosition(0);
  // Matches the steps in FillImage: one for the partition, one for each map and three after the
  // maps. A set of 10 maps gives 14.
  progress.SetTotal(static_cast<std::uint32_t>(mapSet.GetMaps().size() + 4));
  FileSizes_t sizes;
  AddFileSizes(sizes, indexPaths);
  AddFileSizes(sizes, trafficPaths);
  AddFileSizes(sizes, typePaths);
  ListMapSetFileSizes(sizes, mapSet, listPath, includeElevation);
  try {
    FillImage(disk, cancel, messageBox, mapSet, indexPaths, trafficPaths, typePaths, sizes, progress,
              includeElevation, fillFreeSpace);
  } catch (const fil::MediaUnavailable_t&) {
    // Ends the thread without a message of its own when a medium was not available.
    throw glo::ExitThread_t();
  }
}

// The full estimate: the trimmed index and traffic files of every family plus the maps, the list
// and the type files. It throws dsk::ExceededMaxDiskSize_t when the plan is above the largest
// image.
std::uint64_t ComputeMapImageSize(const gdb::Database_t& mapSet, const std::wstring& listPath,
                                  bool includeElevation) {
  FileSizes_t sizes;
  EstimateTrimmedSizes(sizes, mapSet);
  ListMapSetFileSizes(sizes, mapSet, listPath, includeElevation);
  return PlanBytes(sizes);
}

// The same sum without the trimmed index and traffic files.
std::uint64_t ComputeMapImageBaseSize(const gdb::Database_t& mapSet, const std::wstring& listPath,
                                      bool includeElevation) {
  FileSizes_t sizes;
  ListMapSetFileSizes(sizes, mapSet, listPath, includeElevation);
  return PlanBytes(sizes);
}

std::wstring FormatMapSetTooLarge(std::uint64_t size, std::uint64_t capacity) {
  // Adding half a unit rounds to the nearest KB instead of down.
  const std::uint64_t sizeKB = (size + 512) >> 10;
  const std::uint64_t capKB = (capacity + 512) / 1024;
  std::wstring sizeText, capText;
  // The capacity alone picks the unit, so both numbers appear in the same one. A capacity of
  // 2,000,000 bytes is 1953 KB and takes two decimals: it shows as 1.91, and a size of 3,000,000
  // shows as 2.86. From 10,000 KB on there is one decimal, and below 1000 KB both stay whole KB.
  if (capKB >= 1000) {
    const int precision = capKB < 10000 ? 2 : 1;
    wchar_t a[64], b[64];
    std::swprintf(a, 64, L"%.*f", precision, static_cast<double>(size) / 1048576.0);
    std::swprintf(b, 64, L"%.*f", precision, static_cast<double>(capacity) / 1048576.0);
    sizeText = Format(10102, {a});
    capText = Format(10102, {b});
  } else {
    sizeText = Format(10101, {std::to_wstring(sizeKB)});
    capText = Format(10101, {std::to_wstring(capKB)});
  }
  return Format(5746, {sizeText, capText});
}

void CreateMapImage(tui::MessageBoxIntf_t& messageBox, thr::Progress_t& progress, const thr::Event_t& cancel,
                    MapImagePhaseChangeIntf_t& phases, const std::wstring& imagePath, const gdb::Database_t& mapSet,
                    const std::wstring& destinationName, glo::Optional_t<std::uint64_t> capacity,
                    bool includeElevation, bool fillFreeSpace) {
  const win::SmartTempFile_t doc(win::own_temp::kMapSetDocument);
  const std::wstring& listPath = doc.GetName();
  std::uint64_t size = 0;
  try {
    size = ComputeMapImageSize(mapSet, listPath, includeElevation);
  } catch (const dsk::ExceededMaxDiskSize_t&) {
    Tell(messageBox, Format(8438, {win::BuildInfo_t::Instance().GetProductName()}));
  }
  const std::uint64_t base = ComputeMapImageBaseSize(mapSet, listPath, includeElevation);
  // Both checks come before the temporary folder and the trimming, so a set that cannot fit is
  // refused before the long work starts.
  if (size > GetMapSetSources().GetFreeBytes(imagePath)) Tell(messageBox, Format(5747, {DriveOf(imagePath)}));
  // Only the base size is held against the capacity. If just the estimated index and traffic files
  // go beyond it, the build goes on, and a disk that really fills up is reported by the handler at
  // the end.
  if (capacity.IsSet() && base > capacity.Get()) Tell(messageBox, FormatMapSetTooLarge(size, capacity.Get()));

  // The trimmed files of this build only, in a folder of its own.
  const BuildFolder_t folder;
  phases.BeginIndexPhase();
  // The folder is declared before the builders and so destroyed after them. That order has to
  // stay, because the folder can be removed only once their files are gone.
  const IndexBuilder_t index(progress, cancel, mapSet, folder.GetPath());
  phases.BeginTrafficPhase();
  const TrafficBuilder_t traffic(progress, cancel, mapSet, folder.GetPath());
  const TypeBuilder_t types(cancel, mapSet);
  phases.BeginImagePhase();

  // A new image, written beside its target and put in its place once whole:
  // a failure leaves the older image as it was (a unit reads it from its
  // card), or none, never one cut short; no older file leaves its tail.
  win::SiblingTempFile_t written(imagePath);
  // The image's failures (a full disk, a limit of the file's size) are told
  // by the name it is built for, not the name it is written under.
  const auto byItsName = [&](const win::FileError_t& e) {
    // The bare throw passes on the exception being handled, so this may be called only from inside
    // a catch block.
    if (e.GetPath() != written.GetPath()) throw;
    throw win::FileError_t(GLO_HERE, imagePath, e.GetCode());
  };
  mpl::FileMedia_t* file = nullptr;
  try {
    file = new mpl::FileMedia_t(written.GetPath(), false, std::wstring(), cancel);
  } catch (const win::FileError_t& e) {
    // byItsName always leaves by an exception, so file is not null after this block.
    byItsName(e);
  }
  // From here media holds the object. The plain pointer is kept beside it for the Close after the
  // flush.
  const dsk::MediaPtr_t media(file);
  glo::Optional_t<dsk::Geometry_t> geometry;
  try {
    // A capacity above the limit is cut to it, so an 8 GiB card is treated as 0xFFFFFFFF bytes.
    // The same limit serves when no capacity is known.
    geometry = dsk::Geometry_t(capacity.IsSet() ? std::min(capacity.Get(), kLargestImage) : kLargestImage);
  } catch (const glo::OutOfRange_t&) {
    Tell(messageBox, Format(5747, {destinationName}));
  }
  const dsk::DiskPtr_t disk(new dsk::Disk_t(media, 32, geometry.Get()));
  try {
    BuildMapImage(disk, cancel, messageBox, mapSet, index.GetPaths(), traffic.GetPaths(), types.GetPaths(), listPath,
                  progress, includeElevation, fillFreeSpace);
    // The image's last blocks and its checksum sector, and its close, are
    // checked here: the disk's destructor writes them too, but says nothing.
    disk->Flush();
    // After the flush, which still writes to the file, and before the move, so that a finished
    // file takes the target's place.
    file->Close();
    // Synced before it replaces the older image.
    written.MoveTo(imagePath);
  } catch (const win::FileError_t& e) {
    // Errors on other files, such as a map that could not be read, pass through with their own
    // path.
    byItsName(e);
  } catch (const dsk::DiskFull_t&) {
    // Without a known capacity the user is still told that the destination is full.
    Tell(messageBox, capacity.IsSet() ? FormatMapSetTooLarge(size, capacity.Get()) : Format(5747, {destinationName}));
  } catch (const std::bad_alloc&) {
    Tell(messageBox, Text(8441));
  }
}

void CreateMapImageFor(const MapImageRequest_t& request) {
  // Turns the request's optional callbacks into the phase interface. An empty callback is skipped.
  // Only a reference is kept, so the request has to outlive the call.
  struct Phases_t : MapImagePhaseChangeIntf_t {
    explicit Phases_t(const MapImageRequest_t& r) : request(r) {}
    void BeginIndexPhase() override {
      if (request.beforeIndexFiles) request.beforeIndexFiles();
    }
    void BeginTrafficPhase() override {
      if (request.beforeTrafficFiles) request.beforeTrafficFiles();
    }
    void BeginImagePhase() override {
      if (request.beforeImage) request.beforeImage();
    }
    const MapImageRequest_t& request;
  } phases(request);
  // Checked before the call below, which dereferences all three pointers.
  glo::Assert(request.messageBox != nullptr && request.progress != nullptr && request.database != nullptr,
              GLO_HERE);
  CreateMapImage(*request.messageBox, *request.progress, request.terminate, phases, request.path, *request.database,
                 request.productDescription, request.capacity, request.supportsA914,
                 request.serial);
}

std::uint64_t ComputeMapImageSizeFor(const gdb::Database_t& maps, const std::wstring& scratchPath,
                                     tui::MessageBoxIntf_t&) {
  // Elevation files are always counted here, so the result can be above the size of an image built
  // without them.
  return ComputeMapImageSize(maps, scratchPath, true);
}

bool CopyMapListOut(const dsk::DiskPtr_t& image, const std::wstring& localPath,
                    const std::function<void()>& beforeCopy) {
  // An image without a partition has no list, which is answered with false and not with an
  // exception. Only the first partition is searched.
  if (image->GetPartitionCount() == 0) return false;
  dsk::Directory_t& root = image->GetPartition(0)->GetRootDirectory();
  for (const auto& entry : root.GetImpl().GetEntries()) {
    if (entry.first != L"KIRNAVEL.MPS" || !root.IsFile(entry.first)) continue;
    // Called only once the list has been found, just before the copy, so a caller learns nothing
    // of it when false is returned.
    if (beforeCopy) beforeCopy();
    dsk::File_t file(entry.first, root, dsk::File_t::eRead, image);
    file.Seek(0);
    dsk::CopyHostFileOut(file, localPath);
    return true;
  }
  return false;
}

}  // namespace gdx
