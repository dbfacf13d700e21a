#include "POI_SendFunctions.h"

#include "AFX_MessageBox.h"
#include "BIN_fstream.h"
#include "GDX_DavizaMassStorage.h"
#include "GDX_Device.h"
#include "GDX_Exception.h"
#include "GDX_GpsUnit.h"
#include "GDX_Handhelds.h"
#include "GDX_RemovableMedia.h"
#include "GLO_Exception.h"
#include "GLO_NumericCast.h"
#include "IOA_Channel.h"
#include "IOA_FileSender.h"
#include "IOL_Exception.h"
#include "POI_Cancel.h"
#include "POI_UnitWrites.h"
#include "PPD_Device.h"
#include "PPD_Rapi.h"
#include "PPD_Records.h"
#include "THR_Event.h"
#include "WIN_Error.h"
#include "WIN_File.h"
#include "WIN_Folders.h"
#include "WIN_FoundFile.h"
#include "WIN_Path.h"
#include "WIN_ResString.h"
#include "WIN_SiblingTempFile.h"
#include "syserr.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <unistd.h>
#include <memory>
#include <vector>

namespace poi {

namespace {

constexpr std::size_t kCopyBlock = 1 << 20;
constexpr std::uint32_t kPocketPcBlock = 5120;
// Where a GPS unit keeps custom POIs.
constexpr std::int16_t kPoiRegion = 46;

constexpr unsigned kWarning = afx::MB_ICONWARNING | afx::MB_OK;

const win::CommitClaim_t* ClaimOf(const Cancel_t* cancel) { return cancel != nullptr ? &cancel->GetClaim() : nullptr; }

// The step that makes the file final on the unit, once no cancel came
// before it; glo::Terminate_t otherwise, the older file kept.
void Claim(const Cancel_t* cancel, const char* sourceFile, std::uint16_t line) {
  if (cancel != nullptr && !cancel->GetClaim().Commit()) throw glo::Terminate_t(sourceFile, line);
}

}  // namespace

void Check(const Cancel_t* cancel, const char* sourceFile, std::uint16_t line) {
  if (cancel != nullptr) cancel->Check(sourceFile, line);
}

// The unit holds the whole file once a hand-over that takes its time has
// come back (a stream's end, the queue's copy): from then on the file is
// the unit's, and a cancel that came while it ran stopped nothing.
void Handed(const Cancel_t* cancel) {
  if (cancel != nullptr) cancel->GetClaim().Commit();
}

// A failure told once the POI file is read no more: read, when given, lets
// the caller remove it before the box, which waits on the user. A user who
// cancelled was told already: a writer let go after that shows nothing. A
// failure after the file was put in place (the claim the write's) is news
// all the same: it is kept for whoever waits for the writer to tell.
void Tell(const Cancel_t* cancel, const std::function<void()>& read, const std::wstring& text, unsigned type) {
  if (read) read();
  if (cancel != nullptr && cancel->IsSet()) {
    if (cancel->GetClaim().IsCommitted()) cancel->KeepUntold(text, type);
    return;
  }
  afx::MessageBox(text, type);
}

bool RunWrite(std::unique_ptr<UnitWrite_t> write, const std::wstring& poiFile, const std::function<void()>& read,
              const Cancel_t* cancel, const RunWrite_t& run) {
  if (run) return run(std::move(write));
  return write->Send(poiFile, cancel, read);
}

bool CopyFileBlocks(win::File_t& source, win::File_t& target, std::size_t blockSize, const Cancel_t* cancel) {
  std::vector<std::uint8_t> block(blockSize);
  for (;;) {
    Check(cancel, GLO_HERE);
    const std::size_t read = source.Read(block.data(), block.size());
    if (read == 0) return true;
    if (target.Write(block.data(), read) < read) return false;
  }
}

bool CopyPoiFile(const std::wstring& poiFile, const std::wstring& target, const Cancel_t* cancel,
                 const std::function<void()>& read) {
  const std::size_t slash = target.rfind(L'/');
  if (slash != std::wstring::npos && slash > 0) win::CreateFolders(target.substr(0, slash + 1));
  win::File_t source(poiFile, win::GENERIC_READ, win::OPEN_EXISTING, win::FILE_ATTRIBUTE_NORMAL,
                     win::FILE_SHARE_READ | win::FILE_SHARE_WRITE);
  if (source.GetSize() > 0xFFFFFFFFull) throw glo::OutOfRange_t(GLO_HERE, std::wstring());
  win::SiblingTempFile_t copy(target);
  {
    win::File_t out(copy.GetPath(), win::GENERIC_WRITE, win::OPEN_EXISTING, win::FILE_ATTRIBUTE_NORMAL,
                    win::FILE_SHARE_READ | win::FILE_SHARE_WRITE);
    const bool whole = CopyFileBlocks(source, out, kCopyBlock, cancel);
    if (read) read();
    if (!whole) {
      Tell(cancel, {}, win::ResString_t(11318, GLO_HERE).Get(), kWarning);
      return false;
    }
    out.Close();  // flushed before it takes the target's place
  }
  // A cancel by now spares the copy's sync; one during the sync, the slow
  // step on a card, still keeps the old file: the rename waits for the
  // claim. The copy is removed with it.
  Check(cancel, GLO_HERE);
  copy.MoveTo(target, ClaimOf(cancel));
  // Until the flush has gone through the file may not be on the medium.
  try {
    win::FlushVolume(target);
  } catch (const win::Error_t&) {
    Tell(cancel, {}, win::ResString_t(11318, GLO_HERE).Get(), kWarning);
    return false;
  }
  return true;
}

bool SaveToFile(const std::wstring& poiFile, const std::wstring& target, const Cancel_t* cancel,
                const std::function<void()>& read) {
  return CopyPoiFile(poiFile, target, cancel, read);
}

// ---- GPS units: the POI region, over a link the write opens itself ----

namespace {

class GpsWrite_t : public UnitWrite_t {
 public:
  explicit GpsWrite_t(const gdx::Gps_t& unit) : UnitWrite_t(unit.GetPortName()), m_open(unit.GetLinkOpener()) {}

