// Link-protocol transfers. The link, the channel and the progress thread
// live on the worker's stack and are closed on every way out, before the
// catch chain shows anything; every wait of the link watches the dialog's
// cancel.
#include "GDX_GpsXferThread.h"

#include "BIN_fstream.h"
#include "DIO_Reference.h"
#include "DIO_Thread.h"
#include "ERR_Environment.h"
#include "GDB_Database.h"
#include "GDX_GpsProgressThread.h"
#include "GDX_GpsUnit.h"
#include "GDX_TransferThread.h"
#include "GLO_Exception.h"
#include "GLO_NumericCast.h"
#include "GLO_StringConv.h"
#include "IOA_Channel.h"
#include "IOA_KvexRgnInfo.h"
#include "IOA_Packet.h"
#include "IOA_ProductData.h"
#include "IOG_Channel.h"
#include "IOG_Exception.h"
#include "IOL_Exception.h"
#include "IOS_SerialLink.h"
#include "IOU_UsbLink.h"
#include "THR_Delay.h"
#include "TUI_MessageBox.h"
#include "TUI_ProgressDlgIntf.h"
#include "WIN_Locale.h"
#include "WIN_ResString.h"
#include "WIN_Stopwatch.h"
#include "WIN_StructuredException.h"

#include <filesystem>
#include <mutex>
#include <thread>
#include <typeinfo>
#include <vector>

