// Reading document headers: the versions and their layouts, wrong record
// types, short input, and the compatibility test.
#include "BIN_stringstream.h"
#include "DOC_Header.h"
#include "WIN_BuildInfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Low byte first, so 109 becomes 6D 00.
void U16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
// Low byte first as well: kSignature comes out as 51 76 6E 65, the letters Qvne.
void U32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Texts carry no length; the zero byte ends them.
void Text(Bytes& b, const std::string& s) {
  b.insert(b.end(), s.begin(), s.end());
  b.push_back(0);
}
// The length counts the body alone, not the type byte. A 'D' record with its two-byte version thus
// takes 4 + 1 + 2 = 7 bytes.
void Record(Bytes& b, char type, const Bytes& body) {
  U32(b, static_cast<std::uint32_t>(body.size()));
  b.push_back(static_cast<std::uint8_t>(type));
  b.insert(b.end(), body.begin(), body.end());
}

// A header of the given versions; the application name only from 101 on.
Bytes Header(std::uint16_t formatVersion, std::uint16_t dataVersion, char first = 'D') {
  Bytes b;
  U32(b, doc::kSignature);
  U16(b, formatVersion);
  Bytes d;
  U16(d, dataVersion);
  // Another type passed as first spoils only the type byte; the length and body stay valid.
  Record(b, first, d);
  Bytes a;
  U16(a, 701);
  Text(a, "builder");
  Text(a, "Jan  1 2024");
  Text(a, "12:00:00");
  Record(b, 'A', a);
  // The name follows record 'A' as a bare text, without a length or type of its own.
  if (formatVersion >= 101) Text(b, "Desk");
  return b;
}

// Covers the layout without a name (100) and with one (101 and 102).
TEST(DocHeader, VersionsAndApplicationName) {
  for (std::uint16_t fv : {100, 101, 102}) {
    SCOPED_TRACE(fv);
    Bytes bytes = Header(fv, 108);
    bytes.push_back(0x55);  // the first byte after the header
    bin::stringstream s(bytes);
    doc::Header_t h;
    doc::ReadHeader(s, h);
    ASSERT_FALSE(s.fail());
    EXPECT_EQ(h.signature, doc::kSignature);
    EXPECT_EQ(h.formatVersion, fv);
    EXPECT_EQ(h.dataVersion, 108);
    EXPECT_EQ(h.buildInfo.buildNumber, 701);
    EXPECT_EQ(h.buildInfo.builder, L"builder");
    EXPECT_EQ(h.buildInfo.buildDate, L"Jan  1 2024");
    EXPECT_EQ(h.buildInfo.buildTime, L"12:00:00");
    EXPECT_EQ(h.appName.IsSet(), fv >= 101);
    if (fv >= 101) {
      EXPECT_EQ(h.appName->name, L"Desk");
    }
    // The extra byte is still next, so reading took exactly the header: no name at version 100,
    // and the whole name with its zero from 101 on.
    EXPECT_EQ(s.peek(), 0x55);
  }
}

TEST(DocHeader, WrongRecordTypes) {
  bin::stringstream s(Header(102, 109, 'A'));
  doc::Header_t h;
  try {
    doc::ReadHeader(s, h);
    FAIL();
  } catch (const doc::InvalidRecordTypeException_t& e) {
    EXPECT_EQ(e.GetFoundType(), 'A');
    EXPECT_EQ(e.GetExpectedType(), 'D');
    EXPECT_EQ(e.GetMessage(),
              L"Encountered an invalid record type. \nEncountered Type: A\nExpected Type: D\n"
              L"Did not read an Application Data Version Record from the Binary Stream.");
  }
  Bytes control = Header(102, 109);
  // Index 17: 6 bytes of signature and format version, 7 of the 'D' record, then the 4 length
  // bytes of the second record.
  control[6 + 7 + 4] = 0x01;  // the type of the second record
  bin::stringstream c(control);
  try {
    doc::ReadHeader(c, h);
    FAIL();
  } catch (const doc::InvalidRecordTypeException_t& e) {
    EXPECT_EQ(e.GetMessage(),
              L"Encountered an invalid record type. \nEncountered Type: Control Character hex value = 01\n"
              L"Expected Type: A\nDid not read an Application Version Record from the Binary Stream.");
  }
  // Both reads threw after the signature was read, yet the shared header still has its default.
  EXPECT_EQ(h.signature, 0u);
}

TEST(DocHeader, ShortInputLeavesTheHeaderAlone) {
  const Bytes full = Header(102, 109);
  doc::Header_t h;
  // A value that the input does not hold, so an assignment by ReadHeader would show.
  h.dataVersion = 7;
  // Cuts the header at every length from none to one byte short, so the end falls inside each part
  // and on each border between parts.
  for (std::size_t n = 0; n < full.size(); ++n) {
    bin::stringstream s(Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n)));
    doc::ReadHeader(s, h);
    EXPECT_TRUE(s.fail()) << n;
    EXPECT_EQ(h.dataVersion, 7) << n;
  }
  Bytes shortD;
  U32(shortD, doc::kSignature);
  U16(shortD, 100);
  // The record itself is complete, so the outer stream reads it without trouble; only taking two
  // bytes from its body fails.
  Record(shortD, 'D', Bytes{1});  // a one-byte version
  const Bytes rest = Header(100, 1);
  // Appends a good header from its byte 13 on, just past the 'D' record, so the short version is
  // the only thing wrong.
  shortD.insert(shortD.end(), rest.begin() + 6 + 7, rest.end());
  bin::stringstream s(shortD);
  doc::ReadHeader(s, h);
  EXPECT_TRUE(s.bad());
  EXPECT_EQ(h.dataVersion, 7);

  // The bytes are complete here; the state set beforehand alone must keep ReadHeader from
  // assigning.
  bin::stringstream failed(full);
  failed.setstate(bin::ios::failbit);
  doc::ReadHeader(failed, h);
  EXPECT_EQ(h.dataVersion, 7);
}

TEST(DocHeader, OwnHeaderAndCompatibility) {
  const doc::Header_t& own = doc::GetOwnHeader();
  const win::BuildInfo_t& info = win::BuildInfo_t::Instance();
  EXPECT_EQ(own.signature, doc::kSignature);
  // Plain numbers rather than the constants, so raising a version in the header file fails here
  // until the test is changed too.
  EXPECT_EQ(own.formatVersion, 102);
  EXPECT_EQ(own.dataVersion, 109);
  EXPECT_EQ(own.buildInfo.buildNumber, info.GetVersion().major * 100 + info.GetVersion().minor);
  EXPECT_EQ(own.buildInfo.builder, info.GetBuilder());
  EXPECT_EQ(own.appName->name, info.GetProductName());

  struct Case {
    std::uint32_t signature;
    std::uint16_t fv, dv;
    bool ok;
  };
  // The own versions and older ones pass; one step above either version, or a different signature,
  // is enough to refuse.
  for (const Case& c : {Case{doc::kSignature, 102, 109, true}, Case{doc::kSignature, 100, 0, true},
                        Case{doc::kSignature, 103, 109, false}, Case{doc::kSignature, 102, 110, false},
                        Case{0, 102, 109, false}}) {
    doc::Header_t h;
    h.signature = c.signature;
    h.formatVersion = c.fv;
    h.dataVersion = c.dv;
    EXPECT_EQ(doc::IsCompatible(h), c.ok) << c.fv << " " << c.dv;
  }
}

}  // namespace
