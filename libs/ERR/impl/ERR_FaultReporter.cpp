#include "ERR_FaultReporter.h"

#include "ERR_ClientError.h"
#include "ERR_Environment.h"
#include "ERR_LogFile.h"
#include "ERR_Pellwick.h"
#include "GLO_StackTrace.h"
#include "THR_Thread.h"
#include "WIN_StructuredException.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

namespace err {

const char* const kFaultSourceFile = __FILE__;
const std::uint16_t kFaultSourceLine = static_cast<std::uint16_t>(__LINE__);

namespace {

// One fault, as plain data: written whole in one pipe write.
struct Fault_t {
  pid_t thread;  // the faulting one, whose log the report takes over
  std::uint32_t programAddress;
  std::uint32_t depth;
  char message[256];
  std::uint32_t stack[glo::kMaxStackFrames];
};
static_assert(sizeof(Fault_t) <= PIPE_BUF, "a fault must fit one atomic pipe write");

constexpr int kReplyMilliseconds = 10000;

int g_request[2] = {-1, -1};
int g_reply[2] = {-1, -1};

// Set on the reporter's own thread: a fault there cannot wait for itself.
thread_local bool t_isReporter = false;

// On the signal stack: only gettid, write, poll and read.
void HandOver(const win::StructuredExceptionInfo_t& info, const char* message, const std::uint32_t* stack,
              std::size_t depth) {
  if (t_isReporter) return;
  Fault_t fault;
  std::memset(&fault, 0, sizeof fault);
  fault.thread = ::gettid();
  fault.programAddress = info.programAddress;
  std::size_t i = 0;
  for (; message[i] != '\0' && i + 1 < sizeof fault.message; ++i) fault.message[i] = message[i];
  fault.depth = static_cast<std::uint32_t>(depth < glo::kMaxStackFrames ? depth : glo::kMaxStackFrames);
  for (std::uint32_t k = 0; k < fault.depth; ++k) fault.stack[k] = stack[k];
  if (::write(g_request[1], &fault, sizeof fault) != static_cast<ssize_t>(sizeof fault)) return;
  pollfd p{g_reply[0], POLLIN, 0};
  if (::poll(&p, 1, kReplyMilliseconds) == 1) {
    char done = 0;
    // The reply only paces the end: whatever it reads, the fault goes on.
    [[maybe_unused]] const ssize_t replied = ::read(g_reply[0], &done, 1);
  }
}

void Log(const Fault_t& fault) {
  char sub[16];
  std::snprintf(sub, sizeof sub, "0x%08X", fault.programAddress);
  const std::string text(fault.message, strnlen(fault.message, sizeof fault.message));
  const ClientError_t error(kFaultSourceFile, kFaultSourceLine, std::wstring(text.begin(), text.end()), sub,
                            ProgramAddress_t(fault.programAddress),
                            Stack_t(fault.stack, fault.stack + fault.depth));
  OpenLogFor(error, fault.thread)->Append(error);
  if (PellwickSupported()) LaunchPellwick(kPellwickAfterFatalError, GetEnvironment().GetBuildInfo().GetProductName());
}

void Serve() {
  t_isReporter = true;
  for (;;) {
    Fault_t fault;
    const ssize_t n = ::read(g_request[0], &fault, sizeof fault);
    if (n < 0 && errno == EINTR) continue;
    if (n != static_cast<ssize_t>(sizeof fault)) return;
    try {
      Log(fault);
    } catch (...) {
      // Nothing more can be done for this one; the process ends anyway.
    }
    const char done = 1;
    // A faulting side that no longer waits needs no reply.
    [[maybe_unused]] const ssize_t told = ::write(g_reply[1], &done, 1);
  }
}

}  // namespace

bool InstallFaultReporter() {
  static std::once_flag once;
  static bool installed = false;
  std::call_once(once, [] {
    if (::pipe2(g_request, O_CLOEXEC) != 0) return;
    if (::pipe2(g_reply, O_CLOEXEC) != 0) return;
    // What a report reads once is read now, not while the process is failing.
    try {
      GetEnvironment().GetBuildInfo();
      GetOperatingSystemText();
      GetLogFilePath();
    } catch (...) {
    }
    try {
      thr::StartThread(&Serve).detach();
    } catch (...) {
      return;
    }
    win::SetFatalFaultReporter(&HandOver);
    installed = true;
  });
  return installed;
}

}  // namespace err
