// The town family of the map fixtures installed as a product's leaves, for
// the installed-trim tests and benchmark: the sources the map layer asks,
// the leaves and maps opened through them, and the read calls the process
// makes.
#pragma once

#include "FamilyFix.h"
#include "MPL_Exception.h"
#include "MPL_MapDirectory.h"
#include "MPL_MapFactory.h"
#include "MPL_MapsDatabaseImage.h"
#include "MPL_OpenMapsDatabase.h"
#include "TDB_Family.h"
#include "THR_Event.h"

#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

namespace mpltest {

// Read calls this process made into the kernel (read, pread and their kin).
inline std::uint64_t ReadCalls() {
  std::ifstream in("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (in >> key >> value)
    if (key == "syscr:") return value;
  return 0;
}

inline bool ReadCallsCounted() { return ReadCalls() != 0; }

// What a test does as the nth map is opened (from 1), before its files are.
using MapOpenHook_t = std::function<void(std::uint64_t n)>;

// A leaf's database that counts the maps opened through it and its copies
// (their tree files).
class CountingDatabase_t : public mpl::MapsDatabaseImpl_t {
 public:
  CountingDatabase_t(const mpl::MapsDatabase_t& inner, std::shared_ptr<std::uint64_t> mapOpens,
                     std::shared_ptr<MapOpenHook_t> onMapOpen = nullptr)
      : m_inner(inner), m_mapOpens(std::move(mapOpens)), m_onMapOpen(std::move(onMapOpen)) {}
  mpl::MapsDatabaseImpl_t* Clone() const override { return new CountingDatabase_t(*this); }
  void CopyFileToImage(const std::wstring& name, dsk::Directory_t& target) override {
    m_inner.CopyFileToImage(name, target);
  }
  void CopyFileOut(const std::wstring& name, const std::wstring& path) override { m_inner.CopyFileOut(name, path); }
  bool Exists(const std::wstring& name) override { return m_inner.Exists(name); }
  std::vector<std::wstring>& GetAllFiles(std::vector<std::wstring>& names) override {
    return m_inner.GetAllFiles(names);
  }
  std::vector<std::wstring>& GetMapFiles(std::vector<std::wstring>& names) override {
    return m_inner.GetMapFiles(names);
  }
  std::vector<std::wstring>& GetMdrFiles(std::vector<std::wstring>& names) override {
    return m_inner.GetMdrFiles(names);
  }
  std::vector<std::wstring>& GetSrtFiles(std::vector<std::wstring>& names) override {
    return m_inner.GetSrtFiles(names);
  }
  fil::FilePtr_t Open(const std::wstring& name) override {
    if (name.size() > 4 && name.compare(name.size() - 4, 4, L".TRE") == 0) {
      ++*m_mapOpens;
      if (m_onMapOpen && *m_onMapOpen) (*m_onMapOpen)(*m_mapOpens);
    }
    return m_inner.Open(name);
  }
  const std::wstring& GetLocation() const override { return m_inner.GetLocation(); }
  std::uint8_t GetFlag() const override { return 1; }
  bool HasContainerFiles() override { return m_inner.HasContainerFiles(); }
  void GiveUpBlocks() override { m_inner.GiveUpBlocks(); }

 private:
  mpl::MapsDatabase_t m_inner;
  std::shared_ptr<std::uint64_t> m_mapOpens;
  std::shared_ptr<MapOpenHook_t> m_onMapOpen;
};

// The leaves of one product, installed as the family is.
class InstalledSources_t : public mpl::MapSourcesIntf_t {
 public:
  const tdb::Families_t& GetFamilies() override { return families; }
  mpl::MapsDatabase_t OpenProductDatabase(std::uint32_t) override {
    throw mpl::MapException_t(GLO_HERE, L"no base map\n");
  }
  mpl::MapsDatabase_t OpenLeafDatabase(std::uint32_t, const std::wstring& leafText, const std::wstring&) override {
    ++leafOpens;
    const std::wstring path = installed.root + L"/" + leafText + (images ? L".img" : L"/");
    const mpl::MapsDatabase_t leaf =
        images ? mpl::OpenImageDatabase(path, L"", glo::AutoPtr_t<dsk::MediaPrompterIntf_t>(),
                                        thr::Event_t(true, false))
               : mpl::MapsDatabase_t(mpl::MapsDatabaseBundle_t(path));
    return mpl::MapsDatabase_t(CountingDatabase_t(leaf, mapOpens, onMapOpen));
  }
  mpl::MapsDatabase_t OpenIndexDatabase(const tdb::Family_t& family) override {
    return mpl::OpenMdrDatabase(family, thr::Event_t(true, false));
  }

  tdb::Families_t families;
  mapfix::InstalledTowns_t installed;
  bool images = false;
  std::uint64_t leafOpens = 0;
  std::shared_ptr<std::uint64_t> mapOpens = std::make_shared<std::uint64_t>(0);
  std::shared_ptr<MapOpenHook_t> onMapOpen = std::make_shared<MapOpenHook_t>();
};

}  // namespace mpltest
