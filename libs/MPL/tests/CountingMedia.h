// A medium that counts what a disk asks of it: reads, and questions of its
// size (each a system call on a file medium that does not keep it).
#pragma once

#include "DSK_Media.h"

#include <cstdint>
#include <string>

namespace mpltest {

class CountingMedia_t : public dsk::Media_t {
 public:
  explicit CountingMedia_t(const dsk::MediaPtr_t& inner) : m_inner(inner) {}
  std::uint64_t GetSize() override {
    ++sizes;
    return m_inner->GetSize();
  }
  void Write(const void* bytes, std::uint32_t count) override { m_inner->Write(bytes, count); }
  std::uint32_t Read(void* buffer, std::uint32_t count) override {
    ++reads;
    return m_inner->Read(buffer, count);
  }
  void Seek(std::uint64_t offset) override { m_inner->Seek(offset); }
  std::wstring GetName() const override { return m_inner->GetName(); }
  bool IsReadOnly() const override { return m_inner->IsReadOnly(); }

  std::uint64_t reads = 0;
  std::uint64_t sizes = 0;

 private:
  dsk::MediaPtr_t m_inner;
};

}  // namespace mpltest
