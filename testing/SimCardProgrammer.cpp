#include "SimCardProgrammer.h"

#include <algorithm>

namespace tst {

class SimCardProgrammer_t::Handle_t : public usb::EzUsbHandle_t {
 public:
  Handle_t(SimCardProgrammer_t& owner, std::wstring path) : m_owner(owner), m_path(std::move(path)) {}
  ~Handle_t() override {
    std::lock_guard lock(m_owner.m_mutex);
    --m_owner.m_handlesOpen;
  }
  std::uint32_t Control(std::uint32_t code, const std::uint8_t* input, std::size_t inputSize, std::uint8_t* buffer,
                        std::size_t bufferSize, std::size_t& returned) override {
    return m_owner.Control(m_path, code, input, inputSize, buffer, bufferSize, returned);
  }
  bool IsValid() const override {
    std::lock_guard lock(m_owner.m_mutex);
    return m_owner.m_valid;
  }

 private:
  SimCardProgrammer_t& m_owner;
  std::wstring m_path;
};

SimCardProgrammer_t::SimCardProgrammer_t() { usb::SetEzUsbProvider(this); }

SimCardProgrammer_t::~SimCardProgrammer_t() { usb::SetEzUsbProvider(nullptr); }

void SimCardProgrammer_t::AddProgrammer(const std::wstring& path) {
  std::lock_guard lock(m_mutex);
  m_present.insert(path);
}

std::vector<std::wstring> SimCardProgrammer_t::OpensTried() {
  std::lock_guard lock(m_mutex);
  return m_opensTried;
}

int SimCardProgrammer_t::HandlesOpen() {
  std::lock_guard lock(m_mutex);
  return m_handlesOpen;
}

void SimCardProgrammer_t::QueueBulkIn(std::vector<std::uint8_t> bytes) {
  std::lock_guard lock(m_mutex);
  m_bulkIn.push_back(std::move(bytes));
  m_changed.notify_all();
}

void SimCardProgrammer_t::SetVendorAnswer(std::uint8_t request, std::vector<std::uint8_t> bytes) {
  std::lock_guard lock(m_mutex);
  m_vendorAnswers[request] = std::move(bytes);
}

void SimCardProgrammer_t::FailNext(std::uint32_t code) {
  std::lock_guard lock(m_mutex);
  m_failNext = code;
}

void SimCardProgrammer_t::SetHandlesValid(bool valid) {
  std::lock_guard lock(m_mutex);
  m_valid = valid;
}

std::vector<CardRequest_t> SimCardProgrammer_t::Requests() {
  std::lock_guard lock(m_mutex);
  return m_requests;
}

void SimCardProgrammer_t::AwaitBlockedRead() {
  std::unique_lock lock(m_mutex);
  m_changed.wait(lock, [this] { return m_blockedReads > 0; });
}

std::unique_ptr<usb::EzUsbHandle_t> SimCardProgrammer_t::Open(const std::wstring& path, std::uint32_t& error) {
  std::lock_guard lock(m_mutex);
  m_opensTried.push_back(path);
  if (m_present.count(path) == 0) {
    error = usb::kErrorFileNotFound;
    return nullptr;
  }
  ++m_handlesOpen;
  return std::make_unique<Handle_t>(*this, path);
}

std::uint32_t SimCardProgrammer_t::Control(const std::wstring& path, std::uint32_t code, const std::uint8_t* input,
                                           std::size_t inputSize, std::uint8_t* buffer, std::size_t bufferSize,
                                           std::size_t& returned) {
  std::unique_lock lock(m_mutex);
  CardRequest_t request{path, code, std::vector<std::uint8_t>(input, input + inputSize), {}};
  returned = 0;
  if (m_failNext != 0) {
    const std::uint32_t failure = m_failNext;
    m_failNext = 0;
    m_requests.push_back(std::move(request));
    return failure;
  }
  switch (code) {
    case usb::kIoctlBulkRead: {
      const std::uint64_t aborts = m_inAborts;
      ++m_blockedReads;
      m_changed.notify_all();
      m_changed.wait(lock, [&] { return !m_bulkIn.empty() || m_inAborts != aborts; });
      --m_blockedReads;
      if (m_bulkIn.empty()) {
        m_requests.push_back(std::move(request));
        return usb::kErrorOperationAborted;
      }
      std::vector<std::uint8_t> bytes = std::move(m_bulkIn.front());
      m_bulkIn.pop_front();
      returned = std::min(bytes.size(), bufferSize);
      std::copy_n(bytes.begin(), returned, buffer);
      request.data.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(returned));
      break;
    }
    case usb::kIoctlBulkWrite:
      request.data.assign(buffer, buffer + bufferSize);
      returned = bufferSize;
      break;
    case usb::kIoctlVendorRequest:
      if (inputSize != 10) return usb::kErrorGenFailure;
      if (input[0] == 1) {
        const auto found = m_vendorAnswers.find(input[4]);
        if (found == m_vendorAnswers.end()) {
          m_requests.push_back(std::move(request));
          return usb::kErrorGenFailure;
        }
        returned = std::min(found->second.size(), bufferSize);
        std::copy_n(found->second.begin(), returned, buffer);
        request.data.assign(buffer, buffer + returned);
      } else {
        request.data.assign(buffer, buffer + bufferSize);
      }
      break;
    case usb::kIoctlAbortPipe:
      if (inputSize == 4 && input[0] == usb::kPipeIn) {
        ++m_inAborts;
        m_changed.notify_all();
      }
      break;
    case usb::kIoctlReset:
      break;
    default:
      m_requests.push_back(std::move(request));
      return usb::kErrorGenFailure;
  }
  m_requests.push_back(std::move(request));
  return 0;
}

}  // namespace tst
