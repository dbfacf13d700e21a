// Typed reading and writing: exact little-endian bytes, and what a read
// that runs short leaves behind.
#include "BIN_stringstream.h"
#include "Bytes.h"
#include "GLO_Exception.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace {

using bintest::B;
using bintest::operator+;
using bintest::Bytes;

// The code page goes on the write side before anything is written, because writing a wide string
// without one throws; the other types simply pass through the same path.
template <typename T>
Bytes Written(const T& value) {
  bin::stringstream s;
  s.bin::ostream::SetCodePage(1252);
  s << value;
  EXPECT_FALSE(s.fail());
  return s.GetBuffer();
}

// Checking eof right after a single read works because the stream sets it as soon as the last byte
// is taken, so a reader that leaves bytes over is caught here.
template <typename T>
T ReadBack(const Bytes& bytes) {
  bin::stringstream s(bytes);
  s.bin::istream::SetCodePage(1252);
  T value{};
  s >> value;
  EXPECT_FALSE(s.fail());
  EXPECT_TRUE(s.eof());  // every byte consumed
  return value;
}

// Both directions are compared with literal bytes, so a matching mistake in writer and reader
// cannot cancel out. Callers name T explicitly because a literal such as 0xAB would otherwise be
// deduced as int.
template <typename T>
void RoundTrip(const T& value, const Bytes& bytes) {
  EXPECT_EQ(Written(value), bytes);
  EXPECT_EQ(ReadBack<T>(bytes), value);
}

