// A family of town tiles laid out byte by byte: the index's header and
// sections through the MDR builder, the sub-header of each map with its
// list of towns, the map files, the map index and the installs.
#include "FamilyFix.h"

#include "../DiskImageBytes.h"
#include "MdrFix.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <stdexcept>

namespace mapfix {

namespace {

// Builds the bytes of a whole town family and writes them to disk. A town's tile, its number there
// and its name are all computed from its index g, so the town index, the label files and the
// sub-headers agree without sharing state. InstallTownFamily takes the index, the tile files and
// the map index, groups the tile files by leaf and writes folders or disk images. The index stores
// label offsets computed from the same TileLabels that BuildTownMaps writes out, so both depend on
// one label layout.
constexpr char kCountry[] = "VELDRA";

// Appends the low width bytes of v, lowest first. Higher bits are dropped, so the width has to fit
// the value: Put(b, 0x4001, 2) appends 01 40.
void Put(Bytes_t& b, std::uint64_t v, std::uint32_t width) {
  for (std::uint32_t i = 0; i < width; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Bytes needed to hold count: 255 takes 1, 256 takes 2. Zero still takes 1, so no field ends up
// without a width.
std::uint32_t WidthOf(std::uint64_t count) {
  std::uint32_t w = 0;
  for (; count; count >>= 8) ++w;
  return std::max<std::uint32_t>(w, 1);
}

// Hexadecimal, unlike the leaf names, which are decimal: 0x100 gives 00000100.
std::string MapName(std::uint32_t mapId) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(mapId));
  return text;
}

std::uint32_t Towns(const TownFamily_t& f) { return f.tiles * f.townsPerTile; }
// With 2 tiles of 2 towns, g from 0 to 3 falls on tiles 0, 1, 0, 1 with the numbers 2, 2, 1, 1.
// The family needs at least one tile, as both helpers divide by the count.
std::uint32_t TileOf(const TownFamily_t& f, std::uint32_t g) { return g % f.tiles; }
std::uint32_t NumberOf(const TownFamily_t& f, std::uint32_t g) { return f.townsPerTile - g / f.tiles; }

// The labels of a tile, town number 1 first.
LblFields_t TileLabels(const TownFamily_t& f, std::uint32_t tile) {
  LblFields_t lbl;
  lbl.labels.resize(f.townsPerTile);
  // Each g of this tile has a different number from 1 to townsPerTile, so every slot is filled. In
  // the default family tile 0 gets NAAATON, then AAAATON.
  for (std::uint32_t g = 0; g < Towns(f); ++g)
    if (TileOf(f, g) == tile) lbl.labels[NumberOf(f, g) - 1] = TownName(g, Towns(f));
  return lbl;
}

}  // namespace

// Writes the scaled g as four base-26 digits. With 4 towns the step is 114244, so g 1 gives
// GNAATON and g 2 gives NAAATON. Names stay distinct and ascending up to 456976 (26 to the fourth)
// towns; beyond that the digits wrap and names repeat.
std::string TownName(std::uint32_t g, std::uint32_t towns) {
  // Spread over the four letters, so that the first two tell towns apart.
  g *= std::max<std::uint32_t>(456976 / std::max<std::uint32_t>(towns, 1), 1);
  std::string name(4, 'A');
  for (int i = 3; i >= 0; --i, g /= 26) name[static_cast<std::size_t>(i)] = static_cast<char>('A' + g % 26);
  return name + "TON";
}

// Fills the sections, then appends one sub-header per tile behind the finished MDR. Towns go into
// section 5 in the order of g, and the sub-headers refer to them by their place there, counted
// from 1.
Bytes_t BuildTownIndex(const TownFamily_t& family) {
  MdrFields_t f;
  const std::uint32_t towns = Towns(family);
  std::vector<LblFields_t> labels;
  for (std::uint32_t t = 0; t < family.tiles; ++t) labels.push_back(TileLabels(family, t));
  const std::uint32_t mapWidth = WidthOf(family.tiles);
  MdrSection_t& s5 = f.sections[5];
  std::vector<std::uint32_t> stringAt;
  if (family.strings) {
    Bytes_t& strings = f.sections[15].data;
    // The leading zero byte makes offset 0 an empty string, so the first name starts at 1. Each
    // town takes 8 bytes with its closing zero; 4 towns put the country at 33.
    strings.push_back(0);
    for (std::uint32_t g = 0; g < towns; ++g) {
      stringAt.push_back(static_cast<std::uint32_t>(strings.size()));
      const std::string name = TownName(g, towns);
      strings.insert(strings.end(), name.begin(), name.end());
      strings.push_back(0);
    }
    const auto countryAt = static_cast<std::uint32_t>(strings.size());
    // sizeof counts the closing zero too, so this name ends like the others.
    strings.insert(strings.end(), kCountry, kCountry + sizeof kCountry);
    // Map, number, label, country 1 of the tile (bit 14), name.
    s5.flags = (family.numberBytes - 1) | 0x4 | 0x8;
    // Must equal the sum of the widths put below: 1 + 2 + 3 + 2 + 3 = 11 in the default family,
    // where town 0 becomes 01, 02 00, 09 00 00, 01 40, 01 00 00.
    s5.recordSize = mapWidth + family.numberBytes + 3 + 2 + 3;
    for (std::uint32_t g = 0; g < towns; ++g) {
      const std::uint32_t tile = TileOf(family, g), number = NumberOf(family, g);
      Put(s5.data, tile + 1, mapWidth);
      Put(s5.data, number, family.numberBytes);
      Put(s5.data, LblLabelOffset(labels[tile], number - 1), 3);
      Put(s5.data, 0x4001, 2);
      Put(s5.data, stringAt[g], 3);
    }
    // The country's name on each tile, its records and its one name.
    MdrSection_t& s14 = f.sections[14];
    MdrSection_t& s24 = f.sections[24];
    s14.recordSize = mapWidth + 2 + 3;
    s24.recordSize = mapWidth + 2 + 3;
    for (std::uint32_t t = 0; t < family.tiles; ++t) {
      Put(s14.data, t + 1, mapWidth);
      Put(s14.data, 1, 2);
      Put(s14.data, countryAt, 3);
      Put(s24.data, t + 1, mapWidth);
      Put(s24.data, 1, 2);
      Put(s24.data, 0x10 + t, 3);
    }
    f.sections[29].recordSize = WidthOf(family.tiles) + 3;
    f.sections[29].flags = 0x1;
    Put(f.sections[29].data, 1, WidthOf(family.tiles));
    Put(f.sections[29].data, countryAt, 3);
  } else {
    // Map, number with the country bit: the town is its label.
    s5.flags = (family.numberBytes - 1) | 0x200;
    s5.recordSize = mapWidth + family.numberBytes + 3;
    for (std::uint32_t g = 0; g < towns; ++g) {
      const std::uint32_t tile = TileOf(family, g), number = NumberOf(family, g);
      Put(s5.data, tile + 1, mapWidth);
      // The shift binds before the or, so this sets the field's top bit: number 2 in two bytes is
      // stored as 0x8002. Numbers must stay below that bit, under 128 when numberBytes is 1.
      Put(s5.data, number | 1u << (8 * family.numberBytes - 1), family.numberBytes);
      Put(s5.data, LblLabelOffset(labels[tile], number - 1), 3);
    }
  }

  // Section 1 and the sub-header of each map: its list of towns (list 3),
  // each item as wide as section 5's count needs.
  const std::uint32_t itemWidth = WidthOf(towns);
  std::vector<Bytes_t> subs;
  for (std::uint32_t t = 0; t < family.tiles; ++t) {
    // Items are appended behind these 70 bytes, and the offsets are patched in once the count is
    // known. Tile 0 of the default family lists the places 1 and 3 and ends at 72 bytes.
    Bytes_t sub(70, 0);
    sub[0] = 70;
    std::uint32_t count = 0;
    for (std::uint32_t g = 0; g < towns; ++g) {
      if (TileOf(family, g) != t) continue;
      Put(sub, g + 1, itemWidth);
      ++count;
    }
    // Every list starts behind the sub-header; only list 3 has items.
    static const std::uint32_t kOffsetAt[9] = {2, 10, 14, 22, 30, 38, 46, 54, 62};
    for (int kind = 0; kind < 9; ++kind) {
      const std::uint32_t at = kOffsetAt[kind];
      // Lists 0 to 2 are empty and share the start of list 3. The later lists start where its
      // items end.
      const std::uint32_t offset = kind <= 3 ? 70 : 70 + count * itemWidth;
      for (int i = 0; i < 4; ++i) sub[at + i] = static_cast<std::uint8_t>(offset >> (8 * i));
      if (kind == 3)
        for (int i = 0; i < 4; ++i) sub[at + 4 + i] = static_cast<std::uint8_t>(count >> (8 * i));
    }
    subs.push_back(std::move(sub));
  }
  auto describe = [&](std::uint32_t at) {
    Bytes_t records;
    for (std::uint32_t t = 0; t < family.tiles; ++t) {
      Put(records, family.firstMapId + t, 4);
      Put(records, at, 4);
      at += static_cast<std::uint32_t>(subs[t].size());
    }
    f.sections[1].data = records;
    f.sections[1].recordSize = 8;
    f.sections[1].flags = 1;
  };
  // The first pass, with offsets from 0, gives section 1 its final size so that the MDR's length
  // can be measured; the second puts in the true offsets. This relies on that length not depending
  // on the offsets' values.
  describe(0);
  describe(static_cast<std::uint32_t>(BuildMdr(f).size()));
  Bytes_t out = BuildMdr(f);
  for (const Bytes_t& s : subs) out.insert(out.end(), s.begin(), s.end());
  return out;
}

namespace {

// A file's bytes with zeros behind them, past all a trim reads of it.
Bytes_t WithUnread(Bytes_t bytes, std::uint32_t unread) {
  bytes.resize(bytes.size() + unread, 0);
  return bytes;
}

}  // namespace

// Gives TRE, RGN and LBL for each tile in that order. InstallTownFamily divides a file's position
// by three to find its tile, so the two must change together.
std::vector<NamedFile_t> BuildTownMaps(const TownFamily_t& family) {
  std::vector<NamedFile_t> files;
  for (std::uint32_t t = 0; t < family.tiles; ++t) {
    const std::string name = MapName(family.firstMapId + t);
    TreFields_t tre;
    tre.mapId = family.firstMapId + t;
    files.push_back({name + ".TRE", WithUnread(BuildTre(tre), family.unreadTreBytes)});
    RgnFields_t rgn;
    rgn.tail.assign(family.unreadRgnBytes, 0);
    files.push_back({name + ".RGN", BuildRgn(rgn)});
    files.push_back({name + ".LBL", WithUnread(BuildLbl(TileLabels(family, t)), family.unreadLblBytes)});
  }
  return files;
}

// A head of 14 bytes, then three 32-bit values for each tile: 2 tiles give 38 bytes.
Bytes_t BuildTownMapIndex(const TownFamily_t& family) {
  Bytes_t b = {'M', 'i', 'd', 'x', 1, 0};
  Put(b, 12, 4);
  Put(b, family.tiles, 4);
  for (std::uint32_t t = 0; t < family.tiles; ++t) {
    Put(b, family.firstMapId + t, 4);
    Put(b, family.productKey, 4);
    Put(b, TileLeaf(family, t), 4);
  }
  return b;
}

std::uint32_t TileLeaf(const TownFamily_t& family, std::uint32_t t) {
  return family.leafPerTile ? family.leaf + t : family.leaf;
}

namespace {

void WriteBytes(const std::filesystem::path& path, const Bytes_t& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// One partition of blocks of 512 << exponent bytes holding the files.
Bytes_t Image(const std::vector<NamedFile_t>& files, std::uint8_t exponent) {
  namespace image = fixture::image;
  const std::uint32_t block = 512u << exponent;
  std::size_t records = 1, blocks = 0;
  for (const NamedFile_t& f : files) {
    // An empty file still takes one block. Each started run of 240 blocks counts as a record, so a
    // file of 241 blocks counts as two.
    const std::size_t n = std::max<std::size_t>((f.bytes.size() + block - 1) / block, 1);
    blocks += n;
    records += (n + 239) / 240;
  }
  // Rounds up to whole blocks: six files of one block each make 7 records, and 15 * 512 bytes take
  // 2 blocks of 4096.
  const auto rootBlocks = static_cast<std::uint16_t>(((records + 8) * 512 + block - 1) / block);
  blocks += rootBlocks;
  image::Header h;
  h.spt = 32;
  h.heads = 8;
  // Blocks in a cylinder of 256 sectors, 32 with blocks of 4096 bytes. The exponent must not
  // exceed 8, or this is zero and the next line divides by it.
  const std::size_t perCylinder = std::size_t{h.spt} * h.heads / (block / 512);
  h.cylinders = static_cast<std::uint16_t>((blocks + perCylinder - 1) / perCylinder + 1);
  image::PartitionContent c;
  c.partition.label = "TOWNS";
  c.partition.blockExponent = exponent;
  const std::size_t total = perCylinder * h.cylinders;
  // The partition's block count is held in 16 bits.
  if (total > 0xFFFF) throw std::runtime_error("image too large");
  c.partition.blocks = static_cast<std::uint16_t>(total);
  c.rootBlocks = rootBlocks;
  for (const NamedFile_t& f : files) {
    const std::size_t dot = f.name.find('.');
    c.files.push_back({f.name.substr(0, dot), f.name.substr(dot + 1), f.bytes, 0});
  }
  return image::BuildImage(h, {c});
}

}  // namespace

InstalledTowns_t InstallTownFamily(const TownFamily_t& family, const std::filesystem::path& root, bool asImages) {
  const std::vector<NamedFile_t> index = {{"FAMILY.MDR", BuildTownIndex(family)}};
  // The files of each tile (three, in tile order) by leaf.
  std::map<std::uint32_t, std::vector<NamedFile_t>> leaves;
  const std::vector<NamedFile_t> maps = BuildTownMaps(family);
  for (std::size_t i = 0; i < maps.size(); ++i) {
    // Tiles that share a leaf gather in one entry, and so in one folder or image.
    leaves[TileLeaf(family, static_cast<std::uint32_t>(i / 3))].push_back(maps[i]);
  }
  const auto leafName = [](std::uint32_t leaf) {
    char name[16];
    std::snprintf(name, sizeof name, "%08u", static_cast<unsigned>(leaf));
    return std::string(name);
  };
  InstalledTowns_t out;
  out.root = root.wstring();
  WriteBytes(root / "family.idx", BuildTownMapIndex(family));
  out.idxPath = (root / "family.idx").wstring();
  if (asImages) {
    WriteBytes(root / "index.img", Image(index, family.imageBlockExponent));
    for (const auto& [leaf, files] : leaves) {
      WriteBytes(root / (leafName(leaf) + ".img"), Image(files, family.imageBlockExponent));
    }
    out.mdrPath = (root / "index.img").wstring();
    out.leafPath = (root / (leafName(family.leaf) + ".img")).wstring();
  } else {
    for (const NamedFile_t& f : index) WriteBytes(root / "index" / f.name, f.bytes);
    for (const auto& [leaf, files] : leaves) {
      for (const NamedFile_t& f : files) WriteBytes(root / leafName(leaf) / f.name, f.bytes);
    }
    out.mdrPath = (root / "index").wstring() + L"/";
    out.leafPath = (root / leafName(family.leaf)).wstring() + L"/";
  }
  return out;
}

}  // namespace mapfix
