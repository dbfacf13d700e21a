// A read-only view of one file's bytes: held in memory, or read block by
// block through the block cache of the image it belongs to.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class IMG_PlotterDiskImage;

class IMG_ImageFile {
 public:
  // Takes over data (allocated with new[]).
  IMG_ImageFile(std::uint32_t size, std::uint8_t* data, const std::string& name, std::uint8_t flag);
  // The whole content of a file of the computer.
  explicit IMG_ImageFile(const char* path);
  IMG_ImageFile(IMG_PlotterDiskImage* owner, const std::vector<std::uint32_t>& blocks, const std::string& name,
                std::uint32_t size, std::uint8_t flag);
  virtual ~IMG_ImageFile();
  IMG_ImageFile(const IMG_ImageFile&) = delete;
  IMG_ImageFile& operator=(const IMG_ImageFile&) = delete;

  // Copies up to length bytes from offset, never past the file's size;
  // returns how many.
  std::uint32_t Read(std::uint8_t* destination, std::uint32_t offset, std::uint32_t length);

  std::uint32_t GetSize() const { return m_size; }
  const std::uint8_t* GetData() const { return m_data.get(); }
  const std::string& GetName() const { return m_name; }
  std::uint8_t GetFlag() const { return m_flag; }

 private:
  std::uint32_t m_size = 0;
  std::unique_ptr<std::uint8_t[]> m_data;
  std::string m_name;
  std::uint8_t m_flag = 0;
  std::string m_imagePath;
  std::uint32_t m_blockSize = 0;
  std::uint8_t m_scrambled = 0;
  std::vector<std::uint32_t> m_blocks;
  IMG_PlotterDiskImage* m_owner = nullptr;
};

using IMG_ImageFilePtr = std::shared_ptr<IMG_ImageFile>;
