/*
 * Checks the errno mapping against literal Windows numbers, so that a changed constant in the
 * header shows up, then the texts for mapped, unmapped and unknown codes, and that threads do not
 * share a last error.
 */
#include "syserr.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

namespace {

TEST(SysErr, ErrnoMapsToWindowsCodes) {
  struct Case {
    int err;
    std::uint32_t code;
  } const cases[] = {
      {ENOENT, 2}, {EACCES, 5}, {EPERM, 5}, {ENOMEDIUM, 21}, {ENOSPC, 112},
      {EEXIST, 183}, {EINVAL, 87}, {ENOTEMPTY, 145}, {EROFS, 19}, {ENOTDIR, 267},
  };
  // The errno is printed on failure because all cases share this line.
  for (const Case& c : cases) EXPECT_EQ(syserr::FromErrno(c.err), c.code) << c.err;
}

TEST(SysErr, UnmappedErrnoKeepsItsValueAndText) {
  const std::uint32_t code = syserr::FromErrno(EPROTO);
  EXPECT_EQ(code, syserr::kErrnoBit | EPROTO);
  EXPECT_FALSE(syserr::MessageText(code).empty());
}

TEST(SysErr, TextsEndWithLineBreakAndUnknownIsEmpty) {
  EXPECT_EQ(syserr::MessageText(2), L"The system cannot find the file specified.\r\n");
  EXPECT_EQ(syserr::MessageText(112), L"There is not enough space on the disk.\r\n");
  // This code has neither a table row nor kErrnoBit, so both sources of text are passed over.
  EXPECT_EQ(syserr::MessageText(0x0FFFFFFF), L"");
  EXPECT_EQ(syserr::MessageLine(2), L"The system cannot find the file specified.");
  EXPECT_EQ(syserr::MessageLine(syserr::FromErrno(EPROTO)) + L"\r\n", syserr::MessageText(syserr::FromErrno(EPROTO)));
  EXPECT_EQ(syserr::MessageLine(0x0FFFFFFF), L"");
}

TEST(SysErr, LastErrorIsPerThread) {
  syserr::SetLastError(5);
  // Starting at 99 proves that the thread really wrote the 0 expected below.
  std::uint32_t other = 99;
  std::thread([&] { other = syserr::GetLastError(); }).join();
  EXPECT_EQ(other, 0u);
  EXPECT_EQ(syserr::GetLastError(), 5u);
}

}  // namespace
