// Image transfers. The link lives as long as the worker, the channel only
// for the transfer; every wait of the link watches the dialog's cancel.
#include "BIO_GpsXferThread.h"

#include "BIO_Exception.h"
#include "BIO_Packets.h"
#include "BIO_ScreenShot.h"
#include "DIO_Exception.h"
#include "DIO_Reference.h"
#include "DIO_Thread.h"
#include "ERR_FatalDialog.h"
#include "ERR_FatalDialogRef.h"
#include "GLO_Exception.h"
#include "IOL_Exception.h"
#include "IOS_SerialLink.h"
#include "IOU_UsbLink.h"
#include "TUI_MessageBox.h"
#include "TUI_ProgressDlgIntf.h"
#include "WIN_Bitmap.h"
#include "WIN_Error.h"
#include "WIN_ResString.h"
#include "WIN_StructuredException.h"

#include <exception>

namespace bio {

namespace {

// Goes with the messages about a broken connection; refusals and the timeout message pass 0
// instead.
constexpr std::uint32_t kNoticeIcon = 0x30;

// Loading the string may throw, so HandleFailure, which is noexcept, calls this only inside try
// blocks.
std::wstring Text(std::uint32_t id) { return win::ResString_t(id, GLO_HERE).Get(); }

// Gives the share of one image in the progress total. A negative row count is taken as 0, since
// the cast would turn -1 into 4294967295. For example, 240 rows of 160 bytes give 38400.
std::uint32_t PixelBytes(const ImageInfo_t& image) {
  const auto rows = image.definition.rows < 0 ? 0u : static_cast<std::uint32_t>(image.definition.rows);
  return rows * image.definition.rowBytes;
}

// Reads path and tests it against the image; the errors of an unreadable
// or unfitting file give false, anything else passes through.
bool FileFits(const ImageInfo_t& image, const std::wstring& path) {
  try {
    std::vector<std::uint8_t> info, pixels;
    win::ReadBitmapFile(path, info, pixels);
    // The check has no result to test; a bitmap that does not fit is reported by an exception,
    // which the handlers below turn into false.
    Channel_t::CheckBitmap(image.definition, info);
    return true;
  } catch (const ImageMismatch_t&) {
  } catch (const InvalidBitmap_t&) {
  } catch (const UnsupportedImage_t&) {
  } catch (const win::FileError_t&) {
  } catch (const glo::FileError_t&) {
  }
  return false;
}

// Reads the file again, because FileFits keeps nothing of what it read. An error here is no longer
// turned into false but ends the transfer through HandleFailure.
void Send(Channel_t& channel, const ImageInfo_t& image, const std::wstring& path, thr::Progress_t& progress) {
  std::vector<std::uint8_t> info, pixels;
  win::ReadBitmapFile(path, info, pixels);
  channel.SendImage(image, info, pixels, progress);
}

// The file is written only after the whole image has arrived, so a broken or cancelled transfer
// does not leave a partial file for that image.
void Receive(Channel_t& channel, const ImageInfo_t& image, const std::wstring& path, thr::Progress_t& progress) {
  std::vector<std::uint8_t> info, pixels;
  channel.ReceiveImage(image, info, pixels, progress);
  win::WriteBitmapFile(path, info, pixels);
}

// Tells the refusal and leaves; the dialog then only closes.
[[noreturn]] void Refuse(tui::MessageBoxIntf_t& messageBox, const std::wstring& text) {
  messageBox.Ask(text + Text(8617), 0, 0);
  // HandleFailure closes the dialog for this exception without a second message. On its way there
  // it unwinds Transfer, so a serial link still gets its rate set back.
  throw glo::ExitThread_t();
}

// Shows an error in the fatal dialog through a proxy. It is called from exception handlers of a
// noexcept method, so a failure to report is dropped rather than passed on.
template <class... Args_t>
void Report(const dio::UIAccessPoint_t& accessPoint, const Args_t&... args) noexcept {
  try {
    dio::UIAccessPoint_t point(accessPoint);
    dio::RemoteReference_t reference(err::kFatalDialogId, point);
    err::ProxyFatalDialog_t report(reference, args...);
  } catch (...) {
  }
}

// A request describes a port name with a rate, or a device path, never both.
template <class Request_t>
bool IsSerial(const Request_t& request) {
  const bool serial = request.portName.IsSet() && request.baudRate.IsSet();
  // Exactly one side must be true. A name with a rate and no path gives true against false and
  // passes, and a path alone gives false against true and passes. A name without a rate gives
  // false on both sides and fails, as does a request with everything set.
  glo::Assert(serial != request.devicePath.IsSet(), GLO_HERE);
  return serial;
}

}  // namespace

// Turns an image name into one file name inside folder. With folder "C:/maps", the name "a/b:c"
// gives "C:/maps/a_b_c.bmp".
std::wstring ImageFilePath(const std::wstring& folder, const std::wstring& imageName) {
  std::wstring name;
  for (const wchar_t c : imageName) {
    // Separators, the colon and control characters are replaced, so a name coming from the image
    // list cannot point into another folder.
    const bool bad = c == L'/' || c == L'\\' || c == L':' || c < 0x20 || c == 0x7f;
    name += bad ? L'_' : c;
  }
  // A name that is empty or only a directory reference becomes "_", which gives "_.bmp".
  if (name.empty() || name == L"." || name == L"..") name = L"_";
  std::wstring path = folder;
  if (path.empty() || path.back() != L'/') path += L'/';
  return path + name + L".bmp";
}

void ImageXferProgress_t::Changed() {
  const double percent = GetPercent();
  // The cast drops the fraction, so half is added away from zero first to round: 49.4 gives 49,
  // 49.5 gives 50 and -0.5 gives -1.
  m_dialog.SetPos(static_cast<int>(percent >= 0 ? percent + 0.5 : percent - 0.5));
}

// Both dialogs are kept by reference and must outlive the worker; the thread procedures create the
// proxies before it for that reason.
ImageXferWorker_t::ImageXferWorker_t(tui::ProgressDlgIntf_t& progressDialog, tui::MessageBoxIntf_t& messageBox,
                                     const dio::UIAccessPoint_t& accessPoint, std::int32_t direction)
    : m_progressDialog(progressDialog),
      m_messageBox(messageBox),
      m_accessPoint(accessPoint),
      m_progress(progressDialog),
      m_direction(direction) {}

ImageXferWorker_t::~ImageXferWorker_t() = default;

// Fixed frame for the workers: CreateLink, Prepare and Transfer are the steps that differ. Nothing
// may escape, so each failure ends in HandleFailure.
void ImageXferWorker_t::Run() noexcept {
  try {
    {
      // The inner block ends the channel before the dialog is told anything. On an exception it is
      // likewise gone before HandleFailure runs, while the link remains with the worker.
      Channel_t channel(CreateLink());
      Prepare(channel);
      Transfer(channel);
    }
    // A wait of 0 only looks at the event. Once the dialog has asked the worker to stop, it is not
    // called any more.
    if (!m_accessPoint.GetTerminateEvent().Wait(0)) {
      // Finished has to come before Close, because the screen shot dialog copies its results to
      // the caller there.
      m_progressDialog.Finished();
      m_progressDialog.Close();
    }
  } catch (...) {
    HandleFailure();
  }
}

// May only be called while an exception is being handled, since the bare throw below would
// otherwise end the program. It rethrows the current exception to sort it by type. The handlers
// are tried from top to bottom, so the general ones must stay last.
void ImageXferWorker_t::HandleFailure() noexcept {
  // Close shares the try block with Ask, so the dialog is not closed if the message could not be
  // shown.
  const auto notice = [this](std::uint32_t id, std::uint32_t type) {
    try {
      m_messageBox.Ask(Text(id), type, 0);
      m_progressDialog.Close();
    } catch (...) {
    }
  };
  const auto close = [this] {
    try {
      m_progressDialog.Close();
    } catch (...) {
    }
  };
  try {
    throw;
  } catch (const glo::ExitThread_t&) {
    // Whoever threw ExitThread_t has already told the user. Terminate_t, handled next, neither
    // shows a message nor closes the dialog.
    close();
  } catch (const glo::Terminate_t&) {
  } catch (const glo::Timeout_t&) {
    notice(GetNotRespondingText(), 0);
  } catch (const iol::Abort_t& e) {
    // Codes 1 and 2 have their own texts. Any other code is reported with the general text, but
    // only if the dialog has not asked for the stop itself.
    if (e.GetCode() == 1) {
      notice(8606, kNoticeIcon);
    } else if (e.GetCode() == 2) {
      notice(8607, kNoticeIcon);
    } else if (!m_accessPoint.GetTerminateEvent().Wait(0)) {
      // Another code would leave the dialog open with nothing to say.
      notice(8608, kNoticeIcon);
    }
  } catch (const glo::CommunicationsError_t&) {
    notice(8608, kNoticeIcon);
  } catch (const dio::Exception_t& e) {
    try {
      // Builds the fatal dialog object directly instead of going through the proxy as Report does,
      // and does not close the progress dialog afterwards.
      err::FatalDialog_t log(e);
    } catch (...) {
    }
  } catch (const win::StructuredException_t& e) {
    // The report is made before the close, while the dialog that serves the proxies is still
    // there.
    Report(m_accessPoint, GLO_HERE, e);
    close();
  } catch (const glo::Exception_t& e) {
    Report(m_accessPoint, e);
    close();
  } catch (const std::exception& e) {
    Report(m_accessPoint, GLO_HERE, e);
    close();
  } catch (...) {
    try {
      // Text is evaluated before Report is entered, so Report's own handler would not catch its
      // failure; the outer try block does.
      Report(m_accessPoint, GLO_HERE, Text(8605));
    } catch (...) {
    }
    close();
  }
}

// Entry point of the worker thread. It takes over the request, builds the proxies and picks the
// serial or USB worker by the fields that are set.
unsigned GpsSingleXferThread_t::ThreadProc(dio::ThreadContext_t* context) {
  // Must come first, so that structured exceptions raised in this thread can reach HandleFailure
  // as win::StructuredException_t.
  win::InstallStructuredExceptionTranslator();
  glo::Assert(context != nullptr && context->GetArgument() != nullptr, GLO_HERE);
  // Takes ownership of the argument, which is freed when the procedure returns. The cast is
  // unchecked and relies on StartWorker having passed this very type.
  const std::unique_ptr<GpsSingleXferRequest_t> owned(static_cast<GpsSingleXferRequest_t*>(context->GetArgument()));
  const GpsSingleXferRequest_t request = *owned;
  dio::UIAccessPoint_t accessPoint = context->GetUIAccessPoint();
  // The order of declaration matters: references, then proxies, then worker. They are destroyed in
  // reverse, so the worker and its link go while the proxies it refers to still exist.
  dio::RemoteReference_t progressRef(tui::kProgressDialogId, accessPoint);
  dio::RemoteReference_t boxRef(tui::kMessageBoxId, accessPoint);
  tui::ProxyProgressDlg_t progressDialog(progressRef);
  tui::ProxyMessageBox_t messageBox(boxRef);
  std::unique_ptr<GpsSingleXferThread_t> worker;
  if (IsSerial(request)) {
    worker = std::make_unique<SerialGpsSingleXferThread_t>(*request.portName, *request.baudRate, progressDialog,
                                                           messageBox, accessPoint, request.direction, request.image,
                                                           request.filePath);
  } else {
    worker = std::make_unique<UsbGpsSingleXferThread_t>(*request.devicePath, progressDialog, messageBox, accessPoint,
                                                        request.direction, request.image, request.filePath);
  }
  // Run handles its failures itself, so the return value below is 0 whether or not the transfer
  // succeeded.
  worker->Run();
  return 0;
}

GpsSingleXferThread_t::GpsSingleXferThread_t(tui::ProgressDlgIntf_t& progressDialog,
                                             tui::MessageBoxIntf_t& messageBox,
                                             const dio::UIAccessPoint_t& accessPoint, std::int32_t direction,
                                             const ImageInfo_t& image, const std::wstring& filePath)
    : ImageXferWorker_t(progressDialog, messageBox, accessPoint, direction), m_image(image), m_filePath(filePath) {}

// Makes sense only when sending; when receiving, the file is the target and need not exist yet.
bool GpsSingleXferThread_t::CheckImageFile() {
  glo::Assert(m_direction == 0, GLO_HERE);
  return FileFits(m_image, m_filePath);
}

void GpsSingleXferThread_t::Transfer(Channel_t& channel) {
  m_progress.SetTotal(PixelBytes(m_image));
  if (m_direction != 0) {
    m_progressDialog.SetItemText(tui::kSecondLineId, Text(8616));
    Receive(channel, m_image, m_filePath, m_progress);
    return;
  }
  m_progressDialog.SetItemText(tui::kSecondLineId, Text(8615));
  // The file is tested before the first image data is sent, so an unfitting file is refused
  // without touching the image in the unit.
  if (!CheckImageFile()) Refuse(m_messageBox, win::ResString_t(8618, GLO_HERE).Format(m_filePath, GLO_HERE));
  Send(channel, m_image, m_filePath, m_progress);
}

// Works like the procedure of the single transfer, with a list of images and a folder in the
// request.
unsigned GpsXferThread_t::ThreadProc(dio::ThreadContext_t* context) {
  win::InstallStructuredExceptionTranslator();
  glo::Assert(context != nullptr && context->GetArgument() != nullptr, GLO_HERE);
  const std::unique_ptr<GpsXferRequest_t> owned(static_cast<GpsXferRequest_t*>(context->GetArgument()));
  const GpsXferRequest_t request = *owned;
  dio::UIAccessPoint_t accessPoint = context->GetUIAccessPoint();
  dio::RemoteReference_t progressRef(tui::kProgressDialogId, accessPoint);
  dio::RemoteReference_t boxRef(tui::kMessageBoxId, accessPoint);
  tui::ProxyProgressDlg_t progressDialog(progressRef);
  tui::ProxyMessageBox_t messageBox(boxRef);
  std::unique_ptr<GpsXferThread_t> worker;
  if (IsSerial(request)) {
    worker = std::make_unique<SerialGpsXferThread_t>(*request.portName, *request.baudRate, progressDialog, messageBox,
                                                     accessPoint, request.direction, request.images, request.folder);
  } else {
    worker = std::make_unique<UsbGpsXferThread_t>(*request.devicePath, progressDialog, messageBox, accessPoint,
                                                  request.direction, request.images, request.folder);
  }
  worker->Run();
  return 0;
}

GpsXferThread_t::GpsXferThread_t(tui::ProgressDlgIntf_t& progressDialog, tui::MessageBoxIntf_t& messageBox,
                                 const dio::UIAccessPoint_t& accessPoint, std::int32_t direction,
                                 const std::vector<ImageInfo_t>& images, const std::wstring& folder)
    : ImageXferWorker_t(progressDialog, messageBox, accessPoint, direction), m_images(images), m_folder(folder) {}

// Returns the images whose files cannot be used, in list order. An empty result means that the
// whole set can be sent.
std::vector<ImageInfo_t> GpsXferThread_t::CheckImageFiles() {
  glo::Assert(m_direction == 0, GLO_HERE);
  std::vector<ImageInfo_t> failed;
  for (const ImageInfo_t& image : m_images) {
    if (!FileFits(image, ImageFilePath(m_folder, image.name))) failed.push_back(image);
  }
  return failed;
}

void GpsXferThread_t::Transfer(Channel_t& channel) {
  std::uint32_t total = 0;
  // One total covers the whole set, so the bar runs through once instead of restarting per image.
  // Images of 38400 and 19200 bytes give 57600.
  for (const ImageInfo_t& image : m_images) total += PixelBytes(image);
  m_progress.SetTotal(total);
  if (m_direction != 0) {
    m_progressDialog.SetItemText(tui::kSecondLineId, Text(8614));
    // Each file is written before the next image is requested, so files already received stay on
    // disk if a later one fails.
    for (const ImageInfo_t& image : m_images) Receive(channel, image, ImageFilePath(m_folder, image.name), m_progress);
    return;
  }
  m_progressDialog.SetItemText(tui::kSecondLineId, Text(8609));
  const std::vector<ImageInfo_t> failed = CheckImageFiles();
  if (!failed.empty()) {
    std::wstring lines;
    // Puts each rejected path on a line of its own, indented by a tab, and names them all in one
    // message.
    for (const ImageInfo_t& image : failed) lines += L"\t" + ImageFilePath(m_folder, image.name) + L"\n";
    Refuse(m_messageBox, win::ResString_t(8611, GLO_HERE).Format(lines, GLO_HERE));
  }
  // Reached only when every file has passed the check, so one bad file stops the set before any
  // image is replaced.
  for (const ImageInfo_t& image : m_images) Send(channel, image, ImageFilePath(m_folder, image.name), m_progress);
}

unsigned GpsScreenShotThread_t::ThreadProc(dio::ThreadContext_t* context) {
  win::InstallStructuredExceptionTranslator();
  glo::Assert(context != nullptr && context->GetArgument() != nullptr, GLO_HERE);
  const std::unique_ptr<GpsScreenShotRequest_t> owned(static_cast<GpsScreenShotRequest_t*>(context->GetArgument()));
  // This copy also holds a share of the screen buffers. It lives until Run has returned, so info
  // and pixels stay valid even if the dialog has gone by then.
  const GpsScreenShotRequest_t request = *owned;
  glo::Assert(request.info != nullptr && request.pixels != nullptr, GLO_HERE);
  dio::UIAccessPoint_t accessPoint = context->GetUIAccessPoint();
  dio::RemoteReference_t progressRef(tui::kProgressDialogId, accessPoint);
  dio::RemoteReference_t boxRef(tui::kMessageBoxId, accessPoint);
  tui::ProxyProgressDlg_t progressDialog(progressRef);
  tui::ProxyMessageBox_t messageBox(boxRef);
  std::unique_ptr<GpsScreenShotThread_t> worker;
  if (IsSerial(request)) {
    worker = std::make_unique<SerialGpsScreenShotThread_t>(*request.portName, *request.baudRate, progressDialog,
                                                           messageBox, accessPoint, *request.info, *request.pixels);
  } else {
    worker = std::make_unique<UsbGpsScreenShotThread_t>(*request.devicePath, progressDialog, messageBox, accessPoint,
                                                        *request.info, *request.pixels);
  }
  worker->Run();
  return 0;
}

// Passes direction 1, the receiving side, since a screen shot is only ever read from the unit. The
// two vectors are kept by reference and belong to the shared buffers of the request.
GpsScreenShotThread_t::GpsScreenShotThread_t(tui::ProgressDlgIntf_t& progressDialog,
                                             tui::MessageBoxIntf_t& messageBox,
                                             const dio::UIAccessPoint_t& accessPoint, std::vector<std::uint8_t>& info,
                                             std::vector<std::uint8_t>& pixels)
    : ImageXferWorker_t(progressDialog, messageBox, accessPoint, 1), m_info(info), m_pixels(pixels) {}

// Looks up the screen format by product id. Run calls this before Transfer, so an unsupported unit
// is turned away before the baud rate is changed or a screen is requested.
void GpsScreenShotThread_t::Prepare(Channel_t& channel) {
  m_format = FindScreenFormat(channel.GetProductData().GetProductId());
  if (m_format == nullptr) {
    // Not an error: the unit just cannot do it. The dialog only closes.
    m_messageBox.Ask(Text(8600), 0, 0);
    throw glo::ExitThread_t();
  }
}

void GpsScreenShotThread_t::Transfer(Channel_t& channel) {
  glo::Assert(m_format != nullptr, GLO_HERE);
  const ScreenFormat_t* format = m_format;
  // Switched off before the command goes out, so the user cannot cancel once the unit has been
  // asked for its screen.
  m_progressDialog.DisableCancel();
  channel.SendCommand(kScreenRequestCommand);
  iol::Link_t& link = channel.GetLink();
  ScreenShotStream_t stream(*format);
  RawPacket_t first(kScreenPacketId);
  link.Receive(first, link.GetDefaultTimeout());
  // The first packet describes the picture; Begin yields the size that the progress total needs,
  // so it must come before any call of Add.
  const std::size_t total = stream.Begin(first.GetBytes());
  m_progressDialog.SetItemText(tui::kSecondLineId, Text(8601));
  m_progress.SetTotal(static_cast<std::uint32_t>(total));
  // Ends when Add reports the picture complete, or by an exception from Receive or Add. Each pass
  // uses a new packet and its own timeout.
  for (bool complete = false; !complete;) {
    RawPacket_t packet(kScreenPacketId);
    link.Receive(packet, link.GetDefaultTimeout());
    const std::size_t length = stream.Add(packet.GetBytes(), complete);
    // A packet may add nothing to the picture, and then the progress is left alone.
    if (length != 0) m_progress.Advance(static_cast<std::uint32_t>(length));
  }
  // The picture is built in local vectors and moved over at the end, so the shared buffers stay
  // unchanged if MakeDib throws. The dialog reads them only in Finished, which Run calls after
  // this method has returned.
  std::vector<std::uint8_t> info, pixels;
  stream.MakeDib(info, pixels);
  m_info = std::move(info);
  m_pixels = std::move(pixels);
}

template <class Base_t>
SerialImageXfer_t<Base_t>::~SerialImageXfer_t() = default;

// Creates the link on the first call and returns the same one afterwards. Transfer relies on this
// to reach the link that the channel is already using.
template <class Base_t>
iol::Link_t& SerialImageXfer_t<Base_t>::CreateLink() {
  // The link starts at 9600 whatever rate was requested, and gets the terminate event so that its
  // waits can be cancelled.
  if (!m_link) m_link = std::make_unique<ios::SerialLink_t>(this->m_accessPoint.GetTerminateEvent(), m_portName, 9600);
  glo::Assert(m_link != nullptr, GLO_HERE);
  return *m_link;
}

template <class Base_t>
void SerialImageXfer_t<Base_t>::Transfer(Channel_t& channel) {
  // The downcast holds because CreateLink above stores nothing but a SerialLink_t.
  ios::SerialLink_t& link = static_cast<ios::SerialLink_t&>(CreateLink());
  // Done before the guard below exists, so the way back to 9600 is taken only after a successful
  // switch.
  link.NegotiateBaudRate(static_cast<std::uint32_t>(m_baudRate));
  // Back to 9600 however the transfer ends; a failure there is not told.
  struct Back_t {
    ios::SerialLink_t& link;
    // The destructor also runs while an exception is passing through, and a second one leaving it
    // would end the program; that is why everything is caught here.
    ~Back_t() {
      try {
        link.NegotiateBaudRate(9600);
      } catch (...) {
      }
    }
  } back{link};
  // Runs the transfer of the wrapped worker at the new rate. The guard acts when this returns or
  // throws, while the channel and the link still exist.
  Base_t::Transfer(channel);
}

template <class Base_t>
UsbImageXfer_t<Base_t>::~UsbImageXfer_t() = default;

// Same scheme as the serial link: created once, then reused. There is no rate to negotiate, so
// Transfer is taken from the base unchanged.
template <class Base_t>
iol::Link_t& UsbImageXfer_t<Base_t>::CreateLink() {
  if (!m_link) m_link = std::make_unique<iou::UsbLink_t>(this->m_accessPoint.GetTerminateEvent(), m_devicePath, false);
  glo::Assert(m_link != nullptr, GLO_HERE);
  return *m_link;
}

// The member bodies of both templates are defined in this source file, so other sources can link
// only to the combinations listed here. A new kind of worker needs its own pair of lines.
template class SerialImageXfer_t<GpsSingleXferThread_t>;
template class UsbImageXfer_t<GpsSingleXferThread_t>;
template class SerialImageXfer_t<GpsXferThread_t>;
template class UsbImageXfer_t<GpsXferThread_t>;
template class SerialImageXfer_t<GpsScreenShotThread_t>;
template class UsbImageXfer_t<GpsScreenShotThread_t>;

}  // namespace bio
