// The progress dialog of the removable-media unit's sends and receives; it
// starts the worker of GDX_RemovableMediaXferThread.
#pragma once

#include "GDX_DataKindSet.h"
#include "TUI_ProgressDlg.h"

#include <cstdint>
#include <memory>

namespace dio {
class Thread_t;
}
namespace gdb {
class Database_t;
}

namespace gdx {

class RemovableDrive_t;

class RemovableMediaXferDialog_t : public tui::ProgressDlg_t {
 public:
  // direction: 0 send, 1 receive. The database and the drive are shared
  // with the worker, which may outlive the dialog's wait for it.
  RemovableMediaXferDialog_t(std::shared_ptr<gdb::Database_t> database, std::int32_t direction,
                             const DataKindSet_t& kinds, std::shared_ptr<RemovableDrive_t> drive);
  ~RemovableMediaXferDialog_t() override;

 protected:
  // The title by direction, "Storage Card Reader" on the top line, then
  // the worker is started.
  bool OnInitDialog() override;
  void StopJob() override;

 private:
  std::unique_ptr<dio::Thread_t> m_worker;
  std::shared_ptr<gdb::Database_t> m_database;
  std::int32_t m_direction;
  DataKindSet_t m_kinds;
  std::shared_ptr<RemovableDrive_t> m_drive;
};

}  // namespace gdx
