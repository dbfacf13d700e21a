// TRF traffic files: header, second table and country records.
#include "MDB_Trf.h"
#include "MdbTest.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

using mapfix::Bytes_t;

namespace {

// Writes small TRAFFIC.TRF images to a temporary folder and checks what the header and
// country-record readers make of them. TwoCountries supplies the fields, mapfix::BuildTrf turns
// them into bytes and the fixture's Write puts them on disk; the tests vary a field before
// building or patch a byte afterwards. A header has to be read successfully before country records
// can be, and each successful open is paired with MDB_close_trf_file.
mapfix::TrfFields_t TwoCountries() {
  mapfix::TrfFields_t s;
  mapfix::TrfCountry_t a;
  a.w = 0xAB;
  a.x = 0x2A;
  a.y = 0x9;
  a.z = 0x1E;
  // Coordinates are 20 bits wide here: 0xFFFFF fills them all and 0x80000 sets just the top one,
  // which must land in bit 31 when read.
  a.coordinates[0] = 0xFFFFF;
  a.coordinates[1] = 0x12345;
  a.coordinates[2] = 1;
  a.coordinates[3] = 0x80000;
  // Counts are measured from one start to the next, so the first table holds (0x40 - 0x10) / 8 = 6
  // records.
  a.starts[0] = 0x10;
  a.starts[1] = 0x40;
  a.starts[2] = 0x100;
  a.recordSizes[0] = 8;
  a.recordSizes[1] = 0;
  a.recordSizes[2] = 16;
  a.byte = 0x77;
  a.numbers[0] = 0x10000;
  a.numbers[1] = 2;
  a.numbers[2] = 0xFFFF;
  mapfix::TrfCountry_t b = a;
  // The first country's last table runs up to this start, so these values must continue above
  // 0x100.
  b.starts[0] = 0x140;
  b.starts[1] = 0x200;
  b.starts[2] = 0x280;
  b.recordSizes[2] = 0x20;
  s.countries = {a, b};
  return s;
}

}  // namespace

