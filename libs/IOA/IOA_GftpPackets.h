// The packets of the file-transfer protocol: the request naming a file, its
// data and the error answer. The transfer length is TransferLengthPacket_t.
#pragma once

#include "GLO_NonCopyable.h"
#include "IOL_Packet.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ioa {

// A file on the unit: two qualifiers and a name.
struct GftpFile_t {
  std::int32_t first = 0;   // 0-5 on the wire
  std::int32_t second = 0;  // 0-3 or 10 on the wire
  std::wstring name;
};

class GftpRequest_t : public iol::Packet_t, private glo::NonCopyable_t {
 public:
  static constexpr std::uint16_t kId = 89;
  enum : std::uint16_t { eRead = 0, eLastOperation = 1 };

  GftpRequest_t() : iol::Packet_t(kId) {}
  GftpRequest_t(std::uint16_t operation, const GftpFile_t& file)
      : iol::Packet_t(kId), m_operation(operation), m_file(file) {}

  std::uint16_t GetOperation() const { return m_operation; }
  const GftpFile_t& GetFile() const { return m_file; }

  // A value out of its range is a bad frame.
  void Decode(const iol::Frame_t& frame) override;
  iol::Frame_t Encode() const override;

 private:
  std::uint16_t m_operation = eRead;
  GftpFile_t m_file;
};

class GftpData_t : public iol::Packet_t {
 public:
  static constexpr std::uint16_t kId = 90;
  // The bytes of a full data packet.
  static constexpr std::uint32_t kFullSize = 254;

  GftpData_t() : iol::Packet_t(kId) {}
  GftpData_t(std::uint8_t sequence, std::vector<std::uint8_t> bytes)
      : iol::Packet_t(kId), m_sequence(sequence), m_bytes(std::move(bytes)) {}
  GftpData_t(const GftpData_t&) = default;
  GftpData_t& operator=(const GftpData_t&) = default;

  std::uint8_t GetSequence() const { return m_sequence; }
  const std::vector<std::uint8_t>& GetBytes() const { return m_bytes; }

  // Replaces the bytes by the frame's.
  void Decode(const iol::Frame_t& frame) override;
  iol::Frame_t Encode() const override;

 private:
  std::uint8_t m_sequence = 0;
  std::vector<std::uint8_t> m_bytes;
};

// Sent by the unit that refuses a file, and by the host that gives a transfer up.
class GftpError_t : public iol::Packet_t, private glo::NonCopyable_t {
 public:
  static constexpr std::uint16_t kId = 92;
  static constexpr std::uint16_t kLastCode = 5;
  // The unit's answer for a file it does not have.
  static constexpr std::uint16_t kFileNotFound = 2;

  GftpError_t() : iol::Packet_t(kId) {}
  GftpError_t(std::uint16_t code, const std::wstring& text) : iol::Packet_t(kId), m_code(code), m_text(text) {}

  std::uint16_t GetCode() const { return m_code; }
  const std::wstring& GetText() const { return m_text; }

  // A code above 5 is a bad frame.
  void Decode(const iol::Frame_t& frame) override;
  iol::Frame_t Encode() const override;

 private:
  std::uint16_t m_code = 0;
  std::wstring m_text;
};

}  // namespace ioa