  bool Send(const std::wstring& poiFile, const Cancel_t* cancel, const std::function<void()>& read) override {
    std::uint64_t size = 0;
    {
      const win::FoundFile_t found(poiFile);
      if (!found.IsValid()) throw glo::FileError_t(GLO_HERE, poiFile);
      size = found.GetSize();
    }
    bin::ifstream in(poiFile);
    if (in.bad()) throw glo::FileError_t(GLO_HERE, poiFile);
    try {
      // The link's waits end with the cancel.
      const thr::Event_t terminate = cancel != nullptr ? cancel->GetEvent() : thr::Event_t(true, false);
      const std::unique_ptr<iol::Link_t> link = m_open(terminate);
      GLO_ASSERT(link != nullptr);
      ioa::Channel_t channel(*link);
      if (channel.GetProtocols().SupportsA908()) {
        if (!win::FoundFile_t(poiFile).IsValid()) throw glo::FileError_t(GLO_HERE, poiFile);
        const glo::Optional_t<std::uint64_t> room = channel.GetRegionSize(kPoiRegion);
        if (room.IsSet() && size > room.Get()) {
          Tell(cancel, read, win::ResString_t(11316, GLO_HERE).Get(), afx::MB_OK);
          return false;
        }
      }
      // The region write counts in 32 bits; the size is held in 64 until here.
      const std::uint32_t byteCount = glo::NumericCast<std::uint32_t>(size, GLO_HERE);
      ioa::Progress_t progress(0, ioa::ePhaseStart);
      ioa::FileSender_t sender(*link);
      Check(cancel, GLO_HERE);
      sender.EraseRegion(kPoiRegion);
      // The unit took the erase: its POIs are gone unless it refuses it.
      SetErased(true);
      sender.WaitEraseStatus(kPoiRegion, progress);
      sender.SendRegionData(kPoiRegion, byteCount, in, progress);
      return true;
    } catch (const iol::Abort_t& abort) {
      switch (abort.GetCode()) {
        case 0:
          return false;
        case 1:
          Tell(cancel, read, win::ResString_t(5788, GLO_HERE).Get(), kWarning);
          return false;
        case 2:
          SetErased(false);  // refused: the region stays as it was
          Tell(cancel, read, win::ResString_t(5789, GLO_HERE).Get(), kWarning);
          return false;
        default:
          throw glo::Assert_t(GLO_HERE);
      }
    } catch (const glo::CommunicationsError_t&) {
      Tell(cancel, read, win::ResString_t(5793, GLO_HERE).Get(), kWarning);
      return false;
    }
  }