class TrfTest : public ::testing::Test {
 protected:
  // The stream is a temporary and closes at the end of its statement, so the bytes are on disk
  // before the location is returned. A second call in the same test replaces the earlier file.
  mdb::FileLocation_t Write(const Bytes_t& bytes) {
    std::ofstream(m_dir.Path() / "TRAFFIC.TRF", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    mdb::FileLocation_t location;
    location.folder = m_dir.Path().wstring();
    return location;
  }
  tst::TempDir_t m_dir;
};

TEST_F(TrfTest, HeaderAndCountryRecords) {
  mapfix::TrfFields_t fields = TwoCountries();
  fields.secondRecordSize = 4;
  fields.secondTable = {1, 2, 3, 4, 5, 6, 7, 8};
  MDB_trf_file_type trf;
  ASSERT_EQ(MDB_read_trf_header(&trf, Write(mapfix::BuildTrf(fields)), "TRAFFIC.TRF"), 0);
  EXPECT_EQ(trf.coordinateBits, 20);
  EXPECT_EQ(trf.countryCount, 2);
  EXPECT_EQ(trf.secondCount, 2);
  ASSERT_NE(trf.secondTable, nullptr);
  EXPECT_EQ(trf.secondTable[7], 8);

  MDB_country_record_type r;
  r.number = 0;
  ASSERT_EQ(MDB_read_trf_country_record(&trf, &r), 0);
  EXPECT_EQ(r.w, 0xABu);
  EXPECT_EQ(r.x, 0x2Au);
  EXPECT_EQ(r.y, 0x9u);
  EXPECT_EQ(r.z, 0x1Fu);
  EXPECT_EQ(r.coordinates[0], 0xFFFFF000u);  // 20 bits shifted left by 12
  EXPECT_EQ(r.coordinates[1], 0x12345000u);
  EXPECT_EQ(r.coordinates[3], 0x80000000u);
  EXPECT_EQ(r.tables[0].start, 0x1010u);
  EXPECT_EQ(r.tables[0].count, (0x40u - 0x10) / 8);
  EXPECT_EQ(r.tables[1].count, 0u);  // record size 0
  EXPECT_EQ(r.tables[2].count, (0x140u - 0x100) / 16);  // ends at the next country's first table
  EXPECT_EQ(r.byte, 0x77);
  EXPECT_EQ(r.numbers[0], 0x10000u);
  EXPECT_EQ(r.numbers[2], 0xFFFFu);

  r.number = 1;
  ASSERT_EQ(MDB_read_trf_country_record(&trf, &r), 0);
  EXPECT_EQ(r.tables[2].count, (0x300u - 0x280) / 0x20);  // the last ends at the location size
  EXPECT_EQ(r.tables[2].start, 0x1280u);
  // Numbers count from 0, so with two countries 2 is the first one out of range.
  r.number = 2;
  EXPECT_EQ(MDB_read_trf_country_record(&trf, &r), 3);
  MDB_close_trf_file(&trf);
  EXPECT_EQ(trf.secondTable, nullptr);
}

TEST_F(TrfTest, HeaderLengths) {
  mapfix::TrfFields_t fields = TwoCountries();
  fields.secondRecordSize = 4;
  fields.secondTable = {1, 2, 3, 4};
  fields.headerLength = 60;  // the country table but not the second table's record size
  MDB_trf_file_type trf;
  ASSERT_EQ(MDB_read_trf_header(&trf, Write(mapfix::BuildTrf(fields)), "TRAFFIC.TRF"), 0);
  EXPECT_EQ(trf.countryCount, 2);
  EXPECT_EQ(trf.secondRecordSize, 0);
  EXPECT_EQ(trf.secondTable, nullptr);
  MDB_close_trf_file(&trf);

  fields.headerLength = 200;  // only 73 bytes are read
  Bytes_t bytes = mapfix::BuildTrf(fields);
  ASSERT_EQ(MDB_read_trf_header(&trf, Write(bytes), "TRAFFIC.TRF"), 0);
  EXPECT_EQ(trf.countryCount, 2);
  MDB_close_trf_file(&trf);
}

TEST_F(TrfTest, RefusedFiles) {
  mapfix::TrfFields_t fields = TwoCountries();
  MDB_trf_file_type trf;
  // The file on disk is valid, so only the unknown name can cause this failure.
  EXPECT_EQ(MDB_read_trf_header(&trf, Write(mapfix::BuildTrf(fields)), "MISSING.TRF"), 1);
  Bytes_t bad = mapfix::BuildTrf(fields);
  bad[9] = 'X';
  EXPECT_EQ(MDB_read_trf_header(&trf, Write(bad), "TRAFFIC.TRF"), 1);
  bad = mapfix::BuildTrf(fields);
  bad[12] = 2;
  EXPECT_EQ(MDB_read_trf_header(&trf, Write(bad), "TRAFFIC.TRF"), 1);
  // A second table larger than the file is not allocated.
  fields.secondRecordSize = 0xFFFF;
  fields.secondTable = Bytes_t(4, 0);
  bad = mapfix::BuildTrf(fields);
  bad[65] = 0xFF;
  bad[66] = 0xFF;
  bad[67] = 0xFF;
  EXPECT_EQ(MDB_read_trf_header(&trf, Write(bad), "TRAFFIC.TRF"), 1);
  EXPECT_FALSE(trf.file);
  // A country table running past the file: the record read fails.
  fields = TwoCountries();
  bad = mapfix::BuildTrf(fields);
  bad[55] = 0xFF;
  bad[56] = 0x7F;
  ASSERT_EQ(MDB_read_trf_header(&trf, Write(bad), "TRAFFIC.TRF"), 0);
  MDB_country_record_type r;
  r.number = 800;
  // The result is 1 for a failed read, not the 3 given for a number beyond the count: the patched
  // header still admits record 800, but its bytes lie past the end.
  EXPECT_EQ(MDB_read_trf_country_record(&trf, &r), 1);
  MDB_close_trf_file(&trf);
}
