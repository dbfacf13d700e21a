// The link-protocol GPS unit: capabilities, short requests on a link of
// their own, and the worker-level send and receive.
#include "GDX_GpsUnit.h"

#include "GDB_Database.h"
#include "GDB_WaypointPreferences.h"
#include "BIN_fstream.h"
#include "GDX_Capabilities.h"
#include "GDX_GpsXferThread.h"
#include "GDX_ProgressAdapter.h"
#include "GDX_ProtocolArray.h"
#include "GDX_ScreenDownload.h"
#include "GLO_NumericCast.h"
#include "GLO_Set.h"
#include "GLO_String.h"
#include "GLO_StringConv.h"
#include "IOA_UnitAVDInfo.h"
#include "IOA_UnitName.h"
#include "IOG_Channel.h"
#include "IOG_Exception.h"
#include "IOL_Exception.h"
#include "TUI_MessageBox.h"
#include "TUI_ProgressDlgIntf.h"
#include "WIN_BuildInfo.h"
#include "WIN_File.h"
#include "WIN_Locale.h"
#include "WIN_RegKey.h"
#include "WIN_RegValue.h"
#include "WIN_ResString.h"
#include "WIN_SmartTempFile.h"
#include "ui.h"

#include <vector>

namespace gdx {

namespace {

// Talks to a link-protocol unit in two ways. Short requests such as SetName and GetMapCapacity
// each open a link, use it and close it on return. Send and Receive run a whole transfer: they
// hold the caller's dialog in m_transferDialog while SendBody or ReceiveBody opens the link,
// narrows the requested kinds to those the unit's protocols support, moves maps, waypoints, routes
// and tracks in that order and sets the done phase. RunTransfer wraps both bodies and turns the
// failures it knows into a message followed by ExitThread_t. Sending maps also needs a builder
// installed beforehand.
constexpr std::uint32_t kExclamation = 0x30;
// Yes/No, warning icon, No as the default button.
constexpr std::uint32_t kEraseQuestion = 0x134;
// The Win32 value IDNO. CheckMapRegionStatus compares against it alone, so every other answer lets
// the erase go ahead.
constexpr int kAnswerNo = 7;

enum : std::uint16_t {
  kCommandRegionInfo = 63,
  kCommandInventory = 151,
  kCommandInitFix = 644,
};

std::wstring Text(std::uint32_t id) { return win::ResString_t(id, GLO_HERE).Get(); }

// A message box that throws must not replace the ExitThread_t that RunTransfer raises after the
// message, so failures to show the text are swallowed.
void ShowQuietly(tui::MessageBoxIntf_t& messageBox, const std::wstring& text) noexcept {
  try {
    messageBox.Show(text, kExclamation, 0);
  } catch (...) {
    // The worker ends quietly all the same.
  }
}

// The kinds the unit's protocol array can move.
DataKindSet_t SupportedKinds(const ioa::Channel_t& channel) {
  // The five flags are positional: their order must match the constructor of DataKindSet_t, since
  // a swap would still compile.
  const ProtocolArray_t protocols(channel.GetProtocols());
  return DataKindSet_t(protocols.SupportsA900(), protocols.SupportsA100(), protocols.SupportsA400(),
                       protocols.SupportsRoutes(), protocols.SupportsTracks());
}

// Lists kinds to the user as items that cannot be moved.
void ShowNotTransferable(tui::MessageBoxIntf_t& messageBox, const DataKindSet_t& kinds) {
  std::wstring text = Text(5733);
  // Indexed by the kind's number, 0 to 4, so the order of the ids matters. Kinds 1 and 3, visited
  // in that order, give "1" with text 5735 and "2" with text 5737; a kind outside the range is
  // skipped and uses up no number.
  static const std::uint32_t kItems[] = {5734, 5735, 5736, 5737, 5738};
  int number = 1;  // each line is numbered from 1
  for (int kind : kinds)
    if (kind >= 0 && kind < 5) text += std::to_wstring(number++) + Text(kItems[kind]);
  text += win::ResString_t(5739, GLO_HERE).Format(win::BuildInfo_t::Instance().GetProductName(), GLO_HERE);
  messageBox.Show(text, kExclamation, 0);
}

// A set of kinds with no step of its own (proximity waypoints travel with
// the waypoints) would move nothing and still finish as a success.
bool HasUserDataStep(const DataKindSet_t& kinds) {
  return kinds.HasMaps() || kinds.HasWaypoints() || kinds.HasRoutes() || kinds.HasTracks();
}

// The region information of the map memory.
ioa::KvexRgnInfo_t AskRegionInfo(ioa::Channel_t& channel) {
  ioa::KvexRgnInfo_t info;
  channel.GetMapRegionInfo(info);
  return info;
}

// Runs body, turning the failures the user can act on into messages; each
// ends the worker quietly.
template <typename Body_t>
void RunTransfer(tui::MessageBoxIntf_t& messageBox, Body_t&& body) {
  // Exceptions of types not listed below pass through to the caller unchanged. That includes the
  // ExitThread_t the bodies throw once they have told the user why they stop.
  try {
    body();
    return;
  } catch (const iol::Abort_t& abort) {
    // Other abort codes show nothing but still reach the ExitThread_t at the end.
    if (abort.GetCode() == 1)
      ShowQuietly(messageBox, Text(5788));
    else if (abort.GetCode() == 2)
      ShowQuietly(messageBox, Text(5789));
  } catch (const glo::CommunicationsError_t&) {
    ShowQuietly(messageBox, Text(5793));
  } catch (const iog::SendLimitExceeded_t& limit) {
    ShowQuietly(messageBox, limit.GetText());
  } catch (const iog::InvalidUserData_t& invalid) {
    // Reasons 0, 1 and 2 select 8427, 8428 and 8429, each formatted with the item's name. Any
    // other reason falls back to 8430, which takes no name.
    static const std::uint32_t kByReason[] = {8427, 8428, 8429};
    if (invalid.GetReason() >= 0 && invalid.GetReason() < 3) {
      // The name is narrow text, so it is widened with the ANSI code page of this Windows system
      // before it goes into the message.
      const std::wstring name = glo::NarrowToWide(invalid.GetName(), glo::CodePage_t(win::GetAnsiCodePage()));
      ShowQuietly(messageBox, win::ResString_t(kByReason[invalid.GetReason()], GLO_HERE).Format(name, GLO_HERE));
    } else {
      ShowQuietly(messageBox, Text(8430));
    }
  }
  // Success has returned above, so only handled failures get here, with or without a message
  // shown.
  throw glo::ExitThread_t();
}

// Holds the worker's dialog on the unit for the length of one transfer.
class DialogScope_t {
 public:
  // Writes through the reference into the unit's own member. The destructor resets it on every way
  // out, exceptions included, so the unit never keeps a pointer to a dialog that is gone.
  DialogScope_t(tui::ProgressDlgIntf_t*& slot, tui::ProgressDlgIntf_t& dialog) : m_slot(slot) { m_slot = &dialog; }
  ~DialogScope_t() { m_slot = nullptr; }
  DialogScope_t(const DialogScope_t&) = delete;
  DialogScope_t& operator=(const DialogScope_t&) = delete;

