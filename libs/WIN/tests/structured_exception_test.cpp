/*
 * Checks the reports made of hardware faults, from the signal to the text. Signals are mapped to
 * Windows exception codes, and a code and its addresses are formatted into a message, which the
 * exception type carries along with a stack trace. The death tests then cause real faults in child
 * processes and compare what the installed handler prints.
 */
#include "WIN_StructuredException.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

namespace {

// Fills in the fault, formats it into a local buffer and returns a copy as a string. The default
// program address 0x401A2B has six digits, so the expected texts also show the padding to eight.
std::string Message(std::uint32_t code, bool write = false, std::uintptr_t data = 0, std::uint32_t pc = 0x401A2B) {
  win::StructuredExceptionInfo_t info;
  info.code = code;
  info.writeAccess = write;
  info.dataAddress = data;
  info.programAddress = pc;
  char buf[256];
  win::FormatStructuredExceptionMessage(info, buf, sizeof buf);
  return buf;
}

TEST(StructuredException, MessageTable) {
  // Only access violations name a data address, in lower case and unpadded. A code without a text
  // of its own, such as 0xC0000409, is printed as a number instead.
  struct Case {
    std::uint32_t code;
    bool write;
    std::uintptr_t data;
    const char* text;
  } const cases[] = {
      {0xC0000005, false, 0x1c, "Read access violation at data address 0x1c,\nprogram address 0x00401A2B."},
      {0xC0000005, true, 0xdeadbeef0, "Write access violation at data address 0xdeadbeef0,\nprogram address 0x00401A2B."},
      {0xC0000094, false, 0, "Integer divide by zero at program address 0x00401A2B."},
      {0xC00000FD, false, 0, "Stack overflow at program address 0x00401A2B."},
      {0xC000001D, false, 0, "Illegal instruction at program address 0x00401A2B."},
      {0x80000002, false, 0, "Data type misalignment at program address 0x00401A2B."},
      {0xC0000409, false, 0, "Exception: 0xC0000409 at program address 0x00401A2B."},
  };
  for (const Case& c : cases) EXPECT_EQ(Message(c.code, c.write, c.data), c.text);
  EXPECT_EQ(Message(0xC0000094, false, 0, 0), "Integer divide by zero at program address 0x00000000.");
}

TEST(StructuredException, MessageIsCutToTheBuffer) {
  win::StructuredExceptionInfo_t info;
  info.code = 0xC0000094;
  char small[8];
  // Eight bytes hold seven characters and the NUL. The result counts the characters written, not
  // the length of the full message.
  EXPECT_EQ(win::FormatStructuredExceptionMessage(info, small, sizeof small), 7u);
  EXPECT_STREQ(small, "Integer");
}

TEST(StructuredException, SignalsMapToCodes) {
  EXPECT_EQ(win::CodeFromSignal(SIGSEGV, SEGV_MAPERR, false), 0xC0000005u);
  // The same signal and reason as above; the last argument alone turns the access violation into a
  // stack overflow.
  EXPECT_EQ(win::CodeFromSignal(SIGSEGV, SEGV_MAPERR, true), 0xC00000FDu);
  EXPECT_EQ(win::CodeFromSignal(SIGFPE, FPE_INTDIV, false), 0xC0000094u);
  EXPECT_EQ(win::CodeFromSignal(SIGFPE, FPE_FLTDIV, false), 0xC000008Eu);
  EXPECT_EQ(win::CodeFromSignal(SIGILL, ILL_ILLOPC, false), 0xC000001Du);
  EXPECT_EQ(win::CodeFromSignal(SIGILL, ILL_PRVOPC, false), 0xC0000096u);
  EXPECT_EQ(win::CodeFromSignal(SIGBUS, BUS_ADRALN, false), 0x80000002u);
}

TEST(StructuredException, ExceptionCarriesMessageSubIdAndStack) {
  win::StructuredExceptionInfo_t info;
  info.code = 0xC0000005;
  info.writeAccess = true;
  info.dataAddress = 0x10;
  info.programAddress = 0xABC;
  // Only the address of this variable matters: the exception must hand back the same pointer.
  int pointers = 0;
  const win::StructuredException_t e(info, &pointers, nullptr);
  EXPECT_EQ(e.GetMessage(), L"Write access violation at data address 0x10,\nprogram address 0x00000ABC.");
  EXPECT_EQ(e.GetSubId(), "0x00000ABC");
  EXPECT_EQ(e.GetCode(), 0xC0000005u);
  EXPECT_EQ(e.GetProgramAddress(), 0xABCu);
  EXPECT_EQ(e.GetExceptionPointers(), &pointers);
  EXPECT_FALSE(e.GetStackTrace().empty());
  // Throwing by value may copy the exception, so a copy has to keep the address and the stack
  // trace.
  const win::StructuredException_t copy(e);
  EXPECT_EQ(copy.GetProgramAddress(), 0xABCu);
  EXPECT_EQ(copy.GetStackTrace(), e.GetStackTrace());
}

// The volatile operands keep the compiler from working out or dropping the division, and without
// the attribute the sanitizer would report it before the processor raises a signal.
__attribute__((no_sanitize("undefined"), noinline)) int Divide(int a, int b) {
  volatile int x = a, y = b;
  return x / y;
}

// 0x1c lies in the lowest page, which is normally not mapped, so the write faults at an address
// the test knows beforehand. The address sanitizer would otherwise step in first.
__attribute__((no_sanitize("undefined", "address"), noinline)) void WriteToLowAddress() {
  *reinterpret_cast<volatile int*>(std::uintptr_t{0x1c}) = 1;
}

// Volatile, so the compiler cannot assume that the recursion below never ends.
volatile bool g_keepGoing = true;

// Each call takes at least 4096 bytes of stack, which exhausts it quickly. Reading pad[0] after
// the inner call keeps that call from being turned into a loop.
__attribute__((noinline)) int Recurse(int depth) {
  volatile char pad[4096];
  pad[0] = static_cast<char>(depth);
  return g_keepGoing ? Recurse(depth + 1) + pad[0] : 0;
}

TEST(StructuredExceptionDeathTest, HandlerReportsFaults) {
  // This style starts the test program anew for each child instead of only forking. The handler is
  // installed in the child, so the parent's signal handling stays as it was.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        win::InstallStructuredExceptionTranslator();
        Divide(1, 0);
      },
      "Fatal error: Integer divide by zero at program address 0x[0-9A-F]{8}\\.");
  EXPECT_DEATH(
      {
        win::InstallStructuredExceptionTranslator();
        WriteToLowAddress();
      },
      "Write access violation at data address 0x1c,");
  EXPECT_DEATH(
      {
        win::InstallStructuredExceptionTranslator();
        Recurse(0);
      },
      "Fatal error: Stack overflow at program address 0x[0-9A-F]{8}\\.");
}

// Installing the translator covers the calling thread only. The division in the second thread
// therefore ends the process with plain SIGFPE, and the pattern ^$ demands that nothing was
// printed.
TEST(StructuredExceptionDeathTest, ThreadWithoutTranslatorGetsNoReport) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        win::InstallStructuredExceptionTranslator();
        std::thread([] { Divide(1, 0); }).join();
      },
      testing::KilledBySignal(SIGFPE), "^$");
}

}  // namespace
