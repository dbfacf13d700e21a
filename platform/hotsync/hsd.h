// The desktop side of HotSync as the program calls it: the conduit manager,
// the user data and the install aide, entry by entry, with the results and
// narrow buffers the entries use. Linux has no such desktop; its one backend
// is a simulation in a folder, switched on by DAVIZA_SIMULATED_DEVICES=<folder>
// (the desktop lives in <folder>/palm). Without it nothing can be loaded.
//
// Layout of <folder>/palm (text files are UTF-8, fields split by tabs):
//   CondMgr.dll, UserData.dll, InstAide.dll  present: the library loads
//   conduits.txt   creator, folder name, file name: a registered conduit
//   users.txt      user id, user name, folder name; the line order is the index
//   data/          the data folder; data/<folder>/ is a user's folder, with
//     settings.txt   section, value name, text: a conduit's per-user values
//     volumes.txt    volume id, media type (four characters), name
//     Install/       the handheld's install queue; Install/<volume id>/ a card's
//                    (a file is queued as "<name>.part" and renamed once whole)
// Narrow texts cross as Windows-1252; file names are kept in UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hsd {

// The entries, for injected results.
enum class Entry_t {
  DesktopPath, QueryConduit, ConduitFolder, ConduitFile,
  UserCount, UserId, UserName, UserFolder, DataFolder, UserValue, UserIdFromName,
  VolumeCount, VolumeIds, VolumeType, VolumeName,
  Install, PrepareInstall, CardInstall, PrepareCardInstall,
};

// Results the desktop answers besides success.
constexpr std::int32_t kNotFound = -1;
constexpr std::int32_t kBufferTooSmall = -504;
constexpr std::int32_t kQueueBusy = -512;
constexpr std::int32_t kNoVolumes = -529;

class Desktop_t {
 public:
  virtual ~Desktop_t() = default;

  // A library by its file name, from the search path when folder is empty,
  // else from that folder (ending with a separator). False when absent.
  virtual bool Load(const std::string& folder, const std::string& fileName) = 0;

  // Conduit manager.
  // A file path inside the desktop's installation folder (buffer of size bytes).
  virtual std::int32_t GetDesktopPath(char* buffer, std::int32_t& size) = 0;
  // 0 with a registration record (released with FreeRecord) when registered.
  virtual std::int32_t QueryConduit(const std::string& creator, std::uintptr_t& record) = 0;
  virtual bool IsRecord(std::uintptr_t record) = 0;
  virtual void FreeRecord(std::uintptr_t record) = 0;
  virtual std::int32_t GetConduitFolder(const std::string& creator, char* buffer, std::int32_t& size) = 0;
  virtual std::int32_t GetConduitFile(const std::string& creator, char* buffer, std::int32_t& size) = 0;

  // User data.
  virtual std::int16_t GetUserCount() = 0;
  virtual std::int32_t GetUserId(std::int16_t index, std::uint32_t& id) = 0;
  virtual std::int32_t GetUserName(std::uint32_t id, char* buffer, std::int16_t& size) = 0;
  virtual std::int32_t GetUserFolder(std::uint32_t id, char* buffer, std::int16_t& size) = 0;
  // Above 0 on success.
  virtual std::int32_t GetDataFolder(char* buffer, std::int32_t& size) = 0;
  virtual std::int32_t GetUserValue(std::uint32_t id, const std::string& section, const std::string& name,
                                    char* buffer, std::int32_t& size, const std::string& fallback) = 0;
  virtual std::int32_t GetUserIdFromName(const std::string& name, std::uint32_t& id) = 0;
  virtual std::int32_t GetVolumeCount(std::uint32_t user, std::uint16_t& count) = 0;
  // Fills at most count ids; count becomes the number filled.
  virtual std::int32_t GetVolumeIds(std::uint32_t user, std::uint32_t* ids, std::uint16_t& count) = 0;
  virtual std::int32_t GetVolumeType(std::uint32_t user, std::uint32_t volume, std::uint32_t& type) = 0;
  // kBufferTooSmall with size set to the size needed.
  virtual std::int32_t GetVolumeName(std::uint32_t user, std::uint32_t volume, char* buffer,
                                     std::uint32_t& size) = 0;

