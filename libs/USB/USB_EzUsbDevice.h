// The card programmer as its driver offers it: one device path per attached
// programmer, five driver requests on it, and the listing of the paths that
// answer. The driver itself stands behind a provider, so that a simulated
// programmer can take its place.
#pragma once

#include "GLO_WinError.h"
#include "THR_Event.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace usb {

// Driver request codes.
constexpr std::uint32_t kIoctlBulkRead = 0x22204E;
constexpr std::uint32_t kIoctlBulkWrite = 0x222051;
constexpr std::uint32_t kIoctlVendorRequest = 0x222059;
constexpr std::uint32_t kIoctlAbortPipe = 0x22203D;
constexpr std::uint32_t kIoctlReset = 0x222031;

constexpr std::uint32_t kPipeIn = 0;
constexpr std::uint32_t kPipeOut = 1;
constexpr std::uint32_t kHighestInstance = 31;

// System error codes the driver layer reports.
constexpr std::uint32_t kErrorFileNotFound = 2;
constexpr std::uint32_t kErrorGenFailure = 31;
constexpr std::uint32_t kErrorOperationAborted = 995;

// One opened device path. A request returns 0 on success or the system
// error code of its failure; a request may block until the pipe it uses is
// aborted through another handle on the same path.
class EzUsbHandle_t {
 public:
  virtual ~EzUsbHandle_t() = default;
  virtual std::uint32_t Control(std::uint32_t code, const std::uint8_t* input, std::size_t inputSize,
                                std::uint8_t* buffer, std::size_t bufferSize, std::size_t& returned) = 0;
  // False once the handle no longer refers to an open device.
  virtual bool IsValid() const = 0;
};

class EzUsbProvider_t {
 public:
  virtual ~EzUsbProvider_t() = default;
  // Null with the system error code when nothing answers at the path.
  virtual std::unique_ptr<EzUsbHandle_t> Open(const std::wstring& path, std::uint32_t& error) = 0;
};

// Without an installed provider no programmer answers at any path.
EzUsbProvider_t& GetEzUsbProvider();
// Null restores the provider without programmers.
void SetEzUsbProvider(EzUsbProvider_t* provider);

class EzUsbDeviceError_t : public win::Error_t {
 public:
  EzUsbDeviceError_t(const char* sourceFile, std::uint16_t line, std::uint32_t code);
};

class EzUsbDevice_t {
 public:
  // Throws EzUsbDeviceError_t when the path cannot be opened.
  EzUsbDevice_t(const thr::Event_t& cancel, const std::wstring& devicePath);
  ~EzUsbDevice_t();
  EzUsbDevice_t(const EzUsbDevice_t&) = delete;
  EzUsbDevice_t& operator=(const EzUsbDevice_t&) = delete;

  void BulkRead(void* buffer, std::size_t size, std::size_t& bytesReturned);
  void BulkWrite(const void* buffer, std::size_t size, std::size_t& bytesReturned);
  void VendorRequestOut(std::uint8_t request, const void* buffer, std::size_t size, std::uint16_t value,
                        std::uint16_t index);
  void VendorRequestIn(std::uint8_t request, void* buffer, std::size_t size, std::uint16_t value,
                       std::uint16_t index);
  void AbortPipe(std::uint32_t pipe);
  void AbortPipes();
  void Reset();

  const std::wstring& GetPath() const { return m_devicePath; }

 private:
  // Issues the request, then checks the cancel event, then the outcome;
  // returns the failure's code (0 on success) for the caller to raise.
  std::uint32_t Issue(std::uint32_t code, const std::uint8_t* input, std::size_t inputSize, std::uint8_t* buffer,
                      std::size_t bufferSize, std::size_t& returned);

  const thr::Event_t& m_cancel;
  std::unique_ptr<EzUsbHandle_t> m_handle;
  std::wstring m_devicePath;
};

// Hex dump of [first, end): 16 bytes a line, each line led by its offset.
void DumpBytes(const std::uint8_t* first, const std::uint8_t* end, std::wostream& out);

// The paths prefix + 0 ... prefix + 31 that open, in that order.
std::vector<std::wstring> FindEzUsbDevices(const thr::Event_t& cancel, const std::wstring& prefix);
std::vector<std::wstring> FindDataCardDevices(const thr::Event_t& cancel);
std::vector<std::wstring> FindAviationDataCardDevices(const thr::Event_t& cancel);

}  // namespace usb
