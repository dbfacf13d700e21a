// Variable-length numbers, the RGN table area and language label lists.
#include "MDB_Map.h"
#include "MdbTest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

using mapfix::Bytes_t;

TEST(Varint, LiteralForms) {
  struct Case_t {
    Bytes_t bytes;
    std::uint32_t value;
    std::int64_t length;
  };
  // The low bits of the first byte give the length: a lowest set bit at position 0, 1 or 2 means
  // one, two or three bytes, and three zero bits mean four. The value is the little-endian number
  // with those marker bits shifted out: 02 01 is 0x0102, and shifted right by 2 it gives 64.
  const Case_t cases[] = {{{0x02, 0x01}, 64, 2},
                          {{0xFF}, 127, 1},
                          {{0x04, 0x00, 0x01}, 8192, 3},
                          {{0xF8, 0xFF, 0xFF, 0xFF}, 0x1FFFFFFF, 4}};
  for (std::uint32_t view : mdbtest::ViewSizes()) {
    for (const Case_t& c : cases) {
      // The filler byte in front makes the read start at 1, which shows that the given position is
      // honoured and then moved on by the number's length.
      Bytes_t data{0xEE};
      data.insert(data.end(), c.bytes.begin(), c.bytes.end());
      std::int64_t position = 1;
      std::uint32_t value = 0;
      ASSERT_EQ(MDB_read_varint(mdbtest::Mem(data, view), &position, &value), 0);
      EXPECT_EQ(value, c.value);
      EXPECT_EQ(position, 1 + c.length);
    }
  }
  std::int64_t position = 0;
  std::uint32_t value = 0;
  EXPECT_EQ(MDB_read_varint(mdbtest::Mem({0x02}, 7), &position, &value), 1);  // second byte missing
}

// Runs each test on an in-memory database whose view size is the test parameter. Open must come
// first: it builds the RGN file, keeps its offsets in m_layout and opens it through the work area.
class TableAreaTest : public ::testing::TestWithParam<std::uint32_t> {
 protected:
  void Open(const mapfix::RgnFields_t& fields) {
    m_db = std::make_unique<mdb::MemoryDatabase_t>(GetParam());
    m_db->Add("M1.RGN", mapfix::BuildRgn(fields, 0, &m_layout));
    m_map = std::make_unique<MDB_work_area_tag_type>();
    // The map name has to match the stored file name without its extension, or the open finds
    // nothing.
    std::strcpy(m_map->mapName, "M1");
    m_map->location.database = m_db.get();
    ASSERT_EQ(MDB_open_rgn(m_map.get()), 0);
  }
  void TearDown() override {
    if (m_map) MDB_close_map_files(m_map.get());
  }
  // The work area keeps a plain pointer to the database. The database is declared first and so
  // destroyed last, after TearDown has closed the map's files.
  std::unique_ptr<mdb::MemoryDatabase_t> m_db;
  std::unique_ptr<MDB_work_area_tag_type> m_map;
  mapfix::RgnLayout_t m_layout;
};

