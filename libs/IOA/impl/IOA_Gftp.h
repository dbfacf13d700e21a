// Fetching a named file from the unit with the file-transfer protocol.
#pragma once

#include "BIN_ostream.h"
#include "IOA_GftpPackets.h"
#include "IOL_Link.h"

#include <cstdint>
#include <string>

namespace ioa {

class Gftp_t {
 public:
  // The most a unit's file may hold: the stop rule is the unit's to keep,
  // so a unit that never stops is cut off here.
  static constexpr std::uint64_t kDefaultMaxFileSize = 16u << 20;

  explicit Gftp_t(iol::Link_t& link, std::uint64_t maxFileSize = kDefaultMaxFileSize)
      : m_link(link), m_maxFileSize(maxFileSize) {}

  // The local file is created or emptied; a file cut short by an error stays.
  void ReceiveFile(const GftpFile_t& remote, const std::wstring& localPath);
  // Writes data packets until a short one, or until the count of new ones reaches the transfer length.
  void ReceiveData(bin::ostream& out, std::uint32_t transferLength);

 private:
  iol::Link_t& m_link;
  std::uint64_t m_maxFileSize;
};

}  // namespace ioa
