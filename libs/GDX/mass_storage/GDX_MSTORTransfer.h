// File-level access to the storage of a unit that keeps its map sets and
// user data as plain files (drives, the PC navigation application, handhelds,
// phones): the transfer interface every such unit implements, the errors it
// raises and the phases of the file-level progress.
#pragma once

#include "GLO_Exception.h"
#include "GLO_Optional.h"
#include "IOA_Phase.h"
#include "THR_Progress.h"

#include <cstdint>
#include <string>
#include <vector>

namespace fil {
class FileIntf_t;
}
namespace thr {
class Event_t;
}
namespace win {
class File_t;
}

namespace gdx {

class DavizaDeviceFileIntf_t;

// The phases of a file-level transfer; the texts are the progress display's.
enum MSTORPhase_t : int {
  eMSTORPhaseStart = 0,
  eMSTORPhaseBuildMapSet = 1,
  eMSTORPhaseBuildIndexFiles = 2,
  eMSTORPhaseBuildTrafficFiles = 3,
  eMSTORPhaseMapSet = 4,
  eMSTORPhaseUserData = 5,
  eMSTORPhaseFinalizing = 6,
  eMSTORPhaseDone = 7,
};

using MSTORProgress_t = thr::PhasedProgress_t<MSTORPhase_t>;

// The string id of a phase's text on the progress display; 0 for the done
// phase, which has none.
std::uint32_t MSTORPhaseText(MSTORPhase_t phase);

// A copy wrote fewer bytes than it read, or the unit-side application could
// not be started. Shown as 8436.
class MSTORException_t : public glo::CommunicationsError_t {
 public:
  MSTORException_t(const char* sourceFile, std::uint16_t line);
};

// The connection, the unit's storage or a local file failed; the detail is
// the underlying error's text. Shown as 8436 followed by the detail.
class MSTORTroubleCommunicating_t : public MSTORException_t {
 public:
  MSTORTroubleCommunicating_t(const char* sourceFile, std::uint16_t line, const std::wstring& detail);
  const std::wstring& GetDetail() const { return m_detail; }

 private:
  std::wstring m_detail;
};

// The file to fetch is not on the unit. Shown as 8435.
class MSTORFileNotFound_t : public MSTORException_t {
 public:
  MSTORFileNotFound_t(const char* sourceFile, std::uint16_t line);
};

// A map-set image on the unit is damaged. Shown as 8436.
class MSTORBadStream_t : public MSTORException_t {
 public:
  MSTORBadStream_t(const char* sourceFile, std::uint16_t line);
};

// The user stopped the transfer; callers end quietly. Cancels themselves
// are raised as glo::Terminate_t.
class MSTORUserAborted_t : public MSTORException_t {
 public:
  MSTORUserAborted_t(const char* sourceFile, std::uint16_t line);
};

// Directions of a session: 0 sends to the unit ("import"), 1 receives from
// it ("export").
//
// Every copy onto the unit or onto this computer is written beside its
// target under a temporary name and renamed into place when complete: a
// cancel (glo::Terminate_t) or a failure deletes the partial file and
// leaves what stood at the target before.
class MSTORTransferIntf_t {
 public:
  static constexpr std::uint32_t kBlockSize = 1048576;

  virtual ~MSTORTransferIntf_t() = default;

  virtual std::wstring GetName() const = 0;
  // Creates every missing folder on the way to the file.
  virtual void CreateFolder(const std::wstring& path) = 0;
  // With wait, a unit that writes the file in answer to BeginSession is
  // polled every 500 ms until the file holds bytes; the cancel event ends
  // the wait with glo::Terminate_t.
  virtual bool Exists(const std::wstring& path, const thr::Event_t& cancel, bool wait) = 0;
  // Free bytes for the file, counting a file already at the path (it will
  // be replaced); empty when the unit cannot tell.
  virtual glo::Optional_t<unsigned long long> GetFreeSpace(const std::wstring& path) = 0;
  virtual void BeginSession(const DavizaDeviceFileIntf_t& deviceFile, int direction) = 0;
  // Never throws.
  virtual void EndSession() noexcept = 0;
  virtual std::wstring GetMapSetPath(const DavizaDeviceFileIntf_t& deviceFile,
                                     const std::vector<std::wstring>& identifiers, int direction) = 0;
  // The path the other operations open for a path the description file names.
  virtual std::wstring GetFullPath(const std::wstring& path) const = 0;
  virtual void PutFile(fil::FileIntf_t& source, const std::wstring& path, thr::Progress_t& progress,
                       const thr::Event_t& cancel) = 0;
  virtual void PutFile(win::File_t& source, const std::wstring& path, thr::Progress_t& progress,
                       const thr::Event_t& cancel) = 0;
  // The last step of a send.
  virtual void Finish(MSTORProgress_t& progress, const thr::Event_t& cancel) = 0;
  // Enter phase 12 (link-protocol phases) or 5 (file-level phases) with the
  // file's size plus 2 before copying.
  virtual void GetFile(const std::wstring& path, const std::wstring& localPath, ioa::Progress_t& progress,
                       const thr::Event_t& cancel) = 0;
  virtual void GetFile(const std::wstring& path, const std::wstring& localPath, MSTORProgress_t& progress,
                       const thr::Event_t& cancel) = 0;
  // Copies "KIRNAVEL.MPS" out of the root of the image's first partition;
  // nothing when the image holds none.
  virtual void GetMapList(const std::wstring& imagePath, const std::wstring& localPath,
                          const thr::Event_t& cancel) = 0;
  virtual void PutMapList(win::File_t& image, const std::wstring& path, thr::Progress_t& progress,
                          const thr::Event_t& cancel) = 0;

  // The names the file-level worker uses for the same operations.
  void PutOpenFile(win::File_t& source, const std::wstring& path, thr::Progress_t& progress,
                   const thr::Event_t& cancel) {
    PutFile(source, path, progress, cancel);
  }
  void GetDataFile(const std::wstring& path, const std::wstring& localPath, MSTORProgress_t& progress,
                   const thr::Event_t& cancel) {
    GetFile(path, localPath, progress, cancel);
  }
  void GetImageMapList(const std::wstring& imagePath, const std::wstring& localPath, const thr::Event_t& cancel) {
    GetMapList(imagePath, localPath, cancel);
  }
  void PutImageMapList(win::File_t& image, const std::wstring& path, thr::Progress_t& progress,
                       const thr::Event_t& cancel) {
    PutMapList(image, path, progress, cancel);
  }

 protected:
  MSTORTransferIntf_t() = default;
};

}  // namespace gdx
