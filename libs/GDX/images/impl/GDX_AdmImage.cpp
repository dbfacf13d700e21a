// The user-data partition of an image, the ADM lists in it, and the image
// file of drive-like units.
#include "GDX_AdmImage.h"

#include "ADM_Exception.h"
#include "ADM_FileReader.h"
#include "ADM_FileWriter.h"
#include "ADM_MemoryFile.h"
#include "DSK_Directory.h"
#include "DSK_Exception.h"
#include "DSK_File.h"
#include "DSK_FileBuffer.h"
#include "DSK_PosixMedia.h"
#include "FIL_FileError.h"
#include "GDX_Exception.h"
#include "WIN_BuildInfo.h"
#include "WIN_Error.h"
#include "WIN_ResString.h"
#include "WIN_SiblingTempFile.h"

#include <algorithm>
#include <memory>

namespace gdx {

namespace {

const wchar_t kPartitionName[] = L"USERDATA";
const wchar_t kMapSetFile[] = L"KIRNAVEL.MPS";
const wchar_t kWaypointFile[] = L"USERDATA.WPT";
const wchar_t kProximityFile[] = L"USERDATA.PRX";
const wchar_t kRouteFile[] = L"USERDATA.RTE";
const wchar_t kTrackFile[] = L"USERDATA.TRK";

constexpr std::uint32_t kMessageType = 0x30;  // OK with the exclamation icon
constexpr std::uint32_t kCacheBlocksNew = 32;
constexpr std::uint32_t kCacheBlocksOpen = 8;

// The map-set file is looked for with case, as the units name it.
bool HoldsMapSet(dsk::Disk_t& disk) {
  dsk::Directory_t& root = disk.GetPartition(0)->GetRootDirectory();
  for (const auto& [name, entry] : root.GetImpl().GetEntries()) {
    if (name == kMapSetFile) return true;
  }
  return false;
}

dsk::PrivPartition_t* CreateUserPartition(dsk::Disk_t& disk) {
  const std::uint64_t free = disk.GetFreeSectors();
  if (free == 0) throw dsk::DiskFull_t(GLO_HERE);
  return disk.AddPartition(kPartitionName, dsk::PartitionSize_t(free), true);
}

dsk::PrivPartition_t* ChooseWritePartition(dsk::Disk_t& disk) {
  switch (disk.GetPartitionCount()) {
    case 0:
      return CreateUserPartition(disk);
    case 1:
      if (!HoldsMapSet(disk)) return disk.GetPartition(0);
      if (disk.GetFreeSectors() == 0) disk.ShrinkLastPartition();
      return CreateUserPartition(disk);
    case 2:
      return disk.GetPartition(1);
    default:
      // Only a map partition and a user-data partition are ever made.
      throw Exception_t(GLO_HERE, std::wstring());
  }
}

dsk::PrivPartition_t* ChooseReadPartition(dsk::Disk_t& disk) {
  switch (disk.GetPartitionCount()) {
    case 1:
      return HoldsMapSet(disk) ? nullptr : disk.GetPartition(0);
    case 2:
      return disk.GetPartition(1);
    default:
      return nullptr;
  }
}

template <typename Write_t>
void WriteList(const wchar_t* name, dsk::Directory_t& root, const dsk::DiskPtr_t& image, Write_t write) {
  dsk::File_t file(name, root, dsk::File_t::eWrite, image);
  write(file);
  file.Close();
}

void ReadList(const wchar_t* name, dsk::Directory_t& root, const dsk::DiskPtr_t& image, adm::FileReader_t& reader,
              thr::Progress_t& progress) {
  glo::SmartPtr_t<dsk::File_t> file;
  try {
    file = new dsk::File_t(name, root, dsk::File_t::eRead, image);
  } catch (const fil::FileNotFound_t&) {
    return;  // a list the unit never had
  }
  reader.Read(*file, progress);
  file->Close();
}

bool AnyProximity(const gdb::Database_t& database) {
  return std::any_of(database.GetWaypoints().begin(), database.GetWaypoints().end(),
                     [](const auto& item) { return item.second.GetProximityDistance().IsSet(); });
}

[[noreturn]] void ReportNoSpace(tui::MessageBoxIntf_t& messageBox, const std::wstring& deviceName) {
  messageBox.Ask(win::ResString_t(5747, GLO_HERE).Format(deviceName, GLO_HERE), kMessageType, 0);
  throw glo::ExitThread_t();
}

// The lists as they will lie in the image, written once in memory so that
// the image can be sized to them.
std::vector<std::uint64_t> ListSizes(const gdb::Database_t& database, const DataKindSet_t& kinds) {
  adm::FileWriter_t writer(database);
  thr::Progress_t progress(0);
  std::vector<std::uint64_t> sizes;
  const auto measure = [&](void (adm::FileWriter_t::*write)(fil::FileIntf_t&, thr::Progress_t&)) {
    glo::SmartPtr_t<adm::MemoryFile_t> file = new adm::MemoryFile_t();
    (writer.*write)(*file, progress);
    sizes.push_back(file->GetSize());
  };
  if (kinds.HasWaypoints()) {
    measure(&adm::FileWriter_t::WriteWaypoints);
    if (AnyProximity(database)) measure(&adm::FileWriter_t::WriteProximityWaypoints);
  }
  if (kinds.HasRoutes()) measure(&adm::FileWriter_t::WriteRoutes);
  if (kinds.HasTracks()) measure(&adm::FileWriter_t::WriteTracks);
  return sizes;
}

std::uint64_t CeilDiv(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

// Whether one partition over the capacity, formatted with the default
// directory, holds the files: their blocks and the directory records
// (reserved sectors, the root's own records, one per 240 blocks of a file).
bool Holds(std::uint64_t capacity, const std::vector<std::uint64_t>& fileSizes) {
  const dsk::PartitionSize_t size(capacity);
  if (size.GetBlocks() == 0) return false;
  const std::uint32_t blockSize = dsk::kSectorSize << size.GetBlockExponent();
  const std::uint16_t directory = dsk::DefaultDirectoryBlocks(blockSize, size.GetBlocks());
  if (directory == 0) return false;
  std::uint64_t blocks = directory;
  std::uint64_t records = dsk::kReservedSectors + std::max<std::uint64_t>(1, CeilDiv(directory, dsk::kBlocksPerRecord));
  for (std::uint64_t bytes : fileSizes) {
    const std::uint64_t n = CeilDiv(bytes, blockSize);
    blocks += n;
    records += std::max<std::uint64_t>(1, CeilDiv(n, dsk::kBlocksPerRecord));
  }
  return blocks <= size.GetBlocks() && records <= std::uint64_t{directory} * (blockSize / dsk::kSectorSize);
}

}  // namespace

dsk::Geometry_t AdmImageGeometryFor(const std::vector<std::uint64_t>& fileSizes) {
  std::uint64_t sectors = dsk::kReservedSectors + 16;
  for (std::uint64_t bytes : fileSizes) sectors += CeilDiv(bytes, dsk::kSectorSize) + 1;
  while (sectors <= dsk::kMaxSectors) {
    const dsk::Geometry_t geometry(sectors * dsk::kSectorSize);
    if (Holds(geometry.GetCapacity(), fileSizes)) return geometry;
    sectors += std::max<std::uint64_t>(1, sectors / 32);
  }
  throw dsk::DiskFull_t(GLO_HERE);
}

void WriteAdmImage(thr::Progress_t& progress, AdmImagePhaseChangeIntf_t& phases, const gdb::Database_t& database,
                   DataKindSet_t kinds, const dsk::DiskPtr_t& image) {
  dsk::PrivPartition_t* partition = ChooseWritePartition(*image);
  if (dsk::DefaultDirectoryBlocks(partition->GetBlockSize(), partition->GetBlockCount()) == 0) {
    throw dsk::DiskFull_t(GLO_HERE);  // too small for even a directory
  }
  partition->FormatDefault();
  dsk::Directory_t& root = partition->GetRootDirectory();
  adm::FileWriter_t writer(database);
  if (kinds.HasWaypoints()) {
    phases.WaypointsPhase();
    WriteList(kWaypointFile, root, image, [&](fil::FileIntf_t& f) { writer.WriteWaypoints(f, progress); });
    if (AnyProximity(database)) {
      phases.ProximityWaypointsPhase();
      WriteList(kProximityFile, root, image, [&](fil::FileIntf_t& f) { writer.WriteProximityWaypoints(f, progress); });
    }
  }
  if (kinds.HasRoutes()) {
    phases.RoutesPhase();
    WriteList(kRouteFile, root, image, [&](fil::FileIntf_t& f) { writer.WriteRoutes(f, progress); });
  }
  if (kinds.HasTracks()) {
    phases.TracksPhase();
    WriteList(kTrackFile, root, image, [&](fil::FileIntf_t& f) { writer.WriteTracks(f, progress); });
  }
}

void ReadAdmImage(thr::Progress_t& progress, AdmImagePhaseChangeIntf_t& phases, const dsk::DiskPtr_t& image,
                  DataKindSet_t kinds, gdb::Database_t& database) {
  dsk::PrivPartition_t* partition = ChooseReadPartition(*image);
  if (partition == nullptr) return;
  dsk::Directory_t& root = partition->GetRootDirectory();
  adm::FileReader_t reader(database);
  if (kinds.HasWaypoints()) {
    // The proximity list first: a waypoint in both lists keeps its richer record.
    phases.ProximityWaypointsPhase();
    ReadList(kProximityFile, root, image, reader, progress);
    phases.WaypointsPhase();
    ReadList(kWaypointFile, root, image, reader, progress);
  }
  if (kinds.HasRoutes()) {
    phases.RoutesPhase();
    ReadList(kRouteFile, root, image, reader, progress);
  }
  if (kinds.HasTracks()) {
    phases.TracksPhase();
    ReadList(kTrackFile, root, image, reader, progress);
  }
}

namespace {

// Writes the user-data image onto the file at copyPath, whole and closed:
// glo::FileError_t naming copyPath where the file fails.
void WriteAdmMedia(tui::MessageBoxIntf_t& messageBox, const gdb::Database_t& database, DataKindSet_t kinds,
                   const std::wstring& deviceName, const dsk::Geometry_t& geometry, std::uint64_t bytes,
                   const std::wstring& copyPath) {
  auto* file = new dsk::PosixMedia_t(copyPath, false, true);
  const dsk::MediaPtr_t media(file);
  {
    const dsk::DiskPtr_t image = new dsk::Disk_t(media, kCacheBlocksNew, geometry);
    thr::Progress_t progress(0);
    AdmPhaseChange_t phases;
    try {
      WriteAdmImage(progress, phases, database, kinds, image);
      image->Flush();
    } catch (const dsk::DiskFull_t&) {
      ReportNoSpace(messageBox, deviceName);
    }
  }
  // Free blocks at the end were never written: the file covers the whole
  // image all the same, erased.
  if (media->GetSize() < bytes) {
    const std::vector<std::uint8_t> erased(static_cast<std::size_t>(std::min<std::uint64_t>(bytes - media->GetSize(), 1 << 16)), 0xFF);
    media->Seek(media->GetSize());
    while (media->GetSize() < bytes) {
      media->Write(erased.data(), static_cast<std::uint32_t>(std::min<std::uint64_t>(erased.size(), bytes - media->GetSize())));
    }
  }
  file->Close();
}

}  // namespace

void WriteAdmFile(tui::MessageBoxIntf_t& messageBox, const thr::Event_t& terminate, const gdb::Database_t& database,
                  DataKindSet_t kinds, const std::wstring& deviceName,
                  const glo::Optional_t<std::uint64_t>& freeSpace, const std::wstring& path) {
  if (terminate.Wait(0)) throw glo::Terminate_t(GLO_HERE);
  const std::uint64_t limit = std::min<std::uint64_t>(freeSpace.IsSet() ? *freeSpace : 0xFFFFFFFF, 0xFFFFFFFF);
  // A list that cannot be written at all (an overlong track or text) is
  // not a matter of space: it passes on from here.
  const std::vector<std::uint64_t> sizes = ListSizes(database, kinds);
  glo::Optional_t<dsk::Geometry_t> geometry;
  try {
    geometry = AdmImageGeometryFor(sizes);
  } catch (const dsk::DiskFull_t&) {
    ReportNoSpace(messageBox, deviceName);
  } catch (const glo::OutOfRange_t&) {
    ReportNoSpace(messageBox, deviceName);
  }
  const std::uint64_t bytes = geometry->GetCapacity() * dsk::kSectorSize;
  if (bytes > limit) ReportNoSpace(messageBox, deviceName);

  // Written beside its target and put in its place once whole, as the
  // map-set image is: a failure leaves the older file as it was, or none.
  std::unique_ptr<win::SiblingTempFile_t> written;
  try {
    written = std::make_unique<win::SiblingTempFile_t>(path);
  } catch (const win::FileError_t&) {
    throw fil::FileNotFound_t(GLO_HERE, path);
  }
  // Its failures are told by the name it is written for, not the name it
  // is written under.
  try {
    WriteAdmMedia(messageBox, database, kinds, deviceName, *geometry, bytes, written->GetPath());
  } catch (const glo::FileError_t& e) {
    if (e.GetPath() != written->GetPath()) throw;
    throw glo::FileError_t(GLO_HERE, path);
  } catch (const fil::FileNotFound_t& e) {
    if (e.GetName() != written->GetPath()) throw;
    throw fil::FileNotFound_t(GLO_HERE, path);
  }
  written->MoveTo(path);
}

void ReadAdmFile(tui::MessageBoxIntf_t& messageBox, thr::Progress_t& progress, const thr::Event_t& terminate,
                 const std::wstring& path, DataKindSet_t kinds, gdb::Database_t& database) {
  try {
    if (terminate.Wait(0)) throw glo::Terminate_t(GLO_HERE);
    const dsk::MediaPtr_t media = new dsk::PosixMedia_t(path, true);
    const dsk::DiskPtr_t image = new dsk::Disk_t(media, kCacheBlocksOpen);
    progress.Increment();
    thr::Progress_t local(0);
    AdmPhaseChange_t phases;
    ReadAdmImage(local, phases, image, kinds, database);
    progress.Increment();
  } catch (const adm::VersionMismatch_t&) {
    messageBox.Ask(win::ResString_t(5773, GLO_HERE).Format(win::BuildInfo_t::Instance().GetProductName(), GLO_HERE),
                   kMessageType, 0);
  } catch (const dsk::BadStream_t&) {
    messageBox.Ask(win::ResString_t(5771, GLO_HERE).Get(), kMessageType, 0);
  } catch (const fil::BadFilePosition_t&) {
    messageBox.Ask(win::ResString_t(5771, GLO_HERE).Get(), kMessageType, 0);
  } catch (const fil::BadFile_t&) {
    // The image library's word for a directory that is not one.
    messageBox.Ask(win::ResString_t(5771, GLO_HERE).Get(), kMessageType, 0);
  } catch (const adm::InvalidFileFormat_t&) {
    messageBox.Ask(win::ResString_t(5771, GLO_HERE).Get(), kMessageType, 0);
  } catch (const glo::OutOfRange_t&) {
    // A waypoint off the globe is a damaged list like any other.
    messageBox.Ask(win::ResString_t(5771, GLO_HERE).Get(), kMessageType, 0);
  }
}

}  // namespace gdx
