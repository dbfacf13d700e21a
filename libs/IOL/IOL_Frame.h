// A frame on a link to a GPS unit: a 16-bit packet id and a shared payload.
#pragma once

#include "BIN_iostream.h"
#include "GLO_NonCopyable.h"
#include "GLO_RefCounter.h"

#include <cstdint>
#include <string>
#include <vector>

namespace iol {

class Frame_t {
 public:
  class Data_t : public glo::RefCounter_t {
   public:
    ~Data_t() override = default;
    std::vector<std::uint8_t> bytes;
  };

  Frame_t();
  // A frame of the given id holding every byte still unread in the stream.
  Frame_t(std::uint16_t id, bin::istream& stream);
  Frame_t(std::uint16_t id, std::vector<std::uint8_t> bytes);

  std::uint16_t GetId() const { return m_id; }
  void SetId(std::uint16_t id) { m_id = id; }
  // Copies of a frame share one block.
  Data_t& GetData() const { return *m_data; }
  const std::vector<std::uint8_t>& GetBytes() const { return m_data->bytes; }

 private:
  std::uint16_t m_id = 0;
  glo::SmartPtr_t<Data_t> m_data;
};

// Reads and writes one frame's payload in place: reading from the first
// byte, writing appended at the end.
class FrameStream_t : private glo::NonCopyable_t, public bin::iostream {
 public:
  // A stream over a fresh, empty payload, for encoders.
  FrameStream_t();
  // A stream over the frame's own block, for decoders.
  explicit FrameStream_t(const Frame_t& frame);

  void ignore(std::uint32_t count) override;
  std::int32_t peek() override;
  void seekg(std::uint32_t position) override;
  std::int32_t tellg() const override;
  void read(void* buffer, std::uint32_t count) override;
  std::uint32_t available() const override;
  void seekp(std::uint32_t position) override;
  std::int32_t tellp() const override;
  void write(const void* buffer, std::uint32_t count) override;

 private:
  Frame_t m_frame;
  std::vector<std::uint8_t>& m_bytes;
  std::uint32_t m_readPosition = 0;
};

// The text of a frame in the layout of a bad-frame report.
std::wstring DumpFrame(const Frame_t& frame);

}  // namespace iol
