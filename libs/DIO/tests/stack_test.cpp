// The byte layout of values on an argument stack, the dump and the error of
// a pop beyond the bottom.
#include "DIO_Exception.h"
#include "DIO_Stack.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes_t = std::vector<std::uint8_t>;

TEST(Stack, EachValueKindHasItsLayoutAndPopsBackUnchanged) {
  // Bytes are listed from the bottom of the stack to the top, low byte first within a number.
  // Strings go in from their zero end backwards, so "ab" lies as 0, b, a and pops in reading order
  // up to the zero. Wide characters take 16-bit units: U+1F600 becomes D83D DE00, with D83D
  // nearest the top. An optional has its flag above the value, and a vector its count above the
  // elements, the first element uppermost.
  const struct {
    const char* what;
    std::function<void(dio::Stack_t&)> push;
    Bytes_t bytes;
    std::function<bool(dio::Stack_t&)> popsBack;
  } cases[] = {
      {"32-bit", [](dio::Stack_t& s) { s.Push32(0x11223344); }, {0x44, 0x33, 0x22, 0x11},
       [](dio::Stack_t& s) { return s.Pop32() == 0x11223344; }},
      {"16-bit", [](dio::Stack_t& s) { s.Push16(0xABCD); }, {0xCD, 0xAB},
       [](dio::Stack_t& s) { return s.Pop16() == 0xABCD; }},
      {"bool", [](dio::Stack_t& s) { s.PushBool(true); }, {0x01}, [](dio::Stack_t& s) { return s.PopBool(); }},
      {"narrow string", [](dio::Stack_t& s) { s.PushString("ab"); }, {0x00, 'b', 'a'},
       [](dio::Stack_t& s) { return s.PopString() == "ab"; }},
      {"empty narrow string", [](dio::Stack_t& s) { s.PushString(""); }, {0x00},
       [](dio::Stack_t& s) { return s.PopString().empty(); }},
      {"wide string", [](dio::Stack_t& s) { s.PushWString(L"ab"); }, {0x00, 0x00, 'b', 0x00, 'a', 0x00},
       [](dio::Stack_t& s) { return s.PopWString() == L"ab"; }},
      {"empty wide string", [](dio::Stack_t& s) { s.PushWString(L""); }, {0x00, 0x00},
       [](dio::Stack_t& s) { return s.PopWString().empty(); }},
      {"wide string beyond the 16-bit plane", [](dio::Stack_t& s) { s.PushWString(L"\U0001F600\u00E9"); },
       {0x00, 0x00, 0xE9, 0x00, 0x00, 0xDE, 0x3D, 0xD8},
       [](dio::Stack_t& s) { return s.PopWString() == L"\U0001F600\u00E9"; }},
      {"optional present", [](dio::Stack_t& s) { s.PushOptional(glo::Optional_t<std::uint32_t>(5u)); },
       {0x05, 0x00, 0x00, 0x00, 0x01}, [](dio::Stack_t& s) {
         // Popped once into a local, because a second PopOptional would take further bytes off the
         // stack.
         const glo::Optional_t<std::uint32_t> v = s.PopOptional();
         return v.IsSet() && v.Get() == 5u;
       }},
      {"optional absent", [](dio::Stack_t& s) { s.PushOptional({}); }, {0x00},
       [](dio::Stack_t& s) { return !s.PopOptional().IsSet(); }},
      {"vector", [](dio::Stack_t& s) { s.PushVector({1, 2, 3}); },
       {3, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0},
       [](dio::Stack_t& s) { return s.PopVector() == std::vector<std::uint32_t>{1, 2, 3}; }},
      {"empty vector", [](dio::Stack_t& s) { s.PushVector({}); }, {0, 0, 0, 0},
       [](dio::Stack_t& s) { return s.PopVector().empty(); }},
      {"reference id", [](dio::Stack_t& s) { s.PushId({2, 1}); }, {2, 0, 0, 0, 1, 0, 0, 0},
       [](dio::Stack_t& s) { return s.PopId() == dio::ReferenceId_t{2, 1}; }},
  };
  for (const auto& c : cases) {
    dio::Stack_t s;
    c.push(s);
    EXPECT_EQ(s.GetBytes(), c.bytes) << c.what;
    EXPECT_TRUE(c.popsBack(s)) << c.what;
    // Shows that the pop took exactly the bytes its push had added, which the value alone would
    // not reveal.
    EXPECT_TRUE(s.IsEmpty()) << c.what;
  }
}

