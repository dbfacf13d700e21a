// Shared helpers of the disk-image tests: a fixed clock, media over byte
// vectors, and reading a whole image file.
#pragma once

#include "DSK_Disk.h"
#include "DSK_Directory.h"
#include "DSK_File.h"
#include "DSK_FileBuffer.h"
#include "DiskImageBytes.h"
#include "FakeClock.h"
#include "GLO_Clock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dsktest {

using fixture::image::Bytes;

// Installs a clock fixed at 2009-01-01 00:00:00 UTC for the test's lifetime.
class FixedClock_t {
 public:
  FixedClock_t() { glo::SetClock(&m_clock); }
  ~FixedClock_t() { glo::SetClock(nullptr); }
  tst::FakeClock_t& Get() { return m_clock; }

 private:
  tst::FakeClock_t m_clock;
};

inline glo::SmartPtr_t<dsk::MemoryMedia_t> Media(Bytes bytes = {}, bool readOnly = false) {
  return glo::SmartPtr_t<dsk::MemoryMedia_t>(new dsk::MemoryMedia_t(std::move(bytes), readOnly));
}

inline dsk::DiskPtr_t Open(const glo::SmartPtr_t<dsk::MemoryMedia_t>& media, std::uint32_t cache = 8) {
  return dsk::DiskPtr_t(new dsk::Disk_t(dsk::MediaPtr_t(media.Get()), cache));
}

inline Bytes Pattern(std::size_t size, std::uint32_t seed) {
  Bytes b(size);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& v : b) {
    x = x * 1103515245u + 12345u;
    v = static_cast<std::uint8_t>(x >> 16);
  }
  return b;
}

inline void WriteFile(dsk::Directory_t& dir, const dsk::DiskPtr_t& disk, const std::wstring& name, const Bytes& data) {
  dsk::File_t file(name, dir, dsk::File_t::eWrite, disk);
  file.Write(data.data(), static_cast<std::uint32_t>(data.size()));
}

inline Bytes ReadFile(dsk::Directory_t& dir, const dsk::DiskPtr_t& disk, const std::wstring& name) {
  dsk::File_t file(name, dir, dsk::File_t::eRead, disk);
  Bytes data(file.GetSize());
  file.Read(data.data(), static_cast<std::uint32_t>(data.size()));
  return data;
}

// Names of a directory's entries in iteration order.
inline std::vector<std::wstring> Names(const dsk::Directory_t& dir) {
  std::vector<std::wstring> names;
  for (auto it = dir.Begin(); it != dir.End(); ++it) names.push_back((*it).GetEntry().GetName());
  return names;
}

}  // namespace dsktest
