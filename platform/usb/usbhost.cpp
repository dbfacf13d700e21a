/*
 * Wraps libusb in objects that throw Error_t on failure and give back what they took. They share
 * one process-wide context, made when something first asks for it. A device is found by listing
 * the bus and comparing path texts; its open handle then serves the synchronous calls directly. An
 * asynchronous transfer is submitted by the constructor of LibTransfer_t and ended by a callback
 * on a detached thread, which publishes length, wake-up and status in that order. Transfers use
 * the handle of their Device_t, so they must be destroyed before it.
 */
#include "usbhost.h"

#include <libusb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <mutex>
#include <thread>

namespace usbhost {

namespace {

// One context for the process, made on first use and never released: the
// event thread that completes asynchronous transfers runs until exit.
struct Context_t {
  libusb_context* context = nullptr;
  int initResult = 0;
  std::once_flag eventThreadStarted;
};

// A local static is initialised once even when threads race here. A failed libusb_init is
// remembered too and not tried again; RequireContext throws its code.
Context_t& GetContext() {
  static Context_t* c = [] {
    auto* made = new Context_t;
    made->initResult = libusb_init(&made->context);
    if (made->initResult != 0) made->context = nullptr;
    return made;
  }();
  return *c;
}

libusb_context* RequireContext() {
  Context_t& c = GetContext();
  if (!c.context) throw Error_t(c.initResult, ErrorText(c.initResult));
  return c.context;
}

std::atomic<ThreadStartHook_t> g_threadStartHook{nullptr};

// Needs a context that was made successfully, which an open device handle implies. The hook is
// read once, when the thread is started, so one set after the first transfer is not called.
void StartEventThread() {
  Context_t& c = GetContext();
  std::call_once(c.eventThreadStarted, [&c] {
    std::thread([ctx = c.context, hook = g_threadStartHook.load()] {
      if (hook) hook();
      for (;;) libusb_handle_events(ctx);
    }).detach();
  });
}

void Check(int rc) {
  if (rc < 0) throw Error_t(rc, ErrorText(rc));
}

// The device list of one call, freed with the object.
class DeviceList_t {
 public:
  // If the list cannot be had, Check throws out of the constructor and the destructor does not
  // run; m_list is then still null.
  DeviceList_t() {
    const ssize_t n = libusb_get_device_list(RequireContext(), &m_list);
    Check(static_cast<int>(n));
    m_count = static_cast<std::size_t>(n);
  }
  // The 1 drops the list's reference to each device. A device opened meanwhile stays valid,
  // because its handle holds a reference of its own.
  ~DeviceList_t() { libusb_free_device_list(m_list, 1); }
  DeviceList_t(const DeviceList_t&) = delete;
  DeviceList_t& operator=(const DeviceList_t&) = delete;
  libusb_device* operator[](std::size_t i) const { return m_list[i]; }
  std::size_t size() const { return m_count; }

