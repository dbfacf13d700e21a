// The update documents: values checked when built in code, the written
// element order, reading a server's answer, and what the schema refuses.
#include "UPDPC2_Documents.h"
#include "GLO_Exception.h"
#include "XML_Exception.h"
#include "XML_OStream.h"

#include <gtest/gtest.h>

namespace {

// Writes the document into memory and gives its text. The round-trip test hands that text to Read,
// so whatever is written here must also pass the schema.
std::string Write(const xml::Wildcard_t& root) {
  xml::OStringStream_t out;
  root.WriteDocument(out);
  return out.GetString();
}

// Parses against the schema map of the update documents, so a text the schema refuses ends in an
// xml::Exception_t and not in a root. The root comes back as a wildcard: callers check Is for the
// expected document before they use As. The code page is an out value that the tests do not look
// at.
xml::WildcardPtr_t Read(const std::string& text) {
  const xml::IStringStream_t in(text, updpc2::GetSchemaMap(updpc2::kSchemaResourceId));
  glo::Optional_t<int> codePage;
  return in.Read(codePage);
}

std::string Responses(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<Responses xmlns=\"http://www.daviza.com/xmlschemas/ZiDorazazuVerare/v2\">" +
         body + "</Responses>";
}

// 65535 is the largest value of an unsigned short. The refusal test swaps "65535" and "Beta" in a
// copy of this text to spoil one value at a time, so both must stay in it: find would otherwise
// give npos, and replace would throw.
const char kVersion[] =
    "<Version><VersionMajor>65535</VersionMajor><VersionMinor>2</VersionMinor><BuildMajor>3</BuildMajor>"
    "<BuildMinor>4</BuildMinor><BuildType>Beta</BuildType></Version>";

TEST(UpdateDocuments, ValuesBuiltInCode) {
  // The refused part numbers each miss the form by one thing: a small k, one digit too few, a
  // missing hyphen. The refused build types show that case counts and that a trailing blank is not
  // trimmed.
  struct Case_t {
    const wchar_t* text;
    bool partNumber;  // else a build type
    bool valid;
  } const cases[] = {
      {L"017-K3318-00", true, true},   {L"017-K3318-W7", true, true},  {L"017-k3318-00", true, false},
      {L"017-K3318-0", true, false},   {L"017K3318-00", true, false},  {L"Release", false, true},
      {L"Internal", false, true},      {L"release", false, false},     {L"Release ", false, false},
      {L"", false, false},
  };
  for (const Case_t& c : cases) {
    SCOPED_TRACE(testing::Message() << std::string(c.text, c.text + wcslen(c.text)));
    // Constructing the value is the whole test: the constructors check the text themselves and
    // throw glo::OutOfRange_t, so a wrong value never gets as far as a document.
    const auto build = [&] {
      if (c.partNumber) {
        updpc2::PartNumber_t p(c.text);
      } else {
        updpc2::BuildType_t b(c.text);
      }
    };
    if (c.valid) {
      EXPECT_NO_THROW(build());
    } else {
      EXPECT_THROW(build(), glo::OutOfRange_t);
    }
  }
}

TEST(UpdateDocuments, RequestIsWrittenInSchemaOrderAndReadsBack) {
  using U16 = updpc2::unsignedShort_t;
  // The numbers take in both ends of the range, 0 and 65535, so a zero that was left out of the
  // written text would show.
  const updpc2::Version_t version(U16(1), U16(0), U16(0), U16(65535), updpc2::BuildType_t(L"Release"));
  const std::vector<updpc2::Request_t> list{
      updpc2::Request_t(updpc2::PartNumber_t(L"017-K3318-W7"), version, U16(1033)),
      updpc2::Request_t(updpc2::PartNumber_t(L"017-K3318-00"), version, U16(0))};
  const updpc2::Requests_t requests{xml::Vector_t<updpc2::Request_t>(list)};
  const std::string text = Write(requests);
  const char* order[] = {"<Requests", "<Request>", "<PartNumber>017-K3318-W7</PartNumber>", "<Version>",
                         "<VersionMajor>1</VersionMajor>", "<VersionMinor>0</VersionMinor>",
                         "<BuildMajor>0</BuildMajor>", "<BuildMinor>65535</BuildMinor>",
                         "<BuildType>Release</BuildType>", "</Version>", "<LanguageID>1033</LanguageID>",
                         "<PartNumber>017-K3318-00</PartNumber>", "<LanguageID>0</LanguageID>"};
  // Each search starts where the piece before it was found, so the loop proves the order and not
  // just the presence. "<Requests" followed by "<Request>" works because the closing bracket keeps
  // the second from matching the root element.
  std::size_t at = 0;
  for (const char* piece : order) {
    const std::size_t found = text.find(piece, at);
    ASSERT_NE(found, std::string::npos) << piece << " after " << at << " in\n" << text;
    at = found;
  }
  EXPECT_NE(text.find("xmlns=\"http://www.daviza.com/xmlschemas/ZiDorazazuVerare/v2\""), std::string::npos);

  // What is written is valid for the schema and reads back equal.
  const xml::WildcardPtr_t root = Read(text);
  // As is used right after this, so a root of another type has to end the test here.
  ASSERT_TRUE(root.Is<updpc2::Requests_t>());
  const auto& back = root.As<updpc2::Requests_t>();
  ASSERT_EQ(back.Request.size(), 2u);
  EXPECT_EQ(back.Request[0].PartNumber.Get(), L"017-K3318-W7");
  EXPECT_EQ(back.Request[0].Version.BuildMinor.Get(), 65535);
  EXPECT_EQ(back.Request[0].LanguageID.Get(), 1033);
  EXPECT_EQ(back.Request[1].LanguageID.Get(), 0);
}

TEST(UpdateDocuments, AnAnswerIsReadWithItsUpdatesInDocumentOrder) {
  // The size is 4294967295, the largest 32-bit value. The description holds a line feed and an
  // escaped ampersand, which must come back as a line break and a plain "&".
  const std::string update = std::string("<Update>") + kVersion +
                             "<ChangeDescriptionFile>Line one\nLine &amp; two</ChangeDescriptionFile>"
                             "<UpdateFile><Location>http://127.0.0.1:8080/a/b.bin</Location>"
                             "<Size>4294967295</Size></UpdateFile></Update>";
  // The second update has what the first lacks, an AdditionalInfo, and takes the lower edge
  // elsewhere: an empty description and size 0. Together they tell an absent optional element from
  // one that is set.
  const xml::WildcardPtr_t root = Read(Responses(
      "<Response><RequestedPartNumber>017-K3318-W7</RequestedPartNumber>"
      "<AdditionalInfo>http://127.0.0.1/info</AdditionalInfo>" +
      update + "<Update><AdditionalInfo>x</AdditionalInfo>" + kVersion +
      "<ChangeDescriptionFile/><UpdateFile><Location>l</Location><Size>0</Size></UpdateFile></Update></Response>"
      "<Response><RequestedPartNumber>017-K3318-00</RequestedPartNumber></Response>"));
  ASSERT_TRUE(root.Is<updpc2::Responses_t>());
  const auto& r = root.As<updpc2::Responses_t>();
  ASSERT_EQ(r.Response.size(), 2u);
  EXPECT_EQ(r.Response[0].RequestedPartNumber.Get(), L"017-K3318-W7");
  ASSERT_TRUE(r.Response[0].AdditionalInfo.IsSet());
  ASSERT_EQ(r.Response[0].Update.size(), 2u);
  const updpc2::Update_t& u = r.Response[0].Update[0];
  EXPECT_FALSE(u.AdditionalInfo.IsSet());
  EXPECT_EQ(u.Version.VersionMajor.Get(), 65535);
  EXPECT_EQ(u.Version.BuildType.Get(), L"Beta");
  EXPECT_EQ(u.ChangeDescriptionFile.Get(), L"Line one\nLine & two");
  EXPECT_EQ(u.UpdateFile.Location.Get(), L"http://127.0.0.1:8080/a/b.bin");
  EXPECT_EQ(u.UpdateFile.Size.Get(), 4294967295u);
  EXPECT_TRUE(r.Response[0].Update[1].AdditionalInfo.IsSet());
  EXPECT_TRUE(r.Response[1].Update.empty());  // a Response without updates is valid
  EXPECT_FALSE(r.Response[1].AdditionalInfo.IsSet());

  // Copies keep every member.
  const updpc2::Responses_t copy = r;
  EXPECT_EQ(copy.Response[0].Update[0].UpdateFile.Size.Get(), 4294967295u);
  EXPECT_NE(Write(copy).find("<Size>4294967295</Size>"), std::string::npos);
}

// The bad answers built on a Response are each spoiled in one place, so a refusal can be put down
// to that place. The last two are no update documents at all: a web page and an empty text.
TEST(UpdateDocuments, TheSchemaRefusesBrokenAnswers) {
  const std::string version(kVersion);
  // These elements belong after the Version. The out-of-order case joins the same two valid pieces
  // the other way round, so nothing but their order is wrong there.
  const std::string file = "<ChangeDescriptionFile/><UpdateFile><Location>l</Location><Size>1</Size></UpdateFile>";
  const std::string bad[] = {
      Responses(""),  // no Response at all
      Responses("<Response><RequestedPartNumber>017-k3318-00</RequestedPartNumber></Response>"),
      Responses("<Response><RequestedPartNumber>017-K3318-00</RequestedPartNumber><Update>" +
                std::string(kVersion).replace(version.find("Beta"), 4, "release") + file + "</Update></Response>"),
      Responses("<Response><RequestedPartNumber>017-K3318-00</RequestedPartNumber><Update>" +
                std::string(kVersion).replace(version.find("65535"), 5, "65536") + file + "</Update></Response>"),
      Responses("<Response><RequestedPartNumber>017-K3318-00</RequestedPartNumber><Update>" + file + version +
                "</Update></Response>"),  // out of order
      "<html><body>Service unavailable</body></html>",
      "",
  };
  for (const std::string& text : bad) {
    SCOPED_TRACE(text);
    EXPECT_THROW(Read(text), xml::Exception_t);
  }
}

}  // namespace
