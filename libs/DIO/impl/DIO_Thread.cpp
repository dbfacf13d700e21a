#include "DIO_Thread.h"

#include "GLO_Clock.h"
#include "GLO_Exception.h"
#include "THR_Event.h"
#include "WIN_Path.h"
#include "vol.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace dio {

namespace {

constexpr std::uint32_t kStopLimit = 3000;

// The workers on each unit that may still run, by their finished events.
// Never destroyed, so that workers still running at the end find it intact.
struct Units_t {
  std::mutex mutex;
  std::multimap<std::wstring, thr::Event_t> running;

  // Called with the lock held.
  void Prune() {
    for (auto it = running.begin(); it != running.end();) {
      it = it->second.Wait(0) ? running.erase(it) : std::next(it);
    }
  }
};

Units_t& Units() {
  static auto* units = new Units_t;
  return *units;
}

std::wstring Numbers(const wchar_t* kind, unsigned long long a, unsigned long long b) {
  return kind + std::to_wstring(a) + L":" + std::to_wstring(b);
}

}  // namespace

std::wstring UnitKey(const std::wstring& unit) {
  if (unit.empty() || unit.front() != L'/') return unit;
  return UnitKey(unit, vol::ListMounts());
}

std::wstring UnitKey(const std::wstring& unit, const std::vector<vol::Mount_t>& mounts) {
  if (unit.empty() || unit.front() != L'/') return unit;
  std::string path = win::FileSystemPath(unit);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  struct stat st {};
  vol::FolderDrive_t folder;
  if (vol::FindFolderDrive(path, folder)) {
    if (::stat(folder.path.c_str(), &st) != 0) return unit;
    return Numbers(L"folder:", st.st_dev, st.st_ino);
  }
  // A drive's mount path: the device the mount table names, with no look at
  // the drive itself, which may hang with the card. Read as every other
  // reader of the table reads it: a card mounted over another (an
  // automount) is the one there.
  vol::Mount_t mount;
  if (vol::FindMount(mounts, path, mount) && mount.path == path) return Numbers(L"mount:", mount.major, mount.minor);
  if (::stat(path.c_str(), &st) != 0) return unit;
  if (S_ISCHR(st.st_mode)) return Numbers(L"char:", major(st.st_rdev), minor(st.st_rdev));
  // The root of a file system named through a link: its device, as its
  // mount path gives it.
  struct stat parent {};
  if (S_ISDIR(st.st_mode) && ::stat((path + "/..").c_str(), &parent) == 0 &&
      (parent.st_dev != st.st_dev || parent.st_ino == st.st_ino)) {
    return Numbers(L"mount:", major(st.st_dev), minor(st.st_dev));
  }
  return Numbers(L"file:", st.st_dev, st.st_ino);
}

// Shared with the thread, so it stays valid even when the owner is gone
// before the procedure has copied what it needs, or was let go.
struct Thread_t::Start_t {
  Procedure_t procedure;
  std::optional<ThreadContext_t> context;
  // The workers on the same unit that were there first.
  std::vector<thr::Event_t> earlier;
  // Frees the argument while the procedure has not taken it.
  std::function<void(void*)> drop;

  ~Start_t() {
    if (drop && context) drop(context->GetArgument());
  }
};

unsigned Thread_t::Run(afx::Thread_t::Block_t& block) {
  auto* start = static_cast<Start_t*>(block.argument);
  for (const thr::Event_t& earlier : start->earlier) {
    // Terminate first: a cancel while the unit is busy never begins.
    if (thr::WaitAny({block.stop, earlier}, thr::INFINITE) == 0) return 0;
  }
  if (block.stop.Wait(0) && start->drop) return 0;
  start->drop = nullptr;  // the procedure frees it from here on
  return start->procedure(&*start->context);
}

Thread_t::Thread_t(Procedure_t procedure, ui::Window_t owner, unsigned message, void* argument,
                   bool startSuspended) {
  Start(procedure, owner, message, argument, {}, nullptr, startSuspended);
}

