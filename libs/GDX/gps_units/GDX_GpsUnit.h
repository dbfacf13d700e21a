// The GPS unit that speaks the link protocol, whatever its cable: its
// capabilities from product data and protocol array, the short requests
// that each open a link of their own, and the worker-level send and receive
// of user data. The concrete unit supplies the link.
#pragma once

#include "GDX_Device.h"
#include "IOA_Channel.h"
#include "IOA_InitFixData.h"
#include "IOA_KvexRgnInfo.h"
#include "IOA_Phase.h"
#include "IOA_ProductData.h"
#include "IOA_Protocols.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

namespace bin {
class istream;
}
namespace iog {
class Channel_t;
}
namespace iol {
class Link_t;
}

namespace gdx {

class CapabilitiesFinderList_t;

// The unit lists application protocol 914 / 1 (the map builder and the
// serial speed-up ask for them).
bool SupportsProtocolA914(const ioa::Protocols_t& protocols);
bool SupportsProtocolA001(const ioa::Protocols_t& protocols);

// The requested kinds that the unit's protocol array can move. Kinds it
// cannot move are listed to the user first (proximity waypoints never when
// receiving: they come with the waypoints if at all).
DataKindSet_t GetTransferableKinds(const DataKindSet_t& requested, tui::MessageBoxIntf_t& messageBox, bool receiving,
                                   const ioa::Channel_t& channel);

// Whether a map transfer may go on by the region's status; tells the user
// why not. Pre-programmed maps ask first unless skipEraseQuestion.
bool CheckMapRegionStatus(const ioa::KvexRgnInfo_t& info, bool skipEraseQuestion, tui::MessageBoxIntf_t& messageBox);

// Where the erase question sends the user for the maker's own maps; a setting.
std::wstring GetMakerWebAddress();

class Gps_t : public Device_t {
 public:
  static constexpr std::int32_t kTransferTimeout = 15000;

  ~Gps_t() override;

  const std::set<int>& GetCapabilities() const override { return m_capabilities; }

  // Both end the worker with glo::ExitThread_t after telling the user
  // whatever stopped them; link and protocol errors become messages.
  void Send(const gdb::Database_t& source, const DataKindSet_t& kinds, tui::ProgressDlgIntf_t& progress,
            tui::MessageBoxIntf_t& messageBox, const thr::Event_t& cancel) override;
  gdb::Database_t* Receive(const DataKindSet_t& kinds, tui::ProgressDlgIntf_t& progress,
                           tui::MessageBoxIntf_t& messageBox, const thr::Event_t& cancel) override;

  void SetName(const std::wstring& name) override;
  // The region size of the map memory; always set.
  glo::Optional_t<unsigned long long> GetMapCapacity() override;
  ioa::ProductInventory_t& GetProductInventory(ioa::ProductInventory_t& inventory) override;

  // A new link to the unit, owned by the caller; setting terminate aborts
  // its waits.
  virtual std::unique_ptr<iol::Link_t> OpenLink(const thr::Event_t& terminate) = 0;
  // Opens the unit's links as OpenLink does, with no need of the unit
  // object: for a worker that may outlive it.
  using LinkOpener_t = std::function<std::unique_ptr<iol::Link_t>(const thr::Event_t& terminate)>;
  virtual LinkOpener_t GetLinkOpener() const = 0;
  virtual const ioa::ProductData_t& GetProductData() const { return m_productData; }
  // Erases the region and writes byteCount bytes of the stream into it.
  virtual void UploadMapImage(iol::Link_t& link, ioa::Channel_t& channel, ioa::Progress_t& progress, bin::istream& in,
                              std::uint32_t byteCount, std::int16_t region);
  // The unit's answer, or the packet's defaults when it gives none.
  virtual ioa::InitFixData_t GetInitFixData();
  // Waypoints (with proximity waypoints), routes and tracks, by kinds, a
  // pause apart; sentBefore: something went over the channel already.
  virtual void SendUserData(const gdb::Database_t& source, const DataKindSet_t& kinds, iol::Link_t& link,
                            iog::Channel_t& channel, ioa::Progress_t& progress, bool sentBefore);
  // The map list, waypoints, routes and tracks, by kinds, a pause apart.
  virtual void ReceiveUserData(gdb::Database_t& target, const DataKindSet_t& kinds, iol::Link_t& link,
                               iog::Channel_t& channel, ioa::Progress_t& progress, tui::MessageBoxIntf_t& messageBox,
                               bool receivedBefore);
  // The port or device path every link of the unit is opened on.
  virtual const std::wstring& GetPortName() const = 0;

 protected:
  Gps_t() = default;
  // Called once by the concrete unit's constructor.
  void Initialize(const ioa::Protocols_t& protocols, const ioa::ProductData_t& productData,
                  const CapabilitiesFinderList_t& finders);
  // Runs the unit's transfer dialog modally; IncompleteTransfer_t unless it
  // ends with OK.
  static void RunModal(ui::Dialog_t& dialog);

  // The dialog of the worker-level transfer under way, for texts beyond the
  // phases (the serial rate); null outside Send and Receive.
  tui::ProgressDlgIntf_t* GetTransferDialog() const { return m_transferDialog; }

 private:
  void SendBody(const gdb::Database_t& source, const DataKindSet_t& kinds, tui::MessageBoxIntf_t& messageBox,
                const thr::Event_t& cancel);
  // Builds the map-set image and writes it into the unit's map region, once
  // the region's state allows it; glo::ExitThread_t after telling the user.
  void SendMapSet(const gdb::Database_t& source, iol::Link_t& link, ioa::Channel_t& channel,
                  ioa::Progress_t& progress, tui::MessageBoxIntf_t& messageBox, const thr::Event_t& cancel);
  void ReceiveBody(gdb::Database_t& target, const DataKindSet_t& kinds, tui::MessageBoxIntf_t& messageBox,
                   const thr::Event_t& cancel);

  std::set<int> m_capabilities;
  ioa::ProductData_t m_productData;
  tui::ProgressDlgIntf_t* m_transferDialog = nullptr;
};

}  // namespace gdx
