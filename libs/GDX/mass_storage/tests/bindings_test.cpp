// The device description bindings: registration, reading into the tree,
// copies and assignments, and writing back in schema order.
#include "GdxFileTest.h"
#include "MSTOR1/MSTOR1_Device_t.h"
#include "MSTOR2/MSTOR2_Device_t.h"
#include "XML_IStream.h"
#include "XML_OStream.h"
#include "mstordx1/MSTORDX1_DeviceExtension_t.h"
#include "mstordx1/MSTORDX1_Schema.h"
#include "rmapx1/RMAPX1_AppPathExtension_t.h"
#include "rmapx1/RMAPX1_Schema.h"

#include <gtest/gtest.h>

namespace {

// Merges three registrations, each keyed by its own namespace as the registration test below
// shows, so no insert meets a key already taken. The device map alone would parse a version 2
// file, but its extension elements would then have no class to be read into.
xml::SchemaMap_t V2Schemas() {
  xml::SchemaMap_t schemas = MSTOR2::GetSchemaMap(MSTOR2::kXsdResourceId);
  for (const xml::SchemaMap_t& map :
       {rmapx1::GetSchemaMap(rmapx1::kXsdResourceId), mstordx1::GetSchemaMap(mstordx1::kXsdResourceId)}) {
    schemas.insert(map.begin(), map.end());
  }
  return schemas;
}

// The default argument is evaluated at each call, so every read gets a fresh schema map. Pass
// another map to read version 1. The code page starts unset and goes through the read into the
// document along with the tree.
xml::Document_t ReadText(const std::string& text, const xml::SchemaMap_t& schemas = V2Schemas()) {
  const xml::IStringStream_t stream(text, schemas);
  glo::Optional_t<int> codePage;
  xml::WildcardPtr_t root = stream.Read(codePage);
  return xml::Document_t(root, codePage);
}

// Takes the root element and writes to memory, so a test can search the text, parse it again or
// hand it to xmllint.
std::string WriteText(const xml::Wildcard_t& root) {
  xml::OStringStream_t out;
  root.WriteDocument(out);
  return out.GetString();
}

// Each row passes a literal resource id in and expects the same id back from the registration,
// next to the namespace and the one root element it can build.
TEST(Bindings, RegistrationNamesNamespaceResourceAndRoot) {
  const struct {
    xml::SchemaMap_t map;
    const wchar_t* uri;
    std::int32_t id;
    const wchar_t* root;
  } cases[] = {
      {MSTOR1::GetSchemaMap(8432), L"http://www.daviza.com/xmlschemas/DavizaDevice/v1", 8432, L"Device"},
      {MSTOR2::GetSchemaMap(8433), L"http://www.daviza.com/xmlschemas/DavizaDevice/v2", 8433, L"Device"},
      {rmapx1::GetSchemaMap(8438), L"http://www.daviza.com/xmlschemas/DavizaMobileAppPathExtension/v1", 8438,
       L"AppPathExtension"},
      {mstordx1::GetSchemaMap(8447), L"http://www.daviza.com/xmlschemas/DavizaDeviceExtensions/v1", 8447,
       L"DeviceExtension"},
  };
  for (const auto& c : cases) {
    // Must stop the test: the next lines dereference begin(), which an empty map does not allow.
    ASSERT_EQ(c.map.size(), 1u);
    EXPECT_EQ(c.map.begin()->first, c.uri);
    EXPECT_EQ(c.map.begin()->second.GetResourceId(), c.id);
    ASSERT_EQ(c.map.begin()->second.GetFactories().size(), 1u);
    EXPECT_EQ(c.map.begin()->second.GetFactories().begin()->first, c.root);
  }
  // The loop used literals, so it would not notice a changed constant. These four lines tie the
  // constants to the same numbers.
  EXPECT_EQ(MSTOR1::kXsdResourceId, 8432);
  EXPECT_EQ(MSTOR2::kXsdResourceId, 8433);
  EXPECT_EQ(rmapx1::kXsdResourceId, 8438);
  EXPECT_EQ(mstordx1::kXsdResourceId, 8447);
}

// Goes through three documents: one with the optional members absent, one with them present, and
// one edited to hold an empty element and numeric booleans.
TEST(Bindings, ReadsPresentAndAbsentMembers) {
  const xml::Document_t minimal = ReadText(gdxtest::Fixture("minimal.xml"));
  // The document stays in a named variable because the reference points into the tree it holds.
  const auto& bare = minimal.GetRoot().As<MSTOR2::Device_t>();
  EXPECT_EQ(bare.GetNamespace(), L"http://www.daviza.com/xmlschemas/DavizaDevice/v2");
  EXPECT_FALSE(bare.DisplayName.IsSet() || bare.MassStorageMode.IsSet() || bare.DavizaMode.IsSet() ||
               bare.Extensions.IsSet() || bare.Model.Extensions.IsSet());
  EXPECT_EQ(bare.Id.Get(), 17u);

  const xml::Document_t full = ReadText(gdxtest::Fixture("v2.xml"));
  const auto& device = full.GetRoot().As<MSTOR2::Device_t>();
  const MSTOR2::Protocols_t& protocols = device.DavizaMode->Protocols;
  EXPECT_EQ(protocols.Link->Id.Get(), 1);
  // Stops the test before Application[0] and [1] are indexed without a check. The at() calls
  // further on throw instead, which also fails the test.
  ASSERT_EQ(protocols.Application.size(), 2u);
  EXPECT_EQ(protocols.Application[0].Id.Get(), 100);
  EXPECT_EQ(protocols.Application[0].DataType.at(0).Get(), 110);
  // A repeated element that is missing reads as an empty vector, not as an unset optional.
  EXPECT_TRUE(protocols.Application[1].DataType.empty());
  const MSTOR2::MemoryRegion_t& region = device.DavizaMode->MemoryRegion.at(0);
  EXPECT_EQ(region.Id.Get(), 7);
  // Presence and value are separate: IsSet tells whether the element was there, Get what it said.
  // So a written false (IsUserUpdateable) differs from no element (IsRemoved).
  EXPECT_TRUE(region.IsErased->Get());
  EXPECT_FALSE(region.IsUserUpdateable->Get());
  EXPECT_FALSE(region.IsRemoved.IsSet());
  // Extension elements: read into their class where registered, else kept
  // as placeholders.
  ASSERT_EQ(device.Model.Extensions->any.size(), 2u);
  EXPECT_TRUE(device.Model.Extensions->any[0].Is<xml::UnknownWildcard_t>());
  // The binding keeps the path as written, with %20 still in it. Decoding happens in the reader,
  // whose GetApplicationPath gives '/Daviza/Zel App.exe' for this fixture.
  EXPECT_EQ(device.Model.Extensions->any[1].As<rmapx1::AppPathExtension_t>().Path.Get(),
            L"file:///Daviza/Zel%20App.exe");
  EXPECT_TRUE(region.Extensions->any.at(0).Is<rmapx1::AppPathExtension_t>());

  // An empty "Extensions" is present and empty; "0" and "1" as booleans.
  const std::string edited = gdxtest::Fixture("minimal.xml");
  // Cuts the closing tag off, appends the new members and closes the element again. If the tag
  // were not found, substr would keep the whole text and the parse would fail on what follows the
  // root.
  const std::string withEmpty =
      edited.substr(0, edited.find("</Device>")) +
      "<DavizaMode><Protocols><Application Id=\"1\"/></Protocols><MemoryRegion><Id>255</Id>"
      "<IsRemoved>0</IsRemoved><IsUserUpdateable>1</IsUserUpdateable></MemoryRegion></DavizaMode>"
      "<Extensions/></Device>";
  const xml::Document_t again = ReadText(withEmpty);
  const auto& small = again.GetRoot().As<MSTOR2::Device_t>();
  // Has to stop the test, since the next line reaches through the optional.
  ASSERT_TRUE(small.Extensions.IsSet());
  EXPECT_TRUE(small.Extensions->any.empty());
  const MSTOR2::MemoryRegion_t& r = small.DavizaMode->MemoryRegion.at(0);
  // 255 must come back as 255; read through a signed byte it would be -1.
  EXPECT_EQ(r.Id.Get(), 255);
  EXPECT_FALSE(r.IsRemoved->Get());
  EXPECT_TRUE(r.IsUserUpdateable->Get());
}

// A copy has vectors and optionals of its own, while the extension elements are held by pointer
// and stay common to both. Code that changes an extension object through one copy therefore
// changes it for the other.
TEST(Bindings, CopiesOwnTheirMembersAndShareExtensionObjects) {
  const xml::Document_t document = ReadText(gdxtest::Fixture("v2.xml"));
  const auto& device = document.GetRoot().As<MSTOR2::Device_t>();
  // One data type with one file and one unregistered extension element: the two kinds of member
  // that a copy treats differently.
  const xml::Document_t withExtension = ReadText(
      "<Device xmlns=\"http://www.daviza.com/xmlschemas/DavizaDevice/v2\"><Model><PartNumber>ABC-12345-67</PartNumber>"
      "<SoftwareVersion>1</SoftwareVersion><Description>D</Description></Model><Id>1</Id><MassStorageMode>"
      "<DataType><Name>N</Name><File><Specification/><Location><FileExtension>x</FileExtension></Location>"
      "<TransferDirection>InputOutput</TransferDirection></File><Extensions><u xmlns=\"urn:u\"/></Extensions>"
      "</DataType><UpdateFile><PartNumber>ABC-12345-67</PartNumber><Version><Major>1</Major><Minor>0</Minor>"
      "</Version></UpdateFile></MassStorageMode></Device>");
  const MSTOR2::DataType_t& source = withExtension.GetRoot().As<MSTOR2::Device_t>().MassStorageMode->DataType.at(0);
  MSTOR2::DataType_t copy = source;
  copy.File.clear();
  // Clearing the files of the copy must leave the source with its one file.
  EXPECT_EQ(source.File.size(), 1u);
  // Compares the pointers, not the contents: both lists refer to one object.
  EXPECT_EQ(copy.Extensions->any.at(0).Get(), source.Extensions->any.at(0).Get());

  // Assigning a region without "Version" over one with it removes it.
  MSTOR2::MemoryRegion_t target = device.DavizaMode->MemoryRegion.at(0);
  // Without this the check after the assignment could pass on a region that had no version to
  // begin with.
  ASSERT_TRUE(target.Version.IsSet());
  const xml::Document_t plain = ReadText(gdxtest::Fixture("minimal.xml").substr(
                                             0, gdxtest::Fixture("minimal.xml").find("</Device>")) +
                                         "<DavizaMode><Protocols><Application Id=\"1\"/></Protocols>"
                                         "<MemoryRegion><Id>3</Id></MemoryRegion></DavizaMode></Device>");
  // Assignment replaces the whole region, so a member missing in the source is cleared in the
  // target and not left over from its old value.
  target = plain.GetRoot().As<MSTOR2::Device_t>().DavizaMode->MemoryRegion.at(0);
  EXPECT_FALSE(target.Version.IsSet());
  EXPECT_EQ(target.Id.Get(), 3);
  // The alias puts the same object on both sides. An assignment that emptied the target before
  // copying would lose the Id of 3.
  const MSTOR2::MemoryRegion_t& same = target;
  target = same;  // to itself
  EXPECT_EQ(target.Id.Get(), 3);
}

// Checks the text in pieces, then as a round trip: read, written, read and written again.
TEST(Bindings, WritesBackInSchemaOrder) {
  const xml::Document_t document = ReadText(gdxtest::Fixture("v2.xml"));
  const std::string written = WriteText(*document.GetRoot());
  // Protocols: an attribute-only element; data types before the "Id".
  EXPECT_NE(written.find("<Link Id=\"1\"/>"), std::string::npos) << written;
  EXPECT_NE(written.find("<Application Id=\"100\">"), std::string::npos) << written;
  EXPECT_NE(written.find("<IsErased>true</IsErased>"), std::string::npos) << written;
  EXPECT_NE(written.find("<Ifix>42</Ifix>"), std::string::npos) << written;
  // The unknown element is left out; the rest reads the same again.
  EXPECT_EQ(written.find("urn:example:unknown"), std::string::npos);
  // The second output is compared with the first, not with the fixture, because the writer drops
  // the unknown element. Equal texts mean that nothing more is lost or reordered on the way.
  const xml::Document_t again = ReadText(written);
  EXPECT_EQ(WriteText(*again.GetRoot()), written);
  // An empty answer from xmllint means it had no complaint. Where the tool is missing, the schema
  // check is passed over and the rest of the test still counts.
  if (gdxtest::HaveXmllint()) {
    EXPECT_EQ(gdxtest::Xmllint(written), "") << written;
  }

  // Version 1 writes the same classes in its own namespace.
  const xml::Document_t v1 = ReadText(gdxtest::Fixture("v1.xml"), MSTOR1::GetSchemaMap(MSTOR1::kXsdResourceId));
  // Read with the version 1 map alone, so the namespace in the output has to come from the version
  // 1 registration.
  const std::string v1Written = WriteText(*v1.GetRoot());
  EXPECT_NE(v1Written.find("DavizaDevice/v1"), std::string::npos);
  if (gdxtest::HaveXmllint()) {
    EXPECT_EQ(gdxtest::Xmllint(v1Written), "") << v1Written;
  }
}

}  // namespace
