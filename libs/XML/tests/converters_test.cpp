// Built-in types: text conversions, file URIs, and simple values read from
// and written to the DOM.
#include "XmlTest.h"

#include "FakeClock.h"
#include "GLO_StringConv.h"
#include "XML_DomDocument.h"
#include "XML_Exception.h"
#include "XML_Reader.h"
#include "XML_Uri.h"
#include "XML_Utilities.h"
#include "XML_Writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <iomanip>
#include <limits>
#include <locale>
#include <sstream>
#include <vector>
#include <cstdlib>
#include <ctime>

namespace {

// The code page 65001 is UTF-8, so any character of a test value can appear in a failure message.
std::string Narrow(const std::wstring& text) { return glo::WideToNarrow(text, 65001); }

TEST(Converters, NumbersAndBooleans) {
  // The text is read first, and then the value that came out is written back, so decimalText shows
  // the rounding to seven places: 0.123456789 becomes 0.1234568. Reading skips leading space and
  // stops at the first character that cannot belong to the number, so " 7 trailing" gives 7. A
  // text without a number, such as "x", gives 0 and no error.
  struct Case {
    const wchar_t* text;
    double decimal;
    const wchar_t* decimalText;  // as written back
  } const decimals[] = {
      {L"38.8976", 38.8976, L"38.8976000"},
      {L"1e3", 1000, L"1000.0000000"},
      {L"-0.25", -0.25, L"-0.2500000"},
      {L"12.5", 12.5, L"12.5000000"},
      {L"0.123456789", 0.123456789, L"0.1234568"},
      {L" 7 trailing", 7, L"7.0000000"},
      {L"x", 0, L"0.0000000"},
  };
  for (const Case& c : decimals) {
    const double value = xml::decimalConverter_t::FromString(c.text);
    EXPECT_DOUBLE_EQ(value, c.decimal) << Narrow(c.text);
    EXPECT_EQ(xml::decimalConverter_t::ToString(value), c.decimalText) << Narrow(c.text);
  }

  // Decimals are read without a stream where they can be; the value must be
  // the stream's to the last bit, and 0 where the stream fails.
  const auto byStream = [](const std::wstring& text) {
    std::wistringstream in(text);
    // The classic locale fixes "." as the decimal point and does no digit grouping, whatever
    // global locale the process runs under. "1,5" therefore reads as 1.
    in.imbue(std::locale::classic());
    double value = 0;
    in >> value;
    // A failed extraction counts as 0, which is what the converter has to give for "", "-" or ".".
    return in.fail() ? 0.0 : value;
  };
  // Edge cases for a hand-written reader: signs, a missing whole or fractional part, a second
  // point, blanks around the number, a digit outside ASCII, and more digits than a double can
  // hold.
  std::vector<std::wstring> texts = {L"+1.5", L" -0.0 ", L"1.", L".5", L"-.5", L"00012.3400", L"1.2.3", L"-", L"",
                                     L"  ", L"+", L".", L"0.1000000000000000055511151231257827", L"12 34",
                                     L"\t-179.999999\n", L"1,5", L"\u0661.5", std::wstring(70, L'9') + L".5"};
  for (int i = 0; i < 2000; ++i) {
    wchar_t text[40];
    // The number of decimals runs from 0 to 11 and the values spread over about -180 to 180. For i
    // = 1 the value is 79.19 - 180 + 1e-9, printed with one decimal as "-100.8". The longest text
    // is far below the 40 characters of the buffer.
    std::swprintf(text, 40, L"%.*f", i % 12, (i * 7919 % 36000) / 100.0 - 180.0 + i * 1e-9);
    texts.push_back(text);
  }
  for (const std::wstring& text : texts) {
    const double value = xml::decimalConverter_t::FromString(text);
    const double expected = byStream(text);
    // Comparing the bytes tells -0.0 from 0.0, which == would treat as equal, so the sign read
    // from " -0.0 " is checked too.
    EXPECT_EQ(std::memcmp(&value, &expected, sizeof value), 0) << Narrow(text) << " " << value << " " << expected;
  }

  // Written back, a decimal has the stream's seven places to the last digit,
  // rounding, signs, huge values and the non-numbers included.
  const auto writtenByStream = [](double value) {
    std::wostringstream out;
    out.imbue(std::locale::classic());
    out << std::fixed << std::setprecision(7) << value;
    return out.str();
  };
  // These include values about halfway between two results at the seventh place, the largest
  // finite magnitude, the smallest denormal, both infinities and NaN.
  std::vector<double> values = {0.0, -0.0, 0.00000005, 0.00000015, -0.00000025, 1e300, -1.7976931348623157e308,
                                4.9e-324, 123456789.123456789, std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()};
  // The small term reaches past the seventh decimal, so rounding is exercised on ordinary values:
  // i = 1 gives -100.8099999875, which is written as -100.8100000.
  for (int i = 0; i < 2000; ++i) values.push_back((i * 7919 % 36000) / 100.0 - 180.0 + i * 1.25e-8);
  // The texts are compared, not the numbers, because a NaN never equals itself.
  for (const double value : values) EXPECT_EQ(xml::decimalConverter_t::ToString(value), writtenByStream(value)) << value;

  // The smallest 32-bit value must be readable although its magnitude, 2147483648, does not fit as
  // a positive number.
  EXPECT_EQ(xml::integerConverter_t::FromString(L"-2147483648"), INT32_MIN);
  EXPECT_EQ(xml::integerConverter_t::FromString(L"2147483648"), 0);  // does not fit
  EXPECT_EQ(xml::integerConverter_t::ToString(-12), L"-12");
  EXPECT_EQ(xml::unsignedIntConverter_t::FromString(L"4294967295"), 4294967295u);
  // One above the 32-bit unsigned maximum of 4294967295; like the signed overflow above, it gives
  // 0.
  EXPECT_EQ(xml::positiveIntegerConverter_t::FromString(L"4294967296"), 0u);
  EXPECT_EQ(xml::unsignedIntConverter_t::ToString(4294967295u), L"4294967295");
  EXPECT_EQ(xml::unsignedShortConverter_t::FromString(L"65535"), 65535);
  EXPECT_EQ(xml::unsignedShortConverter_t::ToString(7), L"7");
  // Bytes differ from the wider types here: a value that is too large keeps its low eight bits,
  // 300 - 256 = 44, and does not become 0.
  EXPECT_EQ(xml::unsignedByteConverter_t::FromString(L"300"), 44);
  EXPECT_EQ(xml::unsignedByteConverter_t::FromString(L"255"), 255);
  EXPECT_EQ(xml::unsignedByteConverter_t::ToString(255), L"255");

  // The comparison is case-sensitive, and a text that is neither "true" nor "1" reads as false
  // without an error.
  const std::pair<const wchar_t*, bool> booleans[] = {
      {L"true", true}, {L"1", true}, {L"false", false}, {L"0", false}, {L"TRUE", false}, {L"", false}};
  for (const auto& [text, value] : booleans) {
    EXPECT_EQ(xml::booleanConverter_t::FromString(text), value) << Narrow(text);
  }
  EXPECT_EQ(xml::booleanConverter_t::ToString(true), L"true");
  EXPECT_EQ(xml::booleanConverter_t::ToString(false), L"false");
}

TEST(Converters, YearsAndBytes) {
  // A zone after the year is dropped. A leading "-" is the sign of the year, while a "-" after the
  // digits starts the zone, so "-0044" is -44 but "2008-05:00" is 2008.
  const std::pair<const wchar_t*, std::int32_t> years[] = {
      {L"2008", 2008}, {L"2008Z", 2008}, {L"2008+05:00", 2008}, {L"2008-05:00", 2008}, {L"-0044", -44}};
  for (const auto& [text, year] : years) EXPECT_EQ(xml::gYearConverter_t::FromString(text), year) << Narrow(text);
  EXPECT_EQ(xml::gYearConverter_t::ToString(2008), L"2008");
  // Years are padded to four digits, not counting the sign; longer years, as in the next check,
  // are written in full.
  EXPECT_EQ(xml::gYearConverter_t::ToString(-44), L"-0044");
  EXPECT_EQ(xml::gYearConverter_t::ToString(12345), L"12345");

  using Bytes = std::vector<std::uint8_t>;
  EXPECT_EQ(xml::hexBinaryConverter_t::FromString(L"0aFF"), (Bytes{0x0A, 0xFF}));
  // With an odd number of digits the last one forms a byte by itself as the low half: "abc" gives
  // AB and 0C, not C0.
  EXPECT_EQ(xml::hexBinaryConverter_t::FromString(L"abc"), (Bytes{0xAB, 0x0C}));
  EXPECT_EQ(xml::hexBinaryConverter_t::FromString(L""), Bytes{});
  // Digits are written in lower case, so "0aFF" comes back as "0aff": the bytes survive a round
  // trip, the spelling does not.
  EXPECT_EQ(xml::hexBinaryConverter_t::ToString(Bytes{0x0A, 0xFF, 0x00}), L"0aff00");
  // Reading in base 16 leaves nothing behind for the next value.
  EXPECT_EQ(xml::gYearConverter_t::FromString(L"0010"), 10);
}

// Gives the expected values in seconds since 1970-01-01T00:00:00 UTC; the table below has -1 for
// the second before that moment.
std::int64_t Utc(int year, int month, int day, int hour, int minute, int second) {
  return glo::Time_t(year, month, day, hour, minute, second).GetSeconds();
}

TEST(Converters, DateTime) {
  tst::ScopedFakeClock_t clock;  // "now" is 2009-01-01T00:00:00Z: no value may read as it
  // A zone offset is subtracted on reading, and writing uses UTC with a "Z": 10:05:09+02:00 is
  // held as 08:05:09 and written that way. Fractions of a second are cut off, so 09.750 becomes 09
  // and not 10. A leading zero in a five-digit year is accepted but not written back.
  struct Case {
    const wchar_t* text;
    std::int64_t seconds;
    const wchar_t* written;
  } const cases[] = {
      {L"2009-03-07T08:05:09Z", Utc(2009, 3, 7, 8, 5, 9), L"2009-03-07T08:05:09Z"},
      {L"2009-03-07T10:05:09+02:00", Utc(2009, 3, 7, 8, 5, 9), L"2009-03-07T08:05:09Z"},
      {L"2009-03-07T02:35:09-05:30", Utc(2009, 3, 7, 8, 5, 9), L"2009-03-07T08:05:09Z"},
      {L"2009-03-07T08:05:09.750Z", Utc(2009, 3, 7, 8, 5, 9), L"2009-03-07T08:05:09Z"},
      {L"2009-03-07T08:05:09", Utc(2009, 3, 7, 8, 5, 9), L"2009-03-07T08:05:09Z"},  // local time, here UTC
      {L"2040-01-01T00:00:00Z", Utc(2040, 1, 1, 0, 0, 0), L"2040-01-01T00:00:00Z"},
      // Before 1970: kept, and written back as read.
      {L"1969-12-31T23:59:59Z", -1, L"1969-12-31T23:59:59Z"},
      {L"1901-01-01T00:00:00Z", -2177452800, L"1901-01-01T00:00:00Z"},
      {L"1850-06-15T12:00:00+01:00", -3772530000, L"1850-06-15T11:00:00Z"},
      {L"0001-01-01T00:00:00Z", glo::Time_t::kMinSeconds, L"0001-01-01T00:00:00Z"},
      {L"9999-12-31T23:59:59Z", glo::Time_t::kMaxSeconds, L"9999-12-31T23:59:59Z"},
      {L"01970-01-01T00:00:00Z", 0, L"1970-01-01T00:00:00Z"},
  };
  for (const Case& c : cases) {
    const glo::Time_t read = xml::dateTimeConverter_t::FromString(c.text);
    EXPECT_EQ(read.GetSeconds(), c.seconds) << Narrow(c.text);
    EXPECT_EQ(xml::dateTimeConverter_t::ToString(read), c.written) << Narrow(c.text);
  }

  // Valid for the schema, but no time holds them: refused like an invalid value.
  for (const wchar_t* far : {L"10000-01-01T00:00:00Z", L"-0044-03-07T08:05:09Z", L"0000-01-01T00:00:00Z",
                             L"0001-01-01T00:00:00+01:00", L"9999-12-31T23:59:59-01:00",
                             L"1234567890123456789-01-01T00:00:00Z"}) {
    // The range applies after the shift to UTC: 0001-01-01T00:00:00+01:00 is one hour before the
    // earliest time, and 9999-12-31T23:59:59-01:00 is one hour past the latest.
    EXPECT_THROW(xml::dateTimeConverter_t::FromString(far), xml::Exception_t) << Narrow(far);
  }
  for (const wchar_t* bad : {L"", L"2009", L"2009-03-07", L"x-03-07T08:05:09Z", L"2009-03-07T08:05:xxZ",
                             L"2009-03-07T08:05:09+zz:00", L"--03-07T08:05:09Z"}) {
    // Malformed text raises glo::Assert_t, whereas well-formed text outside the range raises
    // xml::Exception_t. Callers that catch only one of them depend on this split.
    EXPECT_THROW(xml::dateTimeConverter_t::FromString(bad), glo::Assert_t) << Narrow(bad);
  }
}

TEST(Converters, DateTimeWithoutZoneIsLocalTime) {
  tst::ScopedFakeClock_t clock(Utc(2009, 3, 7, 0, 0, 0));
  const char* previous = std::getenv("TZ");
  // The value is copied because the pointer from getenv may no longer be valid after setenv.
  const std::string saved = previous ? previous : "";
  // In POSIX notation the number is what must be added to local time to get UTC, so "CET-1" is one
  // hour ahead of UTC, without daylight saving. 09:05:09 local time is then 08:05:09 UTC.
  setenv("TZ", "CET-1", 1);
  // The C library caches the zone, so tzset has to follow each change of TZ.
  tzset();
  const std::int64_t seconds = xml::dateTimeConverter_t::FromString(L"2009-03-07T09:05:09").GetSeconds();
  setenv("TZ", saved.c_str(), 1);
  tzset();
  EXPECT_EQ(seconds, Utc(2009, 3, 7, 8, 5, 9));
}

TEST(Converters, UriToPath) {
  struct Case {
    const wchar_t* uri;
    int codePage;
    const wchar_t* path;
  } const cases[] = {
      {L"file://D:%5CMy%20Files%5Ca.gpx", 65001, L"D:\\My Files\\a.gpx"},
      {L"file://D:%5CMy%20Files%5Ca.gpx", 1252, L"D:\\My Files\\a.gpx"},
      {L"file://D:%5CMy%20Files%5Ca.gpx", 20127, L""},  // literal characters present
      {L"%41%42", 20127, L"AB"},
      {L"file:///home/u/Stra%C3%9Fe%20%E2%98%82.gpx", 65001, L"/home/u/Straße ☂.gpx"},
      {L"file://C:/Caf%E9.gpx", 1252, L"C:/Café.gpx"},
      {L"/plain/path.gpx", 65001, L"/plain/path.gpx"},
      {L"100%", 65001, L"100%"},  // a "%" near the end is literal
      {L"%4", 65001, L"%4"},
      {L"http://host/a%20b", 65001, L"http://host/a b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(xml::UriToPath(c.uri, c.codePage), c.path) << Narrow(c.uri) << " " << c.codePage;
  }
}

TEST(Converters, MakeFileUri) {
  struct Case {
    const wchar_t* path;
    const wchar_t* uri;
  } const cases[] = {
      {L"D:\\My Files\\a.gpx", L"file://D:%5CMy%20Files%5Ca.gpx"},
      {L"/home/u/Straße ☂.gpx", L"file:///home/u/Stra%C3%9Fe%20%E2%98%82.gpx"},
      {L"http://host/a b?q=1&r#f", L"http://host/a%20b?q%3D1%26r#f"},
      {L"ftp://host/100%", L"ftp://host/100%25"},
      {L"-._~:@[]/AZaz09", L"file://-._~:@[]/AZaz09"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(xml::MakeFileUri(c.path).Get(), c.uri) << Narrow(c.path);
  }
  // Paths survive the way into a document and back.
  for (const wchar_t* path : {L"D:\\My Files\\a.gpx", L"/home/u/Straße ☂ 100%.gpx"}) {
    // The second path holds a literal "%", which survives only because it is written as %25 on the
    // way out.
    EXPECT_EQ(xml::UriToPath(xml::MakeFileUri(path).Get(), 65001), path) << Narrow(path);
  }
}

// A simple value read from each child of an unvalidated element.
class SimpleValues : public testing::Test {
 protected:
  // The document covers the shapes a simple value can take: plain text, text broken up by CDATA
  // and a comment, an empty element, and an element with a child, which is not simple at all.
  SimpleValues()
      : m_stream(R"(<r a="x" empty="">
  <text>plain</text><split>one<![CDATA[ <two> ]]>three<!-- c -->four</split><empty/><nested><x/></nested>
</r>)",
                 {}),
        m_reader(m_stream.GetInputSource(), {}) {}

  // Gives null when there is no such child; the test of optional values relies on that.
  const xercesc::DOMElement* Child(const wchar_t* name) const {
    return xml::GetChildElement(m_reader.GetRootElement().GetDomElement(), name);
  }
  const xercesc::DOMNode* Attribute(const wchar_t* name) const {
    return xml::GetAttributeNode(m_reader.GetRootElement().GetDomElement(), name);
  }

  // Declared before the reader because members are built in this order and the reader takes its
  // input from the stream.
  xml::IStringStream_t m_stream;
  xml::Reader_t m_reader;
};

TEST_F(SimpleValues, ReadFromElementsAndAttributes) {
  // Needed because an empty dateTime element reads as the current time; without a fixed clock the
  // comparison below could be off by a second.
  tst::ScopedFakeClock_t clock;
  EXPECT_EQ(toy::string_t(Child(L"text"), m_stream).Get(), L"plain");
  // A value split into pieces is read whole.
  EXPECT_EQ(toy::string_t(Child(L"split"), m_stream).Get(), L"one <two> threefour");
  EXPECT_EQ(toy::string_t(Child(L"empty"), m_stream).Get(), L"");
  // An empty element gives a default and no error, although dateTimeConverter_t itself refuses an
  // empty text.
  EXPECT_EQ(toy::dateTime_t(Child(L"empty"), m_stream).Get().GetSeconds(), clock.UtcSeconds());
  EXPECT_EQ(toy::decimal_t(Child(L"empty"), m_stream).Get(), 0);
  EXPECT_EQ(toy::string_t(Attribute(L"a"), m_stream).Get(), L"x");
  EXPECT_EQ(toy::string_t(Attribute(L"empty"), m_stream).Get(), L"");
  // An element inside a simple value is an error and is not skipped, and so is a null node. Only
  // Optional_t accepts null, as an unset value.
  EXPECT_THROW(toy::string_t(Child(L"nested"), m_stream), glo::Assert_t);
  EXPECT_THROW(toy::string_t(nullptr, m_stream), glo::Assert_t);
  // Optional values follow the node.
  EXPECT_FALSE(xml::Optional_t<toy::string_t>(Child(L"missing"), m_stream).IsSet());
  EXPECT_EQ(xml::Optional_t<toy::string_t>(Child(L"text"), m_stream)->Get(), L"plain");
}

TEST(SimpleValueWriting, ChildrenAndAttributes) {
  // The root is in the namespace urn:x without a prefix, so the output declares it as the default
  // namespace.
  const xml::DomDocument_t document(std::wstring(L"urn:x"), {}, L"r");
  const xml::DomElement_t root = document.GetDocumentElement();
  toy::decimal_t(1.5).WriteAsChild(root, L"v");
  toy::string_t(L"").WriteAsChild(root, L"e");
  toy::unsignedInt_t(1u).WriteAsAttribute(root, L"n");
  toy::unsignedInt_t(2u).WriteAsAttribute(root, L"n");  // replaces
  // An unset optional writes nothing, in contrast to the empty string above, which still gives an
  // element.
  xml::Optional_t<toy::string_t>().Write(root, L"absent");
  xml::Optional_t<toy::string_t>().WriteAttribute(root, L"absent");
  xml::OStringStream_t out;
  xml::Writer_t().Write(out, document);
  const std::string text = out.GetString();
  EXPECT_NE(text.find("<r xmlns=\"urn:x\" n=\"2\">"), std::string::npos) << text;
  EXPECT_NE(text.find("<v>1.5000000</v>"), std::string::npos) << text;
  EXPECT_NE(text.find("<e></e>"), std::string::npos) << text;
  // One search covers both the child and the attribute, since both were given this name.
  EXPECT_EQ(text.find("absent"), std::string::npos);
  // The simple children belong to the root's namespace.
  EXPECT_NE(xml::GetChildElement(root.GetDomElement(), L"v"), nullptr);
  EXPECT_EQ(xml::ToWString(xml::GetChildElement(root.GetDomElement(), L"v")->getNamespaceURI()), L"urn:x");
}

}  // namespace
