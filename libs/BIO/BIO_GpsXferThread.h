// The workers that move a unit's replaceable images between the unit and
// .bmp files, over a serial port or USB: one image to or from one file, or
// several images to or from a folder (one file per image, named after it).
// A send checks every file first, so a refused file means nothing is sent.
#pragma once

#include "BIO_Channel.h"
#include "DIO_AccessPoint.h"
#include "GLO_NonCopyable.h"
#include "GLO_Optional.h"
#include "IOS_SerialLink.h"
#include "IOU_UsbLink.h"
#include "THR_Progress.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace dio {
class ThreadContext_t;
}
namespace tui {
class MessageBoxIntf_t;
class ProgressDlgIntf_t;
}  // namespace tui

namespace bio {

struct ScreenFormat_t;

// Start blocks of the image dialogs; the thread procedure frees them. A
// serial request has a port name and a rate, a USB request a device path.
struct GpsSingleXferRequest_t {
  glo::Optional_t<std::wstring> portName;
  glo::Optional_t<std::int32_t> baudRate;
  glo::Optional_t<std::wstring> devicePath;
  std::int32_t direction = 0;  // 0 send to the unit, otherwise receive
  ImageInfo_t image;
  std::wstring filePath;
};

struct GpsXferRequest_t {
  glo::Optional_t<std::wstring> portName;
  glo::Optional_t<std::int32_t> baudRate;
  glo::Optional_t<std::wstring> devicePath;
  std::int32_t direction = 0;
  std::vector<ImageInfo_t> images;
  std::wstring folder;
};

// The file of an image in folder. The unit names its images, so the name
// is cut down to one plain path component: separators, ':' and control
// characters become '_', and an empty name, "." or ".." becomes "_".
std::wstring ImageFilePath(const std::wstring& folder, const std::wstring& imageName);

// The progress moves the dialog's bar directly.
class ImageXferProgress_t : public thr::Progress_t {
 public:
  explicit ImageXferProgress_t(tui::ProgressDlgIntf_t& dialog) : thr::Progress_t(0), m_dialog(dialog) {}
  void Changed() override;

 private:
  tui::ProgressDlgIntf_t& m_dialog;
};

// The shared body of both workers: link, channel, transfer, and the catch
// chain that tells the user how it ended.
class ImageXferWorker_t : public glo::NonCopyable_t {
 public:
  ImageXferWorker_t(tui::ProgressDlgIntf_t& progressDialog, tui::MessageBoxIntf_t& messageBox,
                    const dio::UIAccessPoint_t& accessPoint, std::int32_t direction);
  virtual ~ImageXferWorker_t();

  // Every outcome is shown here; nothing is thrown.
  void Run() noexcept;

 protected:
  virtual iol::Link_t& CreateLink() = 0;
  // What the unit must be able to do before the link changes its rate.
  virtual void Prepare(Channel_t&) {}
  virtual void Transfer(Channel_t& channel) = 0;
  virtual std::uint32_t GetNotRespondingText() const = 0;

  tui::ProgressDlgIntf_t& m_progressDialog;
  tui::MessageBoxIntf_t& m_messageBox;
  dio::UIAccessPoint_t m_accessPoint;
  ImageXferProgress_t m_progress;
  std::int32_t m_direction;

 private:
  void HandleFailure() noexcept;
};

class GpsSingleXferThread_t : public ImageXferWorker_t {
 public:
  using Progress_t = ImageXferProgress_t;
  // For dio::Thread_t: takes a GpsSingleXferRequest_t made with new; returns 0.
  static unsigned ThreadProc(dio::ThreadContext_t* context);

  GpsSingleXferThread_t(tui::ProgressDlgIntf_t& progressDialog, tui::MessageBoxIntf_t& messageBox,
                        const dio::UIAccessPoint_t& accessPoint, std::int32_t direction, const ImageInfo_t& image,
                        const std::wstring& filePath);

  // Whether the file reads as a bitmap that fits the image (sends only).
  bool CheckImageFile();

 protected:
  void Transfer(Channel_t& channel) override;

 private:
  ImageInfo_t m_image;
  std::wstring m_filePath;
};

class GpsXferThread_t : public ImageXferWorker_t {
 public:
  using Progress_t = ImageXferProgress_t;
  // For dio::Thread_t: takes a GpsXferRequest_t made with new; returns 0.
  static unsigned ThreadProc(dio::ThreadContext_t* context);

