// Decodes every label of a label file that is the input: byte 0 picks the
// view size, byte 1 the encoding (6 + byte % 7), byte 2 the offset shift
// (byte % 3), byte 3 bit 0 a double-byte code page, bytes 4-5 the
// second-label flags, byte 6 the token record size (0: no dictionary). The
// rest is the file: its label area, its token dictionary (second half) and
// second-label table, and also the prefix-code table area. The same bytes
// then serve as the road records of a NET file and the node area of a NOD
// file, whose roads are read and named and whose routing graph is walked;
// its roads are read as road objects with their shapes from the same bytes
// as the geometry area.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "MDB_Label.h"
#include "MDB_ObjectLabel.h"
#include "MDB_Road.h"
#include "MDB_RoadGeometry.h"
#include "MDB_Route.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8 || size > 4096) return 0;
  const std::vector<std::uint8_t> file(data + 7, data + size);
  const auto n = static_cast<std::uint32_t>(file.size());
  const std::uint32_t block = 1 + data[0] % 16;
  auto map = std::make_unique<MDB_work_area_tag_type>();
  map->lbl = fil::FilePtr_t(new mdb::MemoryFile_t(file, block));
  map->rgn = fil::FilePtr_t(new mdb::MemoryFile_t(file, block));
  MDB_lbl_header_type& h = map->lblHeader;
  h.labelOffset = 0;
  h.labelSize = n;
  h.labelEncoding = static_cast<std::uint8_t>(6 + data[1] % 7);
  h.labelShift = data[2] % 3;
  h.codePage = (data[3] & 1) ? 932 : 1252;
  h.nineTables[5] = MDB_table_type{0, n, 3, n / 3, static_cast<std::uint32_t>(data[4] | (data[5] << 8))};
  if (data[6] != 0) h.nineTables[6] = MDB_table_type{n / 2, n - n / 2, static_cast<std::uint16_t>(data[6] % 6), 0, 0};
  map->rgnHeader.tableAreaOffset = 0;
  map->rgnHeader.tableAreaSize = n;
  for (std::uint32_t ref = 1; ref < n; ++ref) {
    for (const std::uint32_t flags : {0x0u, 0x800006u, 0x200000u, 0x840004u, 0x820004u}) {
      char out[40];
      std::uint32_t end = 0;
      MDB_decode_label(map.get(), ref, out, sizeof out, flags, &end);
    }
  }
  map->net[0] = fil::FilePtr_t(new mdb::MemoryFile_t(file, block));
  map->nod[0] = map->nod[1] = map->net[0];
  map->netHeader.roadSize = n;
  map->netHeader.word55 = data[4];
  map->netHeader.indexShift = data[5] & 1;
  map->netHeader.secondSize = n;
  map->nodHeader.area103 = MDB_table_type{0, n, 4, 0, 0};
  map->nodHeader.area113 = MDB_table_type{0, n < 64 ? n : 64, 2, 0, 0};
  map->nodHeader.word123 = data[6];
  map->nodHeader.flags = static_cast<std::uint32_t>(data[4] << 8 | data[5]);
  map->lblHeader.tables6to10[1] = MDB_table_type{0, n, 3, n / 3, 0};
  map->lblHeader.area5Size = n;
  for (std::uint32_t offset = 0; offset < n; ++offset) {
    MDB_road_record_type road;
    road.netOffset = offset;
    if (MDB_read_road(map.get(), &road, 1, nullptr, 0) == 0) {
      MDB_road_address_type address;
      MDB_read_road_address(map.get(), &road, &address, nullptr);
    }
    char out[40];
    std::uint32_t value = offset;
    MDB_road_label_ref_type ref;
    ref.roadOffset = offset;
    MDB_get_label(map.get(), &ref, MDB_KIND_ROAD, out, sizeof out, 0x8000 | (offset & 0x800000));
    MDB_get_label(map.get(), &value, offset % 3 == 0 ? MDB_KIND_NET_SECOND : MDB_KIND_ZIP, out, sizeof out, 0);
  }
  for (std::uint32_t node = 0; node < 8; ++node) {
    MDB_road_cursor_type cursor;
    if (MDB_start_road_link(map.get(), node, data[1] % 4, &cursor) != 0) continue;
    for (int step = 0; step < 8 && MDB_next_road_link(&cursor) == 0; ++step) {
    }
  }
  map->netHeader.area67Offset = 0;
  map->netHeader.area67Size = n;
  map->netHeader.area67Byte = data[2] % 3;
  map->objects.subdivision.resolution = 24;
  for (std::uint32_t node = 0; node < 8; ++node) {
    MDB_line_wrapper_type road;
    road.routingIndex = node;
    road.low = data[1] % 4;
    road.high = node % 3;
    map->currentLevel = static_cast<std::uint8_t>(data[3] % 3);
    MDB_read_road_object(map.get(), &road, 64 | MDB_WANT_EXTRA_BITS);
  }
  MDB_reset_work_area(map.get());
  return 0;
}
