// The connectivity library on a folder: every folder below the root is one
// phone, named by the folder, whose storage root "\\E:" is that folder. A
// file "<id>.name" beside a phone's folder holds its name (UTF-8).
#pragma once

#include "PHN_PhoneApi.h"

#include <map>
#include <set>
#include <string>

namespace phn {

class SimulatedLibrary_t : public Library_t {
 public:
  explicit SimulatedLibrary_t(const std::wstring& root);

  // Knobs for tests: paths on the phone ("\\E:\..." in any slash form) that
  // the navigation application holds; a result forced on the next call of
  // one operation (by its name, e.g. "CreateFolder"); the free space
  // reported instead of the folder's; the bytes per progress notification.
  void SetBusy(const std::wstring& phonePath) { m_busy.insert(NormalizePath(phonePath)); }
  void FailNext(const std::string& operation, std::uint32_t result) { m_failures[operation] = result; }
  void SetFreeSpace(std::uint64_t bytes) { m_freeSpace = bytes; }
  void SetBlockSize(std::uint32_t bytes) { m_blockSize = bytes; }
  // How many file systems are open now (each operation must close its own).
  int OpenFileSystems() const { return static_cast<int>(m_fileSystems.size()); }
  int Initialisations() const { return m_initialisations; }

  std::uint32_t Initialise(std::uint32_t apiNumber, const std::wstring& client) override;
  void Release() override;
  std::uint32_t OpenManagement(std::uint32_t& handle) override;
  void CloseManagement(std::uint32_t handle) override;
  std::uint32_t CountPhones(std::uint32_t handle, std::uint32_t& count) override;
  std::uint32_t FillPhones(std::uint32_t handle, std::uint32_t& count, PhoneRecord_t* records) override;
  void FreePhones(std::uint32_t count, PhoneRecord_t* records) override;
  std::uint32_t OpenFileSystem(const std::wstring& phoneId, std::uint32_t& media, std::uint32_t& fileSystem,
                               std::uint32_t& device) override;
  void CloseFileSystem(std::uint32_t fileSystem) override;
  std::uint32_t GetMemoryValues(std::uint32_t fileSystem, const std::wstring& memoryType, std::uint64_t& free,
                                std::uint64_t& total, std::uint64_t& used) override;
  std::uint32_t CreateFolder(std::uint32_t fileSystem, const std::wstring& name, const std::wstring& parent) override;
  std::uint32_t GetFileInfo(std::uint32_t fileSystem, const std::wstring& name, FileInfoRecord_t& record,
                            const std::wstring& folder) override;
  void FreeFileInfo(FileInfoRecord_t& record) override;
  std::uint32_t CopyFile(std::uint32_t fileSystem, std::uint32_t direction, const std::wstring& name,
                         const std::wstring& source, const std::wstring& target) override;
  std::uint32_t StartListening(Notify_t& listener, std::uint32_t fileSystem) override;
  std::uint32_t StopListening(Notify_t& listener, std::uint32_t fileSystem) override;

 private:
  bool Forced(const std::string& operation, std::uint32_t& result);
  std::vector<std::wstring> PhoneIds() const;
  // The local path of a phone folder or file; false for one that is not
  // below the storage root or would leave it.
  bool LocalPath(std::uint32_t fileSystem, const std::wstring& phonePath, std::string& local) const;
  std::uint32_t Copy(const std::string& from, const std::string& to, Notify_t* listener);

  std::wstring m_root;
  std::map<std::string, std::uint32_t> m_failures;
  std::set<std::wstring> m_busy;
  glo::Optional_t<std::uint64_t> m_freeSpace;
  std::uint32_t m_blockSize = 65536;
  bool m_initialised = false;
  int m_initialisations = 0;
  std::uint32_t m_nextHandle = 1;
  std::map<std::uint32_t, std::wstring> m_fileSystems;
  std::map<std::uint32_t, Notify_t*> m_listeners;
};

}  // namespace phn
