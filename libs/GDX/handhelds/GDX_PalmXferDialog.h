// The progress dialog in which a Palm handheld's send runs, and the start of
// its worker thread.
#pragma once

#include "GDX_DataKindSet.h"
#include "TUI_ProgressDlg.h"

#include <cstdint>
#include <memory>
#include <string>

namespace dio {
class Thread_t;
class ThreadContext_t;
}  // namespace dio
namespace gdb {
class Database_t;
}

namespace gdx {

// What the dialog hands its worker: copies of its data. The database is
// shared, so a worker that outlives the dialog's wait never uses one that is gone.
struct PalmXferThreadArgs_t {
  DataKindSet_t kinds;
  std::shared_ptr<gdb::Database_t> database;
  std::int32_t direction = 0;
  std::wstring tempPath;
  std::wstring userName;
  std::wstring installLocation;
};

class PalmXferDialog_t : public tui::ProgressDlg_t {
 public:
  // tempPath: the caller's temporary file, alive for the dialog's life.
  PalmXferDialog_t(const std::wstring& tempPath, std::shared_ptr<gdb::Database_t> database, const DataKindSet_t& kinds,
                   const std::wstring& userName, const std::wstring& installLocation);
  ~PalmXferDialog_t() override;

 protected:
  // The title, then the worker starts.
  bool OnInitDialog() override;
  void StopJob() override;

 private:
  std::unique_ptr<dio::Thread_t> m_worker;
  std::int32_t m_direction = 0;  // always a send
  std::wstring m_tempPath;
  std::shared_ptr<gdb::Database_t> m_database;
  DataKindSet_t m_kinds;
  std::wstring m_userName;
  std::wstring m_installLocation;
};

// For dio::Thread_t: takes a PalmXferThreadArgs_t made with new, runs the
// worker through proxies of the dialog; returns 0.
unsigned PalmXferThreadProc(dio::ThreadContext_t* context);

}  // namespace gdx