namespace gdx {

namespace {

// Carries out one transfer on a worker thread. ThreadProc takes over the request, builds a serial
// or USB worker and calls Run; Body opens the link and channel, starts the progress thread, lets
// Transfer send or receive, closes the link and only then announces the done phase. Failures
// unwind through Body to Run, where HandleGpsXferErrors picks the message. The serial worker also
// raises the line speed for a map upload and brings it back to 9600 afterwards. Worker, dialog and
// progress thread share the database and the progress object through shared pointers or
// references.
std::wstring Text(std::uint32_t id) { return win::ResString_t(id, GLO_HERE).Get(); }
std::wstring Format(std::uint32_t id, const std::vector<std::wstring>& args) {
  return win::ResString_t(id, GLO_HERE).Format(args, GLO_HERE);
}

constexpr std::int32_t kSendTimeout = 15000;
constexpr std::uint16_t kProbeCommand = 58;
constexpr std::int32_t kProbeTimeout = 200;
constexpr std::uint32_t kReturnGiveUp = 10000;

// Guards g_builder, which is installed on one thread and may be read by workers on others.
std::mutex g_builderMutex;
MapImageBuilder_t g_builder;

// A reference cast, so a link of another type throws std::bad_cast. Only SerialGpsXferThread_t
// uses it, and ThreadProc creates that class only for requests without a device path, for which
// Body opens a serial link.
ios::SerialLink_t& AsSerial(iol::Link_t& link) { return dynamic_cast<ios::SerialLink_t&>(link); }

}  // namespace

// Replaces the builder for later transfers; one that has already taken its copy goes on with the
// old builder.
void SetMapImageBuilder(MapImageBuilder_t builder) {
  std::lock_guard<std::mutex> lock(g_builderMutex);
  g_builder = std::move(builder);
}

// Returns a copy, so the caller can run a long build without holding the lock.
MapImageBuilder_t GetMapImageBuilder() {
  std::lock_guard<std::mutex> lock(g_builderMutex);
  return g_builder;
}

// Must be constructed before the timeout is changed, since it remembers the value it finds. The
// link has to outlive it.
LinkTimeoutRestorer_t::LinkTimeoutRestorer_t(iol::Link_t& link) : m_link(link), m_timeout(link.GetDefaultTimeout()) {}

LinkTimeoutRestorer_t::~LinkTimeoutRestorer_t() { m_link.SetDefaultTimeout(m_timeout); }

unsigned GpsXferThread_t::ThreadProc(dio::ThreadContext_t* context) {
  win::InstallStructuredExceptionTranslator();
  glo::Assert(context != nullptr && context->GetArgument() != nullptr, GLO_HERE);
  // Takes ownership at once, so the request is freed even when a check below throws.
  const std::unique_ptr<GpsXferRequest_t> owned(static_cast<GpsXferRequest_t*>(context->GetArgument()));
  const GpsXferRequest_t request = *owned;
  dio::UIAccessPoint_t accessPoint = context->GetUIAccessPoint();
  dio::RemoteReference_t progressRef(tui::kProgressDialogId, accessPoint);
  dio::RemoteReference_t boxRef(tui::kMessageBoxId, accessPoint);
  tui::ProxyProgressDlg_t progressDialog(progressRef);
  tui::ProxyMessageBox_t messageBox(boxRef);
  // Exactly one kind of link must result. Port and baud rate without a device path mean serial; a
  // device path means USB unless port and baud rate are both set too. A request with all three, or
  // with a port but no rate, matches neither and fails the assertion.
  const bool serial = request.portName.IsSet() && request.baudRate.IsSet() && !request.devicePath.IsSet();
  const bool usb = request.devicePath.IsSet() && !(request.portName.IsSet() && request.baudRate.IsSet());
  glo::Assert(serial || usb, GLO_HERE);
  std::unique_ptr<GpsXferThread_t> worker;
  if (serial) {
    worker = std::make_unique<SerialGpsXferThread_t>(progressDialog, request.portName, request.baudRate,
                                                     request.devicePath, accessPoint, messageBox, request.kinds,
                                                     request.database, request.direction, request.tempPath);
  } else {
    worker = std::make_unique<GpsXferThread_t>(progressDialog, request.portName, request.baudRate,
                                               request.devicePath, accessPoint, messageBox, request.kinds,
                                               request.database, request.direction, request.tempPath);
  }
  worker->Run();
  return 0;
}

GpsXferThread_t::GpsXferThread_t(tui::ProgressDlgIntf_t& progressDialog, const glo::Optional_t<std::wstring>& portName,
                                 const glo::Optional_t<std::int32_t>& baudRate,
                                 const glo::Optional_t<std::wstring>& devicePath,
                                 const dio::UIAccessPoint_t& accessPoint, tui::MessageBoxIntf_t& messageBox,
                                 const DataKindSet_t& kinds, std::shared_ptr<gdb::Database_t> database,
                                 std::int32_t direction, const std::wstring& tempPath)
    : m_progressDialog(progressDialog),
      m_accessPoint(accessPoint),
      m_portName(portName),
      m_baudRate(baudRate),
      m_devicePath(devicePath),
      m_messageBox(messageBox),
      m_requestedKinds(kinds),
      m_database(std::move(database)),
      m_direction(direction),
      m_tempPath(tempPath) {}

GpsXferThread_t::~GpsXferThread_t() = default;

void GpsXferThread_t::Run() noexcept {
  try {
    Body();
  } catch (...) {
    // By now unwinding has destroyed Body's locals, so the link is closed before any message box
    // appears. The lambda is called for the exception still being handled, which
    // HandleGpsXferErrors rethrows.
    HandleWorkerFailure(m_accessPoint, m_progressDialog, [this] {
      HandleGpsXferErrors(m_messageBox, m_progressDialog, m_accessPoint.GetTerminateEvent());
    });
  }
  // After a throw, m_channel would still point to the channel that was destroyed with Body's
  // frame.
  m_channel = nullptr;
}

void GpsXferThread_t::Body() {
  const thr::Event_t& terminate = m_accessPoint.GetTerminateEvent();
  std::unique_ptr<iol::Link_t> link;
  if (m_devicePath.IsSet()) {
    link = std::make_unique<iou::UsbLink_t>(terminate, *m_devicePath, false);
  } else {
    // Serial transfers begin at 9600 whatever rate was requested; the requested rate matters only
    // in the serial UploadMapImage.
    link = std::make_unique<ios::SerialLink_t>(terminate, *m_portName, 9600);
  }
  auto channel = std::make_unique<iog::Channel_t>(*link);
  // A plain pointer to a local object, valid only until the channel is reset below or Body is
  // left.
  m_channel = channel.get();

  m_transferKinds = GetTransferableKinds(m_requestedKinds, m_messageBox, m_direction == 1, *channel);
  // Checked before the progress thread exists, so closing the dialog is all the clean-up this way
  // out needs.
  if (m_transferKinds.empty()) {
    m_progressDialog.Close();
    return;
  }

  // Shared with the progress thread, which may still be reading when Body is left by an exception.
  const auto shared = std::make_shared<ioa::Progress_t>(0, ioa::ePhaseStart);
  ioa::Progress_t& progress = *shared;
  auto progressThread = std::make_unique<dio::Thread_t>(
      &GpsProgressThread_t::ThreadProc, m_accessPoint.GetOwner(), m_accessPoint.GetMessage(),
      new GpsProgressThread_t::Start_t{shared, m_direction}, false);
  std::this_thread::yield();

  const ioa::ProductData_t& productData = channel->GetProductData();
  // Send and Receive take the first description for the title, which would be undefined on an
  // empty list.
  glo::Assert(!productData.GetDescriptions().empty(), GLO_HERE);
  Transfer(*channel, *link, productData, progress);

  // The order matters: the pointer is cleared before its target goes, and the channel goes before
  // the link it refers to. The link is closed before the done phase, since the dialog may then
  // open its own link to switch the unit off.
  m_channel = nullptr;
  channel.reset();
  link.reset();
  progress.SetPhase(ioa::ePhaseDone, 0);
  // Until the done texts are on screen; a cancel meanwhile ends the wait,
  // since a dialog that is closing may never serve the progress thread.
  const std::vector<thr::Event_t> ends{progressThread->GetDoneEvent(), terminate};
  // Index 0 is the progress thread's done event. Index 1 is the dialog's cancel, which is treated
  // as a termination even though the data has already been moved.
  if (thr::WaitAny(ends, thr::INFINITE) != 0) throw glo::Terminate_t(GLO_HERE);
  progressThread.reset();
}

void GpsXferThread_t::Transfer(iog::Channel_t& channel, iol::Link_t& link, const ioa::ProductData_t& productData,
                               ioa::Progress_t& progress) {
  // Only 1 means receive; any other value sends.
  if (m_direction == 1) {
    Receive(channel, productData, progress);
  } else {
    Send(channel, link, productData, progress);
  }
}

// Plain version, with no change of speed, used for USB. The serial class wraps the same write in a
// rate change.
void GpsXferThread_t::UploadMapImage(ioa::Channel_t& channel, iol::Link_t&, ioa::Progress_t& progress,
                                     std::int16_t region, bin::istream& image, std::uint32_t size) {
  channel.WriteRegion(region, size, image, progress);
}

void GpsXferThread_t::Send(iog::Channel_t& channel, iol::Link_t& link, const ioa::ProductData_t& productData,
                           ioa::Progress_t& progress) {
  const std::wstring& description = productData.GetDescriptions().front();
  m_progressDialog.SetTitle(Format(5781, {description}));
  // Puts the earlier timeout back on every way out of Send, including exceptions.
  const LinkTimeoutRestorer_t restorer(link);
  link.SetDefaultTimeout(kSendTimeout);
  bool first = true;
  // Pauses before each kind except the first one moved. For waypoints and tracks this gives
  // waypoints, pause, tracks.
  const auto step = [&] {
    if (!first) channel.Pause();
    first = false;
  };
  if (m_transferKinds.HasMaps()) {
    step();
    // Must come before the two checks below: it fills in m_maxMapItems and m_mapCapacity and
    // leaves by exception if the unit refuses maps or the user declines the erase.
    const std::int16_t region = ReadRegionInfo(channel);
    const std::size_t entries = m_database->GetMaps().size();
    if (m_maxMapItems.IsSet() && entries > *m_maxMapItems) {
      // Reports only the excess: 70 maps against a limit of 64 show 6.
      m_messageBox.Ask(Format(5780, {std::to_wstring(entries - *m_maxMapItems)}), kNoticeIcon, 0);
      throw glo::ExitThread_t();
    }
    glo::Assert(m_mapCapacity.IsSet(), GLO_HERE);
    MapImageBuilder_t builder;
    {
      // Only the copy is made under the lock, so a long build does not block SetMapImageBuilder or
      // another transfer.
      std::lock_guard<std::mutex> lock(g_builderMutex);
      builder = g_builder;
    }
    if (!builder) throw glo::Exception_t(GLO_HERE, std::wstring(L"No map-set image builder is installed."));
    // The callbacks hold progress by reference, and the request points at the message box and
    // database, so the builder must be finished with them when it returns.
    MapImageRequest_t request{&m_messageBox,
                              &progress,
                              m_accessPoint.GetTerminateEvent(),
                              [&progress] { progress.SetPhase(ioa::ePhaseBuildIndexFiles, 0); },
                              [&progress] { progress.SetPhase(ioa::ePhaseBuildTrafficFiles, 0); },
                              [&progress] { progress.SetPhase(ioa::ePhaseBuildMapSet, 0); },
                              m_database.get(),
                              description,
                              static_cast<std::uint64_t>(*m_mapCapacity),
                              SupportsProtocolA914(channel.GetProtocols()),
                              IsSerial(),
                              m_tempPath};
    builder(request);
    std::error_code error;
    // This overload reports failure through error instead of throwing, so the failure can be
    // raised below with the path in its text.
    const std::uintmax_t bytes = std::filesystem::file_size(std::filesystem::path(m_tempPath), error);
    if (error) throw glo::Exception_t(GLO_HERE, L"Cannot open the map-set image " + m_tempPath);
    // The region write takes a 32-bit count, hence the narrowing.
    const auto size = glo::NumericCast<std::uint32_t>(static_cast<std::uint64_t>(bytes), GLO_HERE);
    bin::ifstream image(m_tempPath);
    if (image.bad()) throw glo::Exception_t(GLO_HERE, L"Cannot open the map-set image " + m_tempPath);
    UploadMapImage(channel, link, progress, region, image, size);
  }
  if (m_transferKinds.HasWaypoints()) {
    step();
    channel.SendWaypoints(*m_database, progress);
  }
  if (m_transferKinds.HasRoutes()) {
    step();
    channel.SendRoutes(*m_database, progress);
  }
  if (m_transferKinds.HasTracks()) {
    step();
    channel.SendTracks(*m_database, progress);
  }
}

void GpsXferThread_t::Receive(iog::Channel_t& channel, const ioa::ProductData_t& productData,
                              ioa::Progress_t& progress) {
  m_progressDialog.SetTitle(Format(5782, {productData.GetDescriptions().front()}));
  gdb::Database_t& db = *m_database;
  // Received data replaces what the database held. The IsEmpty check at the end relies on this, as
  // old items would hide an empty transfer.
  db.EraseAll();
  bool first = true;
  const auto step = [&] {
    if (!first) channel.Pause();
    first = false;
  };
  // Collects the name of each kind that was asked for, for the notice shown when nothing arrived.
  std::vector<std::wstring> words;
  if (m_transferKinds.HasMaps()) {
    step();
    // The region number is not needed for reading. The call is made for its check, which ends the
    // worker when the unit cannot transfer maps.
    ReadRegionInfo(channel);
    channel.ReceiveMaps(db, m_tempPath, progress);
    words.push_back(Text(5766));
  }
  if (m_transferKinds.HasWaypoints()) {
    step();
    channel.ReceiveWaypoints(db, progress);
    words.push_back(Text(5767));
  }
  if (m_transferKinds.HasRoutes()) {
    step();
    channel.ReceiveRoutes(db, progress);
    words.push_back(Text(5768));
  }
  if (m_transferKinds.HasTracks()) {
    step();
    channel.ReceiveTracks(db, progress);
    words.push_back(Text(5769));
  }
  if (!db.IsEmpty()) return;
  // Proximity waypoints alone have no step and no word: nothing came, and
  // the dialog closes without a notice.
  if (words.empty()) throw glo::ExitThread_t();
  if (words.size() > 4) throw glo::Assert_t(GLO_HERE);
  // The number of words picks the text: one gives 5762, two give 5763 and four give 5765. The
  // check above keeps the id within that range.
  m_messageBox.Ask(Format(5761 + static_cast<std::uint32_t>(words.size()), words), kNoticeIcon, 0);
  // An empty receive ends here, so Body never sets the done phase.
  throw glo::ExitThread_t();
}

// Besides returning the region number, stores the capacity and map limit that Send checks
// afterwards. Both are set before the status check, so they are filled in even when that check
// ends the worker.
std::int16_t GpsXferThread_t::ReadRegionInfo(ioa::Channel_t& channel) {
  glo::Assert(m_transferKinds.HasMaps(), GLO_HERE);
  ioa::KvexRgnInfo_t info;
  channel.GetMapRegionInfo(info);
  m_mapCapacity = info.GetRegionSize();
  m_maxMapItems = static_cast<std::uint32_t>(info.GetMaxMapCount());
  // Only a send erases, so only a send asks before erasing the maker's maps.
  if (!CheckMapRegionStatus(info, m_direction != 0, m_messageBox)) throw glo::ExitThread_t();
  return static_cast<std::int16_t>(info.GetRegion());
}

// Chooses the message for the exception being handled. It must be called from inside a catch
// handler, because the bare throw below ends the program when no exception is active. Types not
// listed here leave the function again for the caller to deal with.
void HandleGpsXferErrors(tui::MessageBoxIntf_t& messageBox, tui::ProgressDlgIntf_t& dialog,
                         const thr::Event_t& cancel) {
  const auto notice = [&](const std::wstring& text) { ShowNotice(messageBox, dialog, text); };
  try {
    throw;
  } catch (const iol::Abort_t& e) {
    // Codes 1 and 2 have their own texts. Any other code gets the general communications text,
    // unless the cancel event is set: Wait(0) only polls it, and a user who cancelled needs no
    // message.
    if (e.GetCode() == 1) {
      notice(Text(5788));
    } else if (e.GetCode() == 2) {
      notice(Text(5789));
    } else if (!cancel.Wait(0)) {
      // Silence here would leave the dialog without a word or an end.
      notice(Text(5793));
    }
  } catch (const glo::CommunicationsError_t&) {
    notice(Text(5793));
  } catch (const iog::SendLimitExceeded_t& e) {
    notice(e.GetText());
  } catch (const iog::InvalidUserData_t& e) {
    const std::wstring name =
        glo::NarrowToWide(e.GetName(), glo::CodePage_t(static_cast<std::uint32_t>(win::GetAnsiCodePage())));
    // Reasons 0 to 2 name the offending item, and 3 has a text without a name. Anything else is a
    // programming error and raises an assertion.
    switch (e.GetReason()) {
      case 0: notice(Format(8427, {name})); break;
      case 1: notice(Format(8428, {name})); break;
      case 2: notice(Format(8429, {name})); break;
      case 3: notice(Text(8430)); break;
      default: throw glo::Assert_t(GLO_HERE);
    }
  }
}

// m_baudRate dereferences the optional held by the base class, which is initialised first. The
// rate must therefore be set, as ThreadProc's serial condition ensures.
SerialGpsXferThread_t::SerialGpsXferThread_t(tui::ProgressDlgIntf_t& progressDialog,
                                             const glo::Optional_t<std::wstring>& portName,
                                             const glo::Optional_t<std::int32_t>& baudRate,
                                             const glo::Optional_t<std::wstring>& devicePath,
                                             const dio::UIAccessPoint_t& accessPoint,
                                             tui::MessageBoxIntf_t& messageBox, const DataKindSet_t& kinds,
                                             std::shared_ptr<gdb::Database_t> database, std::int32_t direction,
                                             const std::wstring& tempPath)
    : GpsXferThread_t(progressDialog, portName, baudRate, devicePath, accessPoint, messageBox, kinds,
                      std::move(database), direction, tempPath),
      m_baudRate(*GetBaudRate()) {}

void SerialGpsXferThread_t::Transfer(iog::Channel_t& channel, iol::Link_t& link,
                                     const ioa::ProductData_t& productData, ioa::Progress_t& progress) {
  // Shows the starting speed before any data moves; later changes of rate update the same line.
  ReportBaudRate(AsSerial(link));
  GpsXferThread_t::Transfer(channel, link, productData, progress);
}

void SerialGpsXferThread_t::ReportBaudRate(ios::SerialLink_t& link) {
  // Reads the rate from the port rather than from m_baudRate, so the line shows the speed in use
  // and not the one requested.
  GetProgressDialog().SetItemText(tui::kSecondLineId,
                                  Format(5740, {std::to_wstring(link.GetPort().GetBaudRate())}));
}

void SerialGpsXferThread_t::UploadMapImage(ioa::Channel_t& channel, iol::Link_t& link, ioa::Progress_t& progress,
                                           std::int16_t region, bin::istream& image, std::uint32_t size) {
  ios::SerialLink_t& serial = AsSerial(link);
  // The rate changes only if the unit lists A001 and the port is not already at the requested
  // speed. A request for 115200 on a port at 9600 negotiates; a request for 9600 goes straight to
  // the write.
  if (SupportsProtocolA001(channel.GetProtocols()) &&
      serial.GetPort().GetBaudRate() != static_cast<std::uint32_t>(m_baudRate)) {
    GetProgressDialog().SetItemText(tui::kSecondLineId, Text(5745));
    serial.NegotiateBaudRate(static_cast<std::uint32_t>(m_baudRate));
    ReportBaudRate(serial);
  }
  try {
    channel.WriteRegion(region, size, image, progress);
  } catch (const glo::Terminate_t&) {
    // On termination the return to 9600 is left out, as its waits watch the same terminate event.
    throw;
  } catch (...) {
    // A failed write must not leave the unit at the fast rate, where the
    // next transfer at 9600 could not reach it; the write's own error is
    // what the user is told.
    try {
      ReturnTo9600(serial);
    } catch (...) {
    }
    // Rethrows the write's exception; one from ReturnTo9600 has been dropped by the inner catch.
    throw;
  }
  // After a successful write, a failure to get back to 9600 is not swallowed: it fails the
  // transfer, since the steps that follow need a working link.
  ReturnTo9600(serial);
}

// Sets the port back and then probes until the unit takes a command at that speed. Returning
// normally means that a probe was sent without error.
void SerialGpsXferThread_t::ReturnTo9600(ios::SerialLink_t& link) {
  if (link.GetPort().GetBaudRate() != 9600) {
    link.SetBaudRate(9600);
    ReportBaudRate(link);
  }
  const thr::Event_t& terminate = link.GetTerminateEvent();
  // Gives the unit time before the first probe. This wait also happens when the rate was already
  // 9600, and it is not counted in the stopwatch started after it.
  thr::Delay_t(800, terminate);
  const win::Stopwatch_t stopwatch;
  for (;;) {
    thr::Delay_t(200, terminate);
    try {
      // Uses its own short timeout in place of the link's longer default, so an unanswered probe
      // fails quickly and the loop can try again.
      link.Send(ioa::CommandPacket_t(kProbeCommand), kProbeTimeout);
      return;
    } catch (const glo::Terminate_t&) {
      // Caught separately so that a cancel ends the loop at once instead of counting as one more
      // failed probe.
      throw;
    } catch (const glo::CommunicationsError_t&) {
      // The limit is tested only after a failed probe, so at least one is always sent. Once more
      // than 10000 has elapsed, the last probe's own error goes to the caller.
      if (stopwatch.GetElapsed() > kReturnGiveUp) throw;
    }
  }
}

}  // namespace gdx
