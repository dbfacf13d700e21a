// A map family of several tiles with their towns, as an installed product
// holds it: the family's MDR index, each tile's map files, and the family's
// map index ("Midx"), written from the layouts alone. Tests and benchmarks
// install it as a bundle (folders of files) or as disk images.
#pragma once

#include "MapFix.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace mapfix {

struct TownFamily_t {
  std::uint32_t tiles = 2;
  std::uint32_t townsPerTile = 2;
  // An index with strings names its towns and their country; one without
  // names each town by its label in its tile.
  bool strings = true;
  // Bytes of a town's number in section 5 (1 or 2; the top bit is a flag).
  std::uint32_t numberBytes = 2;
  std::uint32_t firstMapId = 0x100;
  std::uint32_t productKey = 0;
  std::uint32_t leaf = 1;
  // Each tile in a leaf of its own (leaf + tile), as image installs often
  // have them; else every tile in the one leaf.
  bool leafPerTile = false;
  // Installed as images, their blocks are 512 << imageBlockExponent bytes.
  std::uint8_t imageBlockExponent = 3;
  // Bytes that end each tile's RGN, past all a trim reads of it, as a real
  // tile's drawn objects lie past it.
  std::uint32_t unreadRgnBytes = 0;
  // The same behind each tile's LBL and TRE, as a real tile's labels and
  // tree lie largely past what a trim reads of them.
  std::uint32_t unreadLblBytes = 0;
  std::uint32_t unreadTreBytes = 0;
};

struct NamedFile_t {
  std::string name;  // 8.3
  Bytes_t bytes;
};

// Town g (from 0) of the family's towns is named TownName(g, towns); names
// sort as g does.
// It lies on tile g % tiles, where it is town number townsPerTile - g / tiles,
// so that a tile's numbers run against the order of the names.
std::string TownName(std::uint32_t g, std::uint32_t towns);
// The family's index "FAMILY.MDR": section 5 lists the towns by name.
Bytes_t BuildTownIndex(const TownFamily_t& family);
// The map files of every tile: "<8 digits of the map id>.TRE", ".RGN", ".LBL".
std::vector<NamedFile_t> BuildTownMaps(const TownFamily_t& family);
// The leaf of tile t.
std::uint32_t TileLeaf(const TownFamily_t& family, std::uint32_t t);
// The map index: every tile's map id, the product key and the leaf.
Bytes_t BuildTownMapIndex(const TownFamily_t& family);

// Where an installed family lies.
struct InstalledTowns_t {
  std::wstring mdrPath;  // the index folder (bundle) or image file
  std::wstring idxPath;
  std::wstring leafPath;  // the (first) leaf's folder (ending with '/') or image file
  std::wstring root;      // where the leaves lie: "<root>/<8 digits>/" or "<root>/<8 digits>.img"
};
// Writes the family below root: a bundle's folders, or an image for the
// index and one for each leaf.
InstalledTowns_t InstallTownFamily(const TownFamily_t& family, const std::filesystem::path& root, bool asImages);

}  // namespace mapfix
