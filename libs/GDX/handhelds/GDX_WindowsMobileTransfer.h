// File-level access to a Windows Mobile handheld that runs the navigation
// application: its storage locations, the transfer over the handheld's
// remote file calls, and a disk image on the handheld opened in place.
#pragma once

#include "DSK_Media.h"
#include "GDX_MSTORTransfer.h"
#include "PPD_Location.h"

#include <memory>

namespace ppd {
class RapiHandle_t;
class SettingsDialog_t;
}  // namespace ppd
namespace ui {
class Window_t;
}

namespace gdx {

// One place the handheld can hold the transfer's file.
class WindowsMobileLocation_t final : public ppd::LocationIntf_t {
 public:
  WindowsMobileLocation_t(const std::wstring& path, const std::wstring& name,
                          const glo::Optional_t<unsigned long long>& freeSpace, std::uint32_t usedSpace);

  std::wstring GetName() const override { return m_name; }
  glo::Optional_t<unsigned long long> GetFreeSpace() const override { return m_freeSpace; }
  std::uint32_t GetUsedSpace() const override { return m_usedSpace; }
  // The full handheld path of the file at this location.
  const std::wstring& GetPath() const { return m_path; }

 private:
  std::wstring m_path;
  std::wstring m_name;
  glo::Optional_t<unsigned long long> m_freeSpace;
  std::uint32_t m_usedSpace;
};

// The storage-location chooser of a Windows Mobile unit: one location per
// candidate file path whose root folder is on the handheld.
class WindowsMobileLocationList_t {
 public:
  // Looks the candidates up on the handheld, then makes the chooser window
  // as a child of parent.
  WindowsMobileLocationList_t(const ui::Window_t& parent, const std::wstring& deviceFilePath,
                              const std::vector<std::wstring>& candidates, bool showFreeSpace,
                              const std::wstring& rememberedName);
  // Only looks them up, off the window's thread if need be: the chooser
  // window comes with CreateDialog.
  WindowsMobileLocationList_t(const std::wstring& deviceFilePath, const std::vector<std::wstring>& candidates,
                              bool showFreeSpace);
  // Makes the chooser window over the locations found, once.
  void CreateDialog(const ui::Window_t& parent, const std::wstring& rememberedName);
  ~WindowsMobileLocationList_t();
  WindowsMobileLocationList_t(const WindowsMobileLocationList_t&) = delete;
  WindowsMobileLocationList_t& operator=(const WindowsMobileLocationList_t&) = delete;

  void Init(const std::wstring& deviceFilePath, const std::vector<std::wstring>& candidates, bool showFreeSpace);
  // The main folder ("Daviza", or "Storage" on a handheld that keeps its
  // description file there) is "Memory"; a card shows its folder name.
  void LoadLocations();
  void Clear() { m_locations.clear(); }
  void Add(const WindowsMobileLocation_t& location) { m_locations.push_back(location); }
  glo::Optional_t<WindowsMobileLocation_t> GetSelected() const;

  const std::vector<WindowsMobileLocation_t>& GetLocations() const { return m_locations; }
  ppd::SettingsDialog_t& GetDialog() const { return *m_dialog; }

 private:
  std::vector<WindowsMobileLocation_t> m_locations;
  std::wstring m_deviceFilePath;
  std::vector<std::wstring> m_candidates;
  bool m_showFreeSpace = false;
  std::unique_ptr<ppd::SettingsDialog_t> m_dialog;
};

// A transfer with the handheld. The application is started with
// "-entergpximport" or "-entergpxexport" by BeginSession and with
// "-exitgpx" by EndSession. The connection must be held by the caller.
class WMDTransfer_t : public MSTORTransferIntf_t {
 public:
  WMDTransfer_t(const glo::Optional_t<WindowsMobileLocation_t>& location, const std::wstring& name);

  std::wstring GetName() const override;
  void CreateFolder(const std::wstring& path) override;
  // With wait: polls every 500 ms until the application has written the
  // file with some bytes in it.
  bool Exists(const std::wstring& path, const thr::Event_t& cancel, bool wait) override;
  // Empty when the handheld does not tell; connection errors give empty too.
  glo::Optional_t<unsigned long long> GetFreeSpace(const std::wstring& path) override;
  // The application named by the description file, else "/Daviza/Zel.exe",
  // else "/Storage/Daviza/Zel.exe"; nothing is started when it is not there.
  void BeginSession(const DavizaDeviceFileIntf_t& deviceFile, int direction) override;
  void EndSession() noexcept override;
  // The chosen location's path; a location must have been given.
  std::wstring GetMapSetPath(const DavizaDeviceFileIntf_t& deviceFile, const std::vector<std::wstring>& identifiers,
                             int direction) override;
  // The path unchanged; one with "..", NUL or a control character is
  // InvalidDavizaDeviceFile_t.
  std::wstring GetFullPath(const std::wstring& path) const override;
  void PutFile(fil::FileIntf_t& source, const std::wstring& path, thr::Progress_t& progress,
               const thr::Event_t& cancel) override;
  void PutFile(win::File_t& source, const std::wstring& path, thr::Progress_t& progress,
               const thr::Event_t& cancel) override;
  void Finish(MSTORProgress_t& progress, const thr::Event_t& cancel) override;
  void GetFile(const std::wstring& path, const std::wstring& localPath, ioa::Progress_t& progress,
               const thr::Event_t& cancel) override;
  void GetFile(const std::wstring& path, const std::wstring& localPath, MSTORProgress_t& progress,
               const thr::Event_t& cancel) override;
  void GetMapList(const std::wstring& imagePath, const std::wstring& localPath, const thr::Event_t& cancel) override;
  void PutMapList(win::File_t& image, const std::wstring& path, thr::Progress_t& progress,
                  const thr::Event_t& cancel) override;

  const std::wstring& GetApplicationPath() const { return m_applicationPath; }

 private:
  template <class Phased_t, class Phase_t>
  void Get(const std::wstring& path, const std::wstring& localPath, Phased_t& progress, Phase_t phase,
           const thr::Event_t& cancel);

  glo::Optional_t<WindowsMobileLocation_t> m_location;
  std::wstring m_name;
  std::wstring m_applicationPath;
};

// Copies a handheld file into a local file in blocks of the given size,
// without progress; false when a write stored fewer bytes than were read.
bool CopyDeviceFile(ppd::RapiHandle_t& source, win::File_t& target, std::uint32_t blockSize);

// A disk image in a file on the handheld, read and written in place. The
// caller holds the connection while the medium lives.
class WindowsMobileMedia_t : public dsk::Media_t {
 public:
  // Read-only: the file must exist (ppd::FileNotFound_t); writable: opened
  // or created. Other failures are ppd::FileError_t.
  WindowsMobileMedia_t(const std::wstring& path, bool readOnly);
  ~WindowsMobileMedia_t() override;

  // glo::OutOfRange_t for an image of 4 GiB or more.
  std::uint64_t GetSize() override;
  // A write the handheld stores short is ppd::FileError_t.
  void Write(const void* bytes, std::uint32_t count) override;
  std::uint32_t Read(void* buffer, std::uint32_t count) override;
  // glo::OutOfRange_t beyond the handheld's 31-bit seek.
  void Seek(std::uint64_t offset) override;
  std::wstring GetName() const override { return m_path; }
  bool IsReadOnly() const override { return m_readOnly; }

 private:
  std::wstring m_path;
  std::unique_ptr<ppd::RapiHandle_t> m_file;
  bool m_readOnly;
};

}  // namespace gdx
