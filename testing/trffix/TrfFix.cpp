// Builder of traffic files for tests.
#include "TrfFix.h"

#include <algorithm>
#include <map>
#include <stdexcept>

namespace trffix {

namespace {

// Packs a File_t into the bytes of a traffic file in memory. BuildTrf lays out the labels first,
// because label lists inside the info records store label offsets at a width taken from the total
// label size; Ctx_t carries both. PointInfo, RoadInfo and AreaInfo each pack one record with
// Bits_t, and BuildTrf notes where it lands. Those positions feed the location, map and country
// tables, so the info table must be complete before them. Put drops bits beyond a field's width,
// so callers must choose widths that fit.
std::uint32_t ByteWidth(std::uint64_t n) { return n < 256 ? 1 : n < 65536 ? 2 : n < (1u << 24) ? 3 : 4; }
// Smallest width, at least 1, that holds n itself: 0 and 1 give 1, 3 gives 2, 4 gives 3.
std::uint32_t BitWidth(std::uint64_t n) {
  std::uint32_t b = 1;
  while ((n >> b) != 0) ++b;
  return b;
}

// Fills each byte from its lowest bit, so whole-byte values come out little endian. Put(5, 3) then
// Put(1, 1) gives the byte 0x0D. m_n counts the bits used, padding included.
class Bits_t {
 public:
  void Put(std::uint64_t v, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i, ++m_n) {
      if (m_n % 8 == 0) m_b.push_back(0);
      if ((v >> i) & 1) m_b.back() |= static_cast<std::uint8_t>(1 << (m_n % 8));
    }
  }
  // Counts the rest of the last byte as used, so the next Put begins a new one: after 10 bits, m_n
  // goes to 16. On a byte boundary it changes nothing.
  void Align() { m_n = static_cast<std::uint32_t>(m_b.size()) * 8; }
  // The length is that of the whole buffer, not of the current record, and a length below what is
  // already written would cut bytes off.
  void PadTo(std::size_t bytes) {
    Align();
    m_b.resize(bytes, 0);
    m_n = static_cast<std::uint32_t>(bytes) * 8;
  }
  Bytes_t& Bytes() { return m_b; }

