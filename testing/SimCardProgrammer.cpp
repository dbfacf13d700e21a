/*
 * Plays USB card programmers and one simulated NAND card in process. Open hands out handles that
 * forward to Control, which logs requests and acts on shared state under m_mutex; the private
 * helpers expect that lock to be held already. Vendor commands reach CardCommand, which sets the
 * mode and stream position that later bulk transfers continue from in ReadUnits and WriteUnits.
 * Waiting bulk reads sleep on m_changed until bytes are queued or the IN pipe is aborted. The
 * mode, stream position and card belong to the object, so all paths share them.
 */
#include "SimCardProgrammer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace tst {

class SimCardProgrammer_t::Handle_t : public usb::EzUsbHandle_t {
 public:
  Handle_t(SimCardProgrammer_t& owner, std::wstring path) : m_owner(owner), m_path(std::move(path)) {}
  // Balances the count raised in Open. It locks the owner's mutex, so a handle must go before its
  // owner and never while that mutex is held.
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

SimCardProgrammer_t::~SimCardProgrammer_t() {
  usb::SetEzUsbProvider(nullptr);
  if (m_cardFd >= 0) close(m_cardFd);
}

namespace {

// Reads four bytes, most significant first: 00 01 00 02 gives 65538. The caller makes sure that
// four bytes are there.
std::uint32_t Big(const std::uint8_t* at) {
  return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) | (std::uint32_t{at[2]} << 8) | at[3];
}

}  // namespace

void SimCardProgrammer_t::InsertCard(const usb::CardGeometry_t& geometry, const usb::Identity_t& identity,
                                     const std::string& file) {
  std::lock_guard lock(m_mutex);
  if (m_cardFd >= 0) close(m_cardFd);
  // Without O_TRUNC a reused file keeps its units.
  m_cardFd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (m_cardFd < 0) throw std::runtime_error("cannot open the card file");
  m_geometry = geometry;
  // The third identity byte multiplies the chip size, so it acts as the number of chips on the
  // card.
  m_pages = (geometry.ChipSize() * identity[2]) / geometry.PageSize();
  // Bytes that ftruncate adds are zero, and LoadUnit inverts them to 0xFF, so new space is erased
  // without being written.
  if (ftruncate(m_cardFd, static_cast<off_t>(m_pages * geometry.UnitSize())) != 0) {
    throw std::runtime_error("cannot size the card file");
  }
  m_vendorAnswers[usb::kRequestIdentity] = {identity.begin(), identity.end()};
  // The answer has a fixed 64 bytes: 23 of text, then 41 zeros.
  std::vector<std::uint8_t> description(64, 0);
  const std::string text = "Zirareroz CardPro rev 1";
  std::copy(text.begin(), text.end(), description.begin());
  m_vendorAnswers[usb::kRequestDescription] = description;
}

// Returns the unit with the file's inversion undone. A short read throws just like a page outside
// the card; before a card is inserted m_pages is 0, so every page throws.
std::vector<std::uint8_t> SimCardProgrammer_t::LoadUnit(std::uint64_t page) {
  const std::uint64_t u = m_geometry.UnitSize();
  std::vector<std::uint8_t> unit(u);
  if (page >= m_pages || pread(m_cardFd, unit.data(), u, static_cast<off_t>(page * u)) != static_cast<ssize_t>(u)) {
    throw std::runtime_error("card read outside the card");
  }
  for (auto& b : unit) b = static_cast<std::uint8_t>(~b);
  return unit;
}

void SimCardProgrammer_t::StoreUnit(std::uint64_t page, const std::vector<std::uint8_t>& unit) {
  const std::uint64_t u = m_geometry.UnitSize();
  std::vector<std::uint8_t> stored(unit.size());
  for (std::size_t i = 0; i < unit.size(); ++i) stored[i] = static_cast<std::uint8_t>(~unit[i]);
  if (page >= m_pages || unit.size() != u ||
      pwrite(m_cardFd, stored.data(), u, static_cast<off_t>(page * u)) != static_cast<ssize_t>(u)) {
    throw std::runtime_error("card write outside the card");
  }
}

// Shows the stored unit without the flips from AddBitFlip, which only ReadUnits applies.
std::vector<std::uint8_t> SimCardProgrammer_t::PeekUnit(std::uint64_t page) {
  std::lock_guard lock(m_mutex);
  return LoadUnit(page);
}

// Replaces the unit outright: unlike WriteUnits it can set cleared bits again and can change a
// page in a bad block.
void SimCardProgrammer_t::PokeUnit(std::uint64_t page, const std::vector<std::uint8_t>& unit) {
  std::lock_guard lock(m_mutex);
  StoreUnit(page, unit);
}

std::vector<std::uint64_t> SimCardProgrammer_t::Erased() {
  std::lock_guard lock(m_mutex);
  return m_erased;
}

