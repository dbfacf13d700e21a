// Road records and the search of the road index by road name, from NET and
// LBL bytes written field by field.
#include "MDB_Road.h"
#include "MDB_Util.h"
#include "MdbTest.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using mapfix::Bytes_t;
using mapfix::LeWriter_t;

namespace {

constexpr std::uint32_t kLast = 0x800000;

// 8-bit labels (encoding 9) in an LBL label area starting at 16.
class Labels_t {
 public:
  Labels_t() { m_bytes.assign(17, 0); }
  std::uint32_t Add(const std::string& text) {
    const auto at = static_cast<std::uint32_t>(m_bytes.size() - 16);
    m_bytes.insert(m_bytes.end(), text.begin(), text.end());
    m_bytes.push_back(0);
    return at;
  }
  void Attach(MDB_work_area_tag_type& map, std::uint32_t block) const {
    map.lblHeader.labelOffset = 16;
    map.lblHeader.labelSize = static_cast<std::uint32_t>(m_bytes.size() - 16);
    map.lblHeader.labelEncoding = 9;
    map.lbl = mdbtest::Mem(m_bytes, block);
  }
  Bytes_t m_bytes;
};

// Four roads of one label each, and a road index sorted by the short form
// of their names, then by the whole name.
class RoadSearch_t : public ::testing::TestWithParam<std::uint32_t> {
 protected:
  void SetUp() override {
    Labels_t labels;
    const char* names[] = {"Amber Way", "North\x1E" "Cove", "South\x1E" "Cove", "Dune Path"};
    LeWriter_t w;
    w.Zeros(8);
    std::uint32_t offsets[4];
    for (int i = 0; i < 4; ++i) {
      offsets[i] = static_cast<std::uint32_t>(w.Size()) - 8;
      w.U24(labels.Add(names[i]) | kLast).U8(0x04).U24(0x100).U8(0x81).U8(1).U16(1);
    }
    const auto roadSize = static_cast<std::uint32_t>(w.Size()) - 8;
    const auto index = static_cast<std::uint32_t>(w.Size());
    for (std::uint32_t o : offsets) w.U24(o);
    w.U24(0x3FFFF0);  // a fifth entry naming no road
    map.net[0] = mdbtest::Mem(w.Bytes(), GetParam());
    map.netHeader.roadOffset = 8;
    map.netHeader.roadSize = roadSize;
    map.netHeader.roadIndex = {index, 15, 3, 5, 0};
    labels.Attach(map, GetParam());
  }
  void TearDown() override { MDB_reset_work_area(&map); }
  MDB_work_area_tag_type map;
};

TEST_P(RoadSearch_t, RoadIndexByName) {
  struct Case_t {
    const char *first, *second;
    std::int32_t run, at;
  };
  const Case_t cases[] = {
      {"Amber Way", "Amber Way", 1, 0}, {"Cove", "North Cove", 1, 1}, {"Cove", "South Cove", 1, 2},
      {"Dune Path", "Dune Path", 1, 3}, {"Cove", "West Cove", 0, 3},  {"Birch", "Birch", 0, 1},
      {"Amber", "Amber", 0, 0},
  };
  for (const Case_t& c : cases) {
    MDB_road_label_search_type s;
    s.map = &map;
    s.first = c.first;
    s.second = c.second;
    std::int32_t at = -1;
    EXPECT_EQ(MDB_binary_search(MDB_compare_road_label, &s, 0, 3, &at), c.run) << c.second;
    EXPECT_EQ(at, c.at) << c.second;
    EXPECT_EQ(s.failure, 0);
  }
  // An entry that names no road fails the comparison and keeps the failure.
  MDB_road_label_search_type s;
  s.map = &map;
  s.first = s.second = "Zed";
  EXPECT_EQ(MDB_compare_road_label(&s, 4), 3);
  EXPECT_EQ(s.failure, 3);
  EXPECT_EQ(s.record, 4);
  EXPECT_EQ(MDB_compare_road_label(&s, 9), 3);  // beyond the index
  EXPECT_EQ(s.failure, 3);
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Views, RoadSearch_t, ::testing::ValuesIn(mdbtest::ViewSizes()));
