// Stored prefix-code tables: lookups, stream symbols, signs and runs.
#include "MDB_Huffman.h"
#include "MdbTest.h"

#include <gtest/gtest.h>

using mapfix::Bytes_t;

namespace {

// Eight symbols 'a'..'h' with lengths 1,2,3,4,5,6,7,7.
mapfix::HuffmanFields_t Codes(std::uint32_t lookupBits, bool packed, std::uint32_t symbolBits) {
  mapfix::HuffmanFields_t s;
  // The lengths fill the code space exactly, 1/2 + 1/4 + ... + 1/64 + 1/128 + 1/128 = 1, so every
  // bit pattern starts with some code.
  const std::uint32_t lengths[] = {1, 2, 3, 4, 5, 6, 7, 7};
  // Packed symbols are 1 to 8, which fit the 5 bits that the packed tables use, while 'a' is 97
  // and needs 7.
  for (std::uint32_t i = 0; i < 8; ++i) s.symbols.emplace_back(packed ? i + 1 : 'a' + i, lengths[i]);
  s.lookupBits = lookupBits;
  s.bitPacked = packed;
  s.symbolBits = symbolBits;
  return s;
}

}  // namespace

TEST(Huffman, LiteralTableWithBothLookups) {
  // Written by hand: no lookup, M = 2, N = 2, S = 8, I = 1; codes 0 -> 'x'
  // (length 1), 10 -> 'y', 11 -> 'z'.
  const Bytes_t table{0x13, 0x00, 0x02, 0x02, 0x08, 0x01, 0x00, 0x01, 0x00, 0x02, 0x02, 0x01, 'x', 'y', 'z'};
  // After six header bytes come two entries of code, length and first symbol index: 00 01 00 and
  // 02 02 01. A symbol's index is the entry's first index plus the distance from the entry's code,
  // so 11 gives 1 + (3 - 2) = 2, which is 'z'.
  MDB_huffman_table_type t;
  ASSERT_EQ(MDB_prepare_huffman_table(table.data(), static_cast<std::uint32_t>(table.size()), &t), 0);
  // The code sits in the top bits of the word. 0x7FFFFFFF is a 0 followed by ones and must still
  // give 'x': bits behind the code do not count.
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {
      {0x00000000u, 'x'}, {0x7FFFFFFFu, 'x'}, {0x80000000u, 'y'}, {0xC0000000u, 'z'}};
  for (const auto& c : cases) {
    std::uint32_t symbol = 0, length = 0;
    ASSERT_EQ(MDB_huffman_lookup(&t, c.first, &symbol, &length), 0);
    EXPECT_EQ(symbol, c.second);
  }
}

TEST(Huffman, BuiltTablesDecodeEveryCode) {
  // 0 means no direct lookup. The other widths stay below the longest code of 7 bits, so each
  // table has codes that fit its lookup and codes that do not.
  for (std::uint32_t lookupBits : {0u, 2u, 3u, 5u}) {
    for (bool packed : {false, true}) {
      const mapfix::HuffmanTable_t built = mapfix::BuildHuffmanTable(Codes(lookupBits, packed, packed ? 5 : 8));
      MDB_huffman_table_type t;
      ASSERT_EQ(MDB_prepare_huffman_table(built.bytes.data(), static_cast<std::uint32_t>(built.bytes.size()), &t), 0);
      for (const auto& c : built.codes) {
        std::uint32_t symbol = 0, length = 0;
        // Puts the code in the top bits and noise below it, so that a lookup that looks past the
        // code's end is noticed. For length 1 the noise is 0x5A5A5A5A >> 2 = 0x16969696, which
        // leaves the code bit alone. The lengths start at 1, so the left shift stays below 32.
        const std::uint32_t bits = (c.second.code << (32 - c.second.length)) | (0x5A5A5A5Au >> c.second.length >> 1);
        ASSERT_EQ(MDB_huffman_lookup(&t, bits, &symbol, &length), 0);
        EXPECT_EQ(symbol, c.first) << lookupBits << packed;
        EXPECT_EQ(length, c.second.length);
      }
    }
  }
}

