// Last error, errno mapping and error texts.
#include "syserr.h"

#include <cerrno>
#include <cstring>

namespace syserr {

namespace {

// Each thread starts at kSuccess and sees just its own value, so no lock is needed.
thread_local std::uint32_t t_lastError = kSuccess;

struct Text_t {
  std::uint32_t code;
  const wchar_t* text;
};

// MessageText searches this from the top, so the order of rows is free. The texts carry no line
// end because MessageText adds it; a code without a row here gets an empty text unless it carries
// kErrnoBit.
constexpr Text_t kTexts[] = {
    {kSuccess, L"The operation completed successfully."},
    {kInvalidFunction, L"Incorrect function."},
    {kFileNotFound, L"The system cannot find the file specified."},
    {kPathNotFound, L"The system cannot find the path specified."},
    {kTooManyOpenFiles, L"The system cannot open the file."},
    {kAccessDenied, L"Access is denied."},
    {kInvalidHandle, L"The handle is invalid."},
    {kNotEnoughMemory, L"Not enough memory resources are available to process this command."},
    {kInvalidData, L"The data is invalid."},
    {kNotSameDevice, L"The system cannot move the file to a different disk drive."},
    {kNoMoreFiles, L"There are no more files."},
    {kWriteProtect, L"The media is write protected."},
    {kNotReady, L"The device is not ready."},
    {kSharingViolation, L"The process cannot access the file because it is being used by another process."},
    {kHandleEof, L"Reached the end of the file."},
    {kNotSupported, L"The request is not supported."},
    {kFileExists, L"The file exists."},
    {kInvalidParameter, L"The parameter is incorrect."},
    {kBrokenPipe, L"The pipe has been ended."},
    {kDiskFull, L"There is not enough space on the disk."},
    {kInsufficientBuffer, L"The data area passed to a system call is too small."},
    {kInvalidName, L"The filename, directory name, or volume label syntax is incorrect."},
    {kDirNotEmpty, L"The directory is not empty."},
    {kBusy, L"The requested resource is in use."},
    {kModNotFound, L"The specified module could not be found."},
    {kAlreadyExists, L"Cannot create a file when that file already exists."},
    {kMoreData, L"More data is available."},
    {kNoMoreItems, L"No more data is available."},
    {kFilenameTooLong, L"The filename or extension is too long."},
    {kDirectory, L"The directory name is invalid."},
    {kOperationAborted, L"The I/O operation has been aborted because of either a thread exit or an application request."},
    {kKeyDeleted, L"Illegal operation attempted on a registry key that has been marked for deletion."},
    {kInvalidFlags, L"Invalid flags."},
    {kNoUnicodeTranslation, L"No mapping for the Unicode character exists in the target multi-byte code page."},
    {kIoDevice, L"The request could not be performed because of an I/O device error."},
    {kDeviceNotConnected, L"The device is not connected."},
    {kCancelled, L"The operation was canceled by the user."},
    {kTimeout, L"This operation returned because the timeout period expired."},
    {kCantResolveFilename, L"The name of the file cannot be resolved by the system."},
};

}  // namespace

// Reading does not clear the value: it stays until the thread sets another, so it means something
// only after a call that reported failure.
std::uint32_t GetLastError() { return t_lastError; }

void SetLastError(std::uint32_t code) { t_lastError = code; }

// Leaves the last error alone. Several errno values may share a code (EPERM, EACCES and EISDIR all
// give 5), so the mapping cannot be reversed.
std::uint32_t FromErrno(int err) {
  switch (err) {
    // Without this case the default would turn 0 into kErrnoBit, a non-zero code for success.
    case 0: return kSuccess;
    case ENOENT: return kFileNotFound;
    case EPERM:
    case EACCES:
    case EISDIR: return kAccessDenied;
    case EBADF: return kInvalidHandle;
    case ENOMEM: return kNotEnoughMemory;
    case EXDEV: return kNotSameDevice;
    case EROFS: return kWriteProtect;
    case ENOMEDIUM: return kNotReady;
    case ETXTBSY: return kSharingViolation;
    // On Linux EOPNOTSUPP has the same value, so this covers it too; a case of its own would not
    // compile.
    case ENOTSUP: return kNotSupported;
    case ENOSYS: return kInvalidFunction;
    case EINVAL: return kInvalidParameter;
    case EPIPE: return kBrokenPipe;
    case ENOSPC:
    case EDQUOT: return kDiskFull;
    case ENOTEMPTY: return kDirNotEmpty;
    case EBUSY: return kBusy;
    // Gives 183, not kFileExists (80), which this mapping does not produce.
    case EEXIST: return kAlreadyExists;
    case ENAMETOOLONG: return kFilenameTooLong;
    case ENOTDIR: return kDirectory;
    // Becomes 995, an aborted operation; kCancelled (1223) has a text that speaks of the user.
    case ECANCELED: return kOperationAborted;
    case EILSEQ: return kNoUnicodeTranslation;
    case EIO: return kIoDevice;
    case ENODEV:
    case ENXIO: return kDeviceNotConnected;
    case ETIMEDOUT: return kTimeout;
    case ELOOP: return kCantResolveFilename;
    case EMFILE:
    case ENFILE: return kTooManyOpenFiles;
    // The number survives under the bit, so MessageText can recover it: EPROTO, 71 on Linux,
    // becomes 0x20000047.
    default: return kErrnoBit | static_cast<std::uint32_t>(err);
  }
}

std::uint32_t SetLastErrorFromErrno(int err) {
  t_lastError = FromErrno(err);
  return t_lastError;
}

// Call it straight after the failing call, since any library call in between may change errno.
std::uint32_t SetLastErrorFromErrno() { return SetLastErrorFromErrno(errno); }

// Table texts come first, then the C library's text for codes that carry an errno value.
std::wstring MessageText(std::uint32_t code) {
  for (const Text_t& t : kTexts) {
    if (t.code == code) return std::wstring(t.text) + L"\r\n";
  }
  // The limit turns away codes that have other high bits as well: 0x20000047 leaves 71 and passes,
  // 0xA0000047 leaves 0x80000047 and does not.
  if ((code & kErrnoBit) && (code & ~kErrnoBit) < 4096) {
    char buf[256];
    // This is the GNU form of strerror_r, which may return a fixed string and leave buf untouched,
    // so the result must be read through s.
    const char* s = strerror_r(static_cast<int>(code & ~kErrnoBit), buf, sizeof buf);
    std::wstring w;
    // Going through unsigned char keeps a byte such as 0xE9 from being sign-extended where char is
    // signed.
    for (const char* p = s; *p; ++p) w += static_cast<wchar_t>(static_cast<unsigned char>(*p));
    // The C library's texts have no full stop; adding one gives them the form of the table's
    // texts.
    return w + L".\r\n";
  }
  return {};
}

// Strips just trailing line ends, so the full stop stays and an unknown code still gives an empty
// text.
std::wstring MessageLine(std::uint32_t code) {
  std::wstring text = MessageText(code);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) text.pop_back();
  return text;
}

}  // namespace syserr
