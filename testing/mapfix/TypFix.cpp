// Draw-type fixtures laid out from the header table.
#include "TypFix.h"

#include <algorithm>

namespace mapfix {

namespace {

// Builds a draw-type file in memory. Layout turns each group of entries into a data block and an
// index sorted by key. BuildTyp reserves the header, then appends one part after another and
// patches its position and size into the header, so the order of the calls is the order in the
// file. TypLabelBlock stands apart and makes label bytes for use inside a record.
std::uint32_t BitsFor(std::uint32_t v) {
  std::uint32_t n = 1;
  while (n < 32 && (v >> n) != 0) ++n;
  return n;
}

struct Block_t {
  Bytes_t data;
  Bytes_t index;
  std::uint16_t itemSize = 0;
};

// Records stay in the caller's order; only the index is sorted, so offsets need not rise along it.
Block_t Layout(std::vector<TypEntry_t> entries, std::uint32_t keyBytes, std::uint32_t pad) {
  Block_t b;
  std::vector<std::uint32_t> offsets;
  for (const TypEntry_t& e : entries) {
    offsets.push_back(static_cast<std::uint32_t>(b.data.size()));
    b.data.insert(b.data.end(), e.record.begin(), e.record.end());
    b.data.resize(b.data.size() + pad, 0xEE);
  }
  // The width follows the block's total size, not the largest offset: 255 bytes give 1-byte
  // offsets, 256 give 2. An empty block still gets 1.
  const std::uint32_t offsetBytes = (BitsFor(static_cast<std::uint32_t>(b.data.size())) + 7) / 8;
  b.itemSize = static_cast<std::uint16_t>(keyBytes + offsetBytes);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sorted;
  for (std::size_t i = 0; i < entries.size(); ++i) sorted.emplace_back(entries[i].key, offsets[i]);
  // Pairs sort by key, then by offset, so entries with equal keys keep the caller's order.
  std::sort(sorted.begin(), sorted.end());
  for (const auto& [key, offset] : sorted) {
    for (std::uint32_t i = 0; i < keyBytes; ++i) b.index.push_back(static_cast<std::uint8_t>(key >> (8 * i)));
    for (std::uint32_t i = 0; i < offsetBytes; ++i) b.index.push_back(static_cast<std::uint8_t>(offset >> (8 * i)));
  }
  return b;
}

}  // namespace

Bytes_t BuildTyp(const TypFields_t& f) {
  // The last header field ends at byte 110, and the patches below need that room even when a
  // shorter length is declared.
  const std::size_t headerSize = std::max<std::size_t>(f.headerLength, 110);
  const Block_t points = Layout(f.points, 2, f.pad);
  const Block_t lines = Layout(f.lines, 2, f.pad);
  const Block_t polygons = Layout(f.polygons, 2, f.pad);
  const Block_t extra = Layout(f.extra, (f.extraKeyBits + 7u) / 8, f.pad);
  LeWriter_t w;
  CommonHeader(w, f.headerLength, "TYP", f.version);
  w.PadTo(21);
  w.U16(f.codePage);
  w.PadTo(headerSize);
  auto put = [&](std::size_t at, const Bytes_t& bytes) {
    // Taken before the bytes are appended, while the end of the file is still where they will
    // start.
    const auto position = static_cast<std::uint32_t>(w.Size());
    w.PutU32(at, position);
    w.PutU32(at + 4, static_cast<std::uint32_t>(bytes.size()));
    w.Raw(bytes);
    return position;
  };
  put(23, points.data);
  put(31, lines.data);
  put(39, polygons.data);
  w.PutU16(47, f.familyId);
  w.PutU16(49, f.productId);
  // Fills a 10-byte header slot: position, item size, total size. The index offsets count from the
  // start of the data block, so the two can be placed independently.
  auto index = [&](std::size_t at, const Block_t& b) {
    w.PutU32(at, static_cast<std::uint32_t>(w.Size()));
    w.PutU16(at + 4, b.itemSize);
    w.PutU32(at + 6, static_cast<std::uint32_t>(b.index.size()));
    w.Raw(b.index);
  };
  index(51, points);
  index(61, lines);
  index(71, polygons);
  // The same kind of slot as an index, with a fixed item size of 5; the table's bytes go in as
  // given.
  w.PutU32(81, static_cast<std::uint32_t>(w.Size()));
  w.PutU16(85, 5);
  w.PutU32(87, static_cast<std::uint32_t>(f.drawOrder.size()));
  w.Raw(f.drawOrder);
  index(91, extra);
  w.PutU8(101, f.extraKeyBits);
  w.PutU32(102, static_cast<std::uint32_t>(w.Size()));
  w.PutU32(106, static_cast<std::uint32_t>(extra.data.size()));
  w.Raw(extra.data);
  return w.Bytes();
}

// The size counts the entries but not itself: language 4 with the text "Ab" gives a size of 4,
// then 04 41 62 00.
Bytes_t TypLabelBlock(const std::vector<std::pair<std::uint8_t, std::string>>& texts) {
  Bytes_t body;
  for (const auto& [language, text] : texts) {
    body.push_back(language);
    body.insert(body.end(), text.begin(), text.end());
    body.push_back(0);
  }
  Bytes_t out = EncodeVarint(static_cast<std::uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

}  // namespace mapfix