 private:
  gdx::Gps_t::LinkOpener_t m_open;
};

}  // namespace

bool SendToGps(const std::wstring& poiFile, gdx::Gps_t& device, const std::function<void()>& read,
               const Cancel_t* cancel, const RunWrite_t& run) {
  return RunWrite(std::make_unique<GpsWrite_t>(device), poiFile, read, cancel, run);
}

GpxModeGuard_t::GpxModeGuard_t(int mode, const glo::Optional_t<std::wstring>& applicationPath) {
  GLO_ASSERT(mode == 0 || mode == 1);
  if (applicationPath.IsSet()) {
    m_applicationPath = applicationPath.Get();
  } else {
    ppd::RapiFind_t find;
    find.FindFirst(L"/Daviza/Zel.exe");
    m_applicationPath = find.Found() ? L"/Daviza/Zel.exe" : L"/Storage/Daviza/Zel.exe";
  }
  ppd::CreateProcess(m_applicationPath, std::wstring(L"-entergpx") + (mode == 0 ? L"import" : L"export"));
}

GpxModeGuard_t::~GpxModeGuard_t() {
  try {
    ppd::CreateProcess(m_applicationPath, L"-exitgpx");
  } catch (...) {
    // The application stays in its mode; the file is delivered all the same.
  }
}

bool CopyToHandheldFile(win::File_t& source, ppd::RapiHandle_t& target, std::size_t blockSize, const Cancel_t* cancel) {
  std::vector<std::uint8_t> block(blockSize);
  for (;;) {
    Check(cancel, GLO_HERE);
    const std::size_t read = source.Read(block.data(), block.size());
    if (read == 0) return true;
    if (target.Write(block.data(), static_cast<std::uint32_t>(read)) < read) return false;
  }
}

glo::Optional_t<unsigned long long> GetHandheldFreeSpace(const std::wstring& folder) {
  std::wstring::size_type end = folder.find(L'/', !folder.empty() && folder.front() == L'/' ? 1 : 0);
  return ppd::GetDiskFreeSpace(end == std::wstring::npos ? folder : folder.substr(0, end));
}

// ---- Windows Mobile handhelds: a copy moved over the chosen location's file ----

namespace {

// The name of a copy onto the handheld, beside its target.
std::wstring HandheldCopyName(const std::wstring& target) { return target + L".zrpart"; }

// Removes the copy a writer killed midway left beside the target (the
// program ended with it let go, its own removal never run); any other
// file, and a folder of that name, stays. One the handheld keeps waits for
// the next send.
void RemoveHandheldCopy(const std::wstring& target) noexcept {
  try {
    const std::wstring copy = HandheldCopyName(target);
    ppd::RapiFind_t find;
    find.FindFirst(copy);
    if (find.Found() && !find.IsFolder()) ppd::DeleteFile(copy);
  } catch (...) {
  }
}

// A copy onto the handheld under a temporary name beside the target,
// removed unless it took the target's place.
class HandheldCopy_t {
 public:
  explicit HandheldCopy_t(const std::wstring& target) : m_target(target), m_temp(HandheldCopyName(target)) {}
  ~HandheldCopy_t() {
    if (m_moved) return;
    try {
      m_file.Close();
      ppd::DeleteFile(m_temp);
    } catch (...) {
      // Nothing was there to remove.
    }
  }
  HandheldCopy_t(const HandheldCopy_t&) = delete;
  HandheldCopy_t& operator=(const HandheldCopy_t&) = delete;