TEST_P(TableAreaTest, EntriesComeWholeAndTheFirstFourAreCached) {
  mapfix::RgnFields_t fields;
  // Bodies of 10, 80, 150, 220, 290 and 360 bytes, each filled with its index. From 150 on the
  // length needs a two-byte prefix, so both prefix sizes are covered.
  for (int i = 0; i < 6; ++i) fields.tableEntries.push_back(Bytes_t(static_cast<std::size_t>(10 + 70 * i), static_cast<std::uint8_t>(i)));
  Open(fields);
  for (std::uint32_t k = 0; k < 6; ++k) {
    int cached = -1;
    MDB_buffer_type b;
    ASSERT_EQ(MDB_get_table_entry(m_map.get(), k, &cached, &b), 0) << k;
    const Bytes_t prefix = mapfix::EncodeVarint(10 + 70 * k);
    // The buffer starts with the length prefix: entry 0 has 1 + 10 bytes, entry 2 has 2 + 150.
    ASSERT_EQ(b.size, prefix.size() + 10 + 70 * k);
    EXPECT_EQ(0, std::memcmp(b.data, prefix.data(), prefix.size()));
    EXPECT_EQ(b.data[b.size - 1], k);
    // The flag also settles ownership: with 1 the buffer belongs to the open map and must not be
    // freed by the caller, with 0 the caller has to free it.
    EXPECT_EQ(cached, k < 4 ? 1 : 0);
    MDB_buffer_type again;
    ASSERT_EQ(MDB_get_table_entry(m_map.get(), k, &cached, &again), 0);
    if (k < 4) {
      EXPECT_EQ(again.data, b.data);  // read once per open map
    } else {
      // Both buffers are still allocated at this point, so a reused address cannot make them look
      // the same.
      EXPECT_NE(again.data, b.data);  // read fresh, the caller frees
      std::free(b.data);
      std::free(again.data);
    }
  }
  int cached = 0;
  MDB_buffer_type b;
  EXPECT_EQ(MDB_get_table_entry(m_map.get(), 6, &cached, &b), 3);
  EXPECT_EQ(b.data, nullptr);
}

TEST_P(TableAreaTest, BrokenChainsAndEmptyAreas) {
  mapfix::RgnFields_t fields;
  fields.tableEntries = {Bytes_t{1, 2, 3}};
  Open(fields);
  std::uint32_t offset = 0, length = 0;
  ASSERT_EQ(MDB_locate_table_entry(m_map.get(), 0, &offset, &length), 0);
  EXPECT_EQ(offset, m_layout.tableAreaOffset);
  // One prefix byte and three bytes of body; an area cut to 3 bytes is therefore one too small.
  EXPECT_EQ(length, 4u);
  // An entry claiming more than the area holds: 3, and no allocation of its size.
  m_map->rgnHeader.tableAreaSize = 3;
  EXPECT_EQ(MDB_locate_table_entry(m_map.get(), 0, &offset, &length), 3);
  m_map->rgnHeader.tableAreaSize = 0xFFFFFFF0u;  // an area past the file
  MDB_buffer_type b;
  // The size now allows a second entry, but the file has no such data. Any error will do, as long
  // as no buffer is handed back.
  EXPECT_NE(MDB_load_table_entry(m_map.get(), 1, &b), 0);
  EXPECT_EQ(b.data, nullptr);
  m_map->rgnHeader.tableAreaSize = 0;
  EXPECT_EQ(MDB_load_table_entry(m_map.get(), 0, &b), 3);
}

TEST_P(TableAreaTest, InterruptedLoadIsRedone) {
  mapfix::RgnFields_t fields;
  fields.tableEntries = {Bytes_t{7, 7}};
  Open(fields);
  // A slot left marked "loading" with a buffer is dropped and read again.
  m_map->tableCache[0].data = static_cast<std::uint8_t*>(std::malloc(1));
  m_map->tableCache[0].size = 1;
  m_map->tableLoading[0] = 1;
  int cached = 0;
  MDB_buffer_type b;
  ASSERT_EQ(MDB_get_table_entry(m_map.get(), 0, &cached, &b), 0);
  // One prefix byte and two of body. The abandoned slot claimed a size of 1, so serving it as it
  // stood would fail here.
  EXPECT_EQ(b.size, 3u);
  EXPECT_EQ(m_map->tableLoading[0], 0);
}

