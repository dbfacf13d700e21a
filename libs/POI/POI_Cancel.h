// Stopping a build from another thread (the wizard's Cancel, its window's
// close): the reading and writing look at it between points and records,
// and a sound conversion's wait ends with it. A delivery's writer takes its
// claim before it puts the file in place: once set, no file is put there.
#pragma once

#include "GLO_Exception.h"
#include "GLO_NonCopyable.h"
#include "THR_Event.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace poi {

class Cancel_t : private glo::NonCopyable_t {
 public:
  Cancel_t() = default;
  // A cancel that another sets through the event (a worker's terminate
  // event, which its stop sets).
  explicit Cancel_t(const thr::Event_t& event) : m_event(event) {}

  void Set() {
    m_set = true;
    m_event.Set();
  }
  // Set here, or its event set anywhere, even reset since.
  bool IsSet() const { return m_set.load(std::memory_order_relaxed) || GetClaim().IsCancelled(); }
  // glo::Terminate_t with the caller's place once set: how a build ends.
  void Check(const char* sourceFile, std::uint16_t line) const {
    if (IsSet()) throw glo::Terminate_t(sourceFile, line);
  }
  // Set with the cancel, for waits on other things beside it.
  const thr::Event_t& GetEvent() const { return m_event; }
  // What a writer wins before the step that makes its file final.
  const win::CommitClaim_t& GetClaim() const { return m_event.GetCommitClaim(); }

  // A failure a writer had to tell once the cancel was set, after its file
  // was put in place: kept for whoever waits for the writer to tell, so
  // that a writer let go shows no box behind the user. The last one kept.
  void KeepUntold(const std::wstring& text, unsigned type) const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_untold = Untold_t{text, type};
  }
  struct Untold_t {
    std::wstring text;
    unsigned type = 0;
  };
  std::optional<Untold_t> TakeUntold() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return std::exchange(m_untold, std::nullopt);
  }

 private:
  std::atomic<bool> m_set{false};
  thr::Event_t m_event{true, false};
  mutable std::mutex m_mutex;
  mutable std::optional<Untold_t> m_untold;
};

}  // namespace poi
