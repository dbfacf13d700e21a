// Builds disk-image bytes straight from the on-medium layout (image header,
// boot records, partition table, 512-byte directory records), independently
// of the library that reads and writes them. Header-only.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace fixture::image {

using Bytes = std::vector<std::uint8_t>;

// Stores the low byte first: 0x1234 at 10 puts 0x34 in b[10] and 0x12 in b[11]. Here and in the
// other Put helpers, b must already reach past the last byte written.
inline void Put16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v & 0xFF);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

inline void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Writes exactly width bytes and no terminator: longer text is cut, shorter text is filled up with
// pad.
inline void PutText(Bytes& b, std::size_t at, const std::string& text, std::size_t width, char pad = ' ') {
  for (std::size_t i = 0; i < width; ++i) b[at + i] = static_cast<std::uint8_t>(i < text.size() ? text[i] : pad);
}

// CHS bytes of linear sector L: head; sector | cylinder bits 8-9 << 6; cylinder low byte.
inline std::array<std::uint8_t, 3> Chs(std::uint32_t l, std::uint32_t spt, std::uint32_t heads) {
  // With 4 sectors per track and 2 heads, sector 37 gives cylinder 37 / 8 = 4, head 5 / 4 = 1 and
  // sector 37 % 4 + 1 = 2, as sectors count from 1.
  const std::uint32_t cylinder = l / (spt * heads);
  const std::uint32_t head = (l % (spt * heads)) / spt;
  const std::uint32_t sector = l % spt + 1;
  // Cylinder 300 in sector 2 gives 2 | 1 << 6 = 0x42 here and 44 in the last byte. The ten
  // cylinder bits reach up to 1023.
  return {static_cast<std::uint8_t>(head), static_cast<std::uint8_t>(sector | ((cylinder >> 8) << 6)),
          static_cast<std::uint8_t>(cylinder & 0xFF)};
}

struct Partition {
  std::uint32_t firstSector = 0;
  std::uint8_t blockExponent = 0;
  std::uint16_t blocks = 0;
  std::string label;
  // An exponent of 3 makes blocks of 8 sectors or 4096 bytes, so 100 blocks are 800 sectors.
  std::uint32_t Sectors() const { return std::uint32_t{blocks} << blockExponent; }
  std::uint32_t BlockSize() const { return 512u << blockExponent; }
};

// The geometry is only written out and used for the CHS bytes; it doesn't size the image. The
// checksum is stored as given, so a caller who wants a matching one has to work it out first.
struct Header {
  std::uint8_t spt = 4;
  std::uint16_t heads = 2;
  std::uint16_t cylinders = 16;
  std::uint8_t flags = 1;
  std::uint8_t checksum = 0;
  std::string signature = "DSKIMG";
  std::uint16_t year = 2009;
  std::uint8_t month = 1, day = 1, hour = 0, minute = 0, second = 0;
  // "000-00000-00" as the twelve 6-bit groups, lowest byte first.
  std::array<std::uint8_t, 9> partNumber{0x10, 0xD4, 0x40, 0x10, 0x04, 0x41, 0x0D, 0x04, 0x41};
};

// Bytes 64-130 of a partition's first sector.
inline void PutBootRecord(Bytes& s, const Partition& p, std::uint16_t heads, std::uint16_t spt) {
  s[64] = 8;
  PutText(s, 65, "DAVIZA", 6);
  s[71] = s[72] = 0;
  std::string label = p.label.substr(0, 50);
  // Padding to the full 50 characters comes before the split: substr(20) below would throw for a
  // label shorter than 20. The label lies in two parts, 20 bytes at 73 and 30 at 101, with the
  // geometry and block fields between them.
  label.resize(50, ' ');
  PutText(s, 73, label.substr(0, 20), 20);
  Put16(s, 93, heads);
  Put16(s, 95, spt);
  s[97] = 9;
  s[98] = p.blockExponent;
  Put16(s, 99, p.blocks);
  PutText(s, 101, label.substr(20), 30);
}