 private:
  libusb_device** m_list = nullptr;
  std::size_t m_count = 0;
};

// Empty when the device's ports cannot be read.
std::string PathOf(libusb_device* device) {
  std::uint8_t ports[8];
  const int n = libusb_get_port_numbers(device, ports, sizeof ports);
  // 0 is a root hub, which is plugged into no port; a negative value is an error.
  if (n <= 0) return {};
  return FormatPath(libusb_get_bus_number(device), std::vector<std::uint8_t>(ports, ports + n));
}

// Must not yield kPending: that means the callback has not run, and AwaitEnd would wait on it
// without end.
Status_t StatusOf(libusb_transfer_status status) {
  switch (status) {
    case LIBUSB_TRANSFER_COMPLETED: return Status_t::kCompleted;
    case LIBUSB_TRANSFER_CANCELLED: return Status_t::kCancelled;
    case LIBUSB_TRANSFER_TIMED_OUT: return Status_t::kTimedOut;
    case LIBUSB_TRANSFER_STALL: return Status_t::kStall;
    case LIBUSB_TRANSFER_NO_DEVICE: return Status_t::kNoDevice;
    case LIBUSB_TRANSFER_OVERFLOW: return Status_t::kOverflow;
    default: return Status_t::kError;
  }
}

class LibTransfer_t : public Transfer_t {
 public:
  // The destructor does not run when a constructor throws, so each failing step frees by hand what
  // the earlier ones made; after a refused submit that is both the transfer and the descriptor.
  LibTransfer_t(libusb_device_handle* handle, std::uint8_t endpoint, std::uint8_t* data, std::size_t length,
                bool interrupt) {
    // libusb takes the length as an int, so a larger one would not survive the casts below.
    if (length > static_cast<std::size_t>(INT32_MAX)) throw Error_t(LIBUSB_ERROR_INVALID_PARAM, "length");
    m_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_fd < 0) throw Error_t(LIBUSB_ERROR_NO_MEM, "eventfd");
    m_transfer = libusb_alloc_transfer(0);
    if (!m_transfer) {
      ::close(m_fd);
      throw Error_t(LIBUSB_ERROR_NO_MEM, ErrorText(LIBUSB_ERROR_NO_MEM));
    }
    if (interrupt) {
      // libusb keeps this object's address as user data for Done. The final 0 means no time-out.
      libusb_fill_interrupt_transfer(m_transfer, handle, endpoint, data, static_cast<int>(length), &Done, this, 0);
    } else {
      libusb_fill_bulk_transfer(m_transfer, handle, endpoint, data, static_cast<int>(length), &Done, this, 0);
    }
    // Without this thread nothing would run Done, and the transfer would stay pending.
    StartEventThread();
    const int rc = libusb_submit_transfer(m_transfer);
    if (rc != 0) {
      libusb_free_transfer(m_transfer);
      ::close(m_fd);
      throw Error_t(rc, ErrorText(rc));
    }
  }

  ~LibTransfer_t() override {
    // Cancelling only asks for the end; until Done has run, libusb may still use the transfer, the
    // buffer and this object. Freeing has to wait for that.
    if (m_status.load() == Status_t::kPending) {
      libusb_cancel_transfer(m_transfer);
      AwaitEnd();
    }
    libusb_free_transfer(m_transfer);
    ::close(m_fd);
  }

  int GetWaitFd() const override { return m_fd; }
  Status_t GetStatus() const override { return m_status.load(); }
  std::size_t GetLength() const override { return m_length.load(); }
  void Cancel() override {
    if (m_status.load() == Status_t::kPending) libusb_cancel_transfer(m_transfer);
  }

 private:
  static void LIBUSB_CALL Done(libusb_transfer* transfer) {
    auto* self = static_cast<LibTransfer_t*>(transfer->user_data);
    // Stored before the status, so whoever sees an ended transfer also sees its final length.
    self->m_length.store(static_cast<std::size_t>(transfer->actual_length));
    // Adding 1 makes the eventfd readable, and as nothing here reads the counter, it stays so. The
    // write has to precede the status, after which the owner may close the descriptor.
    const std::uint64_t one = 1;
    (void)!::write(self->m_fd, &one, sizeof one);
    // Last: once the status is set, the owner may free the transfer.
    self->m_status.store(StatusOf(transfer->status));
  }

  libusb_transfer* m_transfer = nullptr;
  int m_fd = -1;
  std::atomic<Status_t> m_status{Status_t::kPending};
  std::atomic<std::size_t> m_length{0};
};

}  // namespace

Error_t::Error_t(int code, const std::string& what) : std::runtime_error(what), m_code(code) {}

std::string ErrorText(int code) { return libusb_strerror(code); }

bool IsAvailable() { return GetContext().context != nullptr; }

void SetThreadStartHook(ThreadStartHook_t hook) { g_threadStartHook = hook; }

ThreadStartHook_t GetThreadStartHook() { return g_threadStartHook; }

std::string FormatPath(std::uint8_t bus, const std::vector<std::uint8_t>& ports) {
  std::string path = "usb:" + std::to_string(bus) + "-";
  for (std::size_t i = 0; i < ports.size(); ++i) {
    if (i > 0) path += '.';
    path += std::to_string(ports[i]);
  }
  return path;
}