  // False when a write stored less than was read.
  bool Copy(win::File_t& source, const Cancel_t* cancel) {
    ::lseek(source.GetHandle(), 0, SEEK_SET);  // each attempt copies from the beginning
    m_file.Open(m_temp, ppd::kGenericWrite, ppd::kCreateAlways, ppd::kFileAttributeNormal, 0);
    if (!CopyToHandheldFile(source, m_file, kCopyBlock, cancel)) return false;
    m_file.Close();
    Claim(cancel, GLO_HERE);
    ppd::MoveFile(m_temp, m_target);
    m_moved = true;
    return true;
  }

 private:
  std::wstring m_target;
  std::wstring m_temp;
  ppd::RapiHandle_t m_file;
  bool m_moved = false;
};

constexpr int kOpenAttempts = 30;
constexpr std::uint32_t kAttemptPause = 1000;

class WindowsMobileWrite_t : public UnitWrite_t {
 public:
  explicit WindowsMobileWrite_t(gdx::WindowsMobileDevice_t& device)
      : UnitWrite_t(L"mstor:" + device.GetName()), m_application(device.GetApplicationPath()) {
    const gdx::WindowsMobileLocationList_t* chooser = device.GetLocationList();
    if (chooser != nullptr) {
      m_location = chooser->GetSelected();
      for (const gdx::WindowsMobileLocation_t& location : chooser->GetLocations()) m_targets.push_back(location.GetPath());
    }
  }

  bool Send(const std::wstring& poiFile, const Cancel_t* cancel, const std::function<void()>& read) override {
    const ppd::ConnectionPtr_t connection;
    if (!m_location.IsSet()) return false;
    const std::wstring target = m_location->GetPath();
    try {
      const GpxModeGuard_t guard(0, m_application);
      // The copies killed writers left beside the unit's other locations go
      // first, so that none stays however the user chooses from now on; the
      // chosen one's is this write's own, opened anew and moved or removed
      // at its end.
      for (const std::wstring& each : m_targets) {
        if (each != target) RemoveHandheldCopy(each);
      }
      const std::wstring::size_type separator = target.find_last_of(L"\\/");
      const std::wstring folder = separator == std::wstring::npos ? std::wstring() : target.substr(0, separator);
      if (!folder.empty()) ppd::CreateFolders(folder);
      glo::Optional_t<unsigned long long> free = GetHandheldFreeSpace(folder);
      if (free.IsSet()) {
        ppd::RapiFind_t find;
        find.FindFirst(target);
        if (find.Found()) free = free.Get() + find.GetSize();
      }
      win::File_t source(poiFile, win::GENERIC_READ, win::OPEN_EXISTING, win::FILE_ATTRIBUTE_NORMAL,
                         win::FILE_SHARE_READ | win::FILE_SHARE_WRITE);
      if (free.IsSet() && source.GetSize() > free.Get()) {
        Tell(cancel, read, win::ResString_t(11316, GLO_HERE).Get(), kWarning);
        return false;
      }
      // The pause between attempts ends with the cancel.
      const thr::Event_t pause = cancel != nullptr ? cancel->GetEvent() : thr::Event_t(true, false);
      for (int attempt = 1;; ++attempt) {
        try {
          HandheldCopy_t copy(target);
          if (copy.Copy(source, cancel)) return true;
          Tell(cancel, read, win::ResString_t(5793, GLO_HERE).Get(), kWarning);
          return false;
        } catch (const ppd::FileError_t&) {
          if (attempt == kOpenAttempts) break;
          pause.Wait(kAttemptPause);
          Check(cancel, GLO_HERE);
        }
      }
      Tell(cancel, read, win::ResString_t(5793, GLO_HERE).Get(), kWarning);
      return false;
    } catch (const ppd::Exception_t&) {
      Tell(cancel, read, win::ResString_t(5793, GLO_HERE).Get(), kWarning);
      return false;
    }
  }