namespace {
// The language source is a plain function pointer and cannot carry state, so the tests steer it
// through this global.
int g_language = 0;
int Language() { return g_language; }

// Writes a list as a length, a flags byte and little-endian words. The length counts the flags
// byte as well: three words give 1 + 12 = 13.
Bytes_t LabelList(std::uint8_t flags, const std::vector<std::uint32_t>& words) {
  Bytes_t body{flags};
  for (std::uint32_t w : words)
    for (int i = 0; i < 4; ++i) body.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
  Bytes_t out = mapfix::EncodeVarint(static_cast<std::uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}
// Packs the label into bits 0 to 21, the kind into 22 and 23, the language into 24 to 30 and the
// end mark into bit 31. Entry(0x333, 0, 4, true) is 0x84000333. A label above 0x3FFFFF would run
// into the kind.
std::uint32_t Entry(std::uint32_t label, std::uint32_t kind, std::uint32_t language, bool last) {
  return label | (kind << 22) | (language << 24) | (last ? 0x80000000u : 0);
}
}  // namespace

TEST_P(TableAreaTest, LanguageLabels) {
  mapfix::RgnFields_t fields;
  fields.tail = LabelList(0x40 | 5, {Entry(0x111, 2, 9, false), Entry(0x222, 1, 9, false), Entry(0x333, 0, 4, true)});
  Open(fields);
  MDB_set_language_source(Language);
  const std::int64_t at = m_layout.tailOffset;
  struct Case_t {
    int language;
    std::uint32_t label, index;
  };
  // Language 9's kind-2 entry is skipped; the kind-1 one (record 2) is taken.
  const Case_t cases[] = {{9, 0x222, 2}, {4, 0x333, 3}, {5, 0xABC, 0}, {7, 0xABC, 0}};
  for (const Case_t& c : cases) {
    g_language = c.language;
    std::uint32_t label = 0, index = 99;
    ASSERT_EQ(MDB_find_label_for_language(m_map.get(), at, 0xABC, &label, &index), 0);
    EXPECT_EQ(label, c.label) << c.language;
    EXPECT_EQ(index, c.index) << c.language;
  }
  g_language = 9;
  std::uint32_t label = 0, index = 99;
  // A position of -1 means there is no list, so the default label is returned even for language 9.
  ASSERT_EQ(MDB_find_label_for_language(m_map.get(), -1, 0xABC, &label, &index), 0);
  EXPECT_EQ(label, 0xABCu);
  // The source outlives the test, so it is taken back before others run.
  MDB_set_language_source(nullptr);

  MDB_label_cursor_type cursor;
  ASSERT_EQ(MDB_open_label_list(m_map.get(), at, 0xABC, &cursor), 0);
  MDB_label_record_type records[6];
  std::uint32_t count = 0;
  ASSERT_EQ(MDB_read_label_list(m_map.get(), &cursor, records, 6, &count), 0);
  // The default label plus three entries. The two records left over are filled with 0xFF, and a
  // further read on the used-up cursor gives 3.
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(records[0].language, 5);
  EXPECT_EQ(records[0].label, 0xABCu);
  EXPECT_EQ(records[1].kind, 2);
  EXPECT_EQ(records[3].label, 0x333u);
  EXPECT_EQ(records[4].language, 0xFF);  // unused records
  EXPECT_EQ(records[4].label, 0xFFFFFFFFu);
  EXPECT_EQ(MDB_read_label_list(m_map.get(), &cursor, records, 6, &count), 3);
}

TEST_P(TableAreaTest, ListEndsAtItsLengthEvenWithoutTheLastMark) {
  mapfix::RgnFields_t fields;
  fields.tail = LabelList(0x40, {Entry(0x10, 0, 1, false)});
  // Read as a word this is 0x7FFFFFFF, with the end mark clear, so a reader that ignored the
  // list's length of 5 would take it for another entry and count more than 2.
  fields.tail.insert(fields.tail.end(), {0xFF, 0xFF, 0xFF, 0x7F});  // outside the list
  Open(fields);
  MDB_label_cursor_type cursor;
  ASSERT_EQ(MDB_open_label_list(m_map.get(), m_layout.tailOffset, 1, &cursor), 0);
  MDB_label_record_type records[4];
  std::uint32_t count = 0;
  ASSERT_EQ(MDB_read_label_list(m_map.get(), &cursor, records, 4, &count), 0);
  EXPECT_EQ(count, 2u);
}

// Runs the fixture's tests once for each view size, which reaches Open through GetParam.
INSTANTIATE_TEST_SUITE_P(Views, TableAreaTest, ::testing::ValuesIn(mdbtest::ViewSizes()));