void SimCardProgrammer_t::SetBadBlocks(const std::set<std::uint64_t>& blocks) {
  std::lock_guard lock(m_mutex);
  m_badBlocks = blocks;
}

// Bits count from the lowest bit of byte 0, so bit 11 is mask 0x08 in byte 1. Adding the same pair
// twice cancels out, since each entry toggles the bit.
void SimCardProgrammer_t::AddBitFlip(std::uint64_t page, std::uint64_t bit) {
  std::lock_guard lock(m_mutex);
  m_bitFlips.emplace(page, bit);
}

// Read only when a bulk read starts. Clearing it does not wake a read that already waits; that one
// still needs queued bytes or an abort.
void SimCardProgrammer_t::SetStalled(bool stalled) {
  std::lock_guard lock(m_mutex);
  m_stalled = stalled;
}

void SimCardProgrammer_t::ClearBitFlips() {
  std::lock_guard lock(m_mutex);
  m_bitFlips.clear();
}

bool SimCardProgrammer_t::IsBadPage(std::uint64_t page) const {
  const std::uint64_t pagesPerBlock = m_geometry.BlockSize() >> m_geometry.log2PageSize;
  return m_badBlocks.count(page / pagesPerBlock) != 0;
}

// Commands of the wrong length, or sent with no card in the slot, are dropped silently; Control
// still reports success for them.
void SimCardProgrammer_t::CardCommand(std::uint8_t request, const std::vector<std::uint8_t>& data) {
  if (m_cardFd < 0) return;
  if ((request == usb::kRequestErase && data.size() != 14) ||
      ((request == usb::kRequestStartRead || request == usb::kRequestStartWrite) && data.size() != 10)) {
    return;
  }
  const std::uint64_t chipSize = m_geometry.ChipSize();
  switch (request) {
    case usb::kRequestStartRead:
    case usb::kRequestStartWrite: {
      // Byte 0 picks the chip and bytes 2 to 5 give the byte address inside it.
      const std::uint64_t address = data[0] * chipSize + Big(&data[2]);
      // The address counts page data only, while the stream also counts the spare bytes. With
      // 2048-byte pages and 2112-byte units, address 4096 is page 2 and stream position 4224.
      m_streamPos = (address >> m_geometry.log2PageSize) * m_geometry.UnitSize();
      m_mode = request == usb::kRequestStartRead ? Mode_t::kReading : Mode_t::kWriting;
      // Drops the incomplete unit an earlier write may have left, which would otherwise shift all
      // the data that follows.
      m_pendingWrite.clear();
      break;
    }
    case usb::kRequestEndRead:
    case usb::kRequestEndWrite:
      // From here bulk writes are logged but change nothing, and bulk reads wait for queued bytes.
      m_mode = Mode_t::kIdle;
      break;
    case usb::kRequestErase: {
      const std::uint64_t first = data[0] * chipSize + Big(&data[2]);
      const std::uint32_t count = Big(&data[6]);
      const std::uint64_t blockSize = Big(&data[10]);
      // The block size comes from the command, not from m_geometry, so block numbers here match
      // those in IsBadPage only when both sizes agree.
      const std::uint64_t pagesPerBlock = blockSize >> m_geometry.log2PageSize;
      for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t block = (first + i * blockSize) / blockSize;
        const bool bad = m_badBlocks.count(block) != 0;
        for (std::uint64_t p = 0; p < pagesPerBlock && !bad; ++p) {
          StoreUnit(block * pagesPerBlock + p, std::vector<std::uint8_t>(m_geometry.UnitSize(), 0xFF));
        }
        m_erased.push_back(block);
        std::vector<std::uint8_t> status;
        // Each status is three big-endian words, 12 bytes: signature or zero, chip, and index
        // within this command.
        for (const std::uint32_t v : {bad ? 0u : usb::kStatusSignature, std::uint32_t{data[0]}, i}) {
          for (int shift = 24; shift >= 0; shift -= 8) status.push_back(static_cast<std::uint8_t>(v >> shift));
        }
        // One entry per block, so the host needs one bulk read for each. Queued entries are
        // delivered before any card data.
        m_bulkIn.push_back(std::move(status));
      }
      m_changed.notify_all();
      break;
    }
    default:
      break;
  }
}