// Arguments go in first, then the selector, then the reference id, so the receiver can find the
// object and the operation before it touches any argument.
TEST(Stack, ACallPopsInReverseOfItsPushes) {
  dio::Stack_t s;
  s.PushString("file.cpp");
  s.Push16(42);
  s.PushWString(L"message");
  s.PushOptional({});
  s.PushVector({7});
  s.Push32(0);       // selector
  s.PushId({2, 1});  // reference
  EXPECT_EQ(s.PopId(), (dio::ReferenceId_t{2, 1}));
  EXPECT_EQ(s.Pop32(), 0u);
  EXPECT_EQ(s.PopVector(), std::vector<std::uint32_t>{7});
  EXPECT_FALSE(s.PopOptional().IsSet());
  EXPECT_EQ(s.PopWString(), L"message");
  EXPECT_EQ(s.Pop16(), 42);
  EXPECT_EQ(s.PopString(), "file.cpp");
  EXPECT_TRUE(s.IsEmpty());
}

// Fills up a short dump line: three columns for each missing byte (two digits and a space), then
// the two spaces and newline that end a full line as well.
std::string Pad(int missing) { return std::string(3 * missing, ' ') + "  \n"; }

TEST(Stack, DumpShowsLinesOfSixteenBytes) {
  dio::Stack_t s;
  EXPECT_EQ(s.Dump(), "");
  // Each step adds 4 to all four bytes, so the last value is 0x0F0E0D0C and the sixteen bytes
  // count from 00 to 0f in memory.
  for (std::uint32_t i = 0; i < 4; ++i) s.Push32(0x03020100 + 0x04040404 * i);
  EXPECT_EQ(s.Dump(), "0000: 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f   \n");
  // The seventeenth byte opens a second line at offset 0010, with fifteen columns left blank.
  s.PushBool(true);
  EXPECT_EQ(s.Dump(), "0000: 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f   \n0010: 01 " + Pad(15));
}

TEST(Stack, APopBeyondTheBottomNamesSizesAndContents) {
  dio::Stack_t s;
  s.Push16(0x0201);
  try {
    s.Pop32();
    FAIL();
  } catch (const dio::BadStackException_t& e) {
    // 0x0201 lies as 01 02, which leaves 14 of the 16 columns blank, 42 spaces in all.
    EXPECT_EQ(e.GetMessage(), L"Requested Data Size: 4\nStack Size: 2\nStack Contents:\n0000: 01 02 " +
                                  std::wstring(3 * 14, L' ') + L"  \n");
  }
  EXPECT_EQ(s.GetSize(), 2u);  // a failed pop takes nothing
}

TEST(Stack, StringsAndVectorsWithoutTheirEndFail) {
  dio::Stack_t text;
  text.PushBool(true);  // a character without the terminating zero below it
  EXPECT_THROW(text.PopString(), dio::BadStackException_t);

  dio::Stack_t vector;
  vector.Push32(0);
  // The count is popped first and leaves four bytes, enough for a single element. The pop must end
  // in the stack's own exception; an allocation error from reserving that many elements would fail
  // the test.
  vector.Push32(0xFFFFFFFF);  // a count no stack can hold
  EXPECT_THROW(vector.PopVector(), dio::BadStackException_t);
}

// A call may carry a proxy login: once popped and wiped, nothing of it is
// left anywhere in the stack's buffer, and a grown stack keeps its values.
TEST(Stack, AWipedStackKeepsNothingOfWhatItCarried) {
  dio::Stack_t s;
  s.PushWString(L"http://updates.example.test/");
  // Ten strings of six characters and thirty of seven, each with its zero, come to 310 bytes on
  // top of the wide string. That is why the capacity must exceed 280 below.
  for (int i = 0; i < 40; ++i) s.PushString("pa55-" + std::to_string(i));  // grown many times over
  // The condition compares before it decrements, so i runs from 39 down to 0, the reverse of the
  // pushes.
  for (int i = 40; i-- > 0;) ASSERT_EQ(s.PopString(), "pa55-" + std::to_string(i));
  EXPECT_EQ(s.PopWString(), L"http://updates.example.test/");
  const std::vector<std::uint8_t>& bytes = s.GetBytes();
  // Kept from before the wipe; bytes is a reference and will show whatever buffer the stack holds
  // afterwards, so comparing the two tells whether it was replaced.
  const std::uint8_t* buffer = bytes.data();
  const std::size_t capacity = bytes.capacity();
  ASSERT_GT(capacity, 40u * 7);
  // Strings lie backwards, so "pa55" shows up as "55ap". Finding it proves that popping leaves the
  // old bytes in the buffer; without that, the zero check after the wipe would prove nothing.
  EXPECT_NE(std::string(reinterpret_cast<const char*>(buffer), capacity).find("55ap"), std::string::npos);
  s.Wipe();
  EXPECT_TRUE(s.IsEmpty());
  EXPECT_EQ(bytes.data(), buffer);  // the same buffer, now zero throughout
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), capacity), std::string(capacity, '\0'));
}

}  // namespace
