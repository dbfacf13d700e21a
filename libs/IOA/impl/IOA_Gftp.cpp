/*
 * Requests a file from the unit and streams the data packets that follow into a local file.
 * ReceiveFile opens the output, sends the request and waits for the transfer length or an error;
 * ReceiveData then writes until its stop rule is met. ReceiveData just returns when a write fails,
 * and ReceiveFile finds that in the stream's state after closing.
 */
#include "IOA_Gftp.h"

#include "BIN_fstream.h"
#include "IOA_GftpException.h"
#include "IOA_Packet.h"

namespace ioa {

void Gftp_t::ReceiveFile(const GftpFile_t& remote, const std::wstring& localPath) {
  bin::ofstream out(localPath);
  if (!out.is_open() || out.fail()) throw GftpLocalFileError_t(localPath, GLO_HERE);

  m_link.SendWithDefaultTimeout(GftpRequest_t(GftpRequest_t::eRead, remote));
  TransferLengthPacket_t length;
  GftpError_t error;
  const std::size_t which = m_link.ReceiveAny({&length, &error}, m_link.GetDefaultTimeout());
  if (which == 1) throw GftpTransferError_t(error.GetCode(), error.GetText(), GLO_HERE);
  if (which != 0) throw GftpInternalError_t(GLO_HERE);
  ReceiveData(out, length.Get());
  // A write that failed must not pass for a received file.
  out.close();
  if (out.fail()) throw GftpLocalFileError_t(localPath, GLO_HERE);
}

void Gftp_t::ReceiveData(bin::ostream& out, std::uint32_t transferLength) {
  // Starts at 255 so that a first packet numbered 0 counts as new.
  std::uint8_t lastSequence = 255;
  std::uint32_t newPackets = 0;
  std::uint64_t written = 0;
  for (;;) {
    iol::Frame_t frame;
    m_link.ReceiveFrame(frame);
    if (frame.GetId() == GftpError_t::kId) {
      GftpError_t error;
      error.Decode(frame);
      throw GftpTransferError_t(error.GetCode(), error.GetText(), GLO_HERE);
    }
    if (frame.GetId() != GftpData_t::kId) continue;
    GftpData_t data;
    data.Decode(frame);
    // A repeated packet is neither written nor counted.
    if (data.GetSequence() == lastSequence) continue;
    ++newPackets;
    const std::vector<std::uint8_t>& bytes = data.GetBytes();
    written += bytes.size();
    if (written > m_maxFileSize) throw GftpFileTooLarge_t(GLO_HERE);
    out.write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    if (out.fail()) return;
    // A transfer length of 2 ends after two new packets even when both are full; a short packet
    // ends it sooner.
    if (bytes.size() < GftpData_t::kFullSize || newPackets == transferLength) return;
    lastSequence = data.GetSequence();
  }
}

}  // namespace ioa