TEST(Huffman, DirectEntryRangeLimitsTheSearch) {
  // L = 1, direct entry 1 (bit 0 clear) searches entries 3..5 only.
  const mapfix::HuffmanTable_t built = mapfix::BuildHuffmanTable(Codes(0, false, 8));
  Bytes_t bytes = built.bytes;
  MDB_huffman_table_type t;
  ASSERT_EQ(MDB_prepare_huffman_table(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &t), 0);
  // Codes of equal length share an entry: lengths 1 to 6 have one symbol each and length 7 has
  // two, so eight symbols need seven entries.
  EXPECT_EQ(t.entries, 7u);
  // Rebuild with a hand-made direct lookup: entry 0 direct 'a', entry 1 range [3,5].
  Bytes_t withLookup(bytes.begin(), bytes.begin() + 1);
  withLookup.push_back(0x01);  // L = 1
  // Bytes 2 to 5 are M, N, S and I, and the entries start at byte 6. These offsets hold only while
  // the leading length takes a single byte.
  withLookup.insert(withLookup.end(), bytes.begin() + 2, bytes.begin() + 6 + 7 * t.entrySize);
  // 0x03 has bit 0 set, so it is a direct answer of length 3 >> 1 = 1 with its symbol next. 3 << 1
  // has bit 0 clear, so it names first entry 3, and the byte after it names last entry 5.
  withLookup.insert(withLookup.end(), {0x03, 'a', 3 << 1, 5});
  // The last 8 bytes are the symbols, one byte each, and they have to follow the direct lookup.
  withLookup.insert(withLookup.end(), bytes.end() - 8, bytes.end());
  MDB_huffman_table_type d;
  ASSERT_EQ(MDB_prepare_huffman_table(withLookup.data(), static_cast<std::uint32_t>(withLookup.size()), &d), 0);
  std::uint32_t symbol = 0, length = 0;
  const mapfix::HuffmanCode_t e = built.CodeOf('e');  // entry 4
  ASSERT_EQ(MDB_huffman_lookup(&d, e.code << (32 - e.length), &symbol, &length), 0);
  EXPECT_EQ(symbol, static_cast<std::uint32_t>('e'));
  // 'b' lies in entry 1, outside the range: the search cannot reach it.
  const mapfix::HuffmanCode_t b = built.CodeOf('b');
  ASSERT_EQ(MDB_huffman_lookup(&d, b.code << (32 - b.length), &symbol, &length), 1);
  ASSERT_EQ(MDB_huffman_lookup(&d, 0, &symbol, &length), 0);
  EXPECT_EQ(symbol, static_cast<std::uint32_t>('a'));
  EXPECT_EQ(length, 1u);
}

TEST(Huffman, BitPackedSymbolThreeFromBits15To19) {
  // M = 2, one entry (code 00, length 2, base 3): every code maps to symbol 3.
  Bytes_t table{0x00, 0x10, 0x02, 0x01, 0x05, 0x01, 0x00, 0x02, 0x03};
  // Symbol 3 starts at bit 3 x 5 = 15, counting from the lowest bit of each byte. The top bit of
  // 0x80 gives the lowest symbol bit and the low half of 0x0B the next four: (0xB << 1) | 1 =
  // 0x17.
  const Bytes_t symbols{0x00, 0x80, 0x0B, 0x00};  // bits 15-19 hold 10111
  Bytes_t body(table.begin() + 1, table.end());
  body.insert(body.end(), symbols.begin(), symbols.end());
  // The length counts the bytes after itself, so it is made last, when the symbols are in the
  // body, and takes the place of the first 0x00.
  table = mapfix::EncodeVarint(static_cast<std::uint32_t>(body.size()));
  table.insert(table.end(), body.begin(), body.end());
  MDB_huffman_table_type t;
  ASSERT_EQ(MDB_prepare_huffman_table(table.data(), static_cast<std::uint32_t>(table.size()), &t), 0);
  std::uint32_t symbol = 0, length = 0;
  ASSERT_EQ(MDB_huffman_lookup(&t, 0, &symbol, &length), 0);
  EXPECT_EQ(symbol, 0x17u);
}

