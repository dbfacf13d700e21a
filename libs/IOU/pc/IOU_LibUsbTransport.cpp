// The real way to the units: libusb. A unit offers its link on its first
// interface: a bulk pipe each way and an interrupt pipe towards the host.
#include "GLO_WinError.h"
#include "IOU_Exception.h"
#include "IOU_Transport.h"
#include "usbhost.h"

#include <atomic>

namespace iou {

namespace {

constexpr int kInterface = 0;
// The driver interface this link speaks; libusb gives the pipes as they are.
constexpr std::uint32_t kInterfaceVersion = 1;

// Widens char by char without decoding, which is exact for ASCII text.
std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// GetResult asks only about a transfer that did not complete, so the default serves the remaining
// failures.
const wchar_t* StatusText(usbhost::Status_t status) {
  switch (status) {
    case usbhost::Status_t::kCancelled: return L"Transfer cancelled";
    case usbhost::Status_t::kTimedOut: return L"Transfer timed out";
    case usbhost::Status_t::kStall: return L"Pipe stalled";
    case usbhost::Status_t::kNoDevice: return L"Device disconnected";
    case usbhost::Status_t::kOverflow: return L"Device sent more data than requested";
    default: return L"Transfer failed";
  }
}

// One started transfer, seen through the UsbIo_t interface. A waiter polls the descriptor and then
// asks IsDone, since only the status tells whether the transfer has ended.
class LibUsbIo_t : public UsbIo_t {
 public:
  explicit LibUsbIo_t(std::unique_ptr<usbhost::Transfer_t> transfer) : m_transfer(std::move(transfer)) {}
  int GetWaitFd() const override { return m_transfer->GetWaitFd(); }
  bool IsDone() const override { return m_transfer->GetStatus() != usbhost::Status_t::kPending; }
  void Cancel() override { m_transfer->Cancel(); }
  UsbIoResult_t GetResult() const override {
    UsbIoResult_t result;
    const usbhost::Status_t status = m_transfer->GetStatus();
    // The byte count is filled in whatever the outcome; code and text are set only on failure.
    result.bytes = m_transfer->GetLength();
    result.ok = status == usbhost::Status_t::kCompleted;
    if (!result.ok) {
      result.code = static_cast<std::int32_t>(status);
      result.text = StatusText(status);
    }
    return result;
  }

 private:
  std::unique_ptr<usbhost::Transfer_t> m_transfer;
};

// An opened unit with its interface claimed. A usbhost::Error_t from the constructor passes
// through unchanged, and LibUsbProvider_t::Open turns it into the link's own exception.
class LibUsbTransport_t : public UsbTransport_t {
 public:
  explicit LibUsbTransport_t(const std::string& path) : m_device(path) {
    m_device.ClaimInterface(kInterface);
    m_endpoints = m_device.FindEndpoints(kInterface);
  }
  const usbhost::Endpoints_t& GetEndpoints() const { return m_endpoints; }
  std::uint32_t GetInterfaceVersion() override { return kInterfaceVersion; }
  // The outgoing pipe's size, because it serves the sender's rule for ending a packet with an
  // empty transfer.
  std::uint16_t GetBulkPacketSize() override { return m_endpoints.bulkOutPacketSize; }
  // Starts a transfer and returns without waiting for it. The buffer is handed on by pointer, so
  // it has to stay in place until the transfer has ended.
  std::unique_ptr<UsbIo_t> Start(Pipe_t pipe, std::uint8_t* data, std::size_t length) override {
    try {
      switch (pipe) {
        case Pipe_t::kBulkIn:
          return std::make_unique<LibUsbIo_t>(m_device.SubmitBulk(m_endpoints.bulkIn, data, length));
        case Pipe_t::kBulkOut:
          return std::make_unique<LibUsbIo_t>(m_device.SubmitBulk(m_endpoints.bulkOut, data, length));
        case Pipe_t::kInterruptIn:
          return std::make_unique<LibUsbIo_t>(m_device.SubmitInterrupt(m_endpoints.interruptIn, data, length));
      }
    } catch (const usbhost::Error_t& e) {
      throw Exception_t(GLO_HERE, std::to_wstring(e.GetCode()) + L" : " + Widen(e.what()));
    }
    // Reached only by a pipe value outside the three cases.
    throw Exception_t(GLO_HERE);
  }

