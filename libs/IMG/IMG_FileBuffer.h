// A byte buffer that owns its bytes or wraps someone else's, and carries the
// scramble operation of stored images.
#pragma once

#include <cstdint>

// Every scrambled image of this library has each byte XORed with this value.
constexpr std::uint8_t IMG_kScrambleValue = 0x5A;

class IMG_FileBuffer {
 public:
  // Owns size zero bytes.
  explicit IMG_FileBuffer(std::uint32_t size);
  // Wraps the area without owning it; the bytes are set to zero.
  IMG_FileBuffer(std::uint8_t* data, std::uint32_t size);
  ~IMG_FileBuffer();
  IMG_FileBuffer(const IMG_FileBuffer&) = delete;
  IMG_FileBuffer& operator=(const IMG_FileBuffer&) = delete;

  std::uint8_t* Data() { return m_data; }
  const std::uint8_t* Data() const { return m_data; }
  std::uint32_t Size() const { return m_size; }
  void Clear();
  // XORs every byte with the scramble value; the same call undoes it.
  void Scramble();
  // Gives up ownership; the caller frees the bytes with delete[].
  std::uint8_t* Detach();

 private:
  bool m_owns;
  std::uint32_t m_size;
  std::uint8_t* m_data;
};
