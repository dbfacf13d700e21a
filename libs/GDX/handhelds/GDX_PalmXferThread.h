// The Palm map-set transfer: the worker builds the map-set image and hands it
// to the HotSync desktop for the next HotSync (wrapped as a database for the
// handheld's memory, or as the image for a card volume); its progress thread
// turns the phases into the dialog's lines.
#pragma once

#include "DIO_AccessPoint.h"
#include "GDX_DataKindSet.h"
#include "GLO_NonCopyable.h"
#include "IOA_Phase.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace dio {
class ThreadContext_t;
}
namespace gdb {
class Database_t;
}
namespace tui {
class MessageBoxIntf_t;
class ProgressDlgIntf_t;
}  // namespace tui

namespace gdx {

// The map-set subsystem's estimate of the image size for the maps of a
// database, worked out in the scratch file; dsk::ExceededMaxDiskSize_t for a
// set of 4 GB or more. Installed beside the image builder (SetMapImageBuilder);
// until one is installed a Palm map send fails as an error of this program.
using MapImageSizer_t =
    std::function<std::uint64_t(const gdb::Database_t& maps, const std::wstring& scratchPath, tui::MessageBoxIntf_t&)>;
void SetMapImageSizer(MapImageSizer_t sizer);
// The installed sizer; empty when none is.
MapImageSizer_t GetMapImageSizer();

// The staging files of a map set in the product temporary folder.
const std::wstring& PalmStagingPdbPath();
const std::wstring& PalmStagingImgPath();

class PalmXferThread_t : public glo::NonCopyable_t {
 public:
  PalmXferThread_t(const dio::UIAccessPoint_t& accessPoint, tui::ProgressDlgIntf_t& progressDialog,
                   tui::MessageBoxIntf_t& messageBox, const DataKindSet_t& kinds,
                   std::shared_ptr<gdb::Database_t> database, std::int32_t direction, const std::wstring& tempPath,
                   const std::wstring& userName, const std::wstring& installLocation);
  virtual ~PalmXferThread_t();

  // The whole transfer; every outcome is shown here, nothing is thrown. The
  // staging files are gone afterwards whatever happened.
  void Run() noexcept;
  // The body: build, check the space, wrap or move, queue. Leaves with
  // glo::ExitThread_t after telling the user why it stops.
  void Transfer(ioa::Progress_t& progress);

 private:
  void Body();
  // Tells the user (type 0x30) and leaves the worker.
  [[noreturn]] void Stop(const std::wstring& text);

  dio::UIAccessPoint_t m_accessPoint;
  tui::ProgressDlgIntf_t& m_progressDialog;
  tui::MessageBoxIntf_t& m_messageBox;
  DataKindSet_t m_kinds;
  std::shared_ptr<gdb::Database_t> m_database;
  std::int32_t m_direction;
  std::wstring m_tempPath;
  std::wstring m_userName;
  std::wstring m_installLocation;
};

class PalmProgressThread_t : public glo::NonCopyable_t {
 public:
  // What the worker hands the thread; the thread procedure frees it.
  struct Start_t {
    std::shared_ptr<ioa::Progress_t> progress;
    std::int32_t direction;  // 0 send, 1 receive, 2 erase
  };
  // For dio::Thread_t: takes a Start_t made with new; returns 0.
  static unsigned ThreadProc(dio::ThreadContext_t* context);

  PalmProgressThread_t(const dio::UIAccessPoint_t& accessPoint, ioa::Progress_t& progress,
                       tui::ProgressDlgIntf_t& progressDialog, std::int32_t direction);
  // Until the done texts are shown or the thread is told to end; failures
  // are reported, never thrown.
  void Run() noexcept;

  // The phase's text in the top line (the link-protocol phases stand for the
  // Palm ones: start, index files, traffic files, map set, data = handing the
  // set to the desktop, done); the middle line cleared from the index files on.
  void ShowPhase();
  void ShowPercent();
  void ShowDone();

 private:
  void Loop();

  dio::UIAccessPoint_t m_accessPoint;
  ioa::Progress_t& m_progress;
  tui::ProgressDlgIntf_t& m_progressDialog;
  std::int32_t m_direction;
  std::uint32_t m_counter = 0;
};

}  // namespace gdx