 private:
  usbhost::Device_t m_device;
  usbhost::Endpoints_t m_endpoints;
};

class LibUsbDeviceList_t : public UsbDeviceList_t {
 public:
  explicit LibUsbDeviceList_t(std::vector<usbhost::Found_t> found) : m_found(std::move(found)) {}
  std::size_t GetCount() const override { return m_found.size(); }
  std::wstring GetPath(std::size_t index) const override {
    // The checked at() rejects an index past the end, so the plain access below is in range. A
    // unit without a path is an error for that index alone; the rest of the list stays usable.
    if (m_found.at(index).path.empty()) throw Exception_t(GLO_HERE);
    return Widen(m_found[index].path);
  }

 private:
  std::vector<usbhost::Found_t> m_found;
};

class LibUsbProvider_t : public UsbTransportProvider_t {
 public:
  bool IsAvailable() override { return usbhost::IsAvailable(); }

  std::unique_ptr<UsbDeviceList_t> ListDevices(const std::vector<UsbId_t>& ids) override {
    std::vector<usbhost::Id_t> wanted;
    for (const UsbId_t& id : ids) wanted.push_back({id.vendor, id.product});
    try {
      return std::make_unique<LibUsbDeviceList_t>(usbhost::ListDevices(wanted));
    } catch (const usbhost::Error_t& e) {
      // A failed listing is reported as a win::Error_t, unlike a failed Open, which throws
      // Exception_t.
      win::Error_t error(GLO_HERE, kGeneralFailure);
      error.AppendMessage(Widen(e.what()));
      throw error;
    }
  }

  std::unique_ptr<UsbTransport_t> Open(const std::wstring& path) override {
    std::string narrow;
    for (wchar_t c : path) {
      // Only 1 to 0x7E gets through, so the cast to char loses nothing. Testing for zero or less
      // also covers platforms where wchar_t is signed.
      if (c <= 0 || c > 0x7E) throw Exception_t(GLO_HERE);
      narrow += static_cast<char>(c);
    }
    std::unique_ptr<LibUsbTransport_t> transport;
    try {
      transport = std::make_unique<LibUsbTransport_t>(narrow);
    } catch (const usbhost::Error_t& e) {
      throw Exception_t(GLO_HERE, std::to_wstring(e.GetCode()) + L" : " + Widen(e.what()));
    }
    const usbhost::Endpoints_t& e = transport->GetEndpoints();
    // Address 0 belongs to the control endpoint in USB, so here it can stand for a pipe that was
    // not found. The throw also releases the transport just opened.
    if (e.bulkIn == 0 || e.bulkOut == 0 || e.interruptIn == 0) throw Exception_t(GLO_HERE);
    return transport;
  }

 private:
  static constexpr std::uint32_t kGeneralFailure = 31;
};

LibUsbProvider_t& DefaultProvider() {
  // Made on first use and never deleted, so it stays valid while other static objects are
  // destroyed at exit.
  static auto* provider = new LibUsbProvider_t;
  return *provider;
}

std::atomic<UsbTransportProvider_t*> g_provider{nullptr};

}  // namespace

UsbTransportProvider_t& GetTransportProvider() {
  // Loaded once, so the null test and the use see the same pointer even if another thread changes
  // it in between.
  UsbTransportProvider_t* p = g_provider.load();
  return p ? *p : DefaultProvider();
}

// Takes no ownership: the provider must outlive its use here. Null brings back the libusb
// provider. A link asks for the provider only when it opens, so open links keep the transport they
// have.
void SetTransportProvider(UsbTransportProvider_t* provider) { g_provider.store(provider); }

}  // namespace iou
