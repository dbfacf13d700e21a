// Base of every packet: a typed object that encodes itself into a frame and
// decodes itself from one.
#pragma once

#include "IOL_Exception.h"
#include "IOL_Frame.h"

#include <cstdint>

namespace iol {

class Packet_t {
 public:
  explicit Packet_t(std::uint16_t id) : m_id(id) {}
  virtual ~Packet_t() = default;

  std::uint16_t GetId() const { return m_id; }

  // The base decode only checks the id; packets without payload use both as they are.
  virtual void Decode(const Frame_t& frame);
  virtual Frame_t Encode() const;

 protected:
  Packet_t(const Packet_t&) = default;
  Packet_t& operator=(const Packet_t&) = default;

  // For decoders: BadFrame_t with the caller's file and line when the stream failed.
  static void ThrowIfFailed(const bin::istream& stream, const Frame_t& frame, const char* sourceFile,
                            std::uint16_t line) {
    if (stream.fail()) throw BadFrame_t(frame, sourceFile, line);
  }
  // For encoders: the frame of this packet's id from the written stream.
  Frame_t MakeFrame(FrameStream_t& stream) const;

 private:
  std::uint16_t m_id;
};

}  // namespace iol
