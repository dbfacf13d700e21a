// Delivering the built POI file: saving it into a folder (and, through the
// same copy, onto mass-storage devices), sending it to a unit of any kind,
// and the text that reports success.
#pragma once

#include "GLO_Optional.h"
#include "WIN_File.h"

namespace gdx {
class Device_t;
class DavizaMassStorage_t;
class Gps_t;
class WindowsMobileDevice_t;
class PocketPD_t;
class RemovableMedia_t;
class Palm_t;
}  // namespace gdx
namespace ppd {
class RapiHandle_t;
}

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace poi {

class Cancel_t;

// Copies the file in blocks until a read gives nothing; false as soon as a
// write stores less than was read. A cancel, when given, is looked at
// before each block (glo::Terminate_t once set).
bool CopyFileBlocks(win::File_t& source, win::File_t& target, std::size_t blockSize,
                    const Cancel_t* cancel = nullptr);

// Copies the POI file to the target path. The copy is made beside the
// target under a temporary name and renamed over it only when complete, so
// a failed or partial copy never leaves a truncated file and never destroys
// the file that was there. False after message 11318: the copy stopped
// short, or the removable drive's flush failed (the file may not be on it).
// A cancel set before the rename, during the copy's last sync too, ends the
// copy with glo::Terminate_t and the target as it was; once the rename has
// won the cancel's claim the copy finishes. read, when given, is called once
// the POI file is read no more (copied whole, or the copy stopped short),
// before anything is told: the caller may remove it. No box is shown once
// the cancel is set: the user was told already; a failure after the rename
// has won the claim (the flush) is kept in the cancel (KeepUntold).
bool CopyPoiFile(const std::wstring& poiFile, const std::wstring& target, const Cancel_t* cancel = nullptr,
                 const std::function<void()>& read = {});
bool SaveToFile(const std::wstring& poiFile, const std::wstring& target, const Cancel_t* cancel = nullptr,
                const std::function<void()>& read = {});

// What a send or a removal does on one unit, made on the caller's thread
// from the unit chosen (its chooser's location read, its names taken,
// nothing on the unit touched) and owning all it uses from then on: it may
// run on a worker that outlives the unit object, the picker and the window.
// A cancel ends it with glo::Terminate_t up to the step that makes the file
// final on the unit (a rename, a move, a stream's end, the queue's
// hand-over), which wins the cancel's claim first. A hand-over that takes
// its time (a stream's end, the queue's copy) wins it once it has come
// back, the file whole on the unit: a cancel before that keeps the write
// from being told as done. No box is shown once the cancel is set; a
// failure after the claim was won is kept in the cancel for whoever waits
// for the write. read is called as CopyPoiFile calls it.
class UnitWrite_t {
 public:
  virtual ~UnitWrite_t() = default;
  UnitWrite_t(const UnitWrite_t&) = delete;
  UnitWrite_t& operator=(const UnitWrite_t&) = delete;

  // The unit as its workers wait for one another on it (dio::Thread_t).
  const std::wstring& GetUnit() const { return m_unit; }
  // False after telling the user why.
  virtual bool Send(const std::wstring& poiFile, const Cancel_t* cancel, const std::function<void()>& read) = 0;
  // Removes the installed POIs: for most kinds by sending the file given.
  virtual bool Remove(const std::wstring& poiFile, const Cancel_t* cancel) { return Send(poiFile, cancel, {}); }
  // Whether the unit's installed POIs are gone before the new file is whole
  // there: a GPS unit's, once it took the erase of its region, which the
  // write begins with. A write that then ends short leaves it without them.
  // Set on the write's thread, read on any; shared, so that it outlives a
  // write let go.
  std::shared_ptr<const std::atomic<bool>> GetErased() const { return m_erased; }

 protected:
  explicit UnitWrite_t(std::wstring unit) : m_unit(std::move(unit)) {}
  void SetErased(bool erased) { m_erased->store(erased); }

 private:
  std::wstring m_unit;
  std::shared_ptr<std::atomic<bool>> m_erased = std::make_shared<std::atomic<bool>>(false);
};

// Where a sender's write runs. Without one the sender runs it there and
// then, on the caller's thread, with the file, read and cancel given. Given
// one, the sender makes the write from the unit and hands it over: the
// runner runs it in its place (the wizard on a worker beside its window,
// which owns the write from then on) as the send or the removal it was made
// for, and its result is the sender's.
using RunWrite_t = std::function<bool(std::unique_ptr<UnitWrite_t> write)>;

// The senders below take a device of their kind and, given a runner, hand
// their write to it.

// Erases the unit's POI region and writes the file into it. False after
// telling the user why (a unit that cannot take the file, a link failure).
bool SendToGps(const std::wstring& poiFile, gdx::Gps_t& device, const std::function<void()>& read = {},
               const Cancel_t* cancel = nullptr, const RunWrite_t& run = {});

// Copies the POI file to "daviza/poi/poi.vlx" on the drive, replacing the
// old one only when the copy is complete and flushed to the card. False
// after telling the user: the file does not fit (11317), or the drive
// failed (11315 with the system's text).
bool SendToRemovableMedia(const std::wstring& poiFile, gdx::RemovableMedia_t& device,
                          const std::function<void()>& read = {}, const Cancel_t* cancel = nullptr,
                          const RunWrite_t& run = {});

// Queues the file for the HotSync user's next HotSync at the unit's install
// location. False after message 5793 when the desktop refuses it.
bool SendToPalm(const std::wstring& poiFile, gdx::Palm_t& device, const std::function<void()>& read = {},
                const Cancel_t* cancel = nullptr, const RunWrite_t& run = {});

// Writes the POI file through the Pocket PC application into the location
// chosen in the unit's chooser, in blocks of 5120 bytes. False after
// message 5793 when the handheld fails; the write is then abandoned, so the
// application never ends a partial file. Connection errors pass out.
bool SendToPocketPD(const std::wstring& poiFile, gdx::PocketPD_t& device, const std::function<void()>& read = {},
                    const Cancel_t* cancel = nullptr, const RunWrite_t& run = {});

// Keeps the handheld's navigation application in its import (0) or export
// (1) mode while it lives: started with "-entergpximport" or
// "-entergpxexport", told "-exitgpx" when destroyed. The application is the
// path given, else "/Daviza/Zel.exe" when that exists, else
// "/Storage/Daviza/Zel.exe"; a failed start is ppd::Error_t.
class GpxModeGuard_t {
 public:
  GpxModeGuard_t(int mode, const glo::Optional_t<std::wstring>& applicationPath);
  ~GpxModeGuard_t();
  GpxModeGuard_t(const GpxModeGuard_t&) = delete;
  GpxModeGuard_t& operator=(const GpxModeGuard_t&) = delete;

 private:
  std::wstring m_applicationPath;
};

// The block copy onto an open handheld file; false on a short write. A
// cancel, when given, is looked at before each block.
bool CopyToHandheldFile(win::File_t& source, ppd::RapiHandle_t& target, std::size_t blockSize,
                        const Cancel_t* cancel = nullptr);
// The free space of the storage that holds the handheld folder, if told.
glo::Optional_t<unsigned long long> GetHandheldFreeSpace(const std::wstring& folder);

// Copies the POI file to the location chosen in the unit's chooser, with
// the application in its import mode. No location: false without a
// message. The copy lands under a temporary name and is moved over the old
// file only when complete. False after message 11316 (too little space) or
// 5793 (a short copy, 30 failed attempts a second apart, a handheld error).
bool SendToWindowsMobile(const std::wstring& poiFile, gdx::WindowsMobileDevice_t& device,
                         const std::function<void()>& read = {}, const Cancel_t* cancel = nullptr,
                         const RunWrite_t& run = {});

// Delivers the POI file by the device's kind, tested in this order (a
// device is of one kind): a GPS unit, a removable drive, a Pocket PC, a
// Palm handheld, a Windows Mobile handheld (each by its sender above), a
// mass-storage unit (CopyPoiFile to the file its description file names,
// GetDataFilePath; 11318 when it names none). Kinds this build cannot
// deliver to get message 11311 and false.
bool SendToDevice(const std::wstring& poiFile, gdx::Device_t& device, const std::function<void()>& read = {},
                  const Cancel_t* cancel = nullptr, const RunWrite_t& run = {});
// Removes the installed POIs (for most kinds by sending the file given).
// A mass-storage unit's file is deleted; one that is not there counts as
// removed, one that cannot be deleted is told (11318) and false.
bool RemoveFromDevice(const std::wstring& poiFile, gdx::Device_t& device, const Cancel_t* cancel = nullptr,
                      const RunWrite_t& run = {});

// Message 11313 with the count and the device's name; Palm handhelds add a
// reminder to synchronise (5774).
std::wstring ResultText(const std::wstring& deviceName, std::int32_t count, bool palm);
std::wstring GetResultText(const gdx::Device_t& device, std::int32_t count);

}  // namespace poi
