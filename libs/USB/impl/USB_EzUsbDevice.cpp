// Driver requests to a card programmer and the listing of programmers.
#include "USB_EzUsbDevice.h"

#include "GLO_StringConv.h"
#include "USB_Tables.h"
#include "syserr.h"

#include <array>
#include <atomic>
#include <iomanip>
#include <map>
#include <sstream>

namespace usb {

namespace {

// Answers while no provider is set, so that opening a programmer then fails like a missing device
// instead of dereferencing null.
class NoProgrammers_t : public EzUsbProvider_t {
 public:
  std::unique_ptr<EzUsbHandle_t> Open(const std::wstring&, std::uint32_t& error) override {
    error = kErrorFileNotFound;
    return nullptr;
  }
};

NoProgrammers_t g_noProgrammers;
// Not owned here; null means that g_noProgrammers answers.
std::atomic<EzUsbProvider_t*> g_provider{nullptr};

// Low byte first whatever the host's byte order: pipe 0x12345678 becomes 78 56 34 12.
std::array<std::uint8_t, 4> PipeBlock(std::uint32_t pipe) {
  return {static_cast<std::uint8_t>(pipe), static_cast<std::uint8_t>(pipe >> 8),
          static_cast<std::uint8_t>(pipe >> 16), static_cast<std::uint8_t>(pipe >> 24)};
}

// The two 16-bit arguments go low byte first into bytes 6 to 9: value 0x1234 is stored as 34 12.
// Direction is 0 when data goes to the device and 1 when it comes back, as the two callers below
// pass it.
std::array<std::uint8_t, 10> VendorBlock(std::uint8_t direction, std::uint8_t request, std::uint16_t value,
                                         std::uint16_t index) {
  return {direction,
          2,  // vendor
          0,  // device
          0,
          request,
          0,
          static_cast<std::uint8_t>(value),
          static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(index),
          static_cast<std::uint8_t>(index >> 8)};
}

}  // namespace

// The pointer is loaded once, so the null test and the dereference see the same provider even if
// another thread swaps it meanwhile.
EzUsbProvider_t& GetEzUsbProvider() {
  EzUsbProvider_t* provider = g_provider.load();
  return provider != nullptr ? *provider : g_noProgrammers;
}

// The provider must outlive every use made through GetEzUsbProvider; passing null brings back the
// one that finds no programmer.
void SetEzUsbProvider(EzUsbProvider_t* provider) { g_provider.store(provider); }

EzUsbDeviceError_t::EzUsbDeviceError_t(const char* sourceFile, std::uint16_t line, std::uint32_t code)
    : win::Error_t(sourceFile, line, code) {}

EzUsbDevice_t::EzUsbDevice_t(const thr::Event_t& cancel, const std::wstring& devicePath)
    : m_cancel(cancel), m_devicePath(devicePath) {
  std::uint32_t error = kErrorFileNotFound;
  m_handle = GetEzUsbProvider().Open(devicePath, error);
  // A provider may return no handle and still set the code to 0; that is reported as file not
  // found, so the exception does not carry a success code.
  if (!m_handle) throw EzUsbDeviceError_t(GLO_HERE, error != 0 ? error : kErrorFileNotFound);
}

EzUsbDevice_t::~EzUsbDevice_t() = default;

// The requests below go through here. The error is returned rather than thrown so that a caller
// can add its own context, while a set cancel event overrides whatever Control reported, success
// included, with glo::Terminate_t.
std::uint32_t EzUsbDevice_t::Issue(std::uint32_t code, const std::uint8_t* input, std::size_t inputSize,
                                   std::uint8_t* buffer, std::size_t bufferSize, std::size_t& returned) {
  returned = 0;
  const std::uint32_t error = m_handle->Control(code, input, inputSize, buffer, bufferSize, returned);
  // An aborted transfer after a cancel is a quiet end, not a device fault.
  if (m_cancel.Wait(0)) throw glo::Terminate_t(GLO_HERE);
  return error;
}

void EzUsbDevice_t::BulkRead(void* buffer, std::size_t size, std::size_t& bytesReturned) {
  const auto pipe = PipeBlock(kPipeIn);
  const std::uint32_t error =
      Issue(kIoctlBulkRead, pipe.data(), pipe.size(), static_cast<std::uint8_t*>(buffer), size, bytesReturned);
  if (error != 0) throw EzUsbDeviceError_t(GLO_HERE, error);
}

void EzUsbDevice_t::BulkWrite(const void* buffer, std::size_t size, std::size_t& bytesReturned) {
  const auto pipe = PipeBlock(kPipeOut);
  // The driver takes a writable buffer even for data it only sends.
  std::vector<std::uint8_t> data(static_cast<const std::uint8_t*>(buffer),
                                 static_cast<const std::uint8_t*>(buffer) + size);
  const std::uint32_t error =
      Issue(kIoctlBulkWrite, pipe.data(), pipe.size(), data.data(), data.size(), bytesReturned);
  if (error != 0) throw EzUsbDeviceError_t(GLO_HERE, error);
}

void EzUsbDevice_t::VendorRequestOut(std::uint8_t request, const void* buffer, std::size_t size,
                                     std::uint16_t value, std::uint16_t index) {
  const auto block = VendorBlock(0, request, value, index);
  std::vector<std::uint8_t> data;
  // With size 0 the buffer is not touched, so a request without data may pass null.
  if (size != 0) data.assign(static_cast<const std::uint8_t*>(buffer), static_cast<const std::uint8_t*>(buffer) + size);
  std::size_t returned = 0;
  const std::uint32_t error = Issue(kIoctlVendorRequest, block.data(), block.size(), data.data(), data.size(), returned);
  if (error != 0) throw EzUsbDeviceError_t(GLO_HERE, error);
}

void EzUsbDevice_t::VendorRequestIn(std::uint8_t request, void* buffer, std::size_t size, std::uint16_t value,
                                    std::uint16_t index) {
  const auto block = VendorBlock(1, request, value, index);
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  std::size_t returned = 0;
  const std::uint32_t error = Issue(kIoctlVendorRequest, block.data(), block.size(), bytes, size, returned);
  if (error == 0) return;
  // The code is taken before anything else can change it.
  EzUsbDeviceError_t failure(GLO_HERE, error);
  std::wostringstream dump;
  dump << L"Device Name: " << m_devicePath;
  dump << L"\nHandle: " << (m_handle->IsValid() ? L"Valid" : L"Invalid");
  dump << L"\nRequest: " << std::hex << static_cast<unsigned>(request);
  dump << L"\nBuffer: \n";
  DumpBytes(bytes, bytes + size, dump);
  // std::hex is still set from the request line, and DumpBytes puts it back after its own output,
  // so these three numbers are hexadecimal too: a size of 64 reads 40.
  dump << L"Buffer Size: " << size << L"\nValue: " << value << L"\nIndex: " << index;
  failure.AppendMessage(dump.str());
  throw failure;
}

void EzUsbDevice_t::AbortPipe(std::uint32_t pipe) {
  const auto block = PipeBlock(pipe);
  std::size_t returned = 0;
  const std::uint32_t error = Issue(kIoctlAbortPipe, block.data(), block.size(), nullptr, 0, returned);
  if (error != 0) throw EzUsbDeviceError_t(GLO_HERE, error);
}

// The input pipe goes first, and an error there leaves the output pipe's request unsent.
void EzUsbDevice_t::AbortPipes() {
  AbortPipe(kPipeIn);
  AbortPipe(kPipeOut);
}

void EzUsbDevice_t::Reset() {
  std::size_t returned = 0;
  const std::uint32_t error = Issue(kIoctlReset, nullptr, 0, nullptr, 0, returned);
  if (error != 0) throw EzUsbDeviceError_t(GLO_HERE, error);
}

// Writes rows of sixteen bytes, each led by its offset in four hex digits: seventeen bytes give a
// full row at 0000 and a row at 0010 with one byte. An empty range writes nothing, and the
// stream's flags and fill are put back at the end.
void DumpBytes(const std::uint8_t* first, const std::uint8_t* end, std::wostream& out) {
  const auto flags = out.flags();
  const auto fill = out.fill();
  out << std::hex << std::nouppercase << std::setfill(L'0');
  std::size_t i = 0;
  for (const std::uint8_t* p = first; p != end; ++p, ++i) {
    if (i % 16 == 0) out << std::setw(4) << i << L": ";
    out << std::setw(2) << static_cast<unsigned>(*p) << L' ';
    if (i % 16 == 15) out << L"  \n";
  }
  if (i % 16 != 0) {
    // Three blanks stand for each absent byte, two digits and a space, so that a short row is as
    // wide as a full one.
    for (std::size_t k = i % 16; k < 16; ++k) out << L"   ";
    out << L"  \n";
  }
  out.flags(flags);
  out.fill(fill);
}

std::vector<std::wstring> FindEzUsbDevices(const thr::Event_t&, const std::wstring& prefix) {
  std::vector<std::wstring> found;
  // Most instances never answer. Opened here without the device's error, which
  // would trace a line for each: the search traces one line for each reason.
  std::map<std::uint32_t, std::uint32_t> silent;  // error -> instances
  for (std::uint32_t n = 0; n <= kHighestInstance; ++n) {
    const std::wstring path = prefix + std::to_wstring(n);
    std::uint32_t error = kErrorFileNotFound;
    // The handle is a temporary that closes as soon as the test is done: the path is known to have
    // answered, but it is not held open for the caller.
    if (GetEzUsbProvider().Open(path, error) != nullptr) {
      found.push_back(path);
      continue;
    }
    ++silent[error != 0 ? error : kErrorFileNotFound];
  }
  for (const auto& [error, count] : silent) {
    const std::wstring text = syserr::MessageLine(error);
    const std::wstring line = prefix + L"0 to " + std::to_wstring(kHighestInstance) + L": " + std::to_wstring(count) +
                              L" not answering, Windows Error Code " + std::to_wstring(error) + L": " + text;
    // Code page 65001 is UTF-8, so system text outside ASCII survives in the trace.
    glo::TraceError(GLO_HERE, glo::WideToNarrow(line, glo::CodePage_t(65001)));
  }
  return found;
}

std::vector<std::wstring> FindDataCardDevices(const thr::Event_t& cancel) {
  return FindEzUsbDevices(cancel, kDataCardPrefix);
}

std::vector<std::wstring> FindAviationDataCardDevices(const thr::Event_t& cancel) {
  return FindEzUsbDevices(cancel, kAvtnDataCardPrefix);
}

}  // namespace usb
