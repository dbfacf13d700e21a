// A kit of installed families and products for the map-set image tests: an
// index, a sort table, a traffic file, a type file and one product of two
// maps in a folder, put in place of the installed products while it lives;
// with the message box, phases and map-list records those tests check.
#pragma once

#include "BIN_stringstream.h"
#include "GDX_MapImage.h"
#include "GDX_MapSetBuilders.h"
#include "GLO_Exception.h"
#include "MPL_MapIndex.h"
#include "MapFix.h"
#include "MdrFix.h"
#include "SrtFix.h"
#include "TDB_Product.h"
#include "TDB_ProductDir.h"
#include "TDB_RegionDir.h"
#include "TUI_MessageBox.h"
#include "TempDir.h"
#include "TrfFix.h"
#include "TrimTest.h"
#include "WIN_Folders.h"

#include <array>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace mapkit {

namespace fs = std::filesystem;

inline std::string Text(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

inline void Put32(std::string& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>(v >> (8 * i)));
}

// A subfile followed by zeros up to a size.
inline std::string Padded(const std::vector<std::uint8_t>& bytes, std::size_t size) {
  std::string text = Text(bytes);
  if (text.size() < size) text.resize(size, '\0');
  return text;
}

// A "Midx" file: header, entry size 12, count, {map id, product key, leaf}.
inline std::string Midx(const std::vector<std::array<std::uint32_t, 3>>& entries) {
  std::string b("Midx\x01\x00", 6);
  Put32(b, 12);
  Put32(b, static_cast<std::uint32_t>(entries.size()));
  for (const auto& e : entries)
    for (std::uint32_t v : e) Put32(b, v);
  return b;
}

// An index holding the given map ids, each with an empty sub-header.
inline std::string Mdr(const std::vector<std::uint32_t>& ids) {
  std::vector<mdrtest::MapDef_t> maps(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) maps[i].number = ids[i];
  mapfix::MdrFields_t f;
  f.sort1 = 1250;
  f.sort2 = 0x8003;
  f.sections[5].recordSize = 8;  // cities of sorted regions: flag 0x8
  f.sections[5].flags = 0x8;
  return Text(mdrtest::BuildFamily(f, maps));
}

// The sort table the index names.
inline std::string Srt() {
  mapfix::SrtFields_t srt;
  srt.first.resize(1);
  srt.first[0].codePage = 1250;
  srt.first[0].sortId = 3;
  return Text(mapfix::BuildSrt(srt));
}

// A traffic file with one point in each of the maps that have traffic.
inline std::string Trf(const std::vector<std::uint32_t>& mapIds, const std::vector<std::uint32_t>& withTraffic) {
  trffix::File_t f;
  f.labels = {"Quarry Lane"};
  f.mapIds = mapIds;
  trffix::Country_t c;
  c.countryCode = 1;
  std::uint16_t id = 10;
  for (std::uint32_t mapId : withTraffic) {
    trffix::Point_t p;
    p.id = id++;
    p.info.mapId = mapId;
    p.info.mapInfos = true;
    trffix::Entry_t e;
    e.linkId = id;
    p.info.entries = {e};
    c.points.push_back(p);
  }
  f.countries = {c};
  return Text(trffix::BuildTrf(f));
}

// Families and products of the kit; ids of their own, as the map index is
// kept per family for the run.
constexpr std::uint16_t kFamily = 123;
constexpr std::uint16_t kBareFamily = 0x6A02;  // index only: no MDR, TRF or TYP
constexpr std::uint32_t kKey = (std::uint32_t{kFamily} << 16) | 1;
constexpr std::uint32_t kOtherKey = (std::uint32_t{kFamily} << 16) | 2;
constexpr std::uint32_t kBareKey = (std::uint32_t{kBareFamily} << 16) | 1;

class Kit_t : public gdx::MapSetSourcesIntf_t {
 public:
  Kit_t() {
    mpl::GetMapIndex(0, tdb::Families_t());  // forget another test's index
    dir.Write("idx/FAMX.MDR", Mdr({0x1001, 0x1002, 0x1003}));
    dir.Write("idx/FAMX.SRT", Srt());
    dir.Write("fam.idx", Midx({{0x1001, kKey, 5}, {0x1002, kKey, 6}, {0x1003, kOtherKey, 5}, {0x1004, kKey, 0}}));
    dir.Write("fam.trf", Trf({0x1001, 0x1002, 0x1003}, {0x1001, 0x1003}));
    dir.Write("Types/fam.typ", "type file");
    dir.Write("bare.idx", Midx({{0x2001, kBareKey, 5}}));
    families.emplace(kFamily, tdb::Family_t(kFamily, L"Harrowfield", 1, dir.WPath("idx") + L"/", dir.WPath("fam.idx"),
                                            dir.WPath("fam.trf"), dir.WPath("Types/fam.typ")));
    families.emplace(kBareFamily, tdb::Family_t(kBareFamily, L"Ostmere", 1, {}, dir.WPath("bare.idx")));
    // Product 1 of family 123 as a folder of leaves: leaf 5 holds map
    // 0x1001 with routing and elevation, leaf 6 map 0x1002.
    WriteMap("p1/00000005/00000010", 0x1001);
    dir.Write("p1/00000005/00000010.NOD", Padded(mapfix::BuildNod(mapfix::NodFields_t()), 700));
    dir.Write("p1/00000005/00000010.DEM", Padded(mapfix::BuildDem(mapfix::DemFields_t()), 900));
    WriteMap("p1/00000006/00000020", 0x1002);
    AddProduct(kKey, L"Harrow Topo", L"Harrowfield", "p1/",
               {{5, {{"00000010.TRE", 0}, {"00000010.RGN", 0}, {"00000010.LBL", 0}, {"00000010.NOD", 0},
                     {"00000010.DEM", 0}}},
                {6, {{"00000020.TRE", 0}, {"00000020.RGN", 0}, {"00000020.LBL", 0}}}});
    products.at(kKey).optionalValue5 = std::uint16_t{7};
    m_previous = gdx::SetMapSetSources(this);
  }

