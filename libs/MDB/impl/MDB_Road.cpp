// Road records of the NET subfile and the road-label comparator.
#include "MDB_Road.h"

#include "MDB_Label.h"
#include "MDB_RoadNet.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::uint32_t kNone = 0xFFFFFFFFu;
constexpr std::uint32_t kLabelBytes = 151;

// -1, 0 or 1 of a sort-table comparison over the longer of the two texts.
int Compare(const MDB_sort_context_type* sort, const char* key, const char* label) {
  const auto n = static_cast<std::uint32_t>(std::max(std::strlen(key), std::strlen(label)));
  const std::uint8_t r = MDB_compare_strings(sort, key, label, n, 0);
  return r == 0 ? 0 : (r == 1 ? 1 : -1);
}

}  // namespace

int MDB_compare_road_label(void* search, std::int32_t record) {
  auto* s = static_cast<MDB_road_label_search_type*>(search);
  if (!s) return 3;
  s->record = record;
  auto fail = [s](int rc) {
    if (s->failure == 0) s->failure = rc;
    return 3;
  };
  if (!s->map || !s->first || !s->second || record < 0) return fail(1);
  MDB_road_index_entry_type entry;
  int rc = MDB_read_road_index(s->map, s->map->net[0], static_cast<std::uint32_t>(record), &entry);
  if (rc != 0) return fail(rc);
  std::uint32_t labels[4] = {kNone, kNone, kNone, kNone};
  if ((rc = MDB_read_road_label(s->map, entry.roadOffset, kNone, 0, labels, nullptr)) != 0) return fail(rc);
  char text[kLabelBytes + 1] = {};
  if ((rc = MDB_decode_label(s->map, labels[0], text, kLabelBytes, 0x800006, nullptr)) != 0) return fail(rc);
  int c = Compare(&s->map->sort, s->first, text);
  if (c == 0) {
    if ((rc = MDB_decode_label(s->map, labels[0], text, kLabelBytes, 0x800000, nullptr)) != 0) return fail(rc);
    c = Compare(&s->map->sort, s->second, text);
  }
  return c == 0 ? 0 : (c < 0 ? 1 : 2);
}