inline Bytes FirstSector(const Header& h, const std::vector<Partition>& partitions) {
  Bytes s(512, 0);
  s[10] = h.month;
  // One byte counts the years from 1900, so 2009 is stored as 109; the full year follows at 57.
  s[11] = static_cast<std::uint8_t>(h.year - 1900);
  s[14] = h.flags;
  s[15] = h.checksum;
  PutText(s, 16, h.signature, 6);
  Put16(s, 22, 512);
  Put16(s, 24, h.spt);
  Put16(s, 26, h.heads);
  Put16(s, 28, h.cylinders);
  std::memcpy(s.data() + 48, h.partNumber.data(), 9);
  Put16(s, 57, h.year);
  s[59] = h.month;
  s[60] = h.day;
  s[61] = h.hour;
  s[62] = h.minute;
  s[63] = h.second;
  // The first partition's boot record shares this sector with the image header. It fills bytes 64
  // to 130, between the header fields and the partition table.
  if (!partitions.empty()) PutBootRecord(s, partitions[0], h.heads, h.spt);
  for (std::size_t i = 0; i < partitions.size(); ++i) {
    // Entries take 16 bytes each from 446, so the fourth ends at 509, right before the two closing
    // bytes. Callers may pass four partitions at most.
    const std::size_t e = 446 + 16 * i;
    const auto first = Chs(partitions[i].firstSector, h.spt, h.heads);
    // The last sector is inclusive: 100 sectors from sector 8 end at 107, not 108.
    const auto last = Chs(partitions[i].firstSector + partitions[i].Sectors() - 1, h.spt, h.heads);
    std::memcpy(s.data() + e + 1, first.data(), 3);
    std::memcpy(s.data() + e + 5, last.data(), 3);
    Put32(s, e + 8, partitions[i].firstSector);
    Put32(s, e + 12, partitions[i].Sectors());
  }
  s[510] = 0x55;
  s[511] = 0xAA;
  return s;
}

// One in-use directory record; name and extension as stored (padded here).
inline Bytes Record(const std::string& name, const std::string& ext, std::uint32_t size, std::uint8_t flags,
                    std::uint8_t sequence, const std::vector<std::uint16_t>& blocks) {
  // What isn't set below stays 0xFF, so block slots after the end of the list read as 0xFFFF.
  Bytes r(512, 0xFF);
  r[0] = 1;
  PutText(r, 1, name, 8);
  PutText(r, 9, ext, 3);
  Put32(r, 12, size);
  r[16] = flags;
  r[17] = sequence;
  // From byte 32 on there is room for (512 - 32) / 2 = 240 block numbers. Longer lists must be
  // split over several records, as BuildImage does.
  for (std::size_t i = 0; i < blocks.size(); ++i) Put16(r, 32 + 2 * i, blocks[i]);
  return r;
}

inline Bytes UnusedRecord() {
  Bytes r(512, 0xFF);
  r[0] = 0;
  return r;
}

struct File {
  std::string name;  // up to 8 characters
  std::string ext;   // up to 3
  Bytes data;
  std::uint8_t flags = 0;
};

// A whole image: partitions in order, each with a root directory of
// rootBlocks blocks (its own records listing them) and the files laid out
// first-fit behind it, one block run per file.
struct PartitionContent {
  Partition partition;
  // Counted from block 0 of the partition, so these blocks also cover its first 8 sectors, which
  // hold no directory records.
  std::uint16_t rootBlocks = 0;
  std::vector<File> files;
};

