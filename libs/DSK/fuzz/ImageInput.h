// Feeds outside bytes to the image reader as a medium: opens the image,
// every partition, every directory and file, reads through files and their
// windows, and on a writable copy adds and rewrites a file. Only typed
// errors may come out; anything else is a fault.
#pragma once

#include "DSK_Directory.h"
#include "DSK_Disk.h"
#include "DSK_File.h"
#include "DSK_FileBuffer.h"
#include "GLO_Exception.h"
#include "WIN_ResString.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzz {

inline void WalkDirectory(dsk::Directory_t& directory, std::vector<std::uint8_t>& buffer) {
  for (auto it = directory.Begin(); it != directory.End(); ++it) {
    dsk::File_t& file = *it;
    if (file.GetEntryFlag()) continue;
    try {
      file.Open(dsk::File_t::eRead);
      // Enough of each file to cross blocks; a damaged size may claim gigabytes.
      const std::uint32_t n = std::min<std::uint32_t>(file.GetSize(), static_cast<std::uint32_t>(buffer.size()));
      file.Read(buffer.data(), n);
      file.Seek(file.GetSize() / 2);
      const std::uint8_t* view = nullptr;
      file.GetBlockView(view);
      file.Close();
    } catch (const glo::Exception_t&) {
    }
  }
  for (const auto& [name, sub] : directory.GetImpl().GetSubDirectories()) WalkDirectory(*sub, buffer);
}

inline void ReadImage(const std::vector<std::uint8_t>& bytes, bool writable) {
  std::vector<std::uint8_t> buffer(65536);
  try {
    dsk::DiskPtr_t disk(new dsk::Disk_t(dsk::MediaPtr_t(new dsk::MemoryMedia_t(bytes, !writable)), 8));
    for (std::uint32_t i = 0; i < disk->GetPartitionCount(); ++i) {
      try {
        dsk::PrivPartition_t* partition = disk->GetPartition(i);
        (void)partition->GetLabel();
        (void)partition->GetFreeBytes();
        WalkDirectory(partition->GetRootDirectory(), buffer);
        if (writable) {
          dsk::File_t file(L"FUZZ.BIN", partition->GetRootDirectory(), dsk::File_t::eWrite, disk);
          file.Write(buffer.data(), 3000);
          file.Close();
          dsk::File_t again(L"FUZZ.BIN", partition->GetRootDirectory(), dsk::File_t::eRead, disk);
          again.Read(buffer.data(), again.GetSize());
        }
      } catch (const glo::Exception_t&) {
      }
    }
    disk->Flush();
  } catch (const glo::Exception_t&) {
  }
}

inline void ReadImageInput(const std::uint8_t* data, std::size_t size) {
  static const bool textsChosen = win::SetResourceModule(nullptr);
  (void)textsChosen;
  if (data == nullptr || size > (std::size_t{1} << 20)) return;
  const std::vector<std::uint8_t> bytes(data, data + size);
  ReadImage(bytes, false);
  ReadImage(bytes, true);
}

}  // namespace fuzz
