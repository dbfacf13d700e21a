/*
 * Opens a session with a unit over a link and offers small request-and-answer exchanges on it. The
 * constructor must first obtain the product data and settle the protocol array, because the later
 * capability checks and the device name depend on them. A typical getter sends a command and then
 * waits for its answer packet within the link's default time-out. File and region transfers go to
 * Gftp_t and FileSender_t objects that live for one call and share the same link.
 */
#include "IOA_Channel.h"

#include "GLO_NumericCast.h"
#include "IOA_DataRqst.h"
#include "IOA_Exception.h"
#include "IOA_FileSender.h"
#include "IOA_Gftp.h"
#include "IOA_Packet.h"
#include "IOA_ProtocolTables.h"
#include "IOA_RgnSize.h"
#include "IOA_UnitId.h"
#include "IOA_UnitName.h"
#include "IOS_SerialLink.h"
#include "THR_Delay.h"

namespace ioa {

Channel_t::Channel_t(iol::Link_t& link) : m_link(link) {
  m_link.SendWithDefaultTimeout(iol::Packet_t(kProductRequestId));
  m_link.Receive(m_productData, m_link.GetDefaultTimeout());
  try {
    m_link.Receive(m_protocols, kProtocolsTimeout);
  } catch (const glo::Timeout_t&) {
    // A unit without a protocol array.
  }
  // An array that arrives empty is handled like one that never came: both go to the built-in
  // tables. Only a non-empty array is supplemented.
  if (!m_protocols.empty()) {
    SupplementProtocols(m_productData, m_protocols);
  } else {
    LookUpBuiltInProtocols(m_productData, m_protocols);
  }
  // The setting is written in both directions, so large packets left on from earlier use of the
  // link are switched off when T001 is missing.
  if (ios::SerialLink_t* serial = dynamic_cast<ios::SerialLink_t*>(&m_link)) {
    serial->SetLargePackets(m_protocols.Find('T', 1) != m_protocols.end());
  }
  m_link.SendWithDefaultTimeout(DataRqst_t());
}

Channel_t::~Channel_t() = default;

void Channel_t::SendCommand(std::uint16_t command) { m_link.SendWithDefaultTimeout(CommandPacket_t(command)); }

std::uint16_t Channel_t::ReceiveRecordCount() {
  RecordsPacket_t records;
  m_link.Receive(records, m_link.GetDefaultTimeout());
  return records.Get();
}

void Channel_t::SendRecordCount(std::uint16_t count) { m_link.SendWithDefaultTimeout(RecordsPacket_t(count)); }

void Channel_t::SendTransferComplete(std::uint16_t command) {
  m_link.SendWithDefaultTimeout(TransferCompletePacket_t(command));
}

void Channel_t::WaitTransferComplete(std::uint16_t command) {
  TransferCompletePacket_t complete;
  m_link.Receive(complete, m_link.GetDefaultTimeout());
  if (complete.Get() != command) throw Exception_t(GLO_HERE);
}

void Channel_t::AbortTransfer() {
  // The event has to be reset before the command is sent, since a send on a cancelled link throws
  // Terminate_t and the unit would not hear of the abort.
  thr::Event_t(m_link.GetTerminateEvent()).Reset();
  SendCommand(kCommandAbortTransfer);
}

void Channel_t::Pause() { thr::Delay_t(kPause, m_link.GetTerminateEvent()); }

TimeData_t Channel_t::GetTime() {
  SendCommand(kCommandSendTime);
  TimeData_t time;
  m_link.Receive(time, m_link.GetDefaultTimeout());
  return time;
}

std::uint32_t Channel_t::GetUnitId() {
  SendCommand(kCommandSendUnitId);
  UnitIdPacket_t unitId;
  m_link.Receive(unitId, m_link.GetDefaultTimeout());
  return unitId.GetUnitId();
}

void Channel_t::GetMapRegionInfo(KvexRgnInfo_t& info) {
  SendCommand(kCommandRegionInfo);
  m_link.Receive(info, m_link.GetDefaultTimeout());
}

void Channel_t::GetProductInventory(ProductInventory_t& inventory) {
  SendCommand(kCommandProductInventory);
  m_link.Receive(inventory, m_link.GetDefaultTimeout());
}

void Channel_t::GetInitFixData(InitFixData_t& fixData) {
  SendCommand(kCommandInitFixData);
  m_link.Receive(fixData, m_link.GetDefaultTimeout());
}

std::wstring Channel_t::GetUnitName() {
  m_link.SendWithDefaultTimeout(iol::Packet_t(kUnitNameRequestId));
  UnitNamePacket_t name;
  m_link.Receive(name, m_link.GetDefaultTimeout());
  return name.GetName();
}

std::wstring Channel_t::GetDeviceName(const std::wstring& suffix) {
  std::wstring name;
  if (m_protocols.SupportsA601()) {
    // Only communication errors are absorbed here. A cancellation arrives as Terminate_t and still
    // reaches the caller.
    try {
      name = GetUnitName();
    } catch (const glo::CommunicationsError_t&) {
      // A unit that cannot tell its name is named by its product.
    }
  }
  // An empty name, sent as such or left by a failed request, falls back to the product: Cobalt
  // Wren with suffix ttyS0 becomes "Cobalt Wren (ttyS0)".
  if (!name.empty()) return name;
  name = m_productData.GetProductName();
  if (!suffix.empty()) name += L" (" + suffix + L")";
  return name;
}

glo::Optional_t<std::uint64_t> Channel_t::GetRegionSize(std::uint32_t region) {
  // The checked cast comes before the send, so region 256 throws and nothing goes out.
  const std::uint8_t number = glo::NumericCast<std::uint8_t>(region, GLO_HERE);
  m_link.SendWithDefaultTimeout(RegionRequestPacket_t(number));
  RgnSize_t size;
  m_link.Receive(size, m_link.GetDefaultTimeout());
  glo::Optional_t<std::uint64_t> result;
  if (size.GetSize() > 0) result = static_cast<std::uint64_t>(size.GetSize());
  return result;
}

void Channel_t::WriteRegion(std::int16_t region, std::uint32_t byteCount, bin::istream& in, Progress_t& progress) {
  FileSender_t sender(m_link);
  // The order is fixed: erase, wait for the erase status, then send data. Each step reports its
  // own abort to the unit before rethrowing.
  sender.EraseRegion(region);
  sender.WaitEraseStatus(region, progress);
  sender.SendRegionData(region, byteCount, in, progress);
}

void Channel_t::ReceiveFile(const GftpFile_t& remote, const std::wstring& localPath) {
  Gftp_t(m_link).ReceiveFile(remote, localPath);
}

void Channel_t::RequireA010() const {
  if (!m_protocols.SupportsA010()) throw Exception_t(GLO_HERE);
}

}  // namespace ioa
