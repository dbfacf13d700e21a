// Simulated card programmers behind the driver layer, in process: the
// instances that answer, every request they get as the driver sees it, and
// the answers they give. A NAND card may sit in the slot: a file of units
// (page and spare), erased to 0xFF, programmed by clearing bits, with the
// firmware's read, write and erase sequences and its status blocks. A bulk read with nothing queued blocks until data
// is queued or its pipe is aborted through any handle, which ends it with
// the aborted-operation code, as the driver does.
#pragma once

#include "USB_DataCardDevice.h"
#include "USB_EzUsbDevice.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace tst {

struct CardRequest_t {
  std::wstring path;
  std::uint32_t code = 0;
  std::vector<std::uint8_t> input;
  std::vector<std::uint8_t> data;  // sent, or for reads what was delivered
};

class SimCardProgrammer_t : public usb::EzUsbProvider_t {
 public:
  // Installs itself as the process's provider until it goes.
  SimCardProgrammer_t();
  ~SimCardProgrammer_t() override;
  SimCardProgrammer_t(const SimCardProgrammer_t&) = delete;
  SimCardProgrammer_t& operator=(const SimCardProgrammer_t&) = delete;

  void AddProgrammer(const std::wstring& path);
  // Paths asked for, answered or not, in order.
  std::vector<std::wstring> OpensTried();
  int HandlesOpen();

  // Bytes for the bulk IN pipe, one read each.
  void QueueBulkIn(std::vector<std::uint8_t> bytes);
  // The answer to a device-to-host vendor request with that code.
  void SetVendorAnswer(std::uint8_t request, std::vector<std::uint8_t> bytes);
  // The next request fails with this code, after doing nothing.
  void FailNext(std::uint32_t code);
  void SetHandlesValid(bool valid);

  // The card in the slot, stored in the file (made or reused); its
  // identity and a description without the fast model's name are answered.
  void InsertCard(const usb::CardGeometry_t& geometry, const usb::Identity_t& identity, const std::string& file);
  // A card unit as stored, by card-wide page index; written as given.
  std::vector<std::uint8_t> PeekUnit(std::uint64_t page);
  void PokeUnit(std::uint64_t page, const std::vector<std::uint8_t>& unit);
  // Blocks erased so far, card-wide, in order (bad blocks included).
  std::vector<std::uint64_t> Erased();
  // Card-wide blocks that have gone bad: erasing one leaves it as it is and
  // answers a status block without the signature; programming it changes
  // nothing.
  void SetBadBlocks(const std::set<std::uint64_t>& blocks);
  // Every read of that page delivers that bit (of the unit) inverted, as a
  // weak cell would; the stored unit stays.
  void AddBitFlip(std::uint64_t page, std::uint64_t bit);
  void ClearBitFlips();
  // While set, card reads deliver nothing and wait like a programmer that
  // stopped answering, until their pipe is aborted.
  void SetStalled(bool stalled);

  std::vector<CardRequest_t> Requests();
  // Blocks until a bulk read waits for data.
  void AwaitBlockedRead();

  std::unique_ptr<usb::EzUsbHandle_t> Open(const std::wstring& path, std::uint32_t& error) override;

 private:
  class Handle_t;
  enum class Mode_t { kIdle, kReading, kWriting };
  void CardCommand(std::uint8_t request, const std::vector<std::uint8_t>& data);
  void ReadUnits(std::uint8_t* buffer, std::size_t size);
  void WriteUnits(const std::uint8_t* buffer, std::size_t size);
  std::vector<std::uint8_t> LoadUnit(std::uint64_t page);
  void StoreUnit(std::uint64_t page, const std::vector<std::uint8_t>& unit);
  bool IsBadPage(std::uint64_t page) const;

  std::uint32_t Control(const std::wstring& path, std::uint32_t code, const std::uint8_t* input,
                        std::size_t inputSize, std::uint8_t* buffer, std::size_t bufferSize, std::size_t& returned);

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::set<std::wstring> m_present;
  std::vector<std::wstring> m_opensTried;
  int m_handlesOpen = 0;
  std::deque<std::vector<std::uint8_t>> m_bulkIn;
  std::map<std::uint8_t, std::vector<std::uint8_t>> m_vendorAnswers;
  std::uint32_t m_failNext = 0;
  bool m_valid = true;
  int m_blockedReads = 0;
  std::uint64_t m_inAborts = 0;
  std::vector<CardRequest_t> m_requests;
  // The card: the file holds each byte inverted, so that a new sparse file
  // reads as erased.
  int m_cardFd = -1;
  usb::CardGeometry_t m_geometry{};
  std::uint64_t m_pages = 0;
  Mode_t m_mode = Mode_t::kIdle;
  std::uint64_t m_streamPos = 0;  // byte position in the stream of units
  std::vector<std::uint8_t> m_pendingWrite;
  std::vector<std::uint64_t> m_erased;
  std::set<std::uint64_t> m_badBlocks;
  std::multimap<std::uint64_t, std::uint64_t> m_bitFlips;  // page -> bit
  bool m_stalled = false;
};

}  // namespace tst