 private:
  glo::Optional_t<std::wstring> m_application;
  glo::Optional_t<gdx::WindowsMobileLocation_t> m_location;
  std::vector<std::wstring> m_targets;  // every location's file
};

}  // namespace

bool SendToWindowsMobile(const std::wstring& poiFile, gdx::WindowsMobileDevice_t& device,
                         const std::function<void()>& read, const Cancel_t* cancel, const RunWrite_t& run) {
  return RunWrite(std::make_unique<WindowsMobileWrite_t>(device), poiFile, read, cancel, run);
}

// ---- Pocket PC: a stream through the application into the chosen location ----

namespace {

class PocketPcWrite_t : public UnitWrite_t {
 public:
  explicit PocketPcWrite_t(gdx::PocketPD_t& device) : UnitWrite_t(L"pocketpd:"), m_name(device.GetName()) {
    const ppd::DeviceLocationList_t* chooser = device.GetLocationList();
    if (chooser != nullptr) m_location = chooser->GetSelected();
  }

  bool Send(const std::wstring& poiFile, const Cancel_t* cancel, const std::function<void()>& read) override {
    const win::FoundFile_t found(poiFile);
    if (!found.IsValid() || found.IsDirectory()) throw glo::FileError_t(GLO_HERE, poiFile);
    std::uint32_t remaining = glo::NumericCast<std::uint32_t>(found.GetSize(), GLO_HERE);
    bin::ifstream in(poiFile);
    if (in.bad()) throw glo::FileError_t(GLO_HERE, poiFile);
    const std::unique_ptr<ppd::Device_t> handheld = ppd::CreateDevice();
    // Released, the stream would end a partial file on the handheld; only a
    // complete one is let go.
    struct Completion_t {
      ppd::Device_t& device;
      bool complete = false;
      ~Completion_t() {
        if (!complete) device.GetOutputStream().SetAbandoned();
      }
    } completion{*handheld};
    try {
      // A handheld without a storage location (its card out, say) is told,
      // not taken for a fault of the program.
      if (!m_location.IsSet()) {
        Tell(cancel, read, win::ResString_t(8409, GLO_HERE).Format(m_name, GLO_HERE), kWarning);
        return false;
      }
      handheld->OpenLocationForWrite(m_location.Get(), remaining);
      std::vector<std::uint8_t> block(kPocketPcBlock);
      while (remaining > 0 && !in.eof()) {
        Check(cancel, GLO_HERE);
        const std::uint32_t wanted = std::min<std::uint32_t>(kPocketPcBlock, remaining);
        const std::uint32_t read = in.readsome(block.data(), wanted);
        if (in.bad()) throw glo::FileError_t(GLO_HERE, poiFile);
        GLO_ASSERT(read == wanted);
        handheld->Write(block.data(), read);
        remaining -= read;
      }
      // The stream's end makes the file: a cancel before it abandons it,
      // and the handheld keeps its older file.
      Check(cancel, GLO_HERE);
      completion.complete = true;
      // The handheld holds the file only once the stream's end has come back.
      handheld->GetOutputStream().Release();
      Handed(cancel);
      return true;
    } catch (const ppd::Exception_t&) {
      Tell(cancel, read, win::ResString_t(5793, GLO_HERE).Get(), kWarning);
      return false;
    }
  }

 private:
  std::wstring m_name;
  glo::Optional_t<ppd::ZelStorageLocation_t> m_location;
};

}  // namespace

bool SendToPocketPD(const std::wstring& poiFile, gdx::PocketPD_t& device, const std::function<void()>& read,
                    const Cancel_t* cancel, const RunWrite_t& run) {
  return RunWrite(std::make_unique<PocketPcWrite_t>(device), poiFile, read, cancel, run);
}

// ---- removable drives and cards: daviza/poi/poi.vlx, renamed into place ----

namespace {

class RemovableWrite_t : public UnitWrite_t {
 public:
  explicit RemovableWrite_t(const gdx::RemovableMedia_t& device)
      : UnitWrite_t(device.GetDrive().GetRoot()), m_drive(device.ShareDrive()) {}

