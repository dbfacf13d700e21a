// The enumeration tables: sizes, rows that matter, and the colour objects.
#include "BIN_stringstream.h"
#include "IOG_Tables.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// Pins the tables that translate device values to database values and back: their row counts, the
// symbol pairs, and what a lookup gives when no row matches. The later tests move on to the value
// objects, whose constructors refuse bad numbers and whose Read and Write go through streams. A
// change in the number of symbol rows has to be followed in two tests, since both expect 313.
TEST(EnumTables, RowCounts) {
  const struct {
    const iog::EnumTable_t& table;
    std::size_t rows;
  } tables[] = {{iog::Color108_t::Table(), 17},        {iog::Smbl102_t::Table(), 313},
                {iog::Color110_t::Table(), 18},        {iog::Color107_t::Table(), 4},
                {iog::Dspl103_t::Table(), 3},          {iog::Smbl103_t::Table(), 16},
                {iog::Dspl104_t::Table(), 3},          {iog::Type150_t::Table(), 7},
                {iog::Type151_t::Table(), 3},          {iog::Type152_t::Table(), 5},
                {iog::Type154_t::Table(), 8},          {iog::Direction210_t::Table(), 3},
                {iog::Type210_t::Table(), 4},          {iog::Type108_t::Table(), 13},
                {iog::DsplColor109_t::ColorTable(), 17}, {iog::DsplColor109_t::DisplayTable(), 3},
                {iog::DsplColor110_t::ColorTable(), 17}, {iog::DsplColor110_t::DisplayTable(), 3},
                {iog::Type110_t::Table(), 14}};
  for (const auto& t : tables) EXPECT_EQ(t.table.size(), t.rows);
}

TEST(EnumTables, EveryDatabaseSymbolHasOneDeviceSymbol) {
  std::set<std::uint32_t> seen;
  for (const auto& [device, database] : iog::Smbl102_t::Table()) {
    EXPECT_TRUE(gdb::IsValidSymbol(database)) << database;
    seen.insert(database);
  }
  // RowCounts holds this table to 313 rows, so 313 distinct database values mean that no two
  // device symbols share one.
  EXPECT_EQ(seen.size(), 313u);
  // Rows from the runs, including the interleaved number symbols.
  const std::pair<std::uint32_t, std::uint32_t> rows[] = {
      {0, 0},      {19, 19},    {21, 20},    {37, 36},    {150, 37},   {181, 150},  {193, 164}, {7680, 500},
      {7743, 563}, {8196, 67},  {8246, 106}, {8255, 117}, {8262, 119}, {8280, 224}, {8310, 179}, {8322, 191},
      {8330, 215}, {8331, 189}, {8340, 216}, {8341, 190}, {8349, 214}, {8353, 220}, {8380, 248}, {8384, 227},
      {16384, 107}, {16395, 115}, {16402, 116}};
  for (const auto& [device, database] : rows) {
    const auto it = iog::Smbl102_t::Table().FindFirst(device);
    ASSERT_NE(it, iog::Smbl102_t::Table().end()) << device;
    EXPECT_EQ(it->second, database) << device;
  }
  // Gaps must stay unmapped: 20 lies between the rows for 19 and 21, and from 21 on the database
  // number is one behind (21 gives 20, 37 gives 36).
  for (std::uint32_t none : {20u, 38u, 168u, 180u, 8194u, 16385u}) {
    EXPECT_FALSE(iog::HasDeviceRow(iog::Smbl102_t::Table(), none)) << none;
  }
}

TEST(EnumTables, LookupsWithDefaults) {
  EXPECT_EQ(iog::ToDevice(iog::Color108_t::Table(), 17, 255), 255u);
  // With 255 as the fallback, 16 can only come from a row.
  EXPECT_EQ(iog::ToDevice(iog::Color110_t::Table(), 17, 255), 16u);
  EXPECT_EQ(iog::ToDevice(iog::DsplColor110_t::ColorTable(), 0, 0), 0u);
  // Device 0 reads as database 1, although database 0 is also sent as 0, so that value does not
  // survive a round trip.
  EXPECT_EQ(iog::ToDatabase(iog::DsplColor110_t::ColorTable(), 0), 1u);
  EXPECT_EQ(iog::ToDatabase(iog::DsplColor109_t::ColorTable(), 31), 0u);
  EXPECT_EQ(iog::ToDatabase(iog::Type110_t::Table(), 1), 13u);
  EXPECT_EQ(iog::ToDevice(iog::Type154_t::Table(), 13, 4), 4u);
  EXPECT_THROW(iog::ToDeviceStrict(iog::Dspl103_t::Table(), 3), glo::Assert_t);
  EXPECT_THROW(iog::ToDatabase(iog::Type108_t::Table(), 255), glo::Assert_t);
}

TEST(EnumTables, ColourObjectsCheckTheirValue) {
  EXPECT_NO_THROW(iog::Color108_t(255));
  // 255 passes while 16 does not, so a plain upper bound could not replace this check.
  EXPECT_THROW(iog::Color108_t(16), glo::OutOfRange_t);
  EXPECT_NO_THROW(iog::Color110_t(16));
  EXPECT_THROW(iog::Color110_t(17), glo::OutOfRange_t);
  EXPECT_THROW(iog::Color107_t(4), glo::Assert_t);
}

TEST(EnumTables, SymbolObjects) {
  iog::Smbl101_t one;
  one.Set(8255);  // beyond a byte: written as 18
  bin::stringstream out;
  one.Write(out);
  iog::Smbl102_t two;
  two.FillFrom(gdb::Symbol_t{563});
  two.Write(out);
  // Symbol 563 has device number 7743, which is 0x1E3F and goes out low byte first.
  EXPECT_EQ(out.GetBuffer(), (std::vector<std::uint8_t>{18, 0x3F, 0x1E}));

  bin::stringstream in(std::vector<std::uint8_t>{20, 0x3F, 0x1E, 0x14, 0x00});
  one.Read(in);
  EXPECT_EQ(one.ToSymbol(), gdb::kDefaultSymbol);
  two.Read(in);
  EXPECT_EQ(two.ToSymbol(), gdb::Symbol_t{563});
  two.Read(in);  // 20 has no row
  EXPECT_EQ(two.Get(), 18);
}

}  // namespace