  void WriteMap(const std::string& stem, std::uint32_t mapId) {
    mapfix::TreFields_t tre;
    tre.mapId = mapId;
    dir.Write(stem + ".TRE", Text(mapfix::BuildTre(tre)));
    dir.Write(stem + ".RGN", Text(mapfix::BuildRgn(mapfix::RgnFields_t())));
    mapfix::LblFields_t lbl;
    lbl.sort1 = 1250;
    lbl.sort2 = 0x8003;
    dir.Write(stem + ".LBL", Text(mapfix::BuildLbl(lbl)));
  }

  // A product whose region directory lists leaves with their subfiles; a
  // size of 0 stands for the file's real size.
  void AddProduct(std::uint32_t key, const std::wstring& name, const std::wstring& familyName,
                  const std::string& folder,
                  const std::vector<std::pair<std::uint32_t, std::vector<std::pair<std::string, std::uint32_t>>>>& leaves) {
    std::vector<std::uint8_t> records;
    for (const auto& [id, subfiles] : leaves) {
      std::string body;
      Put32(body, id);
      Put32(body, 0);
      for (int i = 0; i < 4; ++i) Put32(body, 0);
      body += "Leaf" + std::to_string(id) + std::string(1, '\0');
      body += std::string("\0\0", 2);
      body.push_back(static_cast<char>(subfiles.size()));
      body.push_back(0);
      for (const auto& [file, size] : subfiles) {
        const std::string path = folder + "0000000" + std::to_string(id) + "/" + file;
        Put32(body, size ? size : static_cast<std::uint32_t>(fs::exists(dir.Path(path)) ? fs::file_size(dir.Path(path)) : 0));
      }
      body.push_back(0);
      body += std::string(6, '\0');
      for (const auto& sub : subfiles) body += sub.first + std::string(1, '\0');
      records.push_back('L');
      records.push_back(static_cast<std::uint8_t>(body.size()));
      records.push_back(static_cast<std::uint8_t>(body.size() >> 8));
      records.insert(records.end(), body.begin(), body.end());
    }
    tdb::Product_t product{tdb::ProductEntry_t{}};
    product.key = key;
    product.kind = 1;
    product.name = name;
    product.familyName = familyName;
    product.directoryPath = dir.WPath(folder);
    product.regionDir = glo::SmartPtr_t<tdb::RegionDir_t>(new tdb::RegionDir_t);
    product.regionDir->SetProductKey(key);
    bin::stringstream in(records);
    product.regionDir->Read(in);
    products.erase(key);
    products.emplace(key, product);
  }
  ~Kit_t() override { gdx::SetMapSetSources(m_previous); }

  const tdb::Families_t& GetFamilies() override { return families; }
  const tdb::Product_t& GetProduct(std::uint32_t key) override {
    const auto found = products.find(key);
    if (found == products.end()) throw tdb::ProductDir_t::ProductNotFound_t(GLO_HERE, key);
    return found->second;
  }
  bool GetRouteCalcData() override { return routeCalcData; }
  std::uint64_t GetFreeBytes(const std::wstring&) override { return freeBytes; }

  tst::TempDir_t dir;
  tdb::Families_t families;
  std::map<std::uint32_t, tdb::Product_t> products;
  bool routeCalcData = true;
  std::uint64_t freeBytes = 1ull << 40;

 private:
  gdx::MapSetSourcesIntf_t* m_previous = nullptr;
};

// Every question asked, answered with OK.
class Messages_t : public tui::MessageBoxIntf_t {
 public:
  int Ask(const std::wstring& text, std::uint32_t type, std::uint32_t) override {
    shown.push_back(text);
    types.push_back(type);
    return 1;
  }
  void Show(const std::wstring& text, std::uint32_t type, std::uint32_t helpId) override { Ask(text, type, helpId); }
  std::vector<std::wstring> shown;
  std::vector<std::uint32_t> types;
};

class Phases_t : public gdx::MapImagePhaseChangeIntf_t {
 public:
  void BeginIndexPhase() override { seen += "I"; }
  void BeginTrafficPhase() override { seen += "T"; }
  void BeginImagePhase() override { seen += "M"; }
  std::string seen;
};

// A record of the map list: type, 16-bit length, body.
struct Rec_t {
  char type;
  std::string body;
  Rec_t& U8(std::uint8_t v) { body.push_back(static_cast<char>(v)); return *this; }
  Rec_t& U16(std::uint16_t v) { return U8(v & 0xFF).U8(v >> 8); }
  Rec_t& U32(std::uint32_t v) { Put32(body, v); return *this; }
  Rec_t& Str(const std::string& t) { body += t; body.push_back(0); return *this; }
};
inline std::string Records(const std::vector<Rec_t>& records) {
  std::string out;
  for (const Rec_t& r : records) {
    out.push_back(r.type);
    out.push_back(static_cast<char>(r.body.size() & 0xFF));
    out.push_back(static_cast<char>(r.body.size() >> 8));
    out += r.body;
  }
  return out;
}

inline std::set<std::string> TempFolderEntries() {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(fs::path(win::GetProductTempFolder()))) names.insert(e.path().filename().string());
  return names;
}

}  // namespace mapkit
