// The town family of the map fixtures installed as a product's leaves, for
// the installed-trim tests and benchmark: the sources the map layer asks,
// and the read calls the process makes.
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

// The leaves of one product, installed as the family is.
class InstalledSources_t : public mpl::MapSourcesIntf_t {
 public:
  const tdb::Families_t& GetFamilies() override { return families; }
  mpl::MapsDatabase_t OpenProductDatabase(std::uint32_t) override {
    throw mpl::MapException_t(GLO_HERE, L"no base map\n");
  }
  mpl::MapsDatabase_t OpenLeafDatabase(std::uint32_t, const std::wstring&, const std::wstring&) override {
    ++leafOpens;
    if (!images) return mpl::MapsDatabase_t(mpl::MapsDatabaseBundle_t(installed.leafPath));
    return mpl::OpenImageDatabase(installed.leafPath, L"", glo::AutoPtr_t<dsk::MediaPrompterIntf_t>(),
                                  thr::Event_t(true, false));
  }
  mpl::MapsDatabase_t OpenIndexDatabase(const tdb::Family_t& family) override {
    return mpl::OpenMdrDatabase(family, thr::Event_t(true, false));
  }

  tdb::Families_t families;
  mapfix::InstalledTowns_t installed;
  bool images = false;
  std::uint64_t leafOpens = 0;
};

}  // namespace mpltest