// Accepts only the spelling that FormatPath writes, so paths can be compared as plain strings.
// When it returns false, bus and ports may already have been changed.
bool ParsePath(const std::string& path, std::uint8_t& bus, std::vector<std::uint8_t>& ports) {
  const std::string_view prefix = "usb:";
  if (path.compare(0, prefix.size(), prefix) != 0) return false;
  const char* p = path.data() + prefix.size();
  const char* end = path.data() + path.size();
  auto number = [&](std::uint8_t& out) {
    unsigned value = 0;
    const auto [next, ec] = std::from_chars(p, end, value);
    // from_chars takes no minus sign for an unsigned value. The last test lets "0" through but not
    // "01", where two characters were read and the first is a zero.
    if (ec != std::errc() || next == p || value > 255 || (*p == '0' && next - p > 1)) return false;
    out = static_cast<std::uint8_t>(value);
    p = next;
    return true;
  };
  if (!number(bus) || p == end || *p++ != '-') return false;
  ports.clear();
  for (;;) {
    std::uint8_t port = 0;
    // The size is tested before the push, so a seventh port is taken and an eighth refused.
    if (!number(port) || port == 0 || ports.size() == 7) return false;
    ports.push_back(port);
    if (p == end) return true;
    if (*p++ != '.') return false;
  }
}

std::vector<Found_t> ListDevices(const std::vector<Id_t>& ids) {
  std::vector<Found_t> found;
  if (ids.empty()) return found;
  const DeviceList_t list;
  for (std::size_t i = 0; i < list.size(); ++i) {
    libusb_device_descriptor d{};
    if (libusb_get_device_descriptor(list[i], &d) != 0) continue;
    const Id_t id{d.idVendor, d.idProduct};
    for (const Id_t& wanted : ids) {
      if (wanted == id) {
        found.push_back({id, PathOf(list[i])});
        // Going on would list the device twice if ids held the same id twice.
        break;
      }
    }
  }
  return found;
}

void Transfer_t::AwaitEnd() const {
  // Done signals the descriptor just before it sets the status, so poll can return while the
  // status is still pending; the loop then looks again. An interrupting signal also just leads to
  // another round.
  while (GetStatus() == Status_t::kPending) {
    pollfd p{GetWaitFd(), POLLIN, 0};
    if (::poll(&p, 1, -1) < 0 && errno != EINTR) return;
  }
}

struct Device_t::Impl_t {
  libusb_device_handle* handle = nullptr;
  std::vector<int> claimed;
};

Device_t::Device_t(const std::string& path) : m_impl(std::make_unique<Impl_t>()) {
  std::uint8_t bus = 0;
  std::vector<std::uint8_t> ports;
  if (!ParsePath(path, bus, ports)) throw Error_t(LIBUSB_ERROR_INVALID_PARAM, "not a device path: " + path);
  const DeviceList_t list;
  for (std::size_t i = 0; i < list.size(); ++i) {
    // A device whose ports cannot be read has an empty path, which never equals one that parsed.
    if (libusb_get_bus_number(list[i]) != bus || PathOf(list[i]) != path) continue;
    Check(libusb_open(list[i], &m_impl->handle));
    return;
  }
  throw Error_t(LIBUSB_ERROR_NO_DEVICE, ErrorText(LIBUSB_ERROR_NO_DEVICE));
}

Device_t::~Device_t() {
  for (int number : m_impl->claimed) libusb_release_interface(m_impl->handle, number);
  libusb_close(m_impl->handle);
}

Id_t Device_t::GetId() const {
  libusb_device_descriptor d{};
  Check(libusb_get_device_descriptor(libusb_get_device(m_impl->handle), &d));
  return {d.idVendor, d.idProduct};
}

