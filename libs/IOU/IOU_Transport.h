// What the USB link and the unit search need of the way to the units: a
// provider that lists and opens units by path, an opened unit with its
// driver interface version and bulk packet size, and reads and writes on its
// three pipes that run asynchronously and can be cancelled. The real provider
// is libusb; tests install a simulated one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace iou {

struct UsbId_t {
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
  bool operator==(const UsbId_t&) const = default;
};

enum class Pipe_t { kBulkIn, kBulkOut, kInterruptIn };

struct UsbIoResult_t {
  bool ok = false;
  std::size_t bytes = 0;
  // When not ok: the transport's code and its English text.
  std::int32_t code = 0;
  std::wstring text;
};

// One read or write under way. Destroying it while it runs cancels it and
// waits for its end, so the buffer is free again afterwards.
class UsbIo_t {
 public:
  virtual ~UsbIo_t() = default;
  // Polls readable once the operation has ended.
  virtual int GetWaitFd() const = 0;
  virtual bool IsDone() const = 0;
  virtual void Cancel() = 0;
  // Only after the end.
  virtual UsbIoResult_t GetResult() const = 0;
};

// One opened unit; closed with the object.
class UsbTransport_t {
 public:
  virtual ~UsbTransport_t() = default;
  virtual std::uint32_t GetInterfaceVersion() = 0;
  // Packet size of the bulk pipe towards the unit.
  virtual std::uint16_t GetBulkPacketSize() = 0;
  // Starts a read (into data, at most length bytes) or a write (of length
  // bytes; 0 writes an empty packet). The buffer must outlive the operation.
  virtual std::unique_ptr<UsbIo_t> Start(Pipe_t pipe, std::uint8_t* data, std::size_t length) = 0;
};

// The units present at one moment.
class UsbDeviceList_t {
 public:
  virtual ~UsbDeviceList_t() = default;
  virtual std::size_t GetCount() const = 0;
  // The path of a unit; iou::Exception_t when it cannot be read.
  virtual std::wstring GetPath(std::size_t index) const = 0;
};

class UsbTransportProvider_t {
 public:
  virtual ~UsbTransportProvider_t() = default;
  // Whether units can be reached on this system at all.
  virtual bool IsAvailable() = 0;
  // Present units with one of the ids; failures throw.
  virtual std::unique_ptr<UsbDeviceList_t> ListDevices(const std::vector<UsbId_t>& ids) = 0;
  // iou::Exception_t when the unit cannot be opened.
  virtual std::unique_ptr<UsbTransport_t> Open(const std::wstring& path) = 0;
};

UsbTransportProvider_t& GetTransportProvider();
// Installs a provider for the whole process; null restores the libusb one.
void SetTransportProvider(UsbTransportProvider_t* provider);

}  // namespace iou
