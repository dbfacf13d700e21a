// Sample sort table, MDR index and draw-type file with every reader's
// features switched on; the mutation test and the fuzz corpus start here.
#pragma once

#include "MdrFix.h"
#include "SrtFix.h"
#include "TypFix.h"

namespace mdbtest {

using mapfix::Bytes_t;
using mapfix::MdrRecord;

// A single-byte table with a contraction and an expansion, a double-byte
// one with a sub-table and a UTF-8 one with a page.
inline Bytes_t SampleSrt() {
  mapfix::SrtFields_t f;
  mapfix::SrtDescription_t latin;
  latin.flags = 0x100 | 2 | (1u << 4);
  latin.elementSize = 3;
  latin.expansionSize = 1;
  // Each letter gets one element whose first number is the byte itself, so the values climb from
  // 97 for a to 122 for z.
  for (int b = 'a'; b <= 'z'; ++b) latin.chars[static_cast<std::uint8_t>(b)].elements = {{static_cast<std::uint32_t>(b), 1, 2, 0, 0}};
  // One byte with two elements, the expansion: the first numbers are those of a and e, but the
  // third is 1 where the plain letters have 2, so the results stay distinguishable.
  latin.chars[0xE6].elements = {{'a', 1, 1, 0, 0}, {'e', 1, 1, 0, 0}};
  // Two bytes share one element, numbered 99 * 2 + 1 = 199; that lies above z at 122 and so
  // matches no single letter.
  latin.contractions = {{"ch", {{'c' * 2 + 1, 1, 1, 0, 0}}}};
  // The other two tables start as copies of latin, so latin must be complete by here. Copying utf8
  // from latin rather than from dbcs keeps the 0x81 sub-table out of it.
  mapfix::SrtDescription_t dbcs = latin;
  dbcs.codePage = 936;
  dbcs.textCodePage = 936;
  dbcs.flags = 0x100 | (2u << 10);
  dbcs.chars[0x81].subTable = true;
  dbcs.chars[0x81].elements = {{0, 0, 0, 0, 0}};
  mapfix::SrtDescription_t utf8 = latin;
  utf8.codePage = 65001;
  utf8.flags = 0x100 | 1 | (3u << 10);
  utf8.firstPage = 1;
  utf8.lastPage = 1;
  // 0x101 >> 8 is 1, the only page between firstPage and lastPage.
  utf8.pageChars[0x101].elements = {{'a', 2, 0, 0, 0}};
  f.first = {latin, dbcs, utf8};
  f.second = {latin};
  return mapfix::BuildSrt(f);
}

inline mapfix::MdrFields_t SampleMdr() {
  mapfix::MdrFields_t f;
  // Joins the records with no separator and takes recordSize from the first, so the records of one
  // call must be equally long, and the list needs at least one because records[0] is read.
  auto section = [](std::uint32_t flags, const std::vector<Bytes_t>& records) {
    mapfix::MdrSection_t s;
    s.flags = flags;
    s.recordSize = static_cast<std::uint32_t>(records[0].size());
    for (const Bytes_t& r : records) s.data.insert(s.data.end(), r.begin(), r.end());
    return s;
  };
  f.sections[1] = section(0, {MdrRecord({{1, 4}}), MdrRecord({{2, 4}})});
  f.sections[5] = section(1 | 4 | 8 | (1u << 9) | (1u << 10) | (1u << 12),
                          {MdrRecord({{1, 1}, {0x8001, 2}, {0x10, 3}, {0x0001, 2}, {1, 3}, {1, 1}, {0x40, 1}}),
                           MdrRecord({{2, 1}, {0x0002, 2}, {0x11, 3}, {0x4001, 2}, {5, 3}, {1, 1}, {0xC0, 1}})});
  f.sections[6] = section(1, {MdrRecord({{1, 1}, {0x0001, 2}}), MdrRecord({{2, 1}, {0x4001, 2}})});
  f.sections[7] = section(1 | 0x20 | 0x40, {MdrRecord({{1, 1}, {7, 3}, {1, 3}, {2, 1}, {3, 1}}),
                                            MdrRecord({{2, 1}, {8, 3}, {5, 3}, {0, 1}, {2, 1}})});
  f.sections[9] = section(0, {MdrRecord({{1, 1}, {2, 2}})});
  f.sections[11] = section(0x10 | 1 | 2 | (1u << 10) | (1u << 11),
                           {MdrRecord({{1, 1}, {0x123401, 3}, {0x400001, 3}, {0x8001, 2}, {1, 3}, {0x81, 1}})});
  f.sections[13] = section(0, {MdrRecord({{1, 1}, {1, 2}, {1, 2}, {5, 3}})});
  f.sections[14] = section(0, {MdrRecord({{1, 1}, {1, 2}, {1, 3}})});
  // Strings of differing length ended by zeros, so no recordSize is set: offset 0 is an empty
  // string, Ruxo starts at 1 and Pelt at 6, with 0x1E and A before its closing zero.
  f.sections[15].data = {0, 'R', 'u', 'x', 'o', 0, 'P', 'e', 'l', 't', 0x1E, 'A', 0};
  f.sections[20] = section((1u << 17) | (1u << 15), {{0x03}, {0x05}});
  f.sections[21] = section(1u << 12, {{1}, {2}});
  // Same values as section 21 in the opposite order, so mixing up the two sections changes what is
  // read.
  f.sections[22] = section(1u << 12, {{2}, {1}});
  f.sections[23] = section(0, {MdrRecord({{1, 1}, {1, 2}, {1, 2}, {0x20, 3}}), MdrRecord({{2, 1}, {1, 2}, {0, 2}, {0x21, 3}})});
  f.sections[24] = section(0, {MdrRecord({{2, 1}, {1, 2}, {0x22, 3}})});
  f.sections[28] = section(1 | 2 | (1u << 6), {MdrRecord({{1, 1}, {1, 3}, {1, 1}, {0x81, 1}}), MdrRecord({{2, 1}, {5, 3}, {2, 1}, {0x05, 1}})});
  f.sections[29] = section(1 | (1u << 9), {MdrRecord({{1, 1}, {1, 3}, {1, 1}})});
  f.sections[34] = section(0, {MdrRecord({{0x30, 3}, {0x41, 1}})});
  f.sections[41].recordSize = 20;
  f.sections[41].data.assign(40, 0x11);
  f.sections[43] = section(3, {MdrRecord({{1, 1}, {1, 1}})});
  return f;
}

inline mapfix::TypFields_t SampleTyp() {
  mapfix::TypFields_t f;
  const Bytes_t label = mapfix::TypLabelBlock({{1, "Ruxo"}, {2, "Pelt"}});
  Bytes_t point = {0x0F, 2, 2, 0x02, 0x10, 1, 2, 3, 4, 5, 6, 0xAA, 0xBB, 0x01, 0x00, 7, 8, 9, 0xCC, 0xDD};
  point.insert(point.end(), label.begin(), label.end());
  // These bytes follow the label, so a reader that gets the label's length wrong starts them at
  // the wrong place.
  point.insert(point.end(), {0x1A, 1, 2, 3, 4, 5, 6});
  f.points.push_back({0x5E1, point});
  Bytes_t line = {0x01, 0x05, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 1};
  line.insert(line.end(), label.begin(), label.end());
  line.insert(line.end(), {0x09, 1, 2, 3});
  f.lines.push_back({0x2000, line});
  f.lines.push_back({0xA2, {0x12, 0x02, 1, 2, 3, 0xF0, 0xF0, 0xF0, 0xF0, 0x0F, 0x0F, 0x0F, 0x0F}});
  Bytes_t polygon = {0x19, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4};
  // Grows 13 bytes to 141; resize fills only the 128 new ones, and the label then starts at offset
  // 141.
  polygon.resize(polygon.size() + 128, 0x55);
  polygon.insert(polygon.end(), label.begin(), label.end());
  f.polygons.push_back({0x2000, polygon});
  f.polygons.push_back({0x60, {0x22, 1, 2, 3, 0x0A, 4, 5, 6}});
  f.extra.push_back({0x010203, {1}});
  return f;
}

}  // namespace mdbtest
