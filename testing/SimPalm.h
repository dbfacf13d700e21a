// A HotSync desktop in a test folder for the simulated Palm desktop: the
// three libraries, the maker's conduits, users with their settings, volumes,
// status files and install queues. Switches the simulation on for the
// object's life.
#pragma once

#include "TempDir.h"
#include "hsd.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace tst {

class SimPalm_t {
 public:
  // The libraries and the conduits "ZTRK", "ZFLT", "ZPST" and "rgnL".
  SimPalm_t() {
    for (const char* library : {"CondMgr.dll", "UserData.dll", "InstAide.dll"}) m_dir.Write(Rel(library), "");
    for (const char* creator : {"ZTRK", "ZFLT", "ZPST", "rgnL"}) AddConduit(creator);
    ::setenv("DAVIZA_SIMULATED_DEVICES", m_dir.Path().c_str(), 1);
    hsd::Simulation().ClearInjected();
  }
  ~SimPalm_t() {
    ::unsetenv("DAVIZA_SIMULATED_DEVICES");
    hsd::Simulation().ClearInjected();
  }
  SimPalm_t(const SimPalm_t&) = delete;
  SimPalm_t& operator=(const SimPalm_t&) = delete;

  std::filesystem::path Root() const { return m_dir.Path("palm"); }
  void RemoveLibrary(const std::string& name) const { std::filesystem::remove(Root() / name); }

  void AddConduit(const std::string& creator) {
    const std::string folder = creator == "ZPST" ? "PdaStatus" : creator;
    const std::string file = creator == "ZPST" ? "PdaStatus.xml" : creator + ".dat";
    m_conduits += creator + "\t" + folder + "\t" + file + "\n";
    m_dir.Write(Rel("conduits.txt"), m_conduits);
  }
  void SetConduits(const std::string& lines) {
    m_conduits = lines;
    m_dir.Write(Rel("conduits.txt"), m_conduits);
  }

  // A user whose folder is named after the user.
  void AddUser(std::uint32_t id, const std::string& name) { AddUser(id, name, name); }
  void AddUser(std::uint32_t id, const std::string& name, const std::string& folder) {
    m_users += std::to_string(id) + "\t" + name + "\t" + folder + "\n";
    m_dir.Write(Rel("users.txt"), m_users);
  }
  std::filesystem::path UserFolder(const std::string& folder) const { return Root() / "data" / folder; }
  void WriteUserFile(const std::string& folder, const std::string& name, const std::string& text) const {
    m_dir.Write(Rel("data/" + folder + "/" + name), text);
  }
  // Lines "section<TAB>value<TAB>text".
  void SetSettings(const std::string& folder, const std::string& lines) const {
    WriteUserFile(folder, "settings.txt", lines);
  }
  // Lines "id<TAB>type<TAB>name".
  void SetVolumes(const std::string& folder, const std::string& lines) const {
    WriteUserFile(folder, "volumes.txt", lines);
  }
  void WriteStatus(const std::string& folder, const std::string& xml) const {
    WriteUserFile(folder, "PdaStatus/PdaStatus.xml", xml);
  }
  std::filesystem::path Queue(const std::string& folder) const { return UserFolder(folder) / "Install"; }
  std::filesystem::path CardQueue(const std::string& folder, std::uint32_t volume) const {
    return Queue(folder) / std::to_string(volume);
  }

 private:
  static std::string Rel(const std::string& name) { return "palm/" + name; }

  TempDir_t m_dir;
  std::string m_conduits;
  std::string m_users;
};

// A PDA status document with the given inner content of ProtocolCapabilities
// and optional extra elements after UnitId.
inline std::string PdaStatusXml(const std::string& protocols, std::uint32_t unitId, const std::string& tail) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<PdaStatus xmlns=\"http://www.daviza.com/xmlschemas/PdaStatus/v1\">\n"
         "  <ProtocolCapabilities>" + protocols + "</ProtocolCapabilities>\n"
         "  <ProductData><ProductId>412</ProductId><SoftwareVersion>250</SoftwareVersion>"
         "<ProductDescription>Zelpad Trail Software</ProductDescription></ProductData>\n"
         "  <UnitId>" + std::to_string(unitId) + "</UnitId>\n" + tail + "</PdaStatus>\n";
}

}  // namespace tst
