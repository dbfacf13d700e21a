// USB devices as Linux offers them, on libusb-1.0: listing the devices of
// given vendor and product ids, opening one by its path, claiming an
// interface (taking it from a kernel driver that holds it), control, bulk
// and interrupt transfers, and asynchronous transfers that can be cancelled
// and waited on through a file descriptor together with other descriptors.
//
// A device path is "usb:<bus>-<port>[.<port>...]": the bus number and the
// chain of hub ports, which stays the same while the device stays plugged
// into the same socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace usbhost {

// A failed call: the libusb error code (negative) and its English text.
class Error_t : public std::runtime_error {
 public:
  Error_t(int code, const std::string& what);
  int GetCode() const { return m_code; }

 private:
  int m_code;
};

// The English text of a libusb error or transfer status code.
std::string ErrorText(int code);

struct Id_t {
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
  bool operator==(const Id_t&) const = default;
};

struct Found_t {
  Id_t id;
  // Empty when the device's place on the bus could not be read.
  std::string path;
};

// Whether libusb can be used here at all (it fails without a USB subsystem).
bool IsAvailable();

// Called first on the thread that completes asynchronous transfers, which
// starts with the first of them: the program installs its fault handling
// there. Null: none.
using ThreadStartHook_t = void (*)();
void SetThreadStartHook(ThreadStartHook_t hook);
ThreadStartHook_t GetThreadStartHook();

// The present devices whose ids are in the list, in libusb's order. A device
// whose descriptor cannot be read is left out. Throws Error_t when the list
// cannot be had.
std::vector<Found_t> ListDevices(const std::vector<Id_t>& ids);

std::string FormatPath(std::uint8_t bus, const std::vector<std::uint8_t>& ports);
// False when the text is not a device path.
bool ParsePath(const std::string& path, std::uint8_t& bus, std::vector<std::uint8_t>& ports);

enum class Status_t {
  kPending,
  kCompleted,
  kCancelled,
  kTimedOut,
  kStall,
  kNoDevice,
  kOverflow,
  kError,
};

// One asynchronous bulk or interrupt transfer, submitted when made. The
// buffer is the caller's and must outlive the transfer. Destroying a transfer
// that is still pending cancels it and waits for its end.
class Transfer_t {
 public:
  virtual ~Transfer_t() = default;
  // Readable once the transfer has ended.
  virtual int GetWaitFd() const = 0;
  virtual Status_t GetStatus() const = 0;
  virtual std::size_t GetLength() const = 0;
  // Asks for the end of a pending transfer; it ends as cancelled unless it
  // completed first.
  virtual void Cancel() = 0;
  // Blocks until the transfer has ended.
  void AwaitEnd() const;
};

struct Endpoints_t {
  std::uint8_t bulkIn = 0;
  std::uint8_t bulkOut = 0;
  std::uint8_t interruptIn = 0;  // 0: none
  std::uint16_t bulkOutPacketSize = 0;
};

class Device_t {
 public:
  // Throws Error_t (LIBUSB_ERROR_NO_DEVICE when nothing is at the path).
  explicit Device_t(const std::string& path);
  ~Device_t();
  Device_t(const Device_t&) = delete;
  Device_t& operator=(const Device_t&) = delete;

  Id_t GetId() const;
  // Claims the interface, detaching a kernel driver that holds it; released
  // (and the driver given it back) when the device is closed.
  void ClaimInterface(int number);
  // The first bulk in, bulk out and interrupt in endpoints of the interface's
  // first alternate setting.
  Endpoints_t FindEndpoints(int interfaceNumber) const;

  // Synchronous transfers; the result is the count of bytes moved. A time-out
  // of 0 waits without limit. Failures throw Error_t.
  int Control(std::uint8_t requestType, std::uint8_t request, std::uint16_t value, std::uint16_t index,
              std::uint8_t* data, std::uint16_t length, unsigned timeoutMs);
  int Bulk(std::uint8_t endpoint, std::uint8_t* data, int length, unsigned timeoutMs);
  int Interrupt(std::uint8_t endpoint, std::uint8_t* data, int length, unsigned timeoutMs);

  // Asynchronous transfers, without a time-out of their own.
  std::unique_ptr<Transfer_t> SubmitBulk(std::uint8_t endpoint, std::uint8_t* data, std::size_t length);
  std::unique_ptr<Transfer_t> SubmitInterrupt(std::uint8_t endpoint, std::uint8_t* data, std::size_t length);

 private:
  struct Impl_t;
  std::unique_ptr<Impl_t> m_impl;
};

}  // namespace usbhost
