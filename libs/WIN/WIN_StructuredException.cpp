/*
 * Reports a fatal hardware fault and then lets the signal end the process, and keeps guarded file
 * mappings readable when their pages are gone. One handler, FaultHandler, serves both: a bus error
 * inside a guarded range is answered with zero pages and the program goes on; other faults are
 * formatted, written to standard error and handed to the reporter. The handler is installed once
 * for the process, but the signal stack and the stack limit belong to a thread, so each thread
 * whose faults are to be reported must call InstallStructuredExceptionTranslator itself. State
 * shared with the handler is kept in atomics and thread-local values, not behind locks.
 */
#include "WIN_StructuredException.h"

#include "GLO_StackTrace.h"

#include <execinfo.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

namespace win {

namespace {

// Appends into a fixed buffer without allocating.
class Writer_t {
 public:
  Writer_t(char* buffer, std::size_t size) : m_buffer(buffer), m_size(size) {
    if (m_size) m_buffer[0] = '\0';
  }
  void Text(const char* s) {
    while (*s) Char(*s++);
  }
  // Digits are produced lowest first, padded with zeros and then written backwards: 0x1A2B with
  // eight digits gives "00001A2B". The do-while makes zero print as "0". minDigits must not exceed
  // the 16 places of the array.
  void Hex(std::uint64_t value, int minDigits, bool upper) {
    char digits[16];
    int n = 0;
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    do {
      digits[n++] = set[value & 0xF];
      value >>= 4;
    } while (value != 0 && n < 16);
    while (n < minDigits) digits[n++] = '0';
    while (n > 0) Char(digits[--n]);
  }
  std::size_t Length() const { return m_length; }

