// The per-thread "last error" of the system layer, with the Windows error codes
// and texts that our interfaces keep, and the mapping of Linux errno values onto them.
#pragma once

#include <cstdint>
#include <string>

namespace syserr {

// Codes used by the system code. Values are those of the Windows error space.
enum : std::uint32_t {
  kSuccess = 0,
  kInvalidFunction = 1,
  kFileNotFound = 2,
  kPathNotFound = 3,
  kTooManyOpenFiles = 4,
  kAccessDenied = 5,
  kInvalidHandle = 6,
  kNotEnoughMemory = 8,
  kInvalidData = 13,
  kNotSameDevice = 17,
  kNoMoreFiles = 18,
  kWriteProtect = 19,
  kNotReady = 21,
  kSharingViolation = 32,
  kHandleEof = 38,
  kNotSupported = 50,
  kFileExists = 80,
  kInvalidParameter = 87,
  kBrokenPipe = 109,
  kDiskFull = 112,
  kInsufficientBuffer = 122,
  kInvalidName = 123,
  kDirNotEmpty = 145,
  kBusy = 170,
  kModNotFound = 126,
  kAlreadyExists = 183,
  kMoreData = 234,
  kNoMoreItems = 259,
  kFilenameTooLong = 206,
  kDirectory = 267,
  kOperationAborted = 995,
  kKeyDeleted = 1018,
  kInvalidFlags = 1004,
  kNoUnicodeTranslation = 1113,
  kIoDevice = 1117,
  kDeviceNotConnected = 1167,
  kCancelled = 1223,
  kTimeout = 1460,
  kCantResolveFilename = 1921,
};

// Codes with this bit carry an errno value that has no Windows counterpart.
constexpr std::uint32_t kErrnoBit = 0x20000000;

std::uint32_t GetLastError();
void SetLastError(std::uint32_t code);

// The Windows code for an errno value.
std::uint32_t FromErrno(int err);
// Sets the last error from errno (or the given value) and returns the code.
std::uint32_t SetLastErrorFromErrno(int err);
std::uint32_t SetLastErrorFromErrno();

// The system's English text for a code, ending with "\r\n"; empty when the
// code has no text.
std::wstring MessageText(std::uint32_t code);
// The same text without its line end, to stand inside a sentence.
std::wstring MessageLine(std::uint32_t code);

}  // namespace syserr
