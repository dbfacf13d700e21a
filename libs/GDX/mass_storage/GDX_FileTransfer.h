// File-level transfers over this computer's own file system: a USB
// mass-storage drive (paths below its mount point) and the maker's PC
// navigation application used as a unit (started around a transfer,
// exchanging files in PC folders).
#pragma once

#include "GDX_MSTORTransfer.h"

#include <cstdint>
#include <string>

namespace gdx {

class FileTransfer_t : public MSTORTransferIntf_t {
 public:
  explicit FileTransfer_t(const std::wstring& name);
  ~FileTransfer_t() override;

  std::wstring GetName() const override;
  void CreateFolder(const std::wstring& path) override;
  glo::Optional_t<unsigned long long> GetFreeSpace(const std::wstring& path) override;
  std::wstring GetMapSetPath(const DavizaDeviceFileIntf_t& deviceFile, const std::vector<std::wstring>& identifiers,
                             int direction) override;
  void PutFile(fil::FileIntf_t& source, const std::wstring& path, thr::Progress_t& progress,
               const thr::Event_t& cancel) override;
  void PutFile(win::File_t& source, const std::wstring& path, thr::Progress_t& progress,
               const thr::Event_t& cancel) override;
  // Phase 6, then the drive's cached data is written out; a flush that
  // fails is MSTORTroubleCommunicating_t, since the files may not be on the
  // medium.
  void Finish(MSTORProgress_t& progress, const thr::Event_t& cancel) override;
  void GetFile(const std::wstring& path, const std::wstring& localPath, ioa::Progress_t& progress,
               const thr::Event_t& cancel) override;
  void GetFile(const std::wstring& path, const std::wstring& localPath, MSTORProgress_t& progress,
               const thr::Event_t& cancel) override;
  void GetMapList(const std::wstring& imagePath, const std::wstring& localPath, const thr::Event_t& cancel) override;
  void PutMapList(win::File_t& image, const std::wstring& path, thr::Progress_t& progress,
                  const thr::Event_t& cancel) override;

 protected:
  // What the file system offers the caller on the drive that holds path
  // (throws win::Error_t), and writing the drive's cache out.
  virtual std::uint64_t DriveFreeSpace(const std::wstring& path);
  virtual void FlushVolume(const std::wstring& path);

 private:
  template <class Phased_t, class Phase_t>
  void Get(const std::wstring& path, const std::wstring& localPath, Phased_t& progress, Phase_t phase,
           const thr::Event_t& cancel);

  std::wstring m_name;
};

// A USB mass-storage unit: the root is the drive's mount point.
class MSDTransfer_t : public FileTransfer_t {
 public:
  MSDTransfer_t(const std::wstring& root, const std::wstring& name);
  ~MSDTransfer_t() override;

  bool Exists(const std::wstring& path, const thr::Event_t& cancel, bool wait) override;
  void BeginSession(const DavizaDeviceFileIntf_t& deviceFile, int direction) override;
  void EndSession() noexcept override;
  // The root and "/" for an empty path; otherwise the path resolved below
  // the root (InvalidDavizaDeviceFile_t for one that would leave it;
  // MSTORTroubleCommunicating_t once the root is gone).
  std::wstring GetFullPath(const std::wstring& path) const override;

 private:
  std::wstring m_root;
};

// The PC navigation application as a unit. Its device description file lies
// in the user's own device folder, and the program it names is started only
// when it is an absolute path to a regular, executable file that no one but
// its owner (the user or the administrator) can change.
class DNVDTransfer_t : public FileTransfer_t {
 public:
  explicit DNVDTransfer_t(const std::wstring& name);
  ~DNVDTransfer_t() override;

  bool Exists(const std::wstring& path, const thr::Event_t& cancel, bool wait) override;
  // Starts the application with "-entergpximport" or "-entergpxexport";
  // MSTORException_t when it cannot be started.
  void BeginSession(const DavizaDeviceFileIntf_t& deviceFile, int direction) override;
  // Starts it again with "-exitgpx"; every failure is swallowed.
  void EndSession() noexcept override;
  // The path unchanged: the description file names PC paths. One holding
  // "..", NUL or another control character is InvalidDavizaDeviceFile_t.
  std::wstring GetFullPath(const std::wstring& path) const override;

  const std::wstring& GetApplicationPath() const { return m_applicationPath; }

 protected:
  // Starts the program with the one argument, without waiting for it; false
  // when it could not be started.
  virtual bool Spawn(const std::wstring& program, const std::wstring& argument);

 private:
  bool Start(const std::wstring& argument);

  std::wstring m_applicationPath;
};

// Whether a program named by a description file may be started: an
// absolute path to an existing regular file that the user may execute,
// owned by the user or the administrator and writable by no one else.
bool IsTrustedProgram(const std::wstring& path);

}  // namespace gdx