TEST(Huffman, OutsideIndexesAreRefused) {
  // Symbol index past the symbol area; direct range past the code list.
  const Bytes_t pastSymbols{0x13, 0x00, 0x02, 0x01, 0x08, 0x01, 0x00, 0x01, 0x09, 'x'};
  const Bytes_t badRange{0x15, 0x01, 0x02, 0x01, 0x08, 0x01, 0x00, 0x01, 0x00, 0x00, 0x07, 0x00, 0x07, 'x'};
  for (const Bytes_t& bytes : {pastSymbols, badRange}) {
    MDB_huffman_table_type t;
    // Preparing accepts both tables, and the bad index is refused only when a lookup meets it. The
    // first table points at symbol index 9 with one symbol stored; the second sends both direct
    // entries to range 0 to 7 with one code entry.
    ASSERT_EQ(MDB_prepare_huffman_table(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &t), 0);
    std::uint32_t symbol = 0, length = 0;
    EXPECT_EQ(MDB_huffman_lookup(&t, 0, &symbol, &length), 1);
  }
  // N announces nine entries but the bytes end with the header, so this table already fails in
  // preparation.
  const Bytes_t truncated{0x13, 0x00, 0x02, 0x09, 0x08, 0x01};
  MDB_huffman_table_type t;
  EXPECT_EQ(MDB_prepare_huffman_table(truncated.data(), static_cast<std::uint32_t>(truncated.size()), &t), 1);
}

class HuffmanStreamTest : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(HuffmanStreamTest, SymbolsAndSignsFromAStream) {
  const mapfix::HuffmanTable_t built = mapfix::BuildHuffmanTable(Codes(3, false, 8));
  MDB_huffman_table_type t;
  ASSERT_EQ(MDB_prepare_huffman_table(built.bytes.data(), static_cast<std::uint32_t>(built.bytes.size()), &t), 0);
  const std::string text = "hgfedcbaabch";
  mapfix::MsbBitWriter_t w;
  for (char c : text) w.Put(built.CodeOf(static_cast<std::uint32_t>(c)).code, built.CodeOf(static_cast<std::uint32_t>(c)).length);
  // The three signs as stored: a single 0 is 0, 10 is 1 and 11 is -1.
  w.Put(0, 1);
  w.Put(2, 2);
  w.Put(3, 2);
  MDB_bit_stream_type s;
  ASSERT_EQ(MDB_open_bit_stream(mdbtest::Mem(w.Bytes(), GetParam()), 0, 0, &s), 0);
  MDB_begin_msb_bits(&s);
  MDB_huffman_stream_type st;
  st.stream = &s;
  st.table = &t;
  // The text takes 48 bits and the signs 5, so the limit is 53 bits, not the 56 of the seven
  // bytes. The three filling bits must not be read as codes.
  st.limit = w.BitCount();
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t symbol = 0;
    ASSERT_EQ(MDB_read_huffman_symbol(&st, &symbol), 0);
    decoded += static_cast<char>(symbol);
  }
  EXPECT_EQ(decoded, text);
  // 9 is no sign value, so the first check also shows that the result was written.
  std::int32_t sign = 9;
  ASSERT_EQ(MDB_read_sign(&st, &sign), 0);
  EXPECT_EQ(sign, 0);
  ASSERT_EQ(MDB_read_sign(&st, &sign), 0);
  EXPECT_EQ(sign, 1);
  ASSERT_EQ(MDB_read_sign(&st, &sign), 0);
  EXPECT_EQ(sign, -1);
  EXPECT_FALSE(st.overrun);
  std::uint32_t symbol = 0;
  // Reading past the limit still returns 0, so a caller has to test the overrun flag as well as
  // the result.
  ASSERT_EQ(MDB_read_huffman_symbol(&st, &symbol), 0);
  EXPECT_TRUE(st.overrun);  // nothing left within the limit
  MDB_close_bit_stream(&s);
}