  bool Send(const std::wstring& poiFile, const Cancel_t* cancel, const std::function<void()>& read) override {
    gdx::RemovableDrive_t& drive = *m_drive;
    try {
      const std::wstring target = gdx::PathOnRemovableMedia(drive.GetRoot(), L"/daviza/poi/poi.vlx");
      drive.CreateFolders(target.substr(0, target.rfind(L'/') + 1));
      // The room a killed send's partial copy takes is counted free: it goes
      // before this copy is made.
      win::RemovePartialCopies(win::FileSystemPath(target));
      std::uint64_t free = drive.GetFreeSpace();
      {
        const win::FoundFile_t existing(target);
        if (existing.IsValid() && !existing.IsDirectory()) free += existing.GetSize();
      }
      win::File_t source(poiFile, win::GENERIC_READ, win::OPEN_EXISTING, win::FILE_ATTRIBUTE_NORMAL,
                         win::FILE_SHARE_READ | win::FILE_SHARE_WRITE);
      const std::uint64_t size = source.GetSize();
      if (size > free) {
        const auto [needed, room] = win::FormatByteSizes(size, free);
        Tell(cancel, read, win::ResString_t(11317, GLO_HERE).Format({needed, room}, GLO_HERE), afx::MB_OK);
        return false;
      }
      // Written beside the target and renamed over it when complete: a card
      // that fills up or is pulled keeps its old file, and so does a cancel
      // up to the rename, during the copy's last sync too.
      win::SiblingTempFile_t copy(target);
      {
        win::File_t out(copy.GetPath(), win::GENERIC_WRITE, win::OPEN_EXISTING, win::FILE_ATTRIBUTE_NORMAL,
                        win::FILE_SHARE_READ | win::FILE_SHARE_WRITE);
        if (!CopyFileBlocks(source, out, kCopyBlock, cancel)) throw win::Error_t(GLO_HERE, syserr::kDiskFull);
        out.Close();
      }
      Check(cancel, GLO_HERE);
      copy.MoveTo(target, ClaimOf(cancel));
      // The file may not be on the card until the flush has gone through.
      drive.Flush();
      return true;
    } catch (const win::Error_t& e) {
      Tell(cancel, read, win::ResString_t(11315, GLO_HERE).Get() + e.SystemMessage(), kWarning);
      return false;
    }
  }

 private:
  std::shared_ptr<gdx::RemovableDrive_t> m_drive;
};

}  // namespace

bool SendToRemovableMedia(const std::wstring& poiFile, gdx::RemovableMedia_t& device,
                          const std::function<void()>& read, const Cancel_t* cancel, const RunWrite_t& run) {
  return RunWrite(std::make_unique<RemovableWrite_t>(device), poiFile, read, cancel, run);
}

// ---- mass-storage units: the file their description file names ----

namespace {

// A place the unit cannot take the file at (its folder a file, a folder in
// the file's place, a path too long for the medium) is a failed send like a
// short copy: told, and the user stays where he is. A built file that is
// missing is no fault of the unit and passes out.
class MassStorageWrite_t : public UnitWrite_t {
 public:
  // The unit's own description file and transfer, shared: nothing on the
  // unit is touched before the write runs.
  explicit MassStorageWrite_t(const gdx::DavizaMassStorage_t& unit)
      : UnitWrite_t(unit.GetUnit()), m_unit(unit.Share()) {}

  bool Send(const std::wstring& poiFile, const Cancel_t* cancel, const std::function<void()>& read) override {
    const std::wstring target = Target();
    if (target.empty()) {
      Tell(cancel, read, win::ResString_t(11318, GLO_HERE).Get(), kWarning);
      return false;
    }
    try {
      return CopyPoiFile(poiFile, target, cancel, read);
    } catch (const win::Error_t& e) {
      const auto* file = dynamic_cast<const win::FileError_t*>(&e);
      if (file != nullptr && file->GetPath() == poiFile) throw;
      Tell(cancel, read, win::ResString_t(11318, GLO_HERE).Get(), kWarning);
      return false;
    }
  }

