// The image dialogs. The worker owns its request record once started and
// reaches the dialog only through the proxies of its thread.
#include "BIO_GpsXferDialog.h"

#include "BIO_GpsXferThread.h"
#include "DIO_Thread.h"
#include "ERR_FatalDialog.h"

#include <utility>

namespace bio {

namespace {

// The worker owns its request; it runs once the port or device is free of
// any earlier worker.
template <class Request_t>
std::unique_ptr<dio::Thread_t> Start(unsigned (*proc)(dio::ThreadContext_t*), ui::Window_t window,
                                     std::unique_ptr<Request_t> request) {
  // The two halves of the choice match the two ways a request is completed: a serial dialog sets
  // portName, a USB dialog sets devicePath. The string is built before the request is handed over
  // on the next line, because request must not be read after that.
  const std::wstring unit = request->portName.IsSet() ? *request->portName : *request->devicePath;
  // The window is passed on so that the worker's proxies can reach the dialog, so it has to exist
  // before Start is called.
  return std::make_unique<dio::Thread_t>(proc, window, tui::kServeCallMessage, std::move(request), unit);
}

}  // namespace

// Only stores the job. No thread runs until OnInitDialog of a derived class calls StartWorker. A
// direction of 0 sends the file to the unit, and any other value receives the image into it.
GpsSingleXferDialog_t::GpsSingleXferDialog_t(std::int32_t direction, const ImageInfo_t& image,
                                             const std::wstring& filePath)
    : tui::ProgressDlg_t(ui::Window_t(), 0, tui::kNormalProgress, tui::kProgressDialogTemplate,
                         new err::FatalDialog_t),
      m_direction(direction),
      m_image(image),
      m_filePath(filePath) {}

// The derived destructors are defaulted, so ending the worker happens here for the serial and the
// USB dialog alike.
GpsSingleXferDialog_t::~GpsSingleXferDialog_t() { dio::EndWorker(m_worker); }

void GpsSingleXferDialog_t::StopJob() { dio::StopWorker(m_worker); }

// Fills in only what both kinds of connection share. The caller still has to add either a port
// name with a baud rate or a device path before StartWorker, since the worker asserts that exactly
// one of these is present.
std::unique_ptr<GpsSingleXferRequest_t> GpsSingleXferDialog_t::MakeRequest() const {
  auto request = std::make_unique<GpsSingleXferRequest_t>();
  request->direction = m_direction;
  request->image = m_image;
  request->filePath = m_filePath;
  return request;
}

// The thread procedure casts its untyped argument back to GpsSingleXferRequest_t, so the procedure
// named here and the request type must be changed together.
void GpsSingleXferDialog_t::StartWorker(std::unique_ptr<GpsSingleXferRequest_t> request) {
  m_worker = Start(&GpsSingleXferThread_t::ThreadProc, GetWindow(), std::move(request));
}

// Takes a folder instead of a file path; the worker derives one file name per image from the
// image's name with ImageFilePath. Direction is read as in the single transfer.
GpsXferDialog_t::GpsXferDialog_t(std::int32_t direction, const std::vector<ImageInfo_t>& images,
                                 const std::wstring& folder)
    : tui::ProgressDlg_t(ui::Window_t(), 0, tui::kNormalProgress, tui::kProgressDialogTemplate,
                         new err::FatalDialog_t),
      m_direction(direction),
      m_images(images),
      m_folder(folder) {}

GpsXferDialog_t::~GpsXferDialog_t() { dio::EndWorker(m_worker); }

void GpsXferDialog_t::StopJob() { dio::StopWorker(m_worker); }

// The connection fields stay unset here, as in the single transfer, and are added by the derived
// OnInitDialog.
std::unique_ptr<GpsXferRequest_t> GpsXferDialog_t::MakeRequest() const {
  auto request = std::make_unique<GpsXferRequest_t>();
  request->direction = m_direction;
  request->images = m_images;
  request->folder = m_folder;
  return request;
}

void GpsXferDialog_t::StartWorker(std::unique_ptr<GpsXferRequest_t> request) {
  m_worker = Start(&GpsXferThread_t::ThreadProc, GetWindow(), std::move(request));
}

// The caller's vectors are held by pointer and must live until the dialog is done. The worker is
// given the buffers in m_shot instead, which it shares with the dialog.
GpsScreenShotDialog_t::GpsScreenShotDialog_t(std::vector<std::uint8_t>& info, std::vector<std::uint8_t>& pixels)
    : tui::ProgressDlg_t(ui::Window_t(), 0, tui::kNormalProgress, tui::kProgressDialogTemplate,
                         new err::FatalDialog_t),
      m_info(&info),
      m_pixels(&pixels),
      m_shot(std::make_shared<ScreenShot_t>()) {}

GpsScreenShotDialog_t::~GpsScreenShotDialog_t() { dio::EndWorker(m_worker); }

void GpsScreenShotDialog_t::StopJob() { dio::StopWorker(m_worker); }

// Run calls this through the proxy after a complete transfer that was not cancelled. After a
// failure or a cancel the caller's vectors keep what they held before.
void GpsScreenShotDialog_t::Finished() {
  // The worker wrote the screen before it said it had finished, and writes
  // nothing after; the caller's vectors are filled only here, so a worker
  // let go never reaches them.
  *m_info = m_shot->info;
  *m_pixels = m_shot->pixels;
  // Comes after the copies, so the results are already in place when the base class handles the
  // end of the job.
  tui::ProgressDlg_t::Finished();
}

std::unique_ptr<GpsScreenShotRequest_t> GpsScreenShotDialog_t::MakeRequest() const {
  auto request = std::make_unique<GpsScreenShotRequest_t>();
  // These two pointers lead into the object held by shot below. They stay valid only while someone
  // holds that object, so the three fields have to be set together.
  request->info = &m_shot->info;
  request->pixels = &m_shot->pixels;
  // Gives the worker its own share of the buffers, so they outlast the dialog if the worker is
  // still writing when the dialog goes away.
  request->shot = m_shot;
  return request;
}

void GpsScreenShotDialog_t::StartWorker(std::unique_ptr<GpsScreenShotRequest_t> request) {
  m_worker = Start(&GpsScreenShotThread_t::ThreadProc, GetWindow(), std::move(request));
}

// The baud rate is the one used for the transfer itself; the link is opened at 9600 and switched
// to it later.
SerialGpsSingleXferDialog_t::SerialGpsSingleXferDialog_t(std::int32_t direction, const ImageInfo_t& image,
                                                         const std::wstring& filePath, const std::wstring& portName,
                                                         std::int32_t baudRate)
    : GpsSingleXferDialog_t(direction, image, filePath), m_portName(portName), m_baudRate(baudRate) {}

SerialGpsSingleXferDialog_t::~SerialGpsSingleXferDialog_t() = default;

// The base class goes first, then the request is completed, and the thread starts last, because
// the worker may call back into the dialog as soon as it runs. The base result is returned
// unchanged and does not decide whether the worker starts.
bool SerialGpsSingleXferDialog_t::OnInitDialog() {
  const bool result = GpsSingleXferDialog_t::OnInitDialog();
  std::unique_ptr<GpsSingleXferRequest_t> request = MakeRequest();
  request->portName = m_portName;
  // Name and rate belong together: a request with a name but no rate does not count as serial in
  // the worker and fails its assertion.
  request->baudRate = m_baudRate;
  StartWorker(std::move(request));
  return result;
}

SerialGpsXferDialog_t::SerialGpsXferDialog_t(std::int32_t direction, const std::vector<ImageInfo_t>& images,
                                             const std::wstring& folder, const std::wstring& portName,
                                             std::int32_t baudRate)
    : GpsXferDialog_t(direction, images, folder), m_portName(portName), m_baudRate(baudRate) {}

SerialGpsXferDialog_t::~SerialGpsXferDialog_t() = default;

// Same order as in the single transfer: base dialog, complete request, then worker.
bool SerialGpsXferDialog_t::OnInitDialog() {
  const bool result = GpsXferDialog_t::OnInitDialog();
  std::unique_ptr<GpsXferRequest_t> request = MakeRequest();
  request->portName = m_portName;
  request->baudRate = m_baudRate;
  StartWorker(std::move(request));
  return result;
}

SerialGpsScreenShotDialog_t::SerialGpsScreenShotDialog_t(std::vector<std::uint8_t>& info,
                                                         std::vector<std::uint8_t>& pixels,
                                                         const std::wstring& portName, std::int32_t baudRate)
    : GpsScreenShotDialog_t(info, pixels), m_portName(portName), m_baudRate(baudRate) {}

SerialGpsScreenShotDialog_t::~SerialGpsScreenShotDialog_t() = default;

// MakeRequest has already attached the shared buffers, so only the port and rate are missing here.
bool SerialGpsScreenShotDialog_t::OnInitDialog() {
  const bool result = GpsScreenShotDialog_t::OnInitDialog();
  std::unique_ptr<GpsScreenShotRequest_t> request = MakeRequest();
  request->portName = m_portName;
  request->baudRate = m_baudRate;
  StartWorker(std::move(request));
  return result;
}

UsbGpsSingleXferDialog_t::UsbGpsSingleXferDialog_t(std::int32_t direction, const ImageInfo_t& image,
                                                   const std::wstring& filePath, const std::wstring& devicePath)
    : GpsSingleXferDialog_t(direction, image, filePath), m_devicePath(devicePath) {}

UsbGpsSingleXferDialog_t::~UsbGpsSingleXferDialog_t() = default;

// Sets a device path and leaves port name and rate unset, which is what makes the worker choose
// its USB variant.
bool UsbGpsSingleXferDialog_t::OnInitDialog() {
  const bool result = GpsSingleXferDialog_t::OnInitDialog();
  std::unique_ptr<GpsSingleXferRequest_t> request = MakeRequest();
  request->devicePath = m_devicePath;
  StartWorker(std::move(request));
  return result;
}

UsbGpsXferDialog_t::UsbGpsXferDialog_t(std::int32_t direction, const std::vector<ImageInfo_t>& images,
                                       const std::wstring& folder, const std::wstring& devicePath)
    : GpsXferDialog_t(direction, images, folder), m_devicePath(devicePath) {}

UsbGpsXferDialog_t::~UsbGpsXferDialog_t() = default;

// The request must be complete before StartWorker, since ownership passes to the thread there.
bool UsbGpsXferDialog_t::OnInitDialog() {
  const bool result = GpsXferDialog_t::OnInitDialog();
  std::unique_ptr<GpsXferRequest_t> request = MakeRequest();
  request->devicePath = m_devicePath;
  StartWorker(std::move(request));
  return result;
}

UsbGpsScreenShotDialog_t::UsbGpsScreenShotDialog_t(std::vector<std::uint8_t>& info, std::vector<std::uint8_t>& pixels,
                                                   const std::wstring& devicePath)
    : GpsScreenShotDialog_t(info, pixels), m_devicePath(devicePath) {}

UsbGpsScreenShotDialog_t::~UsbGpsScreenShotDialog_t() = default;

// The worker writes to the shared buffers; the caller's vectors are not touched until Finished.
bool UsbGpsScreenShotDialog_t::OnInitDialog() {
  const bool result = GpsScreenShotDialog_t::OnInitDialog();
  std::unique_ptr<GpsScreenShotRequest_t> request = MakeRequest();
  request->devicePath = m_devicePath;
  StartWorker(std::move(request));
  return result;
}

}  // namespace bio
