// Drives every reader of a sort table, an MDR index and a draw-type file
// once; shared by the mutation test and the fuzz entry point.
#pragma once

#include "MDB_Mdr.h"
#include "MDB_Sort.h"
#include "MDB_Typ.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace mdb {

inline void ExerciseSort(MDB_sort_context_type* context) {
  // Some literals are split because a hex escape takes in every hex digit that follows: without
  // the break, "\xA0" and "A" would be read as one escape.
  static const char* const kTexts[] = {"",      "apple",        "Apple",          "co-op",  "ch\xE6x", "\x82\xA0" "A",
                                       "\x81\x40", "\xC4\x81" "b", "x\xD0\x80" "b", "\xE2\x82", "\xFF\xFE\xFD"};
  for (std::uint32_t descriptor = 0; descriptor < 3; ++descriptor) {
    // The header is read into a copy, so the calls below still work with the context the caller
    // passed.
    MDB_sort_context_type probe = *context;
    MDB_read_srt_header(&probe, descriptor, descriptor == 2);
  }
  for (const char* a : kTexts) {
    std::uint32_t elements = 0;
    MDB_count_chars(context, a, &elements);
    MDB_skip_chars(context, a, 3);
    MDB_prefix_bytes(context, a, 2);
    // Every text meets every other in both orders and also itself, which covers equal, shorter and
    // malformed operands on either side.
    for (const char* b : kTexts)
      for (std::uint32_t level : {0u, 2u, 5u}) MDB_compare_strings(context, a, b, 100, level);
  }
  for (std::uint32_t b : {0u, 65u, 97u, 0xE6u, 0xE9u, 0xFFu}) MDB_fold_char(context, static_cast<std::uint8_t>(b));
}