 private:
  tui::ProgressDlgIntf_t*& m_slot;
};

}  // namespace

bool SupportsProtocolA914(const ioa::Protocols_t& protocols) { return protocols.IsSupported('A', 914); }
bool SupportsProtocolA001(const ioa::Protocols_t& protocols) { return protocols.IsSupported('A', 1); }

std::wstring GetMakerWebAddress() {
  // Built on the first call and kept until the process ends; later calls reuse the same object.
  static win::RegValue_t<std::wstring> address(win::GetProductSettingsKey(), L"MakerWebAddress",
                                               std::wstring(L"https://www.daviza.example/maps"));
  return address.Get();
}

namespace {

// Splits the request in two: what the unit supports is returned, the rest is listed to the user.
// With maps and routes requested and routes and tracks supported, routes are returned and maps are
// reported. The result may be empty, which callers must check.
DataKindSet_t TransferableKinds(const DataKindSet_t& requested, tui::MessageBoxIntf_t& messageBox, bool receiving,
                                const DataKindSet_t& supported) {
  const DataKindSet_t result = glo::SetIntersection(requested, supported);
  DataKindSet_t unsupported = glo::SetDifference(requested, supported);
  // When receiving, missing support for proximity waypoints is not reported. They are still absent
  // from the result.
  if (receiving) unsupported.erase(KindProximityWaypoints);
  if (!unsupported.empty()) ShowNotTransferable(messageBox, unsupported);
  return result;
}

}  // namespace

// Entry point for callers that have only a channel; GpsXferThread_t uses it as well as
// ReceiveBody. It reads the supported kinds from the channel's protocols.
DataKindSet_t GetTransferableKinds(const DataKindSet_t& requested, tui::MessageBoxIntf_t& messageBox, bool receiving,
                                   const ioa::Channel_t& channel) {
  return TransferableKinds(requested, messageBox, receiving, SupportedKinds(channel));
}

// Returns true when the map transfer may go on. skipEraseQuestion matters only for preprogrammed
// memory: a receive passes true because it erases nothing, while a send passes false and lets the
// user decide. The other refusals apply in both directions, and their message has been shown by
// the time false is returned.
bool CheckMapRegionStatus(const ioa::KvexRgnInfo_t& info, bool skipEraseQuestion, tui::MessageBoxIntf_t& messageBox) {
  switch (info.GetStatus()) {
    case ioa::KvexRgnInfo_t::eReady:
      return true;
    case ioa::KvexRgnInfo_t::eNoMapTransfer:
    case ioa::KvexRgnInfo_t::eNoMapTransfer2:
      messageBox.Show(Text(5743), kExclamation, 0);
      return false;
    case ioa::KvexRgnInfo_t::eNoMapMemory:
      messageBox.Show(Text(5744), kExclamation, 0);
      return false;
    case ioa::KvexRgnInfo_t::ePreprogrammed:
      if (skipEraseQuestion) return true;
      return messageBox.Ask(win::ResString_t(5742, GLO_HERE).Format(GetMakerWebAddress(), GLO_HERE), kEraseQuestion,
                            0) != kAnswerNo;
  }
  // A status not listed above does not block the transfer.
  return true;
}

Gps_t::~Gps_t() = default;

void Gps_t::Initialize(const ioa::Protocols_t& protocols, const ioa::ProductData_t& productData,
                       const CapabilitiesFinderList_t& finders) {
  // Cleared first, so a second call does not keep capabilities of the earlier protocols.
  m_capabilities.clear();
  finders.Find(ProtocolArray_t(protocols), m_capabilities);
  m_productData = productData;
  // The finders judge by protocol; this capability and the next depend on the product id instead,
  // so they are added separately.
  if (ioa::IsKnownProductId(productData.GetProductId())) m_capabilities.insert(CapA901);
  if (GetScreenDownloadProducts().count(productData.GetProductId()) != 0) m_capabilities.insert(CapScreenShots);
  m_capabilities.insert(CapMakerUnit);
}

void Gps_t::SetName(const std::wstring& name) {
  // Declared before the link so that it outlives it, as locals are destroyed in reverse order.
  // Nothing sets it, so this request cannot be cancelled. The other short requests below follow
  // the same pattern.
  const thr::Event_t terminate(true, false);
  const std::unique_ptr<iol::Link_t> link = OpenLink(terminate);
  ioa::Channel_t channel(*link);
  link->SendWithDefaultTimeout(ioa::UnitNamePacket_t(name));
}

glo::Optional_t<unsigned long long> Gps_t::GetMapCapacity() {
  const thr::Event_t terminate(true, false);
  const std::unique_ptr<iol::Link_t> link = OpenLink(terminate);
  ioa::Channel_t channel(*link);
  // The size is returned whatever the region's status is; CheckMapRegionStatus is not consulted,
  // so a value here does not mean that maps can be sent.
  return glo::Optional_t<unsigned long long>(AskRegionInfo(channel).GetRegionSize());
}

ioa::ProductInventory_t& Gps_t::GetProductInventory(ioa::ProductInventory_t& inventory) {
  const thr::Event_t terminate(true, false);
  const std::unique_ptr<iol::Link_t> link = OpenLink(terminate);
  ioa::Channel_t channel(*link);
  channel.GetProductInventory(inventory);
  return inventory;
}

ioa::InitFixData_t Gps_t::GetInitFixData() {
  const thr::Event_t terminate(true, false);
  const std::unique_ptr<iol::Link_t> link = OpenLink(terminate);
  ioa::Channel_t channel(*link);
  ioa::InitFixData_t fixData;
  // Only the query itself is guarded: a failure to open the link still reaches the caller.
  try {
    channel.GetInitFixData(fixData);
  } catch (const std::exception&) {
    // A fresh object rather than fixData, which the failed query may have filled in part.
    return ioa::InitFixData_t();
  }
  return fixData;
}

void Gps_t::UploadMapImage(iol::Link_t&, ioa::Channel_t& channel, ioa::Progress_t& progress, bin::istream& in,
                           std::uint32_t byteCount, std::int16_t region) {
  channel.WriteRegion(region, byteCount, in, progress);
}

// Sends the user data in a fixed order with a pause between steps. sentBefore tells whether
// something already went over this link. With waypoints and tracks requested the sequence is
// waypoints, pause, tracks; after a map upload another pause comes before the waypoints.
void Gps_t::SendUserData(const gdb::Database_t& source, const DataKindSet_t& kinds, iol::Link_t&,
                         iog::Channel_t& channel, ioa::Progress_t& progress, bool sentBefore) {
  bool sent = sentBefore;
  const auto step = [&](auto&& send) {
    if (sent) channel.Pause();
    send();
    // Set only after the step has run, so the first step of a transfer has no pause before it.
    sent = true;
  };
  if (kinds.HasWaypoints()) step([&] { channel.SendWaypoints(source, progress); });
  if (kinds.HasRoutes()) step([&] { channel.SendRoutes(source, progress); });
  if (kinds.HasTracks()) step([&] { channel.SendTracks(source, progress); });
}

// Mirrors SendUserData, but handles maps as well, as its first step. Items are added to target as
// they arrive; if a step throws, what came earlier stays there, and Receive then discards the
// whole database.
void Gps_t::ReceiveUserData(gdb::Database_t& target, const DataKindSet_t& kinds, iol::Link_t&,
                            iog::Channel_t& channel, ioa::Progress_t& progress, tui::MessageBoxIntf_t& messageBox,
                            bool receivedBefore) {
  bool received = receivedBefore;
  const auto step = [&](auto&& receive) {
    if (received) channel.Pause();
    receive();
    received = true;
  };
  if (kinds.HasMaps()) step([&] {
      // Returns from the lambda only: the map step is dropped, received still becomes true, and
      // the other kinds follow after a pause. The user has already seen the reason.
      if (!CheckMapRegionStatus(AskRegionInfo(channel), true, messageBox)) return;
      // Held for the length of ReceiveMaps, which is given only the file's name.
      const glo::SmartPtr_t<win::SmartTempFile_t> mapList(new win::SmartTempFile_t(win::own_temp::kUnitCopy));
      channel.ReceiveMaps(target, mapList->GetName(), progress);
    });
  if (kinds.HasWaypoints()) step([&] { channel.ReceiveWaypoints(target, progress); });
  if (kinds.HasRoutes()) step([&] { channel.ReceiveRoutes(target, progress); });
  if (kinds.HasTracks()) step([&] { channel.ReceiveTracks(target, progress); });
}

void Gps_t::Send(const gdb::Database_t& source, const DataKindSet_t& kinds, tui::ProgressDlgIntf_t& progress,
                 tui::MessageBoxIntf_t& messageBox, const thr::Event_t& cancel) {
  // Must be in place before the body runs, because SendBody dereferences m_transferDialog to build
  // its progress adapter.
  const DialogScope_t scope(m_transferDialog, progress);
  RunTransfer(messageBox, [&] { SendBody(source, kinds, messageBox, cancel); });
}

void Gps_t::SendBody(const gdb::Database_t& source, const DataKindSet_t& requested, tui::MessageBoxIntf_t& messageBox,
                     const thr::Event_t& cancel) {
  // The link gets the caller's cancel event, unlike the short requests with their private one.
  const std::unique_ptr<iol::Link_t> link = OpenLink(cancel);
  iog::Channel_t channel(*link);
  // The 0 marks a send; ReceiveBody passes 1.
  IOAProgressAdapter_t progress(*m_transferDialog, 0, GetName());
  const DataKindSet_t kinds = TransferableKinds(requested, messageBox, false, SupportedKinds(channel));
  if (kinds.empty()) throw glo::ExitThread_t();
  // Catches a set that is not empty yet has nothing to do, such as proximity waypoints alone on a
  // unit that supports them. Without this check the code would go straight to the done phase.
  if (!HasUserDataStep(kinds)) {
    ShowNotTransferable(messageBox, kinds);
    throw glo::ExitThread_t();
  }
  // The link belongs to this call and is destroyed with it, so the earlier timeout need not be
  // restored.
  link->SetDefaultTimeout(kTransferTimeout);
  if (kinds.HasMaps()) SendMapSet(source, *link, channel, progress, messageBox, cancel);
  // HasMaps doubles as sentBefore, so a pause separates the map upload from the first user data.
  SendUserData(source, kinds, *link, channel, progress, kinds.HasMaps());
  progress.SetPhase(ioa::ePhaseDone, 0);
}

// Runs its checks before the costly work: region status, map count and builder come first, and
// only then is the image built into a temporary file, measured and uploaded. Each refusal leaves
// by exception, so SendBody sends no user data after it.
void Gps_t::SendMapSet(const gdb::Database_t& source, iol::Link_t& link, ioa::Channel_t& channel,
                       ioa::Progress_t& progress, tui::MessageBoxIntf_t& messageBox, const thr::Event_t& cancel) {
  const ioa::KvexRgnInfo_t region = AskRegionInfo(channel);
  if (!CheckMapRegionStatus(region, false, messageBox)) throw glo::ExitThread_t();
  const std::size_t maps = source.GetMaps().size();
  // The message gives the excess, not the total: 70 maps against a limit of 64 report 6.
  if (maps > region.GetMaxMapCount()) {
    messageBox.Ask(win::ResString_t(5780, GLO_HERE).Format(std::to_wstring(maps - region.GetMaxMapCount()), GLO_HERE),
                   kExclamation, 0);
    throw glo::ExitThread_t();
  }
  const MapImageBuilder_t builder = GetMapImageBuilder();
  if (!builder) throw glo::Exception_t(GLO_HERE, std::wstring(L"No map-set image builder is installed."));
  // Must live until the upload ends: the builder gets only its name, and the stream below reads
  // from it.
  const win::SmartTempFile_t image(win::own_temp::kUnitCopy);
  // The three phase callbacks capture progress by reference, so they are valid only while this
  // call runs. The builder must not keep them.
  const MapImageRequest_t request{&messageBox,
                                  &progress,
                                  cancel,
                                  [&progress] { progress.SetPhase(ioa::ePhaseBuildIndexFiles, 0); },
                                  [&progress] { progress.SetPhase(ioa::ePhaseBuildTrafficFiles, 0); },
                                  [&progress] { progress.SetPhase(ioa::ePhaseBuildMapSet, 0); },
                                  &source,
                                  GetName(),
                                  region.GetRegionSize(),
                                  SupportsProtocolA914(channel.GetProtocols()),
                                  false,
                                  image.GetName()};
  builder(request);
  std::uint32_t size = 0;
  {
    const win::File_t file(image.GetName(), win::GENERIC_READ, win::OPEN_EXISTING, win::FILE_ATTRIBUTE_NORMAL,
                           win::FILE_SHARE_READ | win::FILE_SHARE_WRITE);
    // The upload takes a 32-bit byte count, so the size is narrowed here. The block closes this
    // handle before the stream opens the same file.
    size = glo::NumericCast<std::uint32_t>(file.GetSize(), GLO_HERE);
  }
  bin::ifstream in(image.GetName());
  if (!in) throw glo::Exception_t(GLO_HERE, std::wstring(), std::string());
  UploadMapImage(link, channel, progress, in, size, static_cast<std::int16_t>(region.GetRegion()));
}

void Gps_t::RunModal(ui::Dialog_t& dialog) {
  // Any way of closing the dialog other than IDOK counts as an incomplete transfer and is reported
  // by exception, so a normal return means success.
  if (dialog.DoModal() != ui::IDOK) throw IncompleteTransfer_t(GLO_HERE);
}

gdb::Database_t* Gps_t::Receive(const DataKindSet_t& kinds, tui::ProgressDlgIntf_t& progress,
                                tui::MessageBoxIntf_t& messageBox, const thr::Event_t& cancel) {
  // The unique_ptr frees the database when the transfer throws. On success it is released to the
  // caller, who then owns it; it may be empty.
  std::unique_ptr<gdb::Database_t> target = NewUserDatabase();
  const DialogScope_t scope(m_transferDialog, progress);
  RunTransfer(messageBox, [&] { ReceiveBody(*target, kinds, messageBox, cancel); });
  return target.release();
}

void Gps_t::ReceiveBody(gdb::Database_t& target, const DataKindSet_t& requested, tui::MessageBoxIntf_t& messageBox,
                        const thr::Event_t& cancel) {
  const std::unique_ptr<iol::Link_t> link = OpenLink(cancel);
  iog::Channel_t channel(*link);
  IOAProgressAdapter_t progress(*m_transferDialog, 1, GetName());
  const DataKindSet_t kinds = GetTransferableKinds(requested, messageBox, true, channel);
  if (kinds.empty()) throw glo::ExitThread_t();
  if (!HasUserDataStep(kinds)) {
    ShowNotTransferable(messageBox, kinds);
    throw glo::ExitThread_t();
  }
  // Nothing has crossed this link yet, so the first step runs without a pause.
  ReceiveUserData(target, kinds, *link, channel, progress, messageBox, false);
  // An empty result is no failure here: the user gets a notice, the done phase is still set and
  // Receive returns the empty database.
  if (target.IsEmpty()) {
    std::vector<std::wstring> words;
    if (kinds.HasMaps()) words.push_back(Text(5766));
    if (kinds.HasWaypoints()) words.push_back(Text(5767));
    if (kinds.HasRoutes()) words.push_back(Text(5768));
    if (kinds.HasTracks()) words.push_back(Text(5769));
    // One text per number of words: one word gives 5762, two give 5763 and four give 5765.
    // HasUserDataStep above ensures at least one word, so the subtraction cannot fall below 5762.
    const std::uint32_t id = 5762 + static_cast<std::uint32_t>(words.size()) - 1;
    messageBox.Show(win::ResString_t(id, GLO_HERE).Format(words, GLO_HERE), kExclamation, 0);
  }
  progress.SetPhase(ioa::ePhaseDone, 0);
}

}  // namespace gdx
