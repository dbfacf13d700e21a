// Map-set images: a disk image holding the chosen maps' subfiles, their
// trimmed index and traffic files, the type files and the map list
// "KIRNAVEL.MPS"; its size beforehand, and its creation for a transfer.
#pragma once

#include "DSK_Disk.h"
#include "GLO_Optional.h"
#include "MPL_MediaPrompt.h"
#include "THR_Event.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace gdb {
class Database_t;
}
namespace thr {
class Progress_t;
}
namespace tui {
class MessageBoxIntf_t;
}

namespace gdx {

struct MapImageRequest_t;

using FileSizes_t = std::vector<std::uint64_t>;

// Asks for a product disk through the transfer's message box.
class DiskPrompter_t : public dsk::MediaPrompterIntf_t {
 public:
  explicit DiskPrompter_t(tui::MessageBoxIntf_t& messageBox) : m_messageBox(messageBox) {}
  // The text's first "%s" becomes the drive; OK and Cancel.
  int Prompt(const std::wstring& text, const std::wstring& drive) override;

 private:
  tui::MessageBoxIntf_t& m_messageBox;
};

// Each file's size; glo::OutOfRange_t for one of 4 GiB or more.
void AddFileSizes(FileSizes_t& sizes, const std::vector<std::wstring>& paths);
// The sizes of the maps' subfiles, the map list and the type files; leaves
// the sizing copy of the map list at listPath.
void ListMapSetFileSizes(FileSizes_t& sizes, const gdb::Database_t& mapSet, const std::wstring& listPath,
                         bool includeElevation);

// Fills a newly formatted disk with the map set. dsk::DiskFull_t when it
// does not fit; glo::ExitThread_t after telling the user of a broken product
// or when the medium went away.
void BuildMapImage(const dsk::DiskPtr_t& disk, const thr::Event_t& cancel, tui::MessageBoxIntf_t& messageBox,
                   const gdb::Database_t& mapSet, const std::vector<std::wstring>& indexPaths,
                   const std::vector<std::wstring>& trafficPaths, const std::vector<std::wstring>& typePaths,
                   const std::wstring& listPath, thr::Progress_t& progress, bool includeElevation,
                   bool fillFreeSpace);

// Told when each phase of the creation begins; must not throw.
class MapImagePhaseChangeIntf_t {
 public:
  virtual ~MapImagePhaseChangeIntf_t() = default;
  virtual void BeginIndexPhase() = 0;
  virtual void BeginTrafficPhase() = 0;
  virtual void BeginImagePhase() = 0;
};

// Bytes the image of the set needs; dsk::ExceededMaxDiskSize_t when it
// exceeds the largest image (4 GB less one byte).
std::uint64_t ComputeMapImageSize(const gdb::Database_t& mapSet, const std::wstring& listPath, bool includeElevation);
// The same without the trimmed index and traffic files.
std::uint64_t ComputeMapImageBaseSize(const gdb::Database_t& mapSet, const std::wstring& listPath,
                                      bool includeElevation);
// Text 5746 for a size and a capacity in bytes.
std::wstring FormatMapSetTooLarge(std::uint64_t size, std::uint64_t capacity);

// Builds the image file at imagePath, or shows why not and throws
// glo::ExitThread_t; cancel is glo::Terminate_t or glo::ExitThread_t.
void CreateMapImage(tui::MessageBoxIntf_t& messageBox, thr::Progress_t& progress, const thr::Event_t& cancel,
                    MapImagePhaseChangeIntf_t& phases, const std::wstring& imagePath, const gdb::Database_t& mapSet,
                    const std::wstring& destinationName, glo::Optional_t<std::uint64_t> capacity,
                    bool includeElevation, bool fillFreeSpace);

// CreateMapImage for a transfer's request.
void CreateMapImageFor(const MapImageRequest_t& request);
// ComputeMapImageSize with elevation data, as the Palm transfer estimates
// the image it then builds.
std::uint64_t ComputeMapImageSizeFor(const gdb::Database_t& maps, const std::wstring& scratchPath,
                                     tui::MessageBoxIntf_t& messageBox);

// Copies the map list "KIRNAVEL.MPS" (its name matched exactly, case
// included) out of the root of the image's first partition to localPath;
// beforeCopy, when given, runs once the list is found. False when the image
// holds none.
bool CopyMapListOut(const dsk::DiskPtr_t& image, const std::wstring& localPath,
                    const std::function<void()>& beforeCopy = {});

}  // namespace gdx
