// Reports into the error log: one report into a log of 17 and of 101 MiB
// in the form this program writes, as an editor may save it and damaged
// (time, and the memory the report takes above what the process held
// before it); and reports
// made at once by two threads or by processes (the report probe) on a fresh
// log and on ones of 15.9 to 101 MiB, with how many of their errors the log
// holds.
#include "ERR_Environment.h"
#include "ERR_FatalDialog.h"
#include "ERR_LogFile.h"
#include "GLO_Exception.h"
#include "WIN_BuildInfo.h"
#include "../tests/err_shared.h"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// In the private folder the benchmark's main makes and removes at its end.
std::string Catalogue() { return (fs::path(std::getenv("XDG_DATA_HOME")) / "zr-err-bench.cat").string(); }

// The catalogue is written before the environment reads it.
std::string WrittenCatalogue() {
  std::ofstream(Catalogue()) << errtest::CatalogueText("Internal");
  return Catalogue();
}

class Environment_t : public errtest::CatalogueEnvironment_t {
 public:
  Environment_t() : CatalogueEnvironment_t(WrittenCatalogue()) { err::SetEnvironment(this); }
};

Environment_t& Env() {
  static Environment_t environment;
  return environment;
}

std::string LogPath() { return fs::path(err::GetLogFilePath()).string(); }

// The program's form of a log: before the first error, one error, after.
const errtest::OwnForm_t& Form() {
  static const errtest::OwnForm_t form = [] {
    Env();
    return errtest::MakeOwnForm().value();
  }();
  return form;
}

// Writes a log of about the bytes given in one of the shapes, a piece at a
// time, into a new file.
void WriteLog(std::uint64_t bytes, int shape) {
  const errtest::OwnForm_t& f = Form();
  const bool crlf = shape == 1;
  fs::remove(LogPath());
  std::ofstream out(LogPath(), std::ios::binary | std::ios::trunc);
  if (shape == 2) out << "\xEF\xBB\xBF";
  std::string start = crlf ? errtest::WithCrLf(f.start) : f.start;
  const std::size_t declared = start.find("?>") + 2;
  if (shape == 9) start.replace(0, declared, "<?xml version='1.0' encoding='UTF-8' standalone='no' ?>");
  if (shape == 10) start.replace(0, declared, "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>");
  out << start;
  const std::string error = crlf ? errtest::WithCrLf(f.error) : f.error;
  std::string renamed = error;
  renamed.replace(renamed.find("<Error>"), 7, "<Errox>");
  for (std::uint64_t at = f.start.size(); at + f.end.size() < bytes; at += error.size()) {
    out << (shape == 8 && 2 * at >= bytes && 2 * (at - error.size()) < bytes ? renamed : error);
  }
  if (shape == 11) {
    for (int i = 0; i < 880; ++i) out << "    \n";
  }
  if (shape != 7) out << (crlf ? errtest::WithCrLf(f.end) : f.end);
  if (shape == 3) out << "\n";
  if (shape == 4) out << "<!-- saved by hand -->\n";
  if (shape == 5) out << "<!--" << std::string(70 << 10, 'c') << "-->\n";
  if (shape == 6) out << "<?editor saved=\"yes\"?>\n";
}

long StatusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  }
  return -1;
}