TEST(TypedValues, LittleEndianBytes) {
  RoundTrip<std::uint8_t>(0xAB, B({0xAB}));
  RoundTrip<std::int8_t>(-2, B({0xFE}));
  RoundTrip<char>('A', B({0x41}));
  RoundTrip<bool>(true, B({0x01}));
  RoundTrip<bool>(false, B({0x00}));
  RoundTrip<std::uint16_t>(0x1234, B({0x34, 0x12}));
  RoundTrip<std::int16_t>(-2, B({0xFE, 0xFF}));
  RoundTrip<std::uint32_t>(0x12345678, B({0x78, 0x56, 0x34, 0x12}));
  // The minimum is 0x80000000, so the only set bit lands in the last byte.
  RoundTrip<std::int32_t>(std::numeric_limits<std::int32_t>::min(), B({0x00, 0x00, 0x00, 0x80}));
  RoundTrip<std::uint64_t>(0x0102030405060708ull, B({8, 7, 6, 5, 4, 3, 2, 1}));
  RoundTrip<std::int64_t>(-1, B({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  RoundTrip<float>(1.0f, B({0x00, 0x00, 0x80, 0x3F}));
  // -2.5 is -1.25 x 2^1, which is 0xC004000000000000 as an IEEE double: six zero bytes, then 04
  // and C0.
  RoundTrip<double>(-2.5, B({0, 0, 0, 0, 0, 0, 0x04, 0xC0}));
  RoundTrip<std::string>("ab", B({'a', 'b', 0}));
  RoundTrip<std::string>("", B({0}));
  // In code page 1252 each of these characters takes one byte, and a single zero byte ends the
  // string.
  RoundTrip<std::wstring>(L"d\u00E9j\u00E0", B({'d', 0xE9, 'j', 0xE0, 0}));
}

// 0x80 has its lowest bit clear, so testing bit 0 alone would give false.
TEST(TypedValues, AnyNonZeroByteIsTrue) { EXPECT_TRUE(ReadBack<bool>(B({0x80}))); }

TEST(TypedValues, ShortReadFailsAndLeavesTheTarget) {
  bin::stringstream s(B({1, 2, 3}));
  std::uint32_t v = 99;
  // Four bytes are wanted and three are there. The position stays at 0, which is why fail is set
  // without eof.
  s >> v;
  EXPECT_TRUE(s.fail());
  EXPECT_FALSE(s.eof());
  EXPECT_EQ(v, 99u);
  EXPECT_EQ(s.available(), 3u);  // nothing consumed

  bin::stringstream exact(B({1, 2, 3, 4}));
  exact >> v;
  EXPECT_FALSE(exact.fail());
  EXPECT_TRUE(exact.eof());
  EXPECT_EQ(v, 0x04030201u);
  exact >> v;
  EXPECT_TRUE(exact.fail());
  EXPECT_EQ(v, 0x04030201u);

  // The same holds for every other type.
  const std::function<void(bin::istream&)> readers[] = {
      [](bin::istream& in) { bool b = true; in >> b; EXPECT_TRUE(b); },
      [](bin::istream& in) { std::uint8_t x = 7; in >> x; EXPECT_EQ(x, 7); },
      [](bin::istream& in) { std::int16_t x = 7; in >> x; EXPECT_EQ(x, 7); },
      [](bin::istream& in) { std::int64_t x = 7; in >> x; EXPECT_EQ(x, 7); },
      [](bin::istream& in) { double x = 7; in >> x; EXPECT_EQ(x, 7); },
      [](bin::istream& in) { float x = 7; in >> x; EXPECT_EQ(x, 7); },
      [](bin::istream& in) { std::string x = "keep"; in >> x; EXPECT_EQ(x, "keep"); },
      [](bin::istream& in) { std::wstring x = L"keep"; in >> x; EXPECT_EQ(x, L"keep"); },
  };
  // The code page is set so that the wide-string reader fails for lack of data instead of
  // throwing. The readers start from non-default values, so a target reset to zero or empty would
  // show.
  for (const auto& read : readers) {
    bin::stringstream empty;
    empty.bin::istream::SetCodePage(1252);
    read(empty);
    EXPECT_TRUE(empty.fail());
  }
}

TEST(TypedValues, StringsAtTheEndOfTheStream) {
  // The terminator is consumed with the string but not stored, so reading it reaches the end.
  bin::stringstream lastByte(B("abc") + B({0}));
  std::string text = "old";
  lastByte >> text;
  EXPECT_EQ(text, "abc");
  EXPECT_FALSE(lastByte.fail());
  EXPECT_TRUE(lastByte.eof());

  bin::stringstream noNul(B("abc"));
  noNul >> text;
  EXPECT_TRUE(noNul.fail());
  EXPECT_EQ(text, "abc");  // unchanged from before
  // Text already held "abc" above, the same as that stream's content; a different start value
  // shows that an unterminated string is not stored even in part.
  text = "old";
  bin::stringstream noNul2(B("xyz"));
  noNul2 >> text;
  EXPECT_EQ(text, "old");

  // Two strings back to back, the second empty.
  bin::stringstream two(B({'h', 'i', 0, 0}));
  // b starts non-empty so that the check proves an empty string was really assigned.
  std::string a, b = "x";
  two >> a >> b;
  EXPECT_EQ(a, "hi");
  EXPECT_EQ(b, "");
  EXPECT_TRUE(two.eof());
  EXPECT_FALSE(two.fail());
}

TEST(TypedValues, WideStringsNeedACodePage) {
  bin::stringstream s;
  // The throw comes before any byte reaches the buffer.
  EXPECT_THROW(s << std::wstring(L"x"), glo::Assert_t);
  EXPECT_TRUE(s.GetBuffer().empty());

  bin::stringstream in(B({'x', 0}));
  std::wstring w = L"old";
  EXPECT_THROW(in >> w, glo::Assert_t);
  EXPECT_EQ(w, L"old");

  // Each side has its own code page.
  bin::stringstream both;
  both.bin::ostream::SetCodePage(1252);
  both << std::wstring(L"\u00FC");
  EXPECT_THROW(both >> w, glo::Assert_t);
  // The refused read neither consumed bytes nor left the stream failed, so the same stream can be
  // read once the code page is set.
  both.bin::istream::SetCodePage(1252);
  both >> w;
  EXPECT_EQ(w, L"\u00FC");
}

// Unlike the typed reads, a short count is no failure: asking for 10 with 2 left returns 2 and
// sets eof. gcount follows the latest call, including one that got nothing.
TEST(TypedValues, ReadsomeTakesWhatThereIs) {
  bin::stringstream s(B("hello"));
  char buf[10] = {};
  EXPECT_EQ(s.readsome(buf, 3), 3u);
  EXPECT_EQ(s.gcount(), 3u);
  EXPECT_EQ(s.readsome(buf, 10), 2u);
  EXPECT_EQ(std::string(buf, 2), "lo");
  EXPECT_TRUE(s.eof());
  EXPECT_EQ(s.readsome(buf, 10), 0u);
  EXPECT_EQ(s.gcount(), 0u);
}

// The sizes add up as 1 + 0 + 3 + 600 = 604; a count of 0 adds nothing, so 0xEE never appears.
TEST(TypedValues, PadWritesCopiesOfAByte) {
  bin::stringstream s;
  s << std::uint8_t{1};
  s.pad(0, 0xEE);
  s.pad(3, 0xAA);
  s.pad(600, 0);  // longer than one chunk
  ASSERT_EQ(s.GetBuffer().size(), 604u);
  EXPECT_EQ(Bytes(s.GetBuffer().begin(), s.GetBuffer().begin() + 5), B({1, 0xAA, 0xAA, 0xAA, 0}));
}

// A pointer would otherwise turn silently into a bool.
template <typename T>
concept Writable = requires(bin::ostream& out, T value) { out << value; };
static_assert(Writable<std::string> && Writable<std::uint32_t> && Writable<bool>);
// If this compiled, writing a literal "ab" could store the single byte 1 instead of its text;
// callers wrap text in std::string or std::wstring.
static_assert(!Writable<const char*> && !Writable<const wchar_t*> && !Writable<int*>);

}  // namespace
