// A small complete map for the mutation test and the fuzz corpus: every
// subfile, a table area holding a prefix-code table, a label list and a DEM.
#pragma once

#include "MapFix.h"

namespace mdbtest {

inline mapfix::Bytes_t SampleTableEntry() {
  mapfix::HuffmanFields_t fields;
  fields.symbols = {{'a', 1}, {'b', 2}, {'c', 3}, {'d', 4}, {'e', 4}};
  fields.lookupBits = 2;
  return mapfix::BuildHuffmanTable(fields).Body();
}

// The subfiles as (extension, bytes at base).
inline std::vector<mapfix::WdpPart_t> SampleParts() {
  static mapfix::TreFields_t tre;
  static mapfix::RgnFields_t rgn = [] {
    mapfix::RgnFields_t r;
    r.tableEntries = {SampleTableEntry(), mapfix::Bytes_t{1, 2, 3}, SampleTableEntry(), mapfix::Bytes_t(9, 4),
                      SampleTableEntry()};
    r.tail = {0x0B, 0x45, 0x10, 0x00, 0x40, 0x84, 0x20, 0x00, 0x80, 0x83};
    return r;
  }();
  static mapfix::LblFields_t lbl;
  static mapfix::NetFields_t net;
  static mapfix::NodFields_t nod;
  static mapfix::DemFields_t dem = [] {
    mapfix::DemFields_t d;
    mapfix::DemZoom_t z;
    z.tc = 3;
    z.tw = 63;
    z.tr = 2;
    z.th = 63;
    z.north = 0x1000000;
    z.latitudeStep = 0x100;
    z.longitudeStep = 0x100;
    mapfix::DemZoom_t z1 = z;
    z1.level = 1;
    z1.table = 1;
    d.zooms = {z, z1};
    return d;
  }();
  return {{"TRE", [](std::uint32_t b) { return mapfix::BuildTre(tre, b); }},
          {"RGN", [](std::uint32_t b) { return mapfix::BuildRgn(rgn, b); }},
          {"LBL", [](std::uint32_t b) { return mapfix::BuildLbl(lbl, b); }},
          {"NET", [](std::uint32_t b) { return mapfix::BuildNet(net, b); }},
          {"NOD", [](std::uint32_t b) { return mapfix::BuildNod(nod, b); }},
          {"DEM", [](std::uint32_t b) { return mapfix::BuildDem(dem, b); }}};
}

inline mapfix::Bytes_t SampleContainer() { return mapfix::BuildWdp({}, SampleParts()); }

}  // namespace mdbtest