 private:
  Bytes_t m_b;
  std::uint32_t m_n = 0;
};

struct Ctx_t {
  const File_t& file;
  std::vector<std::uint32_t> labelOffsets;
  std::uint32_t labelBits = 1;
};

void PutList(Bits_t& b, const Ctx_t& ctx, const LabelList_t& list, bool aligned) {
  // The end of a list is marked by a set bit after its last label, so an empty list could not be
  // expressed.
  if (list.labels.empty()) throw std::invalid_argument("empty label list");
  b.Put(list.widthCode, 2);
  for (std::size_t i = 0; i < list.labels.size(); ++i) {
    // Code 0 leaves the language out; codes 1 to 3 give it 2, 4 or 6 bits.
    if (list.widthCode) b.Put(list.labels[i].language, 2u * list.widthCode);
    b.Put(ctx.labelOffsets.at(list.labels[i].text), ctx.labelBits);
    b.Put(i + 1 == list.labels.size(), 1);
  }
  // Unaligned lists let the next field follow at the very next bit, as the extended part of a road
  // record needs.
  if (aligned) b.Align();
}

Bytes_t PointInfo(const Ctx_t& ctx, const Country_t& c, const PointInfo_t& p) {
  Bits_t b;
  const std::uint32_t flags = (p.labels ? 1 : 0) | (p.mapInfos ? 2 : 0) | (p.area ? 4 : 0) | (p.road ? 8 : 0) |
                              (p.point1 ? 16 : 0) | (p.point2 ? 32 : 0);
  b.Put(flags, 8);
  // Reference widths follow the country's own counts: 255 areas give one byte, 256 give two.
  // Adding an area, road or point can therefore change the size of existing records.
  if (p.area) b.Put(*p.area, 8 * ByteWidth(c.areas.size()));
  if (p.road) b.Put(*p.road, 8 * ByteWidth(c.roads.size()));
  if (p.point1) b.Put(*p.point1, 8 * ByteWidth(c.points.size()));
  if (p.point2) b.Put(*p.point2, 8 * ByteWidth(c.points.size()));
  if (p.labels) PutList(b, ctx, *p.labels, true);
  if (!p.mapInfos) return b.Bytes();
  const std::uint32_t mapCount = static_cast<std::uint32_t>(ctx.file.mapIds.size());
  // The 8 stands for the end and direction bits plus the first bit of two segment and four box
  // values. With a 6-bit link id, widths of 1 and no explicit index, that is 14 bits, so 2 bytes.
  const std::uint32_t bits = 8 + ctx.file.linkIdWidth + 2 * (p.segmentWidth - 1) + 4 * (p.boxWidth - 1) +
                             (p.explicitIndex ? BitWidth(mapCount) : 0);
  const std::uint32_t size = (bits + 7) / 8;
  const bool extended = ctx.file.formatFlags & 2;
  std::uint32_t field = size <= 15 ? size - 1 : 15;
  // Sizes up to 15 bytes fit the field as size less one; 15 means 16 bytes or more. Without the
  // format flag, exactly 16 bytes (121 to 128 bits) needs no extra byte; 130 bits make 17 bytes
  // and an extra byte of 1.
  bool extra = field == 15 && (extended || bits < 121 || bits > 128);
  // A forced field changes only what the header says; the entries below are still padded to the
  // computed size.
  if (p.sizeField >= 0) {
    field = static_cast<std::uint32_t>(p.sizeField);
    extra = field == 15 && (extended || bits < 121 || bits > 128);
  }
  // Both widths get five bits as width less one, so they must lie in 1 to 32, and the size field
  // gets four.
  b.Put((p.explicitIndex ? 1 : 0) | ((p.segmentWidth - 1) << 1) | ((p.boxWidth - 1) << 6) | (field << 11), 16);
  if (extra) b.Put(size - 16, 8);
  for (std::size_t i = 0; i < p.entries.size(); ++i) {
    const Entry_t& e = p.entries[i];
    const std::size_t start = b.Bytes().size();
    b.Put(i + 1 == p.entries.size(), 1);
    if (p.explicitIndex) b.Put(e.mapIndex, BitWidth(mapCount));
    b.Put(e.direction, 1);
    b.Put(e.linkId, ctx.file.linkIdWidth);
    b.Put(e.first, p.segmentWidth);
    b.Put(e.last, p.segmentWidth);
    for (std::uint32_t v : e.box) b.Put(v, p.boxWidth);
    b.PadTo(start + size);
  }
  return b.Bytes();
}

Bytes_t RoadInfo(const Ctx_t& ctx, const Country_t& c, const RoadInfo_t& r) {
  Bits_t b;
  const std::uint32_t flags = (r.main ? 1 : 0) | (r.second ? 2 : 0) | (r.third ? 4 : 0) | (r.road1 ? 8 : 0) |
                              (r.road2 ? 16 : 0) | (r.point ? 32 : 0) | (r.extended ? 64 : 0) | (r.ex2 ? 128 : 0);
  b.Put(flags, 8);
  if (r.road1) b.Put(*r.road1, 8 * ByteWidth(c.roads.size()));
  if (r.road2) b.Put(*r.road2, 8 * ByteWidth(c.roads.size()));
  if (r.point) b.Put(*r.point, 8 * ByteWidth(c.points.size()));
  if (r.main) PutList(b, ctx, *r.main, true);
  if (r.second) PutList(b, ctx, *r.second, true);
  if (r.third) PutList(b, ctx, *r.third, true);
  if (!r.extended) return b.Bytes();
  // These three bits start a bit-packed run that lasts until the final Align.
  b.Put((r.parent ? 1 : 0) | (r.fourth ? 2 : 0) | (r.fifth ? 4 : 0), 3);
  // Holds an index, so the highest one sets the width: 5 roads need 3 bits, 4 roads need 2.
  if (r.parent) b.Put(*r.parent, BitWidth(c.roads.size() - 1));
  if (r.fourth) PutList(b, ctx, *r.fourth, false);
  if (r.fifth) PutList(b, ctx, *r.fifth, false);
  // The width comes from bits 2 to 6 of the format flags; with the default flags of 3 it is 0 and
  // nothing is written.
  if (r.ex2) b.Put(*r.ex2, (ctx.file.formatFlags >> 2) & 0x1F);
  b.Align();
  return b.Bytes();
}

Bytes_t AreaInfo(const Ctx_t& ctx, const Country_t& c, const AreaInfo_t& a) {
  Bits_t b;
  b.Put((a.labels ? 1 : 0) | (a.parent ? 2 : 0), 8);
  // Four values of 12 bits fill 6 bytes; other widths may leave a gap before the labels.
  for (std::uint32_t v : a.coordinates) b.Put(v, c.coordinateWidth);
  b.Align();
  if (a.labels) PutList(b, ctx, *a.labels, true);
  if (a.parent) {
    b.Put(*a.parent, BitWidth(c.areas.size() - 1));
    b.Align();
  }
  return b.Bytes();
}

// Overwrites bytes that must already exist; it does not grow the buffer.
void Le(Bytes_t& out, std::size_t at, std::uint32_t v, std::uint32_t n) {
  for (std::uint32_t i = 0; i < n; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

Bytes_t BuildTrf(const File_t& f) {
  Ctx_t ctx{f, {}, 1};
  Bytes_t labels;
  for (const std::string& s : f.labels) {
    ctx.labelOffsets.push_back(static_cast<std::uint32_t>(labels.size()));
    labels.insert(labels.end(), s.begin(), s.end());
    labels.push_back(0);
  }
  ctx.labelBits = BitWidth(labels.size());

  // Info table: point infos by map in table order, then roads and areas by country.
  struct Placed_t {
    std::size_t country, index;
    int order;
  };
  Bytes_t info;
  std::vector<std::vector<std::uint32_t>> at(f.countries.size() * 3);  // [country*3+kind][index]
  // Start of the first record placed for each country and kind, -1 while there is none. As the
  // info table only grows, it is also the lowest, so offsets taken from it are not negative.
  std::vector<std::int64_t> base(f.countries.size() * 3, -1);
  for (std::size_t c = 0; c < f.countries.size(); ++c) {
    at[c * 3 + 0].resize(f.countries[c].points.size());
    at[c * 3 + 1].resize(f.countries[c].roads.size());
    at[c * 3 + 2].resize(f.countries[c].areas.size());
  }
  auto place = [&](std::size_t slot, std::size_t index, const Bytes_t& bytes) {
    if (base[slot] < 0) base[slot] = static_cast<std::int64_t>(info.size());
    at[slot][index] = static_cast<std::uint32_t>(info.size());
    info.insert(info.end(), bytes.begin(), bytes.end());
  };
  std::vector<std::int64_t> mapStarts;
  for (std::uint32_t id : f.mapIds) {
    mapStarts.push_back(-1);
    std::vector<Placed_t> group;
    // A point gets its record here only if its mapId is in mapIds, and one of its own only if that
    // id is listed once.
    for (std::size_t c = 0; c < f.countries.size(); ++c)
      for (std::size_t i = 0; i < f.countries[c].points.size(); ++i)
        if (f.countries[c].points[i].info.mapId == id) group.push_back({c, i, f.countries[c].points[i].info.order});
    std::stable_sort(group.begin(), group.end(), [](const Placed_t& a, const Placed_t& b) { return a.order < b.order; });
    if (!group.empty()) mapStarts.back() = static_cast<std::int64_t>(info.size());
    for (const Placed_t& p : group)
      place(p.country * 3, p.index, PointInfo(ctx, f.countries[p.country], f.countries[p.country].points[p.index].info));
  }
  for (int kind = 1; kind <= 2; ++kind) {
    for (std::size_t c = 0; c < f.countries.size(); ++c) {
      const Country_t& country = f.countries[c];
      std::vector<Placed_t> group;
      const std::size_t n = kind == 1 ? country.roads.size() : country.areas.size();
      for (std::size_t i = 0; i < n; ++i)
        group.push_back({c, i, kind == 1 ? country.roads[i].info.order : country.areas[i].info.order});
      std::stable_sort(group.begin(), group.end(), [](const Placed_t& a, const Placed_t& b) { return a.order < b.order; });
      for (const Placed_t& p : group)
        place(c * 3 + kind, p.index,
              kind == 1 ? RoadInfo(ctx, country, country.roads[p.index].info)
                        : AreaInfo(ctx, country, country.areas[p.index].info));
    }
  }

  // Location section.
  Bytes_t location;
  std::vector<std::uint32_t> tableAt(f.countries.size() * 3);
  std::vector<std::uint32_t> recordSize(f.countries.size() * 3);
  for (std::size_t c = 0; c < f.countries.size(); ++c) {
    const Country_t& country = f.countries[c];
    for (int kind = 0; kind < 3; ++kind) {
      const std::size_t slot = c * 3 + kind;
      tableAt[slot] = static_cast<std::uint32_t>(location.size());
      const std::uint32_t w = country.offsetWidths[kind];
      // Must match the bytes written below: an offset width of 1 and 12-bit coordinates give 2 + 1
      // + 3 = 6 for a point.
      recordSize[slot] = 2 + w + (kind == 0 ? (2 * country.coordinateWidth + 7) / 8 : 0);
      const std::size_t n = kind == 0 ? country.points.size() : kind == 1 ? country.roads.size() : country.areas.size();
      for (std::size_t i = 0; i < n; ++i) {
        Bits_t b;
        const std::uint16_t id = kind == 0 ? country.points[i].id : kind == 1 ? country.roads[i].id : country.areas[i].id;
        b.Put(id, 16);
        // Relative to the base, so offsetWidths must cover the distance from the country's first
        // record of this kind, not the whole info table.
        b.Put(at[slot][i] - static_cast<std::uint32_t>(base[slot]), 8 * w);
        if (kind == 0) {
          b.Put(country.points[i].x, country.coordinateWidth);
          b.Put(country.points[i].y, country.coordinateWidth);
        }
        b.Align();
        location.insert(location.end(), b.Bytes().begin(), b.Bytes().end());
      }
    }
  }

  // A map without point infos starts where the next one does, the last at
  // the end of the info table.
  for (std::size_t i = mapStarts.size(); i-- > 0;)
    if (mapStarts[i] < 0) mapStarts[i] = i + 1 < mapStarts.size() ? mapStarts[i + 1] : static_cast<std::int64_t>(info.size());
  // Sized for the table's length itself, as a trailing empty map starts right there.
  const std::uint32_t infoWidth = ByteWidth(info.size());
  Bytes_t maps;
  for (std::size_t i = 0; i < f.mapIds.size(); ++i) {
    Bits_t b;
    b.Put(static_cast<std::uint64_t>(mapStarts[i]), 8 * infoWidth);
    b.Put(f.mapIds[i], 32);
    maps.insert(maps.end(), b.Bytes().begin(), b.Bytes().end());
  }

  Bytes_t countries;
  std::uint32_t countrySize = 0;
  for (std::size_t c = 0; c < f.countries.size(); ++c) {
    const Country_t& country = f.countries[c];
    Bits_t b;
    b.Put(country.extendedCode | (country.tableNumber << 8) | (country.countryCode << 14) |
              ((country.coordinateWidth - 1) << 18),
          24);
    for (std::uint32_t v : country.bounding) b.Put(v, f.boundingWidth);
    b.Align();
    for (int kind = 0; kind < 3; ++kind) {
      b.Put(tableAt[c * 3 + kind], 8 * ByteWidth(location.size()));
      b.Put(recordSize[c * 3 + kind], 16);
    }
    // Two bits for each width less one, so offset widths range from 1 to 4.
    b.Put((country.offsetWidths[0] - 1) | ((country.offsetWidths[1] - 1) << 2) | ((country.offsetWidths[2] - 1) << 4), 8);
    const std::int64_t forced[3] = {-1, country.roadInfoBase ? std::int64_t{*country.roadInfoBase} : -1,
                                    country.areaInfoBase ? std::int64_t{*country.areaInfoBase} : -1};
    for (int kind = 0; kind < 3; ++kind) {
      // A forced base wins even where records exist; without either, 0 is written.
      const std::int64_t v = forced[kind] >= 0 ? forced[kind] : std::max<std::int64_t>(base[c * 3 + kind], 0);
      b.Put(static_cast<std::uint64_t>(v), 8 * infoWidth);
    }
    // The widths are shared by the whole file, so each country gives the same size; with no
    // countries it stays 0.
    countrySize = static_cast<std::uint32_t>(b.Bytes().size());
    countries.insert(countries.end(), b.Bytes().begin(), b.Bytes().end());
  }

  Bytes_t out(73, 0);
  // Only the stored number changes with headerLength; the sections still begin at byte 73.
  Le(out, 0, f.headerLength, 2);
  const char* signature = "DAVIZA TRF";
  std::copy(signature, signature + 10, out.begin() + 2);
  Le(out, 12, 1, 2);
  std::copy(std::begin(f.unused14), std::end(f.unused14), out.begin() + 14);
  out[21] = f.boundingWidth;
  out[22] = f.linkIdWidth;
  std::copy(std::begin(f.unused39), std::end(f.unused39), out.begin() + 39);
  auto append = [&](const Bytes_t& section, std::size_t offsetAt, std::size_t sizeAt) {
    // The offset is taken before the section is inserted, so the order of these calls is the order
    // in the file.
    Le(out, offsetAt, static_cast<std::uint32_t>(out.size()), 4);
    Le(out, sizeAt, static_cast<std::uint32_t>(section.size()), 4);
    out.insert(out.end(), section.begin(), section.end());
  };
  append(labels, 31, 35);
  append(info, 41, 45);
  append(location, 23, 27);
  append(maps, 59, 65);
  Le(out, 63, infoWidth + 4, 2);
  append(countries, 49, 55);
  Le(out, 53, countrySize, 2);
  Le(out, 69, f.formatFlags, 4);
  return out;
}

}  // namespace trffix