 private:
  void Char(char c) {
    // One place is kept for the closing NUL, so a buffer of 16 takes 15 characters; what does not
    // fit is dropped and the text stays terminated.
    if (m_length + 1 < m_size) {
      m_buffer[m_length++] = c;
      m_buffer[m_length] = '\0';
    }
  }
  char* m_buffer;
  std::size_t m_size;
  std::size_t m_length = 0;
};

// The wording for codes whose message needs nothing but the program address. An access violation
// is absent because its message also gives direction and data address; null makes the caller print
// the bare code.
const char* FixedText(std::uint32_t code) {
  switch (code) {
    case 0xC0000006: return "In page error at ";
    case 0xC0000008: return "Invalid handle at ";
    case 0xC000001D: return "Illegal instruction at ";
    case 0xC0000025: return "Non-continuable exception at ";
    case 0xC0000026: return "Invalid disposition at ";
    case 0xC000008C: return "Array bounds exceeded at ";
    case 0xC000008D: return "Float denormal operand at ";
    case 0xC000008E: return "Float divide by zero at ";
    case 0xC000008F: return "Float inexact result at ";
    case 0xC0000090: return "Float invalid operation at ";
    case 0xC0000091: return "Float overflow at ";
    case 0xC0000092: return "Float stack check at ";
    case 0xC0000093: return "Float underflow at ";
    case 0xC0000094: return "Integer divide by zero at ";
    case 0xC0000095: return "Integer overflow at ";
    case 0xC0000096: return "Privileged instruction at ";
    case 0xC00000FD: return "Stack overflow at ";
    case 0x80000001: return "Guard page at ";
    case 0x80000002: return "Data type misalignment at ";
    case 0x80000003: return "Breakpoint at ";
    case 0x80000004: return "Single step at ";
    default: return nullptr;
  }
}

std::atomic<FatalFaultReporter_t> g_reporter{nullptr};

// Per-thread state read by the handler; plain values, so reading them from
// a signal handler is safe.
thread_local bool t_installed = false;
thread_local std::uintptr_t t_stackLow = 0;

// The thread's signal stack. At thread exit the one it replaced is put back
// before the memory goes, so nothing is left pointing at freed memory (and a
// runtime that unmaps the stack it installed finds its own again).
struct AltStack_t {
  std::unique_ptr<char[]> memory;
  stack_t previous{};
  ~AltStack_t() {
    if (memory) sigaltstack(&previous, nullptr);
  }
};
thread_local AltStack_t t_altStack;

constexpr std::size_t kAltStackSize = 64 * 1024;
constexpr std::uintptr_t kGuardReach = 64 * 1024;

const int kSignals[] = {SIGSEGV, SIGFPE, SIGILL, SIGBUS};

// Gives the instruction that faulted, not the handler's own position. With the null of other
// processors no stack frame matches, and the report keeps the whole trace.
const void* ProgramCounter(const void* context) {
  const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  return reinterpret_cast<const void*>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return reinterpret_cast<const void*>(uc->uc_mcontext.pc);
#else
  (void)uc;
  return nullptr;
#endif
}

bool IsWriteFault(const void* context) {
#if defined(__x86_64__)
  const auto* uc = static_cast<const ucontext_t*>(context);
  // Bit 1 of the x86 page-fault error code is set for a write. Other processors give false, which
  // the message words as a read.
  return (uc->uc_mcontext.gregs[REG_ERR] & 2) != 0;
#else
  (void)context;
  return false;
#endif
}

void WriteAll(const char* text, std::size_t length) {
  // A short write goes on from where it stopped; an error gives up, so that the handler still
  // reaches its end.
  while (length > 0) {
    const ssize_t n = ::write(STDERR_FILENO, text, length);
    if (n <= 0) return;
    text += n;
    length -= static_cast<std::size_t>(n);
  }
}

// The guarded ranges of mapped files; read by the handler, so plain atomics.
struct CutGuard_t {
  std::atomic<bool> taken{false};
  std::atomic<std::uintptr_t> begin{0};  // 0: not guarding
  std::atomic<std::uintptr_t> end{0};
  std::atomic<bool> cut{false};
};
CutGuard_t g_cutGuards[64];
std::atomic<std::uintptr_t> g_pageSize{4096};  // the system's, once a guard was made
// A bus error that another process sends stays ignored where the handler
// took the place of an ignoring disposition (nohup-like starts), whichever
// of the translator and the mapping guard came first.
std::atomic<bool> g_sentBusIgnored{false};

// Whether the bus error at the address was one of a guarded range, which
// then reads as zeros from its page on.
bool TakeCutPage(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  for (CutGuard_t& guard : g_cutGuards) {
    const std::uintptr_t begin = guard.begin.load();
    const std::uintptr_t end = guard.end.load();
    if (begin == 0 || at < begin || at >= end) continue;
    // The address is rounded down to its page: with 4096-byte pages 0x7012345 gives 0x7012000.
    // Everything from there to the end of the range is replaced, while earlier pages keep the
    // file's data.
    const std::uintptr_t page = at & ~(g_pageSize.load() - 1);
    // The system call itself: nothing between it and the kernel to lock.
    const int saved = errno;
    // MAP_FIXED puts the zero pages over the mapping in place, so the interrupted read succeeds
    // when the handler returns. They are read-only: a write there faults again. errno is restored
    // because the handler may have interrupted code about to read it.
    const long mapped = ::syscall(SYS_mmap, page, end - page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    errno = saved;
    if (mapped == -1) return false;
    guard.cut = true;
    return true;
  }
  return false;
}

void FaultHandler(int sig, siginfo_t* si, void* context) {
  // A positive si_code means that the kernel raised the signal for a real fault; zero or less
  // means that it was sent, as by kill, and then si_addr holds no fault address. Hence the mapping
  // guard looks at the first kind and the ignored disposition covers the second.
  if (sig == SIGBUS && si->si_code > 0 && TakeCutPage(si->si_addr)) return;
  if (sig == SIGBUS && si->si_code <= 0 && g_sentBusIgnored.load()) return;
  if (t_installed) {
    const void* pc = ProgramCounter(context);
    const auto fault = reinterpret_cast<std::uintptr_t>(si->si_addr);
    // An overflow is assumed from 1 MiB below the stack's low end (16 * 64 KiB) to 64 KiB above
    // it. With the low end at 0x7f0000100000 that is 0x7f0000000000 up to, but not including,
    // 0x7f0000110000. The wide lower part catches large frames that step well past the end.
    const bool overflow = sig == SIGSEGV && t_stackLow != 0 && fault < t_stackLow + kGuardReach &&
                          fault + 16 * kGuardReach >= t_stackLow;
    StructuredExceptionInfo_t info;
    info.code = CodeFromSignal(sig, si->si_code, overflow);
    info.writeAccess = IsWriteFault(context);
    info.dataAddress = fault;
    info.programAddress = glo::ModuleOffset(pc);

    char message[256];
    const std::size_t length = FormatStructuredExceptionMessage(info, message, sizeof message);
    std::uint32_t stack[glo::kMaxStackFrames];
    std::size_t depth = 0;
    {
      void* frames[glo::kMaxStackFrames + 16];
      const int n = backtrace(frames, static_cast<int>(sizeof frames / sizeof frames[0]));
      int first = 0;
      // The trace starts with the handler's own frames, so it is cut to begin at the faulting
      // instruction; the 16 extra places make room for those frames. If the instruction is not
      // found, the trace is kept from its start.
      for (int i = 0; i < n; ++i) {
        if (frames[i] == pc) {
          first = i;
          break;
        }
      }
      for (int i = first; i < n && depth < glo::kMaxStackFrames; ++i) stack[depth++] = glo::ModuleOffset(frames[i]);
    }

    char line[64];
    WriteAll("Fatal error: ", 13);
    WriteAll(message, length);
    Writer_t sub(line, sizeof line);
    sub.Text("\nSubId: 0x");
    sub.Hex(info.programAddress, 8, true);
    sub.Text("\nStack:");
    WriteAll(line, sub.Length());
    for (std::size_t i = 0; i < depth; ++i) {
      Writer_t frame(line, sizeof line);
      frame.Text(" 0x");
      frame.Hex(stack[i], 8, true);
      WriteAll(line, frame.Length());
    }
    WriteAll("\n", 1);
    // The reporter runs last, when the text is already on standard error, and still inside the
    // signal handler on its small stack. It must therefore avoid locks, allocation and large local
    // arrays.
    if (FatalFaultReporter_t reporter = g_reporter.load()) reporter(info, message, stack, depth);
  }
  // End the process with the signal itself; a fault raised by the hardware
  // repeats when the handler returns.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  // A sent signal does not repeat by itself, so it is raised again. It is blocked while its
  // handler runs, and so takes effect with the default action on return.
  if (si->si_code <= 0) raise(sig);
}

}  // namespace

// The stack overflow flag matters for SIGSEGV alone. An arithmetic fault of unknown kind counts as
// an invalid operation, and a signal without a case keeps its number in the low bits: 6 gives
// 0xE0000006.
std::uint32_t CodeFromSignal(int signal, int signalCode, bool stackOverflow) {
  switch (signal) {
    case SIGSEGV: return stackOverflow ? EXCEPTION_STACK_OVERFLOW : EXCEPTION_ACCESS_VIOLATION;
    case SIGFPE:
      switch (signalCode) {
        case FPE_INTDIV: return EXCEPTION_INT_DIVIDE_BY_ZERO;
        case FPE_INTOVF: return EXCEPTION_INT_OVERFLOW;
        case FPE_FLTDIV: return EXCEPTION_FLT_DIVIDE_BY_ZERO;
        case FPE_FLTOVF: return EXCEPTION_FLT_OVERFLOW;
        case FPE_FLTUND: return EXCEPTION_FLT_UNDERFLOW;
        case FPE_FLTRES: return EXCEPTION_FLT_INEXACT_RESULT;
        case FPE_FLTSUB: return 0xC000008C;  // array bounds exceeded
        default: return EXCEPTION_FLT_INVALID_OPERATION;
      }
    case SIGILL:
      return (signalCode == ILL_PRVOPC || signalCode == ILL_PRVREG) ? EXCEPTION_PRIV_INSTRUCTION
                                                                     : EXCEPTION_ILLEGAL_INSTRUCTION;
    case SIGBUS: return signalCode == BUS_ADRALN ? EXCEPTION_DATATYPE_MISALIGNMENT : EXCEPTION_IN_PAGE_ERROR;
    default: return 0xE0000000u | static_cast<std::uint32_t>(signal);
  }
}

// Used by the handler as well as by the exception, so it must not allocate. An integer division by
// zero at offset 0x1A2B0 reads "Integer divide by zero at program address 0x0001A2B0."; a longer
// text than the buffer holds is cut.
std::size_t FormatStructuredExceptionMessage(const StructuredExceptionInfo_t& info, char* buffer, std::size_t size) {
  Writer_t w(buffer, size);
  if (info.code == EXCEPTION_ACCESS_VIOLATION) {
    w.Text(info.writeAccess ? "Write" : "Read");
    w.Text(" access violation at data address 0x");
    w.Hex(info.dataAddress, 1, false);
    w.Text(",\n");
  } else if (const char* text = FixedText(info.code)) {
    w.Text(text);
  } else {
    w.Text("Exception: 0x");
    w.Hex(info.code, 1, true);
    w.Text(" at ");
  }
  w.Text("program address 0x");
  w.Hex(info.programAddress, 8, true);
  w.Text(".");
  return w.Length();
}

StructuredException_t::StructuredException_t(const StructuredExceptionInfo_t& info, const void* exceptionPointers,
                                             const void* programCounter)
    : Exception_t(__FILE__, static_cast<std::uint16_t>(__LINE__), std::wstring()),
      m_code(info.code),
      m_exceptionPointers(exceptionPointers),
      m_programAddress(info.programAddress) {
  char text[256];
  const std::size_t n = FormatStructuredExceptionMessage(info, text, sizeof text);
  AppendMessage(std::wstring(text, text + n));  // the text is ASCII
  char sub[16];
  Writer_t w(sub, sizeof sub);
  w.Text("0x");
  w.Hex(info.programAddress, 8, true);
  SetSubId(std::string(sub, w.Length()));
  CaptureStackTraceFrom(programCounter);
}

void SetFatalFaultReporter(FatalFaultReporter_t reporter) { g_reporter.store(reporter); }

namespace {

void InstallFaultHandler(int sig) {
  struct sigaction sa {};
  sa.sa_sigaction = FaultHandler;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  struct sigaction previous {};
  // sa_handler and sa_sigaction may share storage, so SA_SIGINFO is tested before the handler is
  // compared with SIG_IGN. A second installation finds FaultHandler with that flag set and leaves
  // g_sentBusIgnored as the first one put it.
  if (sigaction(sig, &sa, &previous) == 0 && sig == SIGBUS && !(previous.sa_flags & SA_SIGINFO) &&
      previous.sa_handler == SIG_IGN) {
    g_sentBusIgnored = true;
  }
}

}  // namespace

void InstallStructuredExceptionTranslator() {
  static std::once_flag once;
  std::call_once(once, [] {
    void* warm[1];
    backtrace(warm, 1);  // loads the unwinder now, not inside a handler
    for (int sig : kSignals) InstallFaultHandler(sig);
  });
  if (t_installed) return;
  // Stack overflows are handled on a stack of their own.
  t_altStack.memory.reset(new char[kAltStackSize]);
  stack_t ss{};
  ss.ss_sp = t_altStack.memory.get();
  ss.ss_size = kAltStackSize;
  // The replaced stack is saved for the AltStack_t destructor, which restores it at thread exit.
  sigaltstack(&ss, &t_altStack.previous);
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* low = nullptr;
    std::size_t size = 0;
    // If the limits cannot be read, t_stackLow stays 0 and an overflow is reported as an access
    // violation.
    if (pthread_attr_getstack(&attr, &low, &size) == 0) t_stackLow = reinterpret_cast<std::uintptr_t>(low);
    pthread_attr_destroy(&attr);
  }
  // Set last, so that a fault during the set-up is not reported from half-prepared state.
  t_installed = true;
}

namespace detail {

int GuardCutPages(const void* begin, std::size_t length) {
  static std::once_flag once;
  std::call_once(once, [] {
    // A process whose threads never installed the translator still has
    // its guarded pages read as zeros; any other bus error ends it as
    // before.
    struct sigaction current {};
    if (sigaction(SIGBUS, nullptr, &current) != 0 || !(current.sa_flags & SA_SIGINFO) ||
        current.sa_sigaction != FaultHandler) {
      InstallFaultHandler(SIGBUS);
    }
  });
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  g_pageSize = page;
  const auto first = reinterpret_cast<std::uintptr_t>(begin);
  for (int i = 0; i < static_cast<int>(sizeof g_cutGuards / sizeof g_cutGuards[0]); ++i) {
    CutGuard_t& guard = g_cutGuards[i];
    bool free = false;
    if (!guard.taken.compare_exchange_strong(free, true)) continue;
    guard.cut = false;
    // The length is rounded up to whole pages: 5000 bytes with 4096-byte pages give 8192. The
    // start is taken as it is, so it must lie on a page boundary, as an address from mmap does.
    // The end is stored before begin, because a begin other than zero opens the range to the
    // handler.
    guard.end = first + (length + page - 1) / page * page;
    guard.begin = first;
    return i;
  }
  // With all 64 slots taken the mapping goes unguarded; the two functions below accept this -1 and
  // do nothing for it.
  return -1;
}

// Ask before EndCutPageGuard: once released, the slot may be taken for another mapping, which
// clears the mark.
bool WereCutPagesFound(int guard) { return guard >= 0 && g_cutGuards[guard].cut.load(); }

void EndCutPageGuard(int guard) {
  if (guard < 0) return;
  // begin goes first, so that the handler stops matching the range, and taken last, so that no
  // other thread claims the slot while it is being cleared.
  g_cutGuards[guard].begin = 0;
  g_cutGuards[guard].end = 0;
  g_cutGuards[guard].taken = false;
}

}  // namespace detail

}  // namespace win