  GpsXferThread_t(tui::ProgressDlgIntf_t& progressDialog, tui::MessageBoxIntf_t& messageBox,
                  const dio::UIAccessPoint_t& accessPoint, std::int32_t direction,
                  const std::vector<ImageInfo_t>& images, const std::wstring& folder);

  // The images whose files do not read or do not fit, in list order (sends only).
  std::vector<ImageInfo_t> CheckImageFiles();

 protected:
  void Transfer(Channel_t& channel) override;

 private:
  std::vector<ImageInfo_t> m_images;
  std::wstring m_folder;
};

// Where the screenshot worker puts the screen; shared with its dialog, so
// that a worker its dialog let go never writes into freed vectors.
struct ScreenShot_t {
  std::vector<std::uint8_t> info;
  std::vector<std::uint8_t> pixels;
};

// Start block of the screenshot dialog; the outputs point into shot.
struct GpsScreenShotRequest_t {
  glo::Optional_t<std::wstring> portName;
  glo::Optional_t<std::int32_t> baudRate;
  glo::Optional_t<std::wstring> devicePath;
  std::vector<std::uint8_t>* info = nullptr;    // BITMAPINFOHEADER and colour table
  std::vector<std::uint8_t>* pixels = nullptr;  // DIB rows
  std::shared_ptr<ScreenShot_t> shot;
};

// Asks the unit for its screen and turns the answer into a DIB. The stream
// cannot be cancelled once asked for; a time-out still ends it.
class GpsScreenShotThread_t : public ImageXferWorker_t {
 public:
  using Progress_t = ImageXferProgress_t;
  // For dio::Thread_t: takes a GpsScreenShotRequest_t made with new; returns 0.
  static unsigned ThreadProc(dio::ThreadContext_t* context);

  GpsScreenShotThread_t(tui::ProgressDlgIntf_t& progressDialog, tui::MessageBoxIntf_t& messageBox,
                        const dio::UIAccessPoint_t& accessPoint, std::vector<std::uint8_t>& info,
                        std::vector<std::uint8_t>& pixels);

 protected:
  // A unit that cannot send its screen is told so before any rate change.
  void Prepare(Channel_t& channel) override;
  void Transfer(Channel_t& channel) override;

 private:
  const ScreenFormat_t* m_format = nullptr;
  std::vector<std::uint8_t>& m_info;
  std::vector<std::uint8_t>& m_pixels;
};

// Link variants: the link they open and the text when the unit is silent.
// The serial ones run the transfer at the requested rate and bring the
// port and the unit back to 9600 however it ends.
template <class Base_t>
class SerialImageXfer_t : public Base_t {
 public:
  template <class... Args_t>
  SerialImageXfer_t(const std::wstring& portName, std::int32_t baudRate, Args_t&&... args)
      : Base_t(std::forward<Args_t>(args)...), m_portName(portName), m_baudRate(baudRate) {}
  ~SerialImageXfer_t() override;

 protected:
  iol::Link_t& CreateLink() override;
  void Transfer(Channel_t& channel) override;
  std::uint32_t GetNotRespondingText() const override { return 8604; }

 private:
  std::wstring m_portName;
  std::int32_t m_baudRate;
  std::unique_ptr<ios::SerialLink_t> m_link;
};

template <class Base_t>
class UsbImageXfer_t : public Base_t {
 public:
  template <class... Args_t>
  explicit UsbImageXfer_t(const std::wstring& devicePath, Args_t&&... args)
      : Base_t(std::forward<Args_t>(args)...), m_devicePath(devicePath) {}
  ~UsbImageXfer_t() override;

 protected:
  iol::Link_t& CreateLink() override;
  std::uint32_t GetNotRespondingText() const override { return 8603; }

 private:
  std::wstring m_devicePath;
  std::unique_ptr<iou::UsbLink_t> m_link;
};

using SerialGpsSingleXferThread_t = SerialImageXfer_t<GpsSingleXferThread_t>;
using UsbGpsSingleXferThread_t = UsbImageXfer_t<GpsSingleXferThread_t>;
using SerialGpsXferThread_t = SerialImageXfer_t<GpsXferThread_t>;
using UsbGpsXferThread_t = UsbImageXfer_t<GpsXferThread_t>;
using SerialGpsScreenShotThread_t = SerialImageXfer_t<GpsScreenShotThread_t>;
using UsbGpsScreenShotThread_t = UsbImageXfer_t<GpsScreenShotThread_t>;

}  // namespace bio