void Device_t::ClaimInterface(int number) {
  // Not every system can detach; claiming then tells whether it matters.
  libusb_set_auto_detach_kernel_driver(m_impl->handle, 1);
  // Only 1 means that a driver is bound; 0 and errors alike leave the decision to the claim. Not
  // found from the detach means the driver has let go since this question.
  if (libusb_kernel_driver_active(m_impl->handle, number) == 1) {
    const int rc = libusb_detach_kernel_driver(m_impl->handle, number);
    if (rc != 0 && rc != LIBUSB_ERROR_NOT_FOUND) Check(rc);
  }
  Check(libusb_claim_interface(m_impl->handle, number));
  // Recorded only after success, so the destructor releases just what was really claimed.
  m_impl->claimed.push_back(number);
}

Endpoints_t Device_t::FindEndpoints(int interfaceNumber) const {
  libusb_config_descriptor* config = nullptr;
  Check(libusb_get_active_config_descriptor(libusb_get_device(m_impl->handle), &config));
  Endpoints_t found;
  for (int i = 0; i < config->bNumInterfaces; ++i) {
    const libusb_interface& itf = config->interface[i];
    // The interface number is read from the descriptor because it need not equal the index i. If
    // no interface matches, all fields of the result stay 0.
    if (itf.num_altsetting < 1 || itf.altsetting[0].bInterfaceNumber != interfaceNumber) continue;
    const libusb_interface_descriptor& alt = itf.altsetting[0];
    for (int e = 0; e < alt.bNumEndpoints; ++e) {
      const libusb_endpoint_descriptor& ep = alt.endpoint[e];
      const int type = ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK;
      const bool in = (ep.bEndpointAddress & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_IN;
      // 0 can stand for "not found yet" because endpoint 0 is the control endpoint and is not
      // listed under an interface. The direction is the top bit of the address: 0x81 is an in
      // endpoint, 0x02 an out endpoint.
      if (type == LIBUSB_TRANSFER_TYPE_BULK && in && found.bulkIn == 0) found.bulkIn = ep.bEndpointAddress;
      if (type == LIBUSB_TRANSFER_TYPE_BULK && !in && found.bulkOut == 0) {
        found.bulkOut = ep.bEndpointAddress;
        // Bits 0-10 are the size; high-speed units keep extra transactions above them.
        found.bulkOutPacketSize = static_cast<std::uint16_t>(ep.wMaxPacketSize & 0x7FF);
      }
      if (type == LIBUSB_TRANSFER_TYPE_INTERRUPT && in && found.interruptIn == 0) {
        found.interruptIn = ep.bEndpointAddress;
      }
    }
  }
  libusb_free_config_descriptor(config);
  return found;
}

int Device_t::Control(std::uint8_t requestType, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                      std::uint8_t* data, std::uint16_t length, unsigned timeoutMs) {
  const int rc = libusb_control_transfer(m_impl->handle, requestType, request, value, index, data, length, timeoutMs);
  Check(rc);
  return rc;
}

int Device_t::Bulk(std::uint8_t endpoint, std::uint8_t* data, int length, unsigned timeoutMs) {
  // The count is returned only on success; a failure, time-out included, throws instead.
  int moved = 0;
  Check(libusb_bulk_transfer(m_impl->handle, endpoint, data, length, &moved, timeoutMs));
  return moved;
}

int Device_t::Interrupt(std::uint8_t endpoint, std::uint8_t* data, int length, unsigned timeoutMs) {
  int moved = 0;
  Check(libusb_interrupt_transfer(m_impl->handle, endpoint, data, length, &moved, timeoutMs));
  return moved;
}

// The constructor submits, so the transfer is under way or even ended when this returns. A refused
// submit throws and leaves no object behind.
std::unique_ptr<Transfer_t> Device_t::SubmitBulk(std::uint8_t endpoint, std::uint8_t* data, std::size_t length) {
  return std::make_unique<LibTransfer_t>(m_impl->handle, endpoint, data, length, false);
}

std::unique_ptr<Transfer_t> Device_t::SubmitInterrupt(std::uint8_t endpoint, std::uint8_t* data,
                                                      std::size_t length) {
  return std::make_unique<LibTransfer_t>(m_impl->handle, endpoint, data, length, true);
}

}  // namespace usbhost
