// The two record forms, byte for byte, and records cut short.
#include "BIN_record.h"
#include "Bytes.h"
#include "GLO_Exception.h"

#include <gtest/gtest.h>

namespace {

using bintest::B;
using bintest::operator+;
using bintest::Bytes;

// Fixes the byte layout of both record forms and the state the input is left in. record_t has a
// 4-byte length, a type byte and the body; oldrecord_t has the type byte first and a 2-byte
// length. Inputs are built by hand in a stringstream, and since a record is itself a stream, its
// body is read back with the same operators.
TEST(Record, ReadsLengthThenTypeThenBody) {
  bin::stringstream in(B({3, 0, 0, 0, 7, 'a', 'b', 0, 'Z'}));
  bin::record_t r;
  in >> r;
  EXPECT_TRUE(in.good());
  EXPECT_EQ(r.GetType(), 7);
  EXPECT_EQ(r.GetBuffer(), B({'a', 'b', 0}));
  EXPECT_EQ(in.tellg(), 8);
  std::string text;
  r >> text;
  EXPECT_EQ(text, "ab");
  EXPECT_TRUE(r.eof());

  // An empty body; the record then reads nothing.
  bin::stringstream empty(B({0, 0, 0, 0, 2}));
  empty >> r;
  EXPECT_EQ(r.GetType(), 2);
  EXPECT_TRUE(r.GetBuffer().empty());
  std::uint8_t b = 0;
  r >> b;
  EXPECT_TRUE(r.fail());
}

TEST(Record, InputThatEndsEarly) {
  struct Case {
    const char* what;
    Bytes input;
    std::uint32_t state;  // of the input afterwards
  };
  // The bits show where the input stopped. Two bytes cannot fill the length, so that read is
  // refused whole and eof is not reached. Four bytes fill it and set eof, so reading the type
  // fails, which inside a record is also bad. A body cut short has its existing bytes read without
  // a failure, leaving bad and eof but no fail; with no body at all, the first read fails too.
  const Case cases[] = {
      {"nothing", {}, bin::ios::failbit},
      {"part of the length", B({5, 0}), bin::ios::failbit},
      {"no type", B({5, 0, 0, 0}), bin::ios::badbit | bin::ios::failbit | bin::ios::eofbit},
      {"no body", B({1, 0, 0, 0, 9}), bin::ios::badbit | bin::ios::failbit | bin::ios::eofbit},
      {"body cut short", B({5, 0, 0, 0, 9, 'a', 'b'}), bin::ios::badbit | bin::ios::eofbit},
      {"huge length", B({0xFF, 0xFF, 0xFF, 0xFF, 9, 'a'}), bin::ios::badbit | bin::ios::eofbit},
      {"body exactly there", B({2, 0, 0, 0, 9, 'a', 'b'}), bin::ios::eofbit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bin::stringstream in(c.input);
    bin::record_t r;
    in >> r;
    EXPECT_EQ(in.rdstate(), c.state);
    // The claimed length, even 0xFFFFFFFF, must not size the buffer; only bytes that were present
    // may.
    EXPECT_LE(r.GetBuffer().size(), c.input.size());
  }
}

TEST(Record, ReusedRecordHoldsOnlyTheNewBody) {
  bin::stringstream in(B({5, 0, 0, 0, 1, 'h', 'e', 'l', 'l', 'o', 2, 0, 0, 0, 2, 'o', 'k'}));
  bin::record_t r;
  in >> r;
  std::string all(5, ' ');
  // Reads the first body to its end, leaving position 5 and eof set. Both must be gone after the
  // next record is read, or its two bytes could not be read.
  r.read(all.data(), 5);
  in >> r;
  EXPECT_EQ(r.GetType(), 2);
  EXPECT_EQ(r.GetBuffer(), B("ok"));
  EXPECT_TRUE(r.good());
  std::uint16_t v = 0;
  r >> v;
  EXPECT_EQ(v, 'o' | ('k' << 8));

  bin::stringstream old(B({1, 3, 0, 'a', 'b', 'c', 2, 1, 0, 'x'}));
  bin::oldrecord_t o;
  old >> o;
  // Also runs to the end of the body, this time by skipping.
  o.ignore(3);
  old >> o;
  EXPECT_EQ(o.GetBuffer(), B("x"));
  std::uint8_t b = 0;
  o >> b;
  EXPECT_EQ(b, 'x');
}

TEST(Record, BodyReadsWithTheInputsCodePage) {
  bin::stringstream in(B({2, 0, 0, 0, 1, 0xE9, 0}));
  // The stream has a reading and a writing side, so the call names the one meant. It must come
  // before the record is read, because that is when the code page is handed on. In code page 1252
  // the byte E9 is U+00E9.
  in.bin::istream::SetCodePage(1252);
  bin::record_t r;
  in >> r;
  std::wstring w;
  r >> w;
  EXPECT_EQ(w, L"\u00E9");
}

TEST(OldRecord, WritesTypeThenLengthThenBody) {
  bin::oldrecord_t r(9);
  r.write("hello", 5);
  bin::stringstream out;
  out << r;
  const Bytes bytes = B({9, 5, 0, 'h', 'e', 'l', 'l', 'o'});
  EXPECT_EQ(out.GetBuffer(), bytes);

  // The extra byte keeps the input short of its end, so good() can hold after 3 header and 5 body
  // bytes.
  bin::stringstream in(bytes + B({0x55}));
  bin::oldrecord_t back;
  in >> back;
  EXPECT_TRUE(in.good());
  EXPECT_EQ(back.GetType(), 9);
  EXPECT_EQ(back.GetBuffer(), B("hello"));
  EXPECT_EQ(in.tellg(), 8);
}

TEST(OldRecord, WritingRewindsTheRecordFirst) {
  bin::oldrecord_t r(1);
  r << std::uint32_t{0x04030201};
  std::uint16_t half = 0;
  r >> half;  // the reading side is half-way through
  // Writing must clear this failure and go back to the start; otherwise the reads from the record
  // would fail and the body would not come out as stored.
  r.setstate(bin::ios::failbit);
  bin::stringstream out;
  out << r;
  EXPECT_EQ(out.GetBuffer(), B({1, 4, 0, 1, 2, 3, 4}));
}

TEST(OldRecord, LargestBodyIs65535Bytes) {
  bin::oldrecord_t r(3);
  r.pad(65535, 0x5A);
  bin::stringstream out;
  out << r;
  ASSERT_EQ(out.GetBuffer().size(), 3u + 65535u);
  EXPECT_EQ(out.GetBuffer()[1], 0xFF);
  EXPECT_EQ(out.GetBuffer()[2], 0xFF);
  EXPECT_EQ(out.GetBuffer().back(), 0x5A);

  bin::stringstream in(out.GetBuffer());
  bin::oldrecord_t back;
  in >> back;
  EXPECT_FALSE(in.fail());
  EXPECT_EQ(back.GetBuffer().size(), 65535u);

  // One more byte makes 65536, which no longer fits the 16-bit length. The size is checked before
  // the header is written, so the output stays empty.
  r << std::uint8_t{0};
  bin::stringstream refused;
  EXPECT_THROW(refused << r, glo::OutOfRange_t);
  EXPECT_TRUE(refused.GetBuffer().empty());
}

TEST(OldRecord, InputThatEndsEarly) {
  struct Case {
    const char* what;
    Bytes input;
    bool bad;
  };
  // Input that ends before the type byte only fails, which lets a reader tell the end of the
  // records from a damaged one. Once the type has been read, anything missing is bad.
  const Case cases[] = {
      {"nothing", {}, false},
      {"no length", B({1}), true},
      {"half a length", B({1, 4}), true},
      {"body cut short", B({1, 4, 0, 'a'}), true},
      {"body exactly there", B({1, 1, 0, 'a'}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bin::stringstream in(c.input);
    bin::oldrecord_t r;
    in >> r;
    EXPECT_EQ(in.bad(), c.bad);
  }
}

}  // namespace