  // Install aide.
  virtual std::int32_t Install(const std::string& user, const std::string& path) = 0;
  virtual std::int32_t PrepareInstall(const std::string& user, const std::string& path) = 0;
  virtual std::int32_t CardInstall(std::uint32_t user, std::uint32_t volume, const std::string& path) = 0;
  virtual std::int32_t PrepareCardInstall(std::uint32_t user, std::uint32_t volume, const std::string& path) = 0;
};

// The process's desktop.
Desktop_t& Desktop();
// Whether the simulated desktop is there: DAVIZA_SIMULATED_DEVICES names a
// folder with a palm/ sub-folder. It comes with the maker's desktop software
// installed, which a real desktop marks with a machine-wide key.
bool IsSimulated();

// The simulation behind Desktop(). It reads its folder at every call, so a
// test may change the configuration between calls.
class Simulation_t : public Desktop_t {
 public:
  // The next calls of the entry answer these results, one a call, before it
  // works normally again (the call does nothing else while it answers one).
  void Inject(Entry_t entry, const std::vector<std::int32_t>& results);
  // Every entry works normally again.
  void ClearInjected();
  // The calls of the entry since the last ClearInjected.
  int Calls(Entry_t entry) const;

  bool Load(const std::string& folder, const std::string& fileName) override;
  std::int32_t GetDesktopPath(char* buffer, std::int32_t& size) override;
  std::int32_t QueryConduit(const std::string& creator, std::uintptr_t& record) override;
  bool IsRecord(std::uintptr_t record) override;
  void FreeRecord(std::uintptr_t record) override;
  std::int32_t GetConduitFolder(const std::string& creator, char* buffer, std::int32_t& size) override;
  std::int32_t GetConduitFile(const std::string& creator, char* buffer, std::int32_t& size) override;
  std::int16_t GetUserCount() override;
  std::int32_t GetUserId(std::int16_t index, std::uint32_t& id) override;
  std::int32_t GetUserName(std::uint32_t id, char* buffer, std::int16_t& size) override;
  std::int32_t GetUserFolder(std::uint32_t id, char* buffer, std::int16_t& size) override;
  std::int32_t GetDataFolder(char* buffer, std::int32_t& size) override;
  std::int32_t GetUserValue(std::uint32_t id, const std::string& section, const std::string& name, char* buffer,
                            std::int32_t& size, const std::string& fallback) override;
  std::int32_t GetUserIdFromName(const std::string& name, std::uint32_t& id) override;
  std::int32_t GetVolumeCount(std::uint32_t user, std::uint16_t& count) override;
  std::int32_t GetVolumeIds(std::uint32_t user, std::uint32_t* ids, std::uint16_t& count) override;
  std::int32_t GetVolumeType(std::uint32_t user, std::uint32_t volume, std::uint32_t& type) override;
  std::int32_t GetVolumeName(std::uint32_t user, std::uint32_t volume, char* buffer, std::uint32_t& size) override;
  std::int32_t Install(const std::string& user, const std::string& path) override;
  std::int32_t PrepareInstall(const std::string& user, const std::string& path) override;
  std::int32_t CardInstall(std::uint32_t user, std::uint32_t volume, const std::string& path) override;
  std::int32_t PrepareCardInstall(std::uint32_t user, std::uint32_t volume, const std::string& path) override;

 private:
  bool Injected(Entry_t entry, std::int32_t& result);

  std::vector<std::vector<std::int32_t>> m_injected;
  std::vector<int> m_calls;
  std::vector<std::uintptr_t> m_records;
  std::uintptr_t m_nextRecord = 1;
};

// The simulation, for tests that inject results.
Simulation_t& Simulation();

}  // namespace hsd