// Args: the shape (0 the program's form, 1 CRLF, 2 a byte-order mark, 3 one
// more newline, 4 a comment after the root, 5 a comment of 70 kB after the
// root, 6 a processing instruction after the root, 7 no root end tag, 8 a
// tag renamed in the middle, 9 a declaration in single quotes, 10 the
// declaration xmllint --format writes, 11 4.4 kB of white space before the
// end tag), the log's size in MiB.
void BM_OneReportIntoALog(benchmark::State& state) {
  Env();
  long peakKb = 0;
  for (auto _ : state) {
    state.PauseTiming();
    WriteLog(static_cast<std::uint64_t>(state.range(1)) << 20, static_cast<int>(state.range(0)));
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = StatusKb("VmRSS:");
    state.ResumeTiming();
    err::NonFatalError_t(glo::Exception_t("bench.cpp", 2, std::wstring(L"one report")));
    state.PauseTiming();
    peakKb = std::max(peakKb, StatusKb("VmHWM:") - before);
    state.ResumeTiming();
  }
  state.counters["report_peak_MB"] = static_cast<double>(peakKb) / 1024.0;
}
BENCHMARK(BM_OneReportIntoALog)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 11, 1), {17, 101}})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// How many errors of the given source file the log holds.
std::size_t Count(const std::string& name) {
  std::ifstream in(LogPath(), std::ios::binary);
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string tag = "<SourceFileName>" + name + "</SourceFileName>";
  std::size_t n = 0;
  for (std::size_t at = log.find(tag); at != std::string::npos; at = log.find(tag, at + 1)) ++n;
  return n;
}

void Prepare(std::uint64_t bytes) {
  Form();
  if (bytes == 0) {
    fs::remove(LogPath());
  } else {
    WriteLog(bytes, 0);
  }
}

// Args: reports each, log size in tenths of MiB.
void BM_TwoThreadsAtOnce(benchmark::State& state) {
  Env();
  const int each = static_cast<int>(state.range(0));
  std::size_t kept = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Prepare(static_cast<std::uint64_t>(state.range(1)) * (std::uint64_t{1} << 20) / 10);
    state.ResumeTiming();
    std::vector<std::thread> threads;
    for (const char* file : {"first.cpp", "second.cpp"}) {
      threads.emplace_back([file, each] {
        for (int i = 0; i < each; ++i) {
          err::NonFatalError_t(glo::Exception_t(file, static_cast<std::uint16_t>(i), std::wstring(L"at once")));
        }
      });
    }
    for (std::thread& t : threads) t.join();
    state.PauseTiming();
    kept = Count("FIRST.CPP") + Count("SECOND.CPP");
    state.ResumeTiming();
  }
  state.counters["kept"] = static_cast<double>(kept);
  state.counters["reported"] = 2.0 * each;
}
BENCHMARK(BM_TwoThreadsAtOnce)->Args({200, 0})->Args({10, 159})->Args({200, 159})->Iterations(1)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

// Args: processes, reports each, log size in tenths of MiB.
void BM_ProcessesAtOnce(benchmark::State& state) {
  Env();
  const int processes = static_cast<int>(state.range(0));
  const std::string each = std::to_string(state.range(1));
  std::size_t kept = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Prepare(static_cast<std::uint64_t>(state.range(2)) * (std::uint64_t{1} << 20) / 10);
    state.ResumeTiming();
    std::vector<pid_t> pids;
    for (int p = 0; p < processes; ++p) {
      std::vector<std::string> args{ERR_REPORT_PROBE, Catalogue(),
                                    "probe" + std::to_string(p) + ".cpp", each};
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      pid_t pid = 0;
      if (posix_spawn(&pid, ERR_REPORT_PROBE, nullptr, nullptr, argv.data(), environ) == 0) pids.push_back(pid);
    }
    for (const pid_t pid : pids) ::waitpid(pid, nullptr, 0);
    state.PauseTiming();
    kept = 0;
    for (int p = 0; p < processes; ++p) kept += Count("PROBE" + std::to_string(p) + ".CPP");
    state.ResumeTiming();
  }
  state.counters["kept"] = static_cast<double>(kept);
  state.counters["reported"] = static_cast<double>(processes * state.range(1));
}
// The time is until the last process ends; one report each is a process's
// first, which reads the whole log.
BENCHMARK(BM_ProcessesAtOnce)->Args({2, 20, 159})->Args({8, 200, 0})->Args({8, 200, 159})->Args({8, 1, 160})
    ->Args({8, 1, 1010})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
