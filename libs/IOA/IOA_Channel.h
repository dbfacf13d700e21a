// The application channel to a GPS unit over a link it does not own.
// Opening it identifies the unit (product data and protocol array); the
// open channel runs the small request-reply exchanges, region writes and
// file fetches.
#pragma once

#include "BIN_istream.h"
#include "GLO_Optional.h"
#include "IOA_GftpPackets.h"
#include "IOA_InitFixData.h"
#include "IOA_KvexRgnInfo.h"
#include "IOA_Phase.h"
#include "IOA_ProductData.h"
#include "IOA_ProductInventory.h"
#include "IOA_Protocols.h"
#include "IOA_TimeData.h"
#include "IOL_Link.h"

#include <cstdint>
#include <string>

namespace ioa {

class Channel_t {
 public:
  // How long a unit may take to send its protocol array after the product data.
  static constexpr std::int32_t kProtocolsTimeout = 1000;
  static constexpr std::uint32_t kPause = 200;

  // The link must outlive the channel. Errors of the identification pass on.
  explicit Channel_t(iol::Link_t& link);
  virtual ~Channel_t();
  Channel_t(const Channel_t&) = delete;
  Channel_t& operator=(const Channel_t&) = delete;

  iol::Link_t& GetLink() const { return m_link; }
  const ProductData_t& GetProductData() const { return m_productData; }
  const Protocols_t& GetProtocols() const { return m_protocols; }

  void SendCommand(std::uint16_t command);
  std::uint16_t ReceiveRecordCount();
  void SendRecordCount(std::uint16_t count);
  void SendTransferComplete(std::uint16_t command);
  // Exception_t when the unit completes another command.
  void WaitTransferComplete(std::uint16_t command);
  // Resets a cancellation so that the abort command can still go out.
  void AbortTransfer();
  // 200 ms that the terminate event cuts short.
  void Pause();

  TimeData_t GetTime();
  std::uint32_t GetUnitId();
  void GetMapRegionInfo(KvexRgnInfo_t& info);
  void GetProductInventory(ProductInventory_t& inventory);
  void GetInitFixData(InitFixData_t& fixData);
  std::wstring GetUnitName();
  // The unit's own name when it tells one, else the product name with
  // " (suffix)" when a suffix is given. Communication errors while asking
  // the name are ignored; a cancellation is not.
  std::wstring GetDeviceName(const std::wstring& suffix);
  // Empty when the unit reports 0 or less; glo::OutOfRange_t for a region above 255.
  glo::Optional_t<std::uint64_t> GetRegionSize(std::uint32_t region);

  void WriteRegion(std::int16_t region, std::uint32_t byteCount, bin::istream& in, Progress_t& progress);
  void ReceiveFile(const GftpFile_t& remote, const std::wstring& localPath);

  // Exception_t unless the unit lists A010.
  void RequireA010() const;

 private:
  iol::Link_t& m_link;
  ProductData_t m_productData;
  Protocols_t m_protocols;
};

}  // namespace ioa
