// The progress dialogs in which GPS units on the link protocol move their
// replaceable images: one image to or from one file, several to or from a
// folder, or a copy of the unit's screen. The bases hold the request; the
// serial and USB variants add their link and start the worker when the
// dialog opens.
#pragma once

#include "BIO_Channel.h"
#include "TUI_ProgressDlg.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dio {
class Thread_t;
}

namespace bio {

struct GpsSingleXferRequest_t;
struct GpsXferRequest_t;
struct GpsScreenShotRequest_t;
struct ScreenShot_t;

class GpsSingleXferDialog_t : public tui::ProgressDlg_t {
 public:
  // direction: 0 sends the file to the unit, otherwise the image is received.
  GpsSingleXferDialog_t(std::int32_t direction, const ImageInfo_t& image, const std::wstring& filePath);
  ~GpsSingleXferDialog_t() override;

 protected:
  void StopJob() override;
  std::unique_ptr<GpsSingleXferRequest_t> MakeRequest() const;
  // Hands the record to a new worker (GpsSingleXferThread_t::ThreadProc).
  void StartWorker(std::unique_ptr<GpsSingleXferRequest_t> request);

 private:
  std::unique_ptr<dio::Thread_t> m_worker;
  std::int32_t m_direction;
  ImageInfo_t m_image;
  std::wstring m_filePath;
};

class GpsXferDialog_t : public tui::ProgressDlg_t {
 public:
  GpsXferDialog_t(std::int32_t direction, const std::vector<ImageInfo_t>& images, const std::wstring& folder);
  ~GpsXferDialog_t() override;

 protected:
  void StopJob() override;
  std::unique_ptr<GpsXferRequest_t> MakeRequest() const;
  // Hands the record to a new worker (GpsXferThread_t::ThreadProc).
  void StartWorker(std::unique_ptr<GpsXferRequest_t> request);

 private:
  std::unique_ptr<dio::Thread_t> m_worker;
  std::int32_t m_direction;
  std::vector<ImageInfo_t> m_images;
  std::wstring m_folder;
};

// The screen arrives as a DIB in the caller's two vectors (information
// block with colour table, and pixel rows); the caller keeps them alive for
// as long as the dialog and reads them only when it ends with OK.
class GpsScreenShotDialog_t : public tui::ProgressDlg_t {
 public:
  GpsScreenShotDialog_t(std::vector<std::uint8_t>& info, std::vector<std::uint8_t>& pixels);
  ~GpsScreenShotDialog_t() override;
  // Fills the caller's vectors with the screen, then as ProgressDlg_t.
  void Finished() override;

 protected:
  void StopJob() override;
  std::unique_ptr<GpsScreenShotRequest_t> MakeRequest() const;
  // Hands the record to a new worker (GpsScreenShotThread_t::ThreadProc).
  void StartWorker(std::unique_ptr<GpsScreenShotRequest_t> request);

 private:
  std::unique_ptr<dio::Thread_t> m_worker;
  std::vector<std::uint8_t>* m_info;
  std::vector<std::uint8_t>* m_pixels;
  std::shared_ptr<ScreenShot_t> m_shot;
};

class SerialGpsSingleXferDialog_t : public GpsSingleXferDialog_t {
 public:
  SerialGpsSingleXferDialog_t(std::int32_t direction, const ImageInfo_t& image, const std::wstring& filePath,
                              const std::wstring& portName, std::int32_t baudRate);
  ~SerialGpsSingleXferDialog_t() override;

 protected:
  bool OnInitDialog() override;

 private:
  std::wstring m_portName;
  std::int32_t m_baudRate;
};

class SerialGpsXferDialog_t : public GpsXferDialog_t {
 public:
  SerialGpsXferDialog_t(std::int32_t direction, const std::vector<ImageInfo_t>& images, const std::wstring& folder,
                        const std::wstring& portName, std::int32_t baudRate);
  ~SerialGpsXferDialog_t() override;

 protected:
  bool OnInitDialog() override;

 private:
  std::wstring m_portName;
  std::int32_t m_baudRate;
};

class SerialGpsScreenShotDialog_t : public GpsScreenShotDialog_t {
 public:
  SerialGpsScreenShotDialog_t(std::vector<std::uint8_t>& info, std::vector<std::uint8_t>& pixels,
                              const std::wstring& portName, std::int32_t baudRate);
  ~SerialGpsScreenShotDialog_t() override;

 protected:
  bool OnInitDialog() override;

 private:
  std::wstring m_portName;
  std::int32_t m_baudRate;
};

class UsbGpsSingleXferDialog_t : public GpsSingleXferDialog_t {
 public:
  UsbGpsSingleXferDialog_t(std::int32_t direction, const ImageInfo_t& image, const std::wstring& filePath,
                           const std::wstring& devicePath);
  ~UsbGpsSingleXferDialog_t() override;

 protected:
  bool OnInitDialog() override;

 private:
  std::wstring m_devicePath;
};

class UsbGpsXferDialog_t : public GpsXferDialog_t {
 public:
  UsbGpsXferDialog_t(std::int32_t direction, const std::vector<ImageInfo_t>& images, const std::wstring& folder,
                     const std::wstring& devicePath);
  ~UsbGpsXferDialog_t() override;

 protected:
  bool OnInitDialog() override;

 private:
  std::wstring m_devicePath;
};

class UsbGpsScreenShotDialog_t : public GpsScreenShotDialog_t {
 public:
  UsbGpsScreenShotDialog_t(std::vector<std::uint8_t>& info, std::vector<std::uint8_t>& pixels,
                           const std::wstring& devicePath);
  ~UsbGpsScreenShotDialog_t() override;

 protected:
  bool OnInitDialog() override;

 private:
  std::wstring m_devicePath;
};

}  // namespace bio