  bool Remove(const std::wstring&, const Cancel_t* cancel) override {
    const std::wstring target = Target();
    if (target.empty()) {
      Tell(cancel, {}, win::ResString_t(11318, GLO_HERE).Get(), kWarning);
      return false;
    }
    // A send killed midway left its partial copy beside the file.
    win::RemovePartialCopies(win::FileSystemPath(target));
    Claim(cancel, GLO_HERE);
    // Gone already is as good as deleted.
    if (!win::DeleteFile(target) && win::FoundFile_t(target).IsValid()) {
      Tell(cancel, {}, win::ResString_t(11318, GLO_HERE).Get(), kWarning);
      return false;
    }
    return true;
  }

 private:
  // The file the description file names for POIs, on the unit; empty when
  // it names none, or none on the unit.
  std::wstring Target() const {
    try {
      return m_unit->GetDataFilePath(L"CustomPOI", L"VLX0.0", L"Daviza", L"poi", 0);
    } catch (const gdx::Exception_t&) {
      // A path that would leave the unit, or a description file that fails.
    } catch (const glo::CommunicationsError_t&) {
      // The drive went away.
    }
    return std::wstring();
  }

  std::shared_ptr<const gdx::DavizaMassStorage_t> m_unit;
};

// A kind this build has no road to.
class NoWrite_t : public UnitWrite_t {
 public:
  explicit NoWrite_t(const gdx::Device_t& device) : UnitWrite_t(device.GetName()) {}
  bool Send(const std::wstring&, const Cancel_t* cancel, const std::function<void()>& read) override {
    Tell(cancel, read, win::ResString_t(11311, GLO_HERE).Get(), afx::MB_OK);
    return false;
  }
};

}  // namespace

bool SendToDevice(const std::wstring& poiFile, gdx::Device_t& device, const std::function<void()>& read,
                  const Cancel_t* cancel, const RunWrite_t& run) {
  if (auto* gps = dynamic_cast<gdx::Gps_t*>(&device)) return SendToGps(poiFile, *gps, read, cancel, run);
  if (auto* media = dynamic_cast<gdx::RemovableMedia_t*>(&device)) {
    return SendToRemovableMedia(poiFile, *media, read, cancel, run);
  }
  if (auto* pocket = dynamic_cast<gdx::PocketPD_t*>(&device)) return SendToPocketPD(poiFile, *pocket, read, cancel, run);
  if (auto* palm = dynamic_cast<gdx::Palm_t*>(&device)) return SendToPalm(poiFile, *palm, read, cancel, run);
  if (auto* handheld = dynamic_cast<gdx::WindowsMobileDevice_t*>(&device)) {
    return SendToWindowsMobile(poiFile, *handheld, read, cancel, run);
  }
  if (auto* unit = dynamic_cast<gdx::DavizaMassStorage_t*>(&device)) {
    return RunWrite(std::make_unique<MassStorageWrite_t>(*unit), poiFile, read, cancel, run);
  }
  return RunWrite(std::make_unique<NoWrite_t>(device), poiFile, read, cancel, run);
}

bool RemoveFromDevice(const std::wstring& poiFile, gdx::Device_t& device, const Cancel_t* cancel,
                      const RunWrite_t& run) {
  if (auto* unit = dynamic_cast<gdx::DavizaMassStorage_t*>(&device)) {
    auto write = std::make_unique<MassStorageWrite_t>(*unit);
    if (run) return run(std::move(write));
    return write->Remove(poiFile, cancel);
  }
  return SendToDevice(poiFile, device, {}, cancel, run);
}

std::wstring GetResultText(const gdx::Device_t& device, std::int32_t count) {
  return ResultText(device.GetName(), count, dynamic_cast<const gdx::Palm_t*>(&device) != nullptr);
}

std::wstring ResultText(const std::wstring& deviceName, std::int32_t count, bool palm) {
  std::wstring text = win::ResString_t(11313, GLO_HERE).Format({std::to_wstring(count), deviceName}, GLO_HERE);
  if (palm) text += L"\n\n" + win::ResString_t(5774, GLO_HERE).Get();
  return text;
}

}  // namespace poi
