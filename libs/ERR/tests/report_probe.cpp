// A process that reports errors: "<catalogue> <name> <count> [<wait ms>
// [hold | steps | note | fsize=<bytes> | clocked | window]]" reports <count> non-fatal errors from the
// source file <name>, lines 0 to <count> - 1, with the build information of
// the catalogue file. A wait shortens the wait for the log. With "hold" it
// then writes a line and ends, normally, once a byte can be read from its
// input; with "steps" it does so after each report, going on to the next
// one, or to its end, once the byte is read; with "note" it writes after
// each report what the report would tell of a log that cannot be written
// (a line, empty for nothing); "user-note" does so as a user without an
// administrator's rights, even when it runs as root; with "fsize=" it is
// killed as soon as it writes past that size of a file. With "clocked" it
// runs on a clock that moves only while it waits, and writes how long each
// report took ("report <ms>") and, as the program's end, how long its end
// took from there to its last exit handler ("end <ms>"); "window" does the
// same with reports as the window's are made, written off its thread,
// and writes first how many threads wrote them ("threads <n>"). With
// ERR_PROBE_TURNS_LOCK_ERROR set, every lock on the turns file fails with
// that errno. ERR_PROBE_KEPT is for the writes beside the log: "syncs"
// tells each sync in their place ("synced <copy>", "folder <folder>"
// lines), "talk" writes a line at each copy's making, before its lock, and
// goes on once a byte can be read, and a digit is the stage (as
// tst::kWriteStages orders them) at which every write fails.
#include "ERR_FatalDialog.h"
#include "ERR_LogFile.h"
#include "ERR_LogFileTesting.h"
#include "GLO_Exception.h"
#include "GLO_StringConv.h"
#include "WIN_ResString.h"
#include "FakeClock.h"
#include "SystemFolders.h"
#include "WIN_SiblingTempFileTesting.h"
#include "WriteStages.h"
#include "err_shared.h"

#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace {

// The process's rights those of a plain user: a file's mode binds it.
bool DropCapabilities() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  return ::syscall(SYS_capset, &header, data) == 0;
}

// The clock of a "clocked" or "window" probe, and where its end began.
tst::ScopedFakeClock_t* g_clock = nullptr;
std::int64_t g_endBegan = 0;

void TellEnd() { std::printf("end %lld\n", static_cast<long long>(g_clock->TickMilliseconds() - g_endBegan)); }

// Reports as the program does, on a clock that moves only while the probe
// waits, and ends as the program ends: what each took, by that clock.
int Clocked(const char* name, int count, bool window) {
  static tst::ScopedFakeClock_t clock;
  static const tst::ClockPump_t pump(clock);
  g_clock = &clock;
  // Registered before the handler of the log's end: it runs after it.
  if (std::atexit(&TellEnd) != 0) return 3;
  std::mutex mutex;
  std::set<pid_t> writers;
  for (int i = 0; i < count; ++i) {
    const glo::Exception_t error(name, static_cast<std::uint16_t>(i), std::wstring(L"from a probe"));
    const std::int64_t began = clock.TickMilliseconds();
    if (window) {
      auto client = std::make_shared<err::ClientError_t>(error.GetSourceFile(), error.GetLine(), error.GetMessage(),
                                                         "", err::ProgramAddress_t(), err::Stack_t());
      err::LogOffThread(std::move(client), [&](bool) {
        const std::lock_guard<std::mutex> lock(mutex);
        writers.insert(::gettid());
      });
    } else {
      err::NonFatalError_t{error};
      std::printf("report %lld\n", static_cast<long long>(clock.TickMilliseconds() - began));
    }
  }
  // The window closes.
  g_endBegan = clock.TickMilliseconds();
  err::WriteWaitingErrors();
  if (window) std::printf("threads %zu\n", writers.size());
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 6) return 2;
  tst::MoveSystemFoldersAsNamed();
  win::SetResourceModule(nullptr);
  // Static: what the process's end writes still has it.
  static errtest::CatalogueEnvironment_t environment(argv[1]);
  err::SetEnvironment(&environment);
  if (argc >= 5) err::SetLogWaitForTests(std::chrono::milliseconds(std::atoi(argv[4])), {});
  const std::string last = argc == 6 ? argv[5] : "";
  if (last == "clocked" || last == "window") return Clocked(argv[2], std::atoi(argv[3]), last == "window");
  if (last.starts_with("fsize=")) {
    const rlimit none{0, 0};
    const rlimit size{std::stoull(last.substr(6)), RLIM_INFINITY};
    if (::setrlimit(RLIMIT_CORE, &none) != 0 || ::setrlimit(RLIMIT_FSIZE, &size) != 0) return 3;
  }
  const auto told = [] {
    if (::write(1, "reported\n", 9) != 9) return false;
    char go = 0;
    return ::read(0, &go, 1) == 1;
  };
  if (last == "user-note" && !DropCapabilities()) return 3;
  const std::string kept = std::getenv("ERR_PROBE_KEPT") ? std::getenv("ERR_PROBE_KEPT") : "";
  const auto say = [](const std::string& line) { return ::write(1, (line + "\n").data(), line.size() + 1) > 0; };
  if (kept == "syncs") {
    win::SetFileSyncForTests([say](int, const std::string& file) {
      say("synced " + std::filesystem::path(file).filename().string());
      return 0;
    });
    win::SetFolderSyncForTests([say](const std::string& folder) {
      say("folder " + folder);
      return 0;
    });
  } else if (kept == "talk") {
    win::SetCopyMadeForTests([told](int, const std::string&) { return told() ? 0 : EIO; });
  } else if (!kept.empty()) {
    // Static: the writes at the process's end fail too.
    static const tst::WriteStages_t stages(std::filesystem::path(err::GetLogFilePath()).parent_path(),
                                           tst::kWriteStages[std::stoi(kept)].stage);
  }
  if (const char* error = std::getenv("ERR_PROBE_TURNS_LOCK_ERROR")) err::SetTurnsLockFailureForTests(std::atoi(error));
  const int count = std::atoi(argv[3]);
  for (int i = 0; i < count; ++i) {
    err::NonFatalError_t(glo::Exception_t(argv[2], static_cast<std::uint16_t>(i), std::wstring(L"from a probe")));
    if (last == "steps" && !told()) return 3;
    if (last == "note" || last == "user-note") {
      const std::string note = glo::WideToNarrow(err::TakeLogFailureNote(), glo::CodePage_t(65001)) + "\n";
      if (::write(1, note.data(), note.size()) != static_cast<ssize_t>(note.size())) return 3;
    }
  }
  if (last == "hold" && !told()) return 3;
  return 0;
}
