// The handle of one disk image on a medium: lays out a new image or opens
// the one there, adds and hands out partitions, and writes the first image
// sector back when it closes.
#pragma once

#include "DSK_Format.h"
#include "DSK_Media.h"
#include "DSK_Partition.h"
#include "DSK_Sizing.h"
#include "GLO_NonCopyable.h"
#include "GLO_RefCounter.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace dsk {

class DiskImpl_t : private glo::NonCopyable_t {
 public:
  DiskImpl_t(const MediaPtr_t& media, std::uint32_t cacheBlocks, const Geometry_t& geometry);
  DiskImpl_t(const MediaPtr_t& media, std::uint32_t cacheBlocks);
  ~DiskImpl_t();

  PrivPartition_t* AddPartition(const std::wstring& label, const PartitionSize_t& size, bool laidOut);
  PrivPartition_t* GetPartition(std::uint32_t index);
  std::uint32_t GetPartitionCount() const { return static_cast<std::uint32_t>(m_sector.partitions.size()); }
  std::uint64_t GetFreeSectors() const;
  void ShrinkLastPartition();
  void Flush();
  void CloseQuietly() noexcept;

  const MediaPtr_t& GetMedia() const { return m_media; }
  const FirstImageSector_t& GetFirstImageSector() const { return m_sector; }
  void SetDisk(Disk_t* disk) { m_disk = disk; }

 private:
  void WriteFirstImageSector();

  MediaPtr_t m_media;
  std::uint32_t m_cacheBlocks;
  FirstImageSector_t m_sector;
  std::array<std::unique_ptr<PrivPartition_t>, 4> m_partitions;
  Disk_t* m_disk = nullptr;
};

class Disk_t : public glo::RefCounter_t, private glo::NonCopyable_t {
 public:
  // A new image with that geometry; nothing is written before the first
  // partition is added.
  Disk_t(const MediaPtr_t& media, std::uint32_t cacheBlocks, const Geometry_t& geometry);
  // The image on the medium; dsk::BadStream_t when its first sector breaks
  // the format.
  Disk_t(const MediaPtr_t& media, std::uint32_t cacheBlocks);
  // Writes back what is pending; failures are lost here, so callers that
  // must know call Flush first.
  ~Disk_t() override;

  // dsk::DiskFull_t when the partition needs more than the free sectors.
  PrivPartition_t* AddPartition(const std::wstring& label, const PartitionSize_t& size, bool laidOut);
  PrivPartition_t* GetPartition(std::uint32_t index);
  std::uint32_t GetPartitionCount() const;
  std::uint64_t GetFreeSectors() const;
  // Takes the last partition's free blocks off its end.
  void ShrinkLastPartition();
  bool IsPreprogrammed() const;
  DiskImpl_t& GetImpl() const { return *m_impl; }
  std::wstring MediumName() const;
  // Writes every pending block and the first image sector; throws the
  // medium's error when a write fails.
  void Flush();

 private:
  std::unique_ptr<DiskImpl_t> m_impl;
};

using DiskPtr_t = glo::SmartPtr_t<Disk_t>;

}  // namespace dsk