// Lays out each partition in turn: first sector, then file data, then the directory, whose records
// are gathered while the files are placed.
inline Bytes BuildImage(const Header& h, const std::vector<PartitionContent>& contents) {
  std::vector<Partition> partitions;
  std::uint32_t end = 0;
  for (const PartitionContent& c : contents) {
    partitions.push_back(c.partition);
    // The last partition listed sets the size of the image, so contents must be in rising order of
    // position.
    end = c.partition.firstSector + c.partition.Sectors();
  }
  Bytes image(std::size_t{end} * 512, 0);
  for (std::size_t k = 0; k < contents.size(); ++k) {
    const PartitionContent& c = contents[k];
    const std::size_t base = std::size_t{c.partition.firstSector} * 512;
    const std::uint32_t bs = c.partition.BlockSize();
    // Only the first partition's sector carries the image header and partition table; it opens the
    // image when that partition starts at sector 0.
    Bytes first = k == 0 ? FirstSector(h, partitions) : Bytes(512, 0);
    if (k != 0) PutBootRecord(first, c.partition, h.heads, h.spt);
    std::memcpy(image.data() + base, first.data(), 512);
    std::vector<Bytes> records;
    std::vector<std::uint16_t> rootList;
    for (std::uint16_t b = 0; b < c.rootBlocks; ++b) rootList.push_back(b);
    // A list of 500 blocks becomes records of 240, 240 and 20. The test on seq gives the root a
    // record even when its list is empty. Only record 0 carries the size and the flag.
    for (std::size_t at = 0, seq = 0; at < rootList.size() || seq == 0; at += 240, ++seq) {
      std::vector<std::uint16_t> part(rootList.begin() + static_cast<std::ptrdiff_t>(at),
                                      rootList.begin() + static_cast<std::ptrdiff_t>(std::min(rootList.size(), at + 240)));
      records.push_back(Record("", "", seq == 0 ? c.rootBlocks * bs : 0, seq == 0 ? 1 : 0,
                               static_cast<std::uint8_t>(seq), part));
    }
    std::uint16_t next = c.rootBlocks;
    for (const File& f : c.files) {
      // Rounds up: with 4096-byte blocks, 4096 bytes take one block and 4097 take two. An empty
      // file takes none, and so gets no record below.
      const std::uint32_t count = static_cast<std::uint32_t>((f.data.size() + bs - 1) / bs);
      std::vector<std::uint16_t> blocks;
      for (std::uint32_t i = 0; i < count; ++i) blocks.push_back(static_cast<std::uint16_t>(next + i));
      // The rest of a file's last block keeps the zeros the image was made with.
      for (std::size_t i = 0; i < f.data.size(); ++i) image[base + std::size_t{next} * bs + i] = f.data[i];
      for (std::size_t at = 0, seq = 0; at < blocks.size(); at += 240, ++seq) {
        std::vector<std::uint16_t> part(blocks.begin() + static_cast<std::ptrdiff_t>(at),
                                        blocks.begin() + static_cast<std::ptrdiff_t>(std::min(blocks.size(), at + 240)));
        records.push_back(Record(f.name, f.ext, seq == 0 ? static_cast<std::uint32_t>(f.data.size()) : 0,
                                 seq == 0 ? f.flags : 0, static_cast<std::uint8_t>(seq), part));
      }
      next = static_cast<std::uint16_t>(next + count);
    }
    // The records start 8 sectors into the partition, so the root blocks must cover at least that
    // much. Two blocks of 4096 bytes are 16 sectors and leave 8 records.
    const std::size_t bodyRecords = std::size_t{c.rootBlocks} * bs / 512 - 8;
    for (std::size_t i = 0; i < bodyRecords; ++i) {
      // Slots left over are filled as unused. Records beyond the room in the root blocks are not
      // written, so rootBlocks must suit the number of files.
      const Bytes r = i < records.size() ? records[i] : UnusedRecord();
      std::memcpy(image.data() + base + (8 + i) * 512, r.data(), 512);
    }
  }
  return image;
}

// Adds the bytes from `from` up to but not including `to`, modulo 256: 200 + 100 gives 44. A `to`
// past the end stops at the end.
inline std::uint8_t Sum(const Bytes& b, std::size_t from = 0, std::size_t to = SIZE_MAX) {
  std::uint8_t s = 0;
  for (std::size_t i = from; i < b.size() && i < to; ++i) s = static_cast<std::uint8_t>(s + b[i]);
  return s;
}

}  // namespace fixture::image
