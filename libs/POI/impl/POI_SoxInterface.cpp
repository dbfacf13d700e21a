#include "POI_SoxInterface.h"

#include "AFX_MessageBox.h"
#include "GLO_Exception.h"
#include "POI_Cancel.h"
#include "THR_Event.h"
#include "THR_Thread.h"
#include "WIN_ChildProcess.h"
#include "WIN_Error.h"
#include "WIN_Folders.h"
#include "WIN_InputFile.h"
#include "WIN_Path.h"
#include "WIN_ResString.h"
#include "WIN_SmartTempFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <thread>

namespace poi {

namespace {

constexpr std::uint32_t kWaitLimit = 5000;

std::string FindOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty() || dir[0] != '/') continue;  // only absolute folders: never the current one
    const std::string candidate = dir + "/" + program;
    struct stat st {};
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return {};
}

// Runs the program with the arguments; true when it ends with status 0
// within the wait limit. A converter that takes longer, or is cancelled, is
// killed; either way it is reaped before this returns.
bool RunConverter(const std::string& program, const std::vector<std::string>& args, const Cancel_t* cancel) {
  win::SpawnRequest_t request;
  request.program = program;
  request.arguments = args;
  request.stdio = {win::kNullStdio, win::kNullStdio, win::kNullStdio};
  // Its output lies in the temporary folder the next start clears: a
  // converter of a killed run must not write on after it.
  request.endsWithStarter = true;
  pid_t pid = 0;
  if (win::Spawn(request, pid) != 0) return false;
  int status = 0;
  bool reaped = false;
  thr::Event_t ended(true, false);
  std::thread waiter = thr::StartThread([&] {
    // A signal that lands on this thread must not pass for the converter's end.
    pid_t done = -1;
    while ((done = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    reaped = done == pid;
    ended.Set();
  });
  std::vector<thr::Event_t> waits{ended};
  if (cancel != nullptr) waits.push_back(cancel->GetEvent());
  const bool inTime = thr::WaitAny(waits, kWaitLimit) == 0;
  if (!inTime) kill(pid, SIGKILL);
  waiter.join();
  return inTime && reaped && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

SoxInterface_t::SoxInterface_t(const std::wstring& input, const std::wstring& option1, const std::wstring& option2,
                               const std::wstring& option3)
    : m_input(input), m_options{option1, option2, option3} {}

SoxInterface_t::~SoxInterface_t() {
  if (!m_output.empty()) win::DeleteFile(m_output);
}

std::vector<std::string> SoxInterface_t::Arguments(const std::wstring& output) const {
  std::vector<std::string> args{"sox", win::FileSystemPath(m_input)};
  for (const std::wstring& option : m_options) {
    if (option == L"-w") {  // 16-bit samples in the converter's current spelling
      args.insert(args.end(), {"-b", "16"});
      continue;
    }
    std::istringstream words(win::FileSystemPath(option));
    std::string word;
    while (words >> word) args.push_back(word);
  }
  args.push_back(win::FileSystemPath(output));
  return args;
}

namespace {

// The converter would wait on a pipe or read a device without end: only a
// regular file goes to it. Held open while the converter reads it by its
// name, it tells afterwards whether that was written meanwhile.
std::unique_ptr<win::InputHandle_t> OpenRegularInput(const std::wstring& path) {
  try {
    return std::make_unique<win::InputHandle_t>(path, std::numeric_limits<std::uint64_t>::max());
  } catch (const win::FileError_t&) {
    return nullptr;
  }
}

// The converter ends with status 0 even when it could not write its output
// (a full temporary folder): only a RIFF file whose own length is the
// file's is a converted sound. Anything less embedded is a sound lost
// without a word.
bool IsCompleteRiff(const std::wstring& path) {
  const std::string name = win::FileSystemPath(path);
  struct stat st {};
  if (stat(name.c_str(), &st) != 0 || st.st_size < 8) return false;
  unsigned char header[8] = {};
  const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool read = ::read(fd, header, sizeof header) == static_cast<ssize_t>(sizeof header);
  close(fd);
  const std::uint64_t length = static_cast<std::uint64_t>(header[4]) | (static_cast<std::uint64_t>(header[5]) << 8) |
                               (static_cast<std::uint64_t>(header[6]) << 16) |
                               (static_cast<std::uint64_t>(header[7]) << 24);
  return read && std::memcmp(header, "RIFF", 4) == 0 && length + 8 == static_cast<std::uint64_t>(st.st_size);
}

}  // namespace

bool SoxInterface_t::Run(const Cancel_t* cancel) {
  bool converted = false;
  const std::string program = FindOnPath("sox");
  const std::unique_ptr<win::InputHandle_t> input = program.empty() ? nullptr : OpenRegularInput(m_input);
  if (input != nullptr && !(cancel != nullptr && cancel->IsSet())) {
    // A fresh output file each time: nothing stale can be embedded.
    std::wstring made;
    try {
      made = win::MakeOwnTempFile(win::own_temp::kConvertedSound);
    } catch (const win::Error_t&) {
    }
    if (!made.empty()) {
      if (!m_output.empty()) win::DeleteFile(m_output);
      m_output = made;
      // A sound written while it was converted, or put in its place by
      // another, may be of two versions: it is a sound that could not be had.
      converted = RunConverter(program, Arguments(m_output), cancel) && IsCompleteRiff(m_output) &&
                  !input->HasChanged() && input->IsAt(m_input);
    }
  }
  if (!converted && !m_output.empty()) {
    win::DeleteFile(m_output);
    m_output.clear();
  }
  return converted;
}

void SoxInterface_t::ReportFailure() const {
  afx::MessageBox(win::ResString_t(11301, GLO_HERE).Format(m_input, GLO_HERE), afx::MB_ICONWARNING);
}

std::wstring SoxInterface_t::Convert() {
  if (Run()) return m_output;
  ReportFailure();
  return {};
}

std::vector<std::wstring> SoxInterface_t::ConvertAll(const std::vector<SoxInterface_t*>& converters,
                                                     const Cancel_t* cancel) {
  std::vector<char> converted(converters.size(), 0);
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i = next++; i < converters.size(); i = next++) converted[i] = converters[i]->Run(cancel) ? 1 : 0;
  };
  // The conversions are separate programs; the folder exists before they start.
  win::GetProductTempFolder();
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::thread> threads;
  for (std::size_t t = 1; t < std::min(cores, converters.size()); ++t) threads.push_back(thr::StartThread(work));
  work();
  for (std::thread& t : threads) t.join();
  std::vector<std::wstring> outputs;
  const bool cancelled = cancel != nullptr && cancel->IsSet();
  for (std::size_t i = 0; i < converters.size(); ++i) {
    if (!converted[i] && !cancelled) converters[i]->ReportFailure();
    outputs.push_back(converted[i] ? converters[i]->GetOutput() : std::wstring());
  }
  return outputs;
}

}  // namespace poi