// Reads the first and the last records of every section and the texts and
// places they lead to.
inline void ExerciseMdr(MDB_mdr_file_type* m, std::uint32_t fileSize) {
  // Section 16 is sized from the header, never beyond what the file holds.
  const std::uint64_t want = std::uint64_t{m->sections[16].recordSize} * m->sections[16].count;
  std::vector<std::uint8_t> codes(static_cast<std::size_t>(std::min<std::uint64_t>(want, fileSize)));
  // Points into a local vector, so this function must not return before the pointer is cleared at
  // its end.
  m->mdr16 = codes.empty() ? nullptr : codes.data();
  m->mdr16Size = static_cast<std::uint32_t>(codes.size());
  MDB_load_mdr16(m);
  auto numbers = [](std::uint32_t count) {
    // Takes in 0, the first records, the count itself and the number after it. In a section of 2
    // records, 3 already lies beyond the count, so refusals are covered along with successful
    // reads.
    std::vector<std::uint32_t> n{0, 1, 2, 3, count, count + 1};
    return n;
  };
  for (std::uint32_t n : numbers(m->sections[1].count)) {
    MDB_mdr1_record_type r;
    MDB_read_mdr1_record(m, &r, n);
  }
  for (std::uint32_t n : numbers(m->sections[5].count)) {
    MDB_mdr5_record_type r;
    MDB_read_mdr5_record(m, &r, n);
  }
  for (std::uint32_t n : numbers(m->sections[6].count)) {
    MDB_mdr6_record_type r;
    MDB_read_mdr6_record(m, &r, n);
  }
  for (int kind = 0; kind < 4; ++kind)
    for (std::uint32_t n : numbers(m->sections[7].count)) {
      MDB_name_record_type r;
      MDB_read_name_chain(m, &r, n, kind, nullptr);
      // The second value stays between 1 and 9: n = 8 gives 9 and n = 9 gives 1.
      const MDB_bit_array_type bits{0, 1 + n % 9, n};
      MDB_read_name_chain(m, &r, n, 1, &bits);
    }
  for (std::uint32_t n : numbers(m->sections[9].count)) {
    MDB_mdr9_record_type r;
    MDB_read_mdr9_record(m, &r, n);
    MDB_read_mdr10_record(m, &r, n);
  }
  for (std::uint32_t n : numbers(m->sections[11].count)) {
    MDB_mdr11_record_type r;
    MDB_read_mdr11_record(m, &r, n);
  }
  // The count of section 13 drives the readers of all the sections below. Their own counts may
  // differ, so a number that is good for one may lie past the end of another.
  for (std::uint32_t n : numbers(m->sections[13].count)) {
    MDB_mdr13_record_type r13;
    MDB_mdr14_record_type r14;
    MDB_mdr23_record_type r23;
    MDB_mdr24_record_type r24;
    MDB_mdr28_record_type r28;
    MDB_mdr34_record_type r34;
    MDB_read_mdr13_record(m, &r13, n);
    MDB_read_mdr14_record(m, &r14, n);
    MDB_read_mdr23_record(m, &r23, n);
    MDB_read_mdr24_record(m, &r24, n);
    MDB_read_mdr28_record(m, &r28, n);
    MDB_read_mdr29_record(m, &r28, n);
    MDB_read_mdr34_record(m, &r34, n);
    std::uint32_t pair[2];
    MDB_read_mdr43_record(m, n, pair);
    MDB_name_record_type name;
    MDB_read_mdr20_record(m, &name, n);
    MDB_read_mdr21_record(m, &name, n);
    MDB_read_mdr22_record(m, &name, n);
    std::uint32_t item = 0;
    // 1 + n % 33 runs from 1 to 33, one more than the 32 bits that item can hold.
    MDB_read_mdr20_bits(m, &item, n, 1 + n % 33, n);
  }
  char buffer[64];
  // The offsets cover a negative one, the start of the text and the largest positive value, where
  // adding anything in 32 signed bits would overflow.
  for (std::int32_t offset : {-1, 0, 1, 5, 9, 0x7FFFFFFF}) {
    MDB_read_mdr_string(sizeof buffer, m, offset, buffer, 0);
    MDB_read_mdr_string(sizeof buffer, m, offset, buffer, MDB_TEXT_NARROW);
  }
  for (std::uint32_t place : {0u, 1u, 5u, 0x4001u, 0x8001u, 0x800001u}) {
    std::int32_t city = 0, region = 0, country = 0;
    // Each place is tried with both widths, so 0x800001, which needs more than 16 bits, also meets
    // the smaller one.
    for (std::uint32_t width : {2u, 3u}) {
      MDB_resolve_place(m, 1, place, width, &city, &region, &country, false);
      MDB_resolve_place(m, 2, place, width, &city, &region, &country, true);
    }
  }
  for (int type : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 16})
    for (std::uint32_t n : {1u, 2u, 3u}) {
      MDB_mdr_record_ref_type ref;
      ref.number = n;
      ref.stringOffset = static_cast<std::int32_t>(n);
      ref.mapIndex = n;
      ref.label = n;
      ref.recordOffset = n;
      // Starts at 0 while the other numbers of the reference start at 1.
      ref.pointNumber = n - 1;
      // One of the three references carries a nonzero last argument; the other two pass 0.
      MDB_read_mdr_record(m, ref, type, buffer, sizeof buffer, n == 2 ? 0x20002u : 0);
    }
  MDB_mdr_table_layouts_type layouts;
  MDB_read_mdr_table_layouts(m, &layouts);
  // The vector behind the pointer ends with this function; leaving it set would have later readers
  // use freed memory.
  m->mdr16 = nullptr;
  m->mdr16Size = 0;
}

inline void ExerciseTyp(MDB_typ_file_type* t) {
  char text[24];
  for (std::uint32_t type : {0u, 3u, 5u, 6u, 0x10u, 0x11u, 0x12u, 0x2Fu, 0x40u, 0x80u, 0x100u, 0xFFFFu}) {
    for (std::uint32_t subtype : {0u, 1u, 2u, 3u}) {
      MDB_typ_cpnt_info_type p;
      // The label is looked up only after a successful read, because otherwise the record need not
      // hold one.
      if (MDB_read_typ_point(t, type, subtype, &p) == 0) MDB_read_typ_label(t, p.label, 2, text, sizeof text);
      MDB_typ_cline_type l;
      if (MDB_read_typ_line(t, type, subtype, &l) == 0) MDB_read_typ_label(t, l.label, 4, text, sizeof text);
      MDB_typ_carea_type a;
      // Claims 3 bytes of the 24, so that cutting a text short is exercised too.
      if (MDB_read_typ_polygon(t, type, subtype, &a) == 0) MDB_read_typ_label(t, a.label, 0, text, 3);
    }
    std::uint32_t offset = 0;
    MDB_find_typ_record(t, 8, type, 0, &offset);
  }
}

}  // namespace mdb
