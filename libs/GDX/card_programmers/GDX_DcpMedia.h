// A card in the USB card programmer as a byte-addressed medium for a disk
// image. Whole erase blocks are kept in two caches (60 most used, 4 most
// recent) and a changed block goes back to the card, erased and programmed
// once, when it leaves a cache, on Flush, or when the medium goes.
#pragma once

#include "DSK_Media.h"
#include "GLO_MFUCache.h"
#include "THR_Event.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

namespace usb {
class DataCard_t;
}

namespace gdx {

class DcpMedia_t : public dsk::Media_t {
 public:
  static constexpr std::uint32_t kFrequentBlocks = 60;
  static constexpr std::uint32_t kRecentBlocks = 4;

  // Opens the card; its errors (no card, an unknown card, the driver's)
  // pass as they are.
  DcpMedia_t(const std::wstring& devicePath, const thr::Event_t& cancel, bool readOnly);
  // Writes back what is left, swallowing errors: call Flush first to learn
  // of them. Once the cancel event is set nothing more goes to the card.
  ~DcpMedia_t() override;

  std::uint64_t GetSize() override;
  void Write(const void* bytes, std::uint32_t count) override;
  // Fewer bytes at the end of the card.
  std::uint32_t Read(void* buffer, std::uint32_t count) override;
  void Seek(std::uint64_t offset) override { m_position = offset; }
  std::wstring GetName() const override { return m_name; }
  bool IsReadOnly() const override { return m_readOnly; }

  // Writes every changed block back and keeps it cached. Throws the first
  // failure, including one of a block that left a cache earlier, so that a
  // transfer never ends as complete with a block lost.
  void Flush();

  usb::DataCard_t& GetCard() { return *m_card; }

 private:
  // One card block in memory; moved, never copied. A changed block is
  // written back when it goes.
  class Block_t {
   public:
    Block_t(std::uint64_t start, std::uint32_t size, DcpMedia_t& owner);
    Block_t(Block_t&& other) noexcept;
    Block_t& operator=(Block_t&&) = delete;
    ~Block_t();

    std::uint8_t* GetBuffer() { return m_buffer.get(); }
    void MarkDirty() { m_dirty = true; }
    bool IsDirty() const { return m_dirty; }
    // Erases the block on the card and programs it; clean afterwards.
    void WriteBack();

   private:
    std::uint64_t m_start;
    std::unique_ptr<std::uint8_t[]> m_buffer;
    std::uint32_t m_size;
    DcpMedia_t* m_owner;
    bool m_dirty = false;
  };

  // The block holding the position, loaded when in neither cache.
  Block_t& GetBlock(std::uint64_t start);
  void Transfer(std::uint8_t* bytes, std::uint64_t count, bool write);

  std::uint64_t m_position = 0;
  thr::Event_t m_cancel;
  std::unique_ptr<usb::DataCard_t> m_card;
  std::wstring m_name;
  bool m_readOnly;
  std::uint32_t m_blockSize;
  std::uint64_t m_blockMask;
  // The first write-back failure not yet reported.
  std::exception_ptr m_writeBackError;
  glo::MFUCache_t<std::uint64_t, Block_t> m_frequent{kFrequentBlocks};
  glo::LRUCache_t<std::uint64_t, Block_t> m_recent{kRecentBlocks};
};

}  // namespace gdx