// Copies from the stream position across unit borders. With 2112-byte units, 512 bytes from
// position 2000 take 112 from page 0 and 400 from page 1.
void SimCardProgrammer_t::ReadUnits(std::uint8_t* buffer, std::size_t size) {
  const std::uint64_t u = m_geometry.UnitSize();
  for (std::size_t done = 0; done < size;) {
    const std::uint64_t page = m_streamPos / u;
    const std::uint64_t offset = m_streamPos % u;
    // Reading past the end delivers erased bytes, where LoadUnit would throw.
    std::vector<std::uint8_t> unit = page < m_pages ? LoadUnit(page) : std::vector<std::uint8_t>(u, 0xFF);
    const auto flips = m_bitFlips.equal_range(page);
    for (auto flip = flips.first; flip != flips.second; ++flip) {
      unit[flip->second / 8] ^= static_cast<std::uint8_t>(1u << (flip->second % 8));
    }
    const std::size_t n = std::min<std::size_t>(size - done, u - offset);
    std::copy_n(unit.begin() + static_cast<std::ptrdiff_t>(offset), n, buffer + done);
    done += n;
    m_streamPos += n;
  }
}

// Programs whole units and keeps the rest for the next transfer. With 2112-byte units, a first
// write of 4096 programs one unit and holds back 1984 bytes. The stream position moves by whole
// units only, so it stays on a unit border.
void SimCardProgrammer_t::WriteUnits(const std::uint8_t* buffer, std::size_t size) {
  const std::uint64_t u = m_geometry.UnitSize();
  m_pendingWrite.insert(m_pendingWrite.end(), buffer, buffer + size);
  std::size_t used = 0;
  for (; m_pendingWrite.size() - used >= u; used += u) {
    const std::uint64_t page = m_streamPos / u;
    std::vector<std::uint8_t> unit = LoadUnit(page);
    // Programming only clears bits.
    for (std::size_t i = 0; i < u; ++i) unit[i] &= m_pendingWrite[used + i];
    // A bad page is skipped, but the stream still moves on, so later units land on their own
    // pages.
    if (!IsBadPage(page)) StoreUnit(page, unit);
    m_streamPos += u;
  }
  m_pendingWrite.erase(m_pendingWrite.begin(), m_pendingWrite.begin() + static_cast<std::ptrdiff_t>(used));
}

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

// Zero means no failure is pending, so code 0 cannot be injected. Whichever request comes next
// takes the failure, on any path.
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

// The count rises under the mutex that the reader gives up only by waiting, so an abort sent after
// this returns cannot come too early.
void SimCardProgrammer_t::AwaitBlockedRead() {
  std::unique_lock lock(m_mutex);
  m_changed.wait(lock, [this] { return m_blockedReads > 0; });
}

std::unique_ptr<usb::EzUsbHandle_t> SimCardProgrammer_t::Open(const std::wstring& path, std::uint32_t& error) {
  std::lock_guard lock(m_mutex);
  // Noted before the lookup, so failed attempts are listed too.
  m_opensTried.push_back(path);
  if (m_present.count(path) == 0) {
    error = usb::kErrorFileNotFound;
    return nullptr;
  }
  ++m_handlesOpen;
  return std::make_unique<Handle_t>(*this, path);
}

// Requests are logged when they finish, so a blocked read shows up in Requests only after it has
// ended.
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
      // Queued bytes go first, even in reading mode. Reads served from the card are logged without
      // their data.
      if (m_bulkIn.empty() && m_mode == Mode_t::kReading && !m_stalled) {
        ReadUnits(buffer, bufferSize);
        returned = bufferSize;
        m_requests.push_back(std::move(request));
        return 0;
      }
      // Comparing with a snapshot lets one abort end every read waiting at that moment, while an
      // abort from before this read does not end it.
      const std::uint64_t aborts = m_inAborts;
      ++m_blockedReads;
      m_changed.notify_all();
      // Waiting releases the mutex, so other handles can queue or abort meanwhile.
      m_changed.wait(lock, [&] { return !m_bulkIn.empty() || m_inAborts != aborts; });
      --m_blockedReads;
      // If both bytes and an abort arrived, the bytes win.
      if (m_bulkIn.empty()) {
        m_requests.push_back(std::move(request));
        return usb::kErrorOperationAborted;
      }
      std::vector<std::uint8_t> bytes = std::move(m_bulkIn.front());
      m_bulkIn.pop_front();
      // The entry is already off the queue, so whatever exceeds the buffer is lost.
      returned = std::min(bytes.size(), bufferSize);
      std::copy_n(bytes.begin(), returned, buffer);
      request.data.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(returned));
      break;
    }
    case usb::kIoctlBulkWrite:
      request.data.assign(buffer, buffer + bufferSize);
      if (m_mode == Mode_t::kWriting) WriteUnits(buffer, bufferSize);
      returned = bufferSize;
      break;
    case usb::kIoctlVendorRequest:
      if (inputSize != 10) return usb::kErrorGenFailure;
      // Byte 0 set to 1 asks for an answer from the device; byte 4 is the request code.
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
        CardCommand(input[4], request.data);
      }
      break;
    case usb::kIoctlAbortPipe:
      // Only an abort of the IN pipe wakes readers; others just succeed. Queued bytes and the card
      // mode stay.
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
