// MDR index fixtures laid out from the header table.
#include "MdrFix.h"

#include <algorithm>

namespace mapfix {

namespace {

// How a descriptor goes on after its position and size. A and B are written alike here, E is A
// plus two words, and D has a 4-byte record size where A has two bytes.
enum class Form_t { A, B, E, D, Twelve, Strings, Items };

Form_t FormOf(int section) {
  switch (section) {
    case 2: case 3: case 4: case 32: case 33: return Form_t::B;
    case 10: case 17: return Form_t::Twelve;
    case 15: return Form_t::Strings;
    case 30: case 31: return Form_t::E;
    case 39: return Form_t::Items;
    case 40: case 41: case 42: case 43: return Form_t::D;
    default: return Form_t::A;
  }
}

// The gap to the next entry is the descriptor's room: 14 bytes for section 1 (29 to 43), 9 for
// section 15 (223 to 232). A number outside 1-43 makes at() throw std::out_of_range.
std::uint32_t OffsetOf(int section) {
  static const std::map<int, std::uint32_t> at = {
      {1, 29},   {2, 43},   {3, 57},   {4, 71},   {5, 85},   {6, 99},   {7, 113},  {8, 127},  {9, 141},
      {10, 155}, {11, 167}, {12, 181}, {13, 195}, {14, 209}, {15, 223}, {16, 232}, {17, 246}, {18, 258},
      {19, 272}, {20, 286}, {21, 300}, {22, 314}, {23, 328}, {24, 342}, {25, 356}, {26, 370}, {27, 384},
      {28, 398}, {29, 412}, {30, 426}, {31, 448}, {32, 470}, {33, 484}, {34, 498}, {35, 512}, {36, 526},
      {37, 540}, {38, 554}, {39, 568}, {40, 584}, {41, 600}, {42, 624}, {43, 644}};
  return at.at(section);
}

}  // namespace

Bytes_t BuildMdr(const MdrFields_t& f) {
  // The descriptor of section 43 ends at 644 + 16 = 660, so the header is never laid out shorter,
  // even when a smaller headerLength is stored.
  const std::size_t headerSize = std::max<std::size_t>(f.headerLength, 660);
  LeWriter_t w;
  CommonHeader(w, f.headerLength, "MDR", f.version);
  w.PadTo(21);
  w.U16(f.codePage).U16(f.sort1).U16(f.sort2);
  w.PadTo(headerSize);
  w.PutU32(616, f.word616);
  w.PutU32(620, f.word620);
  w.PutU32(640, f.word640);
  for (const auto& [section, s] : f.sections) {
    const auto at = static_cast<std::size_t>(OffsetOf(section));
    const auto position = static_cast<std::uint32_t>(w.Size());
    // A stored size may disagree with the data on purpose. The data are still written whole, so
    // later positions stay right.
    const std::uint32_t size = s.size.value_or(static_cast<std::uint32_t>(s.data.size()));
    w.PutU32(at, position);
    w.PutU32(at + 4, size);
    switch (FormOf(section)) {
      case Form_t::A:
      case Form_t::B:
      case Form_t::E:
        w.PutU16(at + 8, s.recordSize);
        w.PutU32(at + 10, s.flags);
        if (FormOf(section) == Form_t::E) {
          w.PutU32(at + 14, s.words[0]);
          w.PutU32(at + 18, s.words[1]);
        }
        break;
      case Form_t::D:
        w.PutU32(at + 8, s.recordSize);
        w.PutU32(at + 12, s.flags);
        break;
      case Form_t::Twelve: w.PutU32(at + 8, s.flags); break;
      case Form_t::Strings: w.PutU8(at + 8, s.mode); break;
      case Form_t::Items:
        w.PutU32(at + 8, s.items);
        w.PutU32(at + 12, s.flags);
        break;
    }
    w.Raw(s.data);
  }
  return w.Bytes();
}

// Low byte first: {0x1234, 3} gives 34 12 00. Bytes beyond the width are dropped, and a width may
// be at most 8, the size of the value.
Bytes_t MdrRecord(std::initializer_list<std::pair<std::uint64_t, std::uint32_t>> fields) {
  Bytes_t out;
  for (const auto& [value, width] : fields)
    for (std::uint32_t i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  return out;
}

}  // namespace mapfix
