// A file of a map bundle, read through the cache of blocks that the files
// inside an image are read through too, its blocks filled by positioned
// reads of the file. Its descriptor is one of the map layer's set
// (PooledFile_t): a map kept open for a trim holds its blocks, and its
// files are opened again by their paths, and checked to be the same, when
// a block is missing.
#pragma once

#include "MPL_CachedFile.h"
#include "MPL_Descriptors.h"

#include <cstdint>
#include <string>

namespace mpl {

class BundleFile_t : public CachedFile_t {
 public:
  // fil::FileNotFound_t when the file cannot be opened or is no regular
  // file, mpl::OutOfDescriptors_t when the process may open no more files,
  // fil::BadFile_t when it is 4 GiB or larger.
  explicit BundleFile_t(const std::wstring& path);

 private:
  // fil::FileError_t when the read fails, mpl::FileChanged_t when the file
  // opened again is not the one first opened, or is gone.
  std::size_t ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t count) override;
  void WhollyCached() override { m_file.Close(); }

  PooledFile_t m_file;
};

}  // namespace mpl