INSTANTIATE_TEST_SUITE_P(Views, HuffmanStreamTest, ::testing::ValuesIn(mdbtest::ViewSizes()));

TEST(HuffmanRun, StringStopsAfterItsZeroByte) {
  mapfix::HuffmanFields_t fields;
  fields.symbols = {{0, 2}, {'A', 2}, {'B', 2}, {'C', 2}};
  const mapfix::HuffmanTable_t built = mapfix::BuildHuffmanTable(fields);
  mapfix::MsbBitWriter_t w;
  // The two codes after the zero byte show whether a run stops there or goes on.
  for (std::uint32_t c : {67u, 65u, 66u, 0u, 65u, 65u}) w.Put(built.CodeOf(c).code, 2);
  const Bytes_t src = w.Bytes();
  std::uint8_t out[16] = {};
  std::uint32_t used = 0;
  // A negative size asks for a string in at most 16 bytes. The count of 4 includes the zero byte,
  // and the used length is in bits: four codes of 2.
  const std::uint32_t n = MDB_decode_huffman_run(out, -16, built.bytes.data(), static_cast<std::uint32_t>(built.bytes.size()),
                                                 src.data(), static_cast<std::uint32_t>(src.size()), nullptr, nullptr, &used);
  EXPECT_EQ(n, 4u);
  EXPECT_STREQ(reinterpret_cast<const char*>(out), "CAB");
  EXPECT_EQ(used, 8u);
  // A positive size fills the room.
  const std::uint32_t m = MDB_decode_huffman_run(out, 5, built.bytes.data(), static_cast<std::uint32_t>(built.bytes.size()),
                                                 src.data(), static_cast<std::uint32_t>(src.size()), nullptr, nullptr, nullptr);
  // With a positive size the zero byte is plain data, so the run gives C, A, B, 0, A.
  EXPECT_EQ(m, 5u);
  EXPECT_EQ(out[4], 'A');
}

TEST(HuffmanRun, CarriedBitsContinueTheNextCall) {
  mapfix::HuffmanFields_t fields;
  fields.symbols = {{'x', 1}, {'y', 3}, {'z', 3}, {'w', 2}};
  const mapfix::HuffmanTable_t built = mapfix::BuildHuffmanTable(fields);
  mapfix::MsbBitWriter_t w;
  for (char c : {'y', 'x', 'z', 'w', 'y'}) w.Put(built.CodeOf(static_cast<std::uint32_t>(c)).code, built.CodeOf(static_cast<std::uint32_t>(c)).length);
  const Bytes_t src = w.Bytes();  // 12 bits in 2 bytes
  std::uint8_t out[8] = {};
  std::uint32_t carried = 0, count = 0;
  // Only the first byte is passed. y, x and z take 3 + 1 + 3 = 7 bits, and the eighth cannot
  // complete w's 2-bit code, so it comes back in carried with count 1.
  const std::uint32_t a = MDB_decode_huffman_run(out, 8, built.bytes.data(), static_cast<std::uint32_t>(built.bytes.size()),
                                                 src.data(), 1, &carried, &count, nullptr);
  EXPECT_EQ(a, 3u);  // y, x, z; the first bit of w is carried
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 3), "yxz");
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(carried, 1u);
  // The carried bit goes in front of the second byte and completes w, then y follows. Those use 4
  // of the 8 new bits; the filling bits may decode to further symbols, so only a lower bound on
  // the count is checked.
  const std::uint32_t b = MDB_decode_huffman_run(out, 8, built.bytes.data(), static_cast<std::uint32_t>(built.bytes.size()),
                                                 src.data() + 1, 1, &carried, &count, nullptr);
  ASSERT_GE(b, 2u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 2), "wy");
}
