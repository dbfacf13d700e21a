// The worker of the removable-media transfers: a send writes the map-set
// image and the user data (ADM and GPX together) onto the drive, a receive
// reads the image's map list and the newer user-data file back. Every copy
// onto the drive is written beside its target under a temporary name and
// renamed into place once complete and on the medium: a cancel, a full or
// pulled card never leaves a truncated file where a good one stood.
#pragma once

#include "DIO_AccessPoint.h"
#include "GDX_DataKindSet.h"
#include "GDX_MSTORTransfer.h"
#include "GLO_NonCopyable.h"
#include "GLO_WinError.h"

#include <cstdint>
#include <memory>
#include <string>

namespace dio {
class ThreadContext_t;
}
namespace gdb {
class Database_t;
}
namespace thr {
class Event_t;
}
namespace tui {
class MessageBoxIntf_t;
class ProgressDlgIntf_t;
}  // namespace tui
namespace win {
class File_t;
}

namespace gdx {

class RemovableDrive_t;

// The phases of these transfers share the file-level transfers' numbers
// and texts; phase 6 (finalizing) asks for patience.
using RemovableMediaProgress_t = MSTORProgress_t;

// A failure on the drive, with the system's code current where it
// happened: 995 stays quiet, a card that is gone (2, 21, and on this
// platform an I/O error or a device no longer there) gives 8425, any other
// code 8426 with the system's text.
class RemovableMediaDeviceError_t : public win::Error_t {
 public:
  // Takes the calling thread's last error.
  RemovableMediaDeviceError_t(const char* sourceFile, std::uint16_t line);
  RemovableMediaDeviceError_t(const char* sourceFile, std::uint16_t line, std::uint32_t code);
};

// What the dialog hands its worker; the thread procedure frees it.
struct RemovableMediaXferRequest_t {
  std::shared_ptr<gdb::Database_t> database;
  std::int32_t direction = 0;  // 0 send, 1 receive
  DataKindSet_t kinds;
  std::shared_ptr<RemovableDrive_t> drive;
};

// Copies the open source onto the drive at the destination in 1 MiB
// blocks, advancing the progress by each block. A cancel deletes what was
// written and throws glo::Terminate_t; a failure (a short write included)
// deletes it and throws RemovableMediaDeviceError_t. The file that stood
// at the destination stays unless the copy completes.
void CopyToRemovableMedia(RemovableDrive_t& drive, win::File_t& source, const std::wstring& destination,
                          thr::Progress_t& progress, const thr::Event_t& terminate);
// Copies a file of the drive to this computer; phase 5 with its size plus
// the two steps of reading the copy. Opening the source fails with
// win::FileError_t; the rest as above.
void CopyFromRemovableMedia(const std::wstring& source, const std::wstring& destination,
                            RemovableMediaProgress_t& progress, const thr::Event_t& terminate);

// The removable-media errors of the worker's catch chain, called inside
// catch (...); anything else is thrown on.
void HandleRemovableMediaErrors(tui::MessageBoxIntf_t& messageBox, tui::ProgressDlgIntf_t& dialog);

class RemovableMediaXferThread_t : public glo::NonCopyable_t {
 public:
  // For dio::Thread_t: takes a RemovableMediaXferRequest_t made with new; returns 0.
  static unsigned ThreadProc(dio::ThreadContext_t* context);

  RemovableMediaXferThread_t(const dio::UIAccessPoint_t& accessPoint, tui::ProgressDlgIntf_t& progressDialog,
                             tui::MessageBoxIntf_t& messageBox, const RemovableMediaXferRequest_t& request);

  // The whole transfer; every outcome is shown here, nothing is thrown.
  void Run() noexcept;

 private:
  void Body();
  void Send(RemovableMediaProgress_t& progress);
  void SendMapSet(RemovableMediaProgress_t& progress);
  void SendUserData(RemovableMediaProgress_t& progress);
  void Receive(RemovableMediaProgress_t& progress);
  void ReceiveMapList(RemovableMediaProgress_t& progress);
  void ReceiveUserData(RemovableMediaProgress_t& progress);
  std::uint64_t FreeSpace();

  dio::UIAccessPoint_t m_accessPoint;
  tui::ProgressDlgIntf_t& m_progressDialog;
  tui::MessageBoxIntf_t& m_messageBox;
  std::shared_ptr<gdb::Database_t> m_database;
  std::int32_t m_direction;
  DataKindSet_t m_kinds;
  std::shared_ptr<RemovableDrive_t> m_drive;
};

// The progress thread beside the worker: the phase line, the bar and the
// percentage line, at every phase change and at least once a second.
class RemovableMediaProgressThread_t : public glo::NonCopyable_t {
 public:
  struct Start_t {
    std::shared_ptr<RemovableMediaProgress_t> progress;
    std::int32_t direction;
  };

  // For dio::Thread_t: takes a Start_t made with new; returns 0.
  static unsigned ThreadProc(dio::ThreadContext_t* context);

  RemovableMediaProgressThread_t(const dio::UIAccessPoint_t& accessPoint, RemovableMediaProgress_t& progress,
                                 tui::ProgressDlgIntf_t& progressDialog, std::int32_t direction);

  void Run() noexcept;
  void ShowPhase();
  void ShowPercent();

 private:
  void Loop();

  dio::UIAccessPoint_t m_accessPoint;
  RemovableMediaProgress_t& m_progress;
  tui::ProgressDlgIntf_t& m_progressDialog;
  std::int32_t m_direction;
  std::uint32_t m_counter = 0;
};

}  // namespace gdx