Thread_t::Thread_t(Procedure_t procedure, ui::Window_t owner, unsigned message, void* argument,
                   std::function<void(void*)> drop, const std::wstring& unit) {
  Start(procedure, owner, message, argument, std::move(drop), &unit, false);
}

void Thread_t::Start(Procedure_t procedure, ui::Window_t owner, unsigned message, void* argument,
                     std::function<void(void*)> drop, const std::wstring* unit, bool startSuspended) {
  GLO_ASSERT(procedure != nullptr);
  auto start = std::make_shared<Start_t>();
  start->procedure = procedure;
  // Held until the access point, which needs the thread's terminate event,
  // is in the start block.
  m_thread = std::make_unique<afx::Thread_t>(&Run, start, true);
  start->context.emplace(argument, UIAccessPoint_t(owner, message, m_thread->GetStopEvent()));
  if (unit != nullptr) {
    const std::wstring key = UnitKey(*unit);
    Units_t& units = Units();
    const std::lock_guard<std::mutex> lock(units.mutex);
    units.Prune();
    const auto [first, last] = units.running.equal_range(key);
    for (auto it = first; it != last; ++it) start->earlier.push_back(it->second);
    units.running.emplace(key, m_thread->GetThread().GetFinishedEvent());
  }
  // Last, so that a failure above leaves the argument to the caller.
  start->drop = std::move(drop);
  if (!startSuspended) m_thread->Resume();
}

// The wrapped thread's own destructor stops it (3000 ms) unless let go.
Thread_t::~Thread_t() = default;

bool Thread_t::Stop(std::uint32_t milliseconds) {
  if (m_firstStop < 0) m_firstStop = glo::GetClock().TickMilliseconds();
  return m_thread->Stop(milliseconds);
}

std::uint32_t Thread_t::StopTimeLeft(std::uint32_t limit) const {
  if (m_firstStop < 0) return limit;
  const std::int64_t spent = glo::GetClock().TickMilliseconds() - m_firstStop;
  if (spent >= static_cast<std::int64_t>(limit)) return 0;
  return static_cast<std::uint32_t>(static_cast<std::int64_t>(limit) - spent);
}

void StopWorker(std::unique_ptr<Thread_t>& worker) noexcept {
  if (!worker) return;
  try {
    if (worker->Stop(kStopLimit)) worker.reset();
  } catch (...) {
  }
}

void EndWorker(std::unique_ptr<Thread_t>& worker) noexcept {
  if (!worker) return;
  try {
    if (!worker->Stop(worker->StopTimeLeft(kStopLimit))) worker->LetGo();
  } catch (...) {
    try {
      worker->LetGo();
    } catch (...) {
    }
  }
  try {
    worker.reset();
  } catch (...) {
  }
  worker = nullptr;
}

void JoinWorker(std::unique_ptr<Thread_t>& worker) noexcept {
  if (!worker) return;
  try {
    worker->Stop(thr::INFINITE);
  } catch (...) {
  }
  try {
    worker.reset();
  } catch (...) {
  }
  worker = nullptr;
}

bool AwaitWorker(std::unique_ptr<Thread_t>& worker, const thr::Event_t& stop, ui::Window_t live) {
  GLO_ASSERT(worker != nullptr);
  const thr::Event_t done = worker->GetDoneEvent();
  try {
    ui::RunInBackground(
        [&] {
          if (thr::WaitAny({done, stop}, thr::INFINITE) == 0) {
            JoinWorker(worker);
          } else {
            EndWorker(worker);
          }
        },
        live);
  } catch (...) {
    EndWorker(worker);
    throw;
  }
  return done.Wait(0);
}

bool AwaitUnitWorkers(std::uint32_t milliseconds) noexcept {
  try {
    std::vector<thr::Event_t> running;
    {
      Units_t& units = Units();
      const std::lock_guard<std::mutex> lock(units.mutex);
      units.Prune();
      for (const auto& [unit, finished] : units.running) running.push_back(finished);
    }
    return running.empty() || thr::WaitAll(running, milliseconds);
  } catch (...) {
    return false;
  }
}

void LeaveIfWorkersRemain(int code) noexcept {
  if (AwaitUnitWorkers(kStopLimit)) return;
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace dio
