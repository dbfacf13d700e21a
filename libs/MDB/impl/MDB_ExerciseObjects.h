// Reads every object of every subdivision of an open map, with extra data and
// the lists behind it; shared by the mutation test and the fuzz entry point.
#pragma once

#include <algorithm>

#include "MDB_Objects.h"

namespace mdb {

inline void ExerciseObjects(MDB_work_area_tag_type* map, std::uint32_t most = 12) {
  // The cap bounds the run time when a damaged map claims a huge number of subdivisions, and keeps
  // n within 16 bits.
  const std::uint32_t total = std::min<std::uint32_t>(map->levels.total, 16);
  for (std::uint32_t n = 1; n <= total; ++n) {
    const auto subdivision = static_cast<std::uint16_t>(n);
    for (std::uint16_t flags : {std::uint16_t{0}, std::uint16_t{MDB_INDEX_EXTENDED}}) {
      for (std::uint16_t i = 1; i <= most; ++i) {
        MDB_point_record_type p;
        p.indexWord = static_cast<std::uint16_t>(flags | i);
        p.subdivision = subdivision;
        MDB_extra_data_type extra;
        // Results other than 3 are not acted on: a damaged object must not keep the following ones
        // from being read.
        const int rc = MDB_read_point(map, &p, &extra);
        if (rc == 0 && extra.kind != 0) {
          MDB_span_cursor_type sc;
          MDB_span_type span;
          // The first turn opens the list and later ones advance it. The limit of 64 ends a list
          // that would otherwise go on forever in damaged data. The body is empty because the
          // calls themselves are the exercise.
          for (int k = 0;
               k < 64 && (k == 0 ? MDB_first_span(map, &extra, &sc, &span) : MDB_next_span(map, &sc, &span)) == 0;
               ++k) {
          }
          MDB_pair_cursor_type pc;
          std::uint32_t a = 0, b = 0;
          for (int k = 0;
               k < 64 && (k == 0 ? MDB_first_pair(map, &extra, &pc, &a, &b) : MDB_next_pair(map, &pc, &a, &b)) == 0;
               ++k) {
          }
        }
        // 3 means that the index lies past the last object, so higher ones are pointless.
        if (rc == 3) break;
      }
      for (std::uint16_t i = 1; i <= most; ++i) {
        MDB_line_wrapper_type l;
        l.line.indexWord = static_cast<std::uint16_t>(flags | i);
        l.line.subdivision = subdivision;
        MDB_extra_data_type extra;
        // Indices 3, 6, 9 and so on ask with 1, the others for all points and extra bits, so both
        // ways of reading alternate within one subdivision.
        if (MDB_read_line(map, &l, i % 3 == 0 ? 1 : MDB_WANT_ALL_POINTS | MDB_WANT_EXTRA_BITS, &extra) == 3) break;
      }
      for (std::uint16_t i = 1; i <= most; ++i) {
        MDB_object_record_type a;
        a.indexWord = static_cast<std::uint16_t>(flags | i);
        a.subdivision = subdivision;
        if (MDB_read_area(map, &a, MDB_WANT_ALL_POINTS, nullptr) == 3) break;
      }
    }
    // Backwards once, so that cursors and the point walk restart.
    for (std::uint16_t i = 4; i >= 1; --i) {
      MDB_point_record_type p;
      p.indexWord = static_cast<std::uint16_t>(MDB_INDEX_EXTENDED | i);
      p.subdivision = subdivision;
      // Passes no extra data, unlike the loop above, so the reader's null case is covered.
      MDB_read_point(map, &p, nullptr);
    }
    for (std::uint16_t i = 1; i <= most; ++i) {
      MDB_line_wrapper_type l;
      l.line.indexWord = static_cast<std::uint16_t>(MDB_INDEX_ROAD_REFERENCE | i);
      l.line.subdivision = subdivision;
      if (MDB_read_line(map, &l, MDB_WANT_ALL_POINTS, nullptr) == 3) break;
    }
  }
}

}  // namespace mdb
