// The device description file as the units see it: the factory's choice of
// reader, and one table of calls on the version 1, version 2, minimal and
// escaping fixtures with what each returns or throws.
#include "GDX_DavizaDeviceFile.h"
#include "GDX_DavizaDeviceFilev1.h"
#include "GDX_DavizaDeviceFilev2.h"
#include "GDX_Exception.h"
#include "GdxFileTest.h"
#include "MSTOR1/MSTOR1_Device_t.h"
#include "MSTOR2/MSTOR2_Device_t.h"
#include "mstordx1/MSTORDX1_DeviceExtension_t.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace {

using gdx::DavizaDeviceFileIntf_t;
using gdxtest::Outcome;
using gdxtest::Text;

const std::wstring kGpx11 = L"http://www.topografix.com/GPX/1/1";

// Maps a data-type name to the identifiers the caller takes for it. Spelling matters, as the
// capability rows show: asking with "IMG-Format2" and "img" adds nothing to the set that a caller
// accepting nothing gets.
const gdx::AcceptedIdentifiers_t kEverything = {
    {L"GPSData", {kGpx11}},
    {L"CustomPOI", {L"VLX0.0"}},
    {L"SupplementalMaps", {L"IMG", L"IMG-Format1", L"img-format2"}},
    {L"PreProgrammedMaps", {}},
};

// Hands out one reader per fixture for the whole run, made on first use. Rows and tests therefore
// share the object with any state earlier calls left in it. The reference stays good because
// entries are not erased.
DavizaDeviceFileIntf_t& Reader(const std::string& fixture) {
  static std::map<std::string, std::unique_ptr<DavizaDeviceFileIntf_t>> readers;
  // operator[] adds an empty pointer for a new name. If Create then throws, the entry stays empty
  // and the next call tries again.
  auto& reader = readers[fixture];
  if (!reader) reader = gdx::DavizaDeviceFileFactory_t().Create(gdxtest::WFixturePath(fixture));
  return *reader;
}

// Turns an inventory into one line so a row can state it as text. Each entry gives type, version,
// both part numbers, the quoted description and the number of kinds, as in 0 350 TRV-00451-01
// TRV-00451-01 'System software' 0.
std::wstring Inventory(const ioa::ProductInventory_t& inventory) {
  std::wstring text;
  for (const auto& entry : inventory.GetEntries()) {
    // The separator depends on the text so far, so the first entry gets none. The quotes make an
    // empty description visible as ''.
    text += (text.empty() ? L"" : L" | ") + std::to_wstring(entry.type) + L" " + std::to_wstring(entry.version) +
            L" " + entry.partNumber + L" " + entry.secondPartNumber + L" '" + entry.description + L"' " +
            std::to_wstring(entry.kinds.size());
  }
  return text;
}

// One call on one fixture. The expected text is either the formatted result or "throws" with the
// exception's name, the form Outcome gives to both endings.
struct Case_t {
  const char* fixture;
  const char* call;
  // Takes the reader by non-const reference because GetCapabilities is not a const method.
  std::function<std::wstring(DavizaDeviceFileIntf_t&)> run;
  std::wstring expected;
};

// The set is captured by value: the lambda is stored in the table and runs long after this
// function has returned.
std::function<std::wstring(DavizaDeviceFileIntf_t&)> Caps(gdx::AcceptedIdentifiers_t accepted) {
  return [accepted](DavizaDeviceFileIntf_t& r) { return Text(r.GetCapabilities(accepted)); };
}
// Folder "Daviza" and base name "Temp" are the fallbacks for a file that names none itself. A
// result such as /Daviza/Temp.adm shows both in use. Direction 0 is to the unit and 1 from it.
std::function<std::wstring(DavizaDeviceFileIntf_t&)> Files(std::wstring type, std::wstring identifier, int direction) {
  return [=](DavizaDeviceFileIntf_t& r) { return Text(r.GetFiles(type, identifier, L"Daviza", L"Temp", direction)); };
}
// The same idea for update files: /Daviza/U.bin in a result means that folder and name both came
// from these fallbacks.
std::function<std::wstring(DavizaDeviceFileIntf_t&)> Update(std::wstring partNumber) {
  return [=](DavizaDeviceFileIntf_t& r) { return r.GetUpdateFilePath(partNumber, L"Daviza", L"U.bin"); };
}

// The rows are built during static initialisation and use kGpx11 and kEverything, which must stay
// defined above them in this file. Capability rows are best read against the set for nothing
// accepted: v2.xml gives {9,23,26,27,33}, accepting just the ADM format adds 6, 7 and 8, and
// accepting everything adds 1 to 8 and 24.
const Case_t kCases[] = {
    // Capabilities.
    {"v2.xml", "caps, everything accepted", Caps(kEverything), L"{1,2,3,4,5,6,7,8,9,23,24,26,27,33}"},
    {"v2.xml", "caps, nothing accepted", Caps({}), L"{9,23,26,27,33}"},
    {"v2.xml", "caps, keys are exact", Caps({{L"gpsdata", {kGpx11}}, {L"customPOI", {L"VLX0.0"}}}),
     L"{9,23,26,27,33}"},
    {"v2.xml", "caps, accepted identifiers are exact", Caps({{L"SupplementalMaps", {L"IMG-Format2", L"img"}}}),
     L"{9,23,26,27,33}"},
    {"v2.xml", "caps, only the other format", Caps({{L"GPSData", {L"ADM 1.1 Default"}}}), L"{6,7,8,9,23,26,27,33}"},
    {"v1.xml", "caps, v1: repeated names, no audio books", Caps(kEverything), L"{2,3,4,6,7,8,9,23,26,27}"},
    {"minimal.xml", "caps, no mass-storage mode", Caps(kEverything), L"{9,23,26}"},
    {"escaping.xml", "caps do not look at paths", Caps({{L"GPSData", {}}}), L"{2,3,4,9,23,26,27}"},
    // Files on the unit.
    {"v2.xml", "files, GPX to the unit", Files(L"GPSData", kGpx11, 0), L"/Daviza/GPX/Current.gpx"},
    {"v2.xml", "files, other format from the unit, defaults", Files(L"gpsDATA", L"adm 1.1 DEFAULT", 1),
     L"/Daviza/Temp.adm"},
    {"v2.xml", "files, empty identifier matches only files without", Files(L"GPSData", L"", 0), L""},
    {"v2.xml", "files, base name kept as written", Files(L"CustomPOI", L"VLX0.0", 0), L"/Daviza/POI/*.vlx"},
    {"v2.xml", "files, folder with a drive", Files(L"SupplementalMaps", L"IMG-Format2", 0), L"E:/Maps/supp.img"},
    {"v2.xml", "files, escapes decoded as UTF-8", Files(L"SupplementalMaps", L"IMG", 1), L"/Maps/Café/Temp.img"},
    {"v2.xml", "files, no such direction", Files(L"GPSData", kGpx11, 2), L""},
    {"v2.xml", "files for types, first that yields",
     [](DavizaDeviceFileIntf_t& r) {
       // Identifiers are tried in the order given. The result equals that of the IMG row above, so
       // the two formats ahead of it contribute nothing for direction 1.
       return Text(r.GetFilesForTypes(L"SupplementalMaps", {L"IMG-Format2", L"IMG-Format1", L"IMG"}, L"Daviza",
                                      L"Temp", 1));
     },
     L"/Maps/Café/Temp.img"},
    {"v1.xml", "files, v1 keeps the folder's slashes", Files(L"GPSData", L"", 0), L"//A/B//N.X"},
    {"v1.xml", "files, v1 escapes decoded as declared (1252)", Files(L"GPSData", L"", 1), L"/A/é/N.X"},
    {"minimal.xml", "files need the mass-storage mode", Files(L"GPSData", L"", 0), L"throws Assert_t"},
    {"minimal.xml", "files for no types need nothing",
     [](DavizaDeviceFileIntf_t& r) { return Text(r.GetFilesForTypes(L"GPSData", {}, L"Daviza", L"Temp", 0)); }, L""},
    {"escaping.xml", "files, escaped '..' refused", Files(L"GPSData", L"", 0), L"throws InvalidDavizaDeviceFile_t"},
    {"escaping.xml", "files, '..' from name and extension refused", Files(L"CustomPOI", L"", 0),
     L"throws InvalidDavizaDeviceFile_t"},
    {"escaping.xml", "files, another drive is left to the resolver", Files(L"SupplementalMaps", L"", 0),
     L"C:/Windows/maps.img"},
    // Update files.
    {"v2.xml", "update path from the file", Update(L"TRV-00451-01"), L"/Daviza/TVUPDATE.BIN"},
    {"v2.xml", "update path from the defaults", Update(L"TRV-07110-00"), L"/Daviza/U.bin"},
    {"v2.xml", "update path, unknown part number", Update(L"trv-00451-01"), L""},
    {"v1.xml", "update path, v1 keeps the slashes", Update(L"KSR-20001-00"), L"//U//F"},
    {"minimal.xml", "update path without mass-storage mode", Update(L"ANY-00000-00"), L"/Daviza/U.bin"},
    {"escaping.xml", "update path, escaped NUL refused", Update(L"TRV-66600-00"), L"throws InvalidDavizaDeviceFile_t"},
    {"escaping.xml", "update path, '..' in the name refused", Update(L"TRV-66600-01"),
     L"throws InvalidDavizaDeviceFile_t"},
    {"v2.xml", "versions of update files",
     [](DavizaDeviceFileIntf_t& r) {
       // The first number is the update file's version, 350, although the model with the same part
       // number is at 320 in the model row below. A part number that is not found gives 0.
       return std::to_wstring(r.GetSoftwareVersionOf(L"TRV-00451-01")) + L" " +
              std::to_wstring(r.GetSoftwareVersionOf(L"TRV-07110-00")) + L" " +
              std::to_wstring(r.GetSoftwareVersionOf(L"TRV-00990-02"));
     },
     L"350 102 0"},
    {"minimal.xml", "versions without mass-storage mode",
     [](DavizaDeviceFileIntf_t& r) {
       // The part number that gave 0 in v2.xml gives 205 here, so a version can be found without
       // any mass-storage mode.
       return std::to_wstring(r.GetSoftwareVersionOf(L"TRV-00990-02")) + L" " +
              std::to_wstring(r.GetSoftwareVersionOf(L"TRV-00451-01"));
     },
     L"205 0"},
    {"v2.xml", "update file by its path and name",
     [](DavizaDeviceFileIntf_t& r) {
       // Case does not matter, but the slashes do: "/daviza/" with a lower-case name finds the
       // file, while "Daviza" without slashes finds nothing, even with the name spelt exactly.
       return Text(r.FindUpdateFileText(L"/daviza/", L"tvupdate.bin")) + L" " +
              Text(r.FindUpdateFileText(L"Daviza", L"TVUPDATE.BIN"));
     },
     L"'TRV-00451-01' (none)"},
    {"minimal.xml", "update file without mass-storage mode",
     [](DavizaDeviceFileIntf_t& r) { return Text(r.FindUpdateFileText(L"/Daviza/", L"U.bin")); }, L"(none)"},
    // Names and the model.
    {"v2.xml", "display name made up", [](DavizaDeviceFileIntf_t& r) { return Text(r.GetDisplayName()); },
     L"'Tervane Trek 5 (Unit ID 3141592)'"},
    {"v1.xml", "display name as normalised", [](DavizaDeviceFileIntf_t& r) { return Text(r.GetDisplayName()); },
     L"'Mina's Kestrel'"},
    {"minimal.xml", "display name made up", [](DavizaDeviceFileIntf_t& r) { return Text(r.GetDisplayName()); },
     L"'Alpha (Unit ID 17)'"},
    {"v2.xml", "model and unit id",
     [](DavizaDeviceFileIntf_t& r) {
       // Reads the model's own version, 320, which is separate from the 350 of the update file for
       // the same part number.
       return r.GetPartNumber() + L" " + std::to_wstring(r.GetSoftwareVersion()) + L" " + r.GetDescription() + L" " +
              std::to_wstring(r.GetUnitId());
     },
     L"TRV-00451-01 320 Tervane Trek 5 3141592"},
    {"v2.xml", "application path", [](DavizaDeviceFileIntf_t& r) { return Text(r.GetApplicationPath()); },
     L"'/Daviza/Zel App.exe'"},
    {"v1.xml", "no application path", [](DavizaDeviceFileIntf_t& r) { return Text(r.GetApplicationPath()); },
     L"(none)"},
    {"escaping.xml", "application path with a line break refused",
     [](DavizaDeviceFileIntf_t& r) { return Text(r.GetApplicationPath()); }, L"throws InvalidDavizaDeviceFile_t"},
    // Inventory and file formats.
    {"v2.xml", "inventory", [](DavizaDeviceFileIntf_t& r) { return Inventory(r.GetProductInventory()); },
     L"0 350 TRV-00451-01 TRV-00451-01 'System software' 0 | 0 102 TRV-07110-00 TRV-07110-00 '' 0"},
    {"v1.xml", "inventory", [](DavizaDeviceFileIntf_t& r) { return Inventory(r.GetProductInventory()); },
     L"0 207 KSR-20001-00 KSR-20001-00 '' 0"},
    {"minimal.xml", "inventory needs the mass-storage mode",
     [](DavizaDeviceFileIntf_t& r) { return Inventory(r.GetProductInventory()); }, L"throws Assert_t"},
    {"v2.xml", "formats by direction",
     [](DavizaDeviceFileIntf_t& r) {
       // Data-type names match without regard to case here, unlike the keys of the capability
       // rows. Direction 0 lists GPX alone, direction 1 adds the ADM format, and the empty text
       // after the last slash is a type with no files that way.
       return Text(r.GetDataTypeFiles(L"GPSData", 0)) + L" / " + Text(r.GetDataTypeFiles(L"gpsdata", 1)) + L" / " +
              Text(r.GetDataTypeFiles(L"AudibleBooks", 0));
     },
     L"http://www.topografix.com/GPX/1/1 / http://www.topografix.com/GPX/1/1 | ADM 1.1 Default / "},
    {"minimal.xml", "formats need the mass-storage mode",
     [](DavizaDeviceFileIntf_t& r) { return Text(r.GetDataTypeFiles(L"GPSData", 0)); }, L"throws Assert_t"},
};

// Outcome turns an exception into text, so a throwing row is compared like any other and the loop
// goes on. The fixture and the call name the row in a failure.
TEST(DescriptionFile, TableOfCalls) {
  for (const Case_t& c : kCases) {
    const std::wstring got = Outcome([&] { return c.run(Reader(c.fixture)); });
    EXPECT_EQ(got, c.expected) << c.fixture << ": " << c.call;
  }
}

// dynamic_cast on the interface gives null for the wrong class, so each line checks which reader
// the factory made.
TEST(DescriptionFile, FactoryPicksTheReaderOfTheVersion) {
  EXPECT_NE(dynamic_cast<gdx::DavizaDeviceFilev1_t*>(&Reader("v1.xml")), nullptr);
  EXPECT_NE(dynamic_cast<gdx::DavizaDeviceFilev2_t*>(&Reader("v2.xml")), nullptr);
  EXPECT_NE(dynamic_cast<gdx::DavizaDeviceFilev2_t*>(&Reader("minimal.xml")), nullptr);
  // The reader's own parse knows the extension schemas of its version.
  const auto& v2 = Reader("v2.xml").GetDocument()->GetRoot().As<MSTOR2::Device_t>();
  // As a typed object the extension yields Ifix as the number 42, which shows that the reader
  // registered the extension's schema.
  EXPECT_EQ(v2.Extensions->any.at(0).As<mstordx1::DeviceExtension_t>().Ifix->Get(), 42u);
  const auto& v1 = Reader("v1.xml").GetDocument()->GetRoot().As<MSTOR1::Device_t>();
  // The version 1 reader leaves the same kind of element as a placeholder. That is why a malformed
  // Ifix passes in version 1 in the validity table below.
  EXPECT_TRUE(v1.Extensions->any.at(0).Is<xml::UnknownWildcard_t>());
  // The document remembers the declared code page, the one the version 1 row for an escaped "é"
  // depends on.
  EXPECT_EQ(Reader("v1.xml").GetDocument()->GetCodePage().Get(), 1252);
}

// Three ways to fail with one exception type: a root element without a declaration, text that ends
// early, and no file at all. The message fragment tells them apart.
TEST(DescriptionFile, FilesTheFactoryRejects) {
  const struct {
    const char* fixture;
    const char* inMessage;
  } rejected[] = {
      {"foreign.xml", "no declaration found for element 'Device'"},
      {"truncated.xml", "line: 8"},
      {"missing.xml", "missing.xml"},
  };
  for (const auto& r : rejected) {
    // A plain EXPECT_THROW could not look at the message. An exception of another type leaves the
    // loop and fails the test.
    try {
      gdx::DavizaDeviceFileFactory_t().Create(gdxtest::WFixturePath(r.fixture));
      // Without this a fixture that was accepted would pass unnoticed. It does not end the test,
      // so the remaining rows still run.
      ADD_FAILURE() << r.fixture << " accepted";
    } catch (const gdx::InvalidDavizaDeviceFile_t& e) {
      // The message is wide text. It is converted to UTF-8 so the narrow fragment can be searched
      // for in it.
      EXPECT_NE(glo::WideToNarrow(e.GetMessage(), glo::CodePage_t(65001)).find(r.inMessage), std::string::npos)
          << r.fixture << ": " << e.what();
    }
  }
}

// The file written to a temporary folder and handed to the factory.
std::wstring CreateOutcome(const std::string& text) {
  // Declared outside the lambda so the folder is still there while the factory and the reader work
  // on the file.
  const tst::TempDir_t dir;
  const auto path = dir.Write("DavizaDevice.xml", text);
  return Outcome([&] {
    const auto reader = gdx::DavizaDeviceFileFactory_t().Create(path.wstring());
    // Tests for version 1 alone: "v2" means that a reader was made and it is not the version 1
    // class.
    return std::wstring(dynamic_cast<gdx::DavizaDeviceFilev1_t*>(reader.get()) ? L"v1" : L"v2");
  });
}

// Changes the first occurrence only and works on its own copy, so a fixture string can serve many
// rows. A fragment that is not found is a test failure, since the row would otherwise run on the
// unchanged text.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  // replace with npos as its position would throw out_of_range and end the test there. Returning
  // the text lets the other rows run.
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// Most rows make one edit to an accepted fixture, so the outcome can be put down to that edit.
// Faults in the device description itself end in InvalidDavizaDeviceFile_t, broken extensions in
// CommunicationsError_t. The id row uses 4294967296, which is 2 to the power of 32 and one more
// than a 32-bit unit id can hold.
TEST(DescriptionFile, ValidityRulesOfBothVersions) {
  const std::string v1 = gdxtest::Fixture("v1.xml");
  const std::string v2 = gdxtest::Fixture("v2.xml");
  // Used on both versions with opposite results: version 2 reads the element into its class and
  // fails on it, version 1 does not.
  const std::string badIfix = "<Ifix>not a number</Ifix>";
  const std::string secondGpsData = "<Name>gpsdata</Name>";
  const struct {
    const char* what;
    std::string text;
    const wchar_t* expected;
  } cases[] = {
      {"v1 as is", v1, L"v1"},
      {"v2 as is", v2, L"v2"},
      // A broken device extension passes the factory's pass and fails the v2 reader's own.
      {"v2, device extension not a number", Replaced(v2, "<Ifix>42</Ifix>", badIfix),
       L"throws CommunicationsError_t"},
      {"v1, device extension not read", Replaced(v1, "<Ifix>7</Ifix>", badIfix), L"v1"},
      {"v1, broken application path extension",
       Replaced(v1, "</d:Model>",
                "<d:Extensions><AppPathExtension xmlns=\"http://www.daviza.com/xmlschemas/"
                "DavizaMobileAppPathExtension/v1\"/></d:Extensions></d:Model>"),
       L"throws CommunicationsError_t"},
      // Names of data types are unique in v2 only.
      {"v2, repeated data-type name", Replaced(v2, "<Name>CustomPOI</Name>", "<Name>gpsdata</Name>"),
       L"throws InvalidDavizaDeviceFile_t"},
      {"v2, same name in another case", Replaced(v2, "<Name>CustomPOI</Name>", "<Name>GPSData</Name>"), L"v2"},
      {"v2, repeated application protocol", Replaced(v2, "<Application Id=\"900\"/>", "<Application Id=\"100\"/>"),
       L"throws InvalidDavizaDeviceFile_t"},
      {"v2, repeated data type of a protocol",
       Replaced(v2, "<DataType>110</DataType>", "<DataType>110</DataType><DataType>110</DataType>"),
       L"throws InvalidDavizaDeviceFile_t"},
      {"v2, lower-case part number", Replaced(v2, "TRV-00451-01</PartNumber>\n    <Soft", "trv-00451-01</PartNumber>\n    <Soft"),
       L"throws InvalidDavizaDeviceFile_t"},
      {"v2, empty description", Replaced(v2, "Tervane Trek 5", " "), L"throws InvalidDavizaDeviceFile_t"},
      {"v2, unknown direction", Replaced(v2, "<TransferDirection>InputOutput", "<TransferDirection>Both"),
       L"throws InvalidDavizaDeviceFile_t"},
      {"v2, no update file", Replaced(Replaced(v2, "<UpdateFile>", "<!--"), "</UpdateFile>\n    <UpdateFile>", ""),
       L"throws InvalidDavizaDeviceFile_t"},
      {"v2, id out of range", Replaced(v2, "<Id>3141592</Id>", "<Id>4294967296</Id>"),
       L"throws InvalidDavizaDeviceFile_t"},
  };
  // Each row gets a temporary folder and a reader of its own, so none sees the cached readers of
  // the table above.
  for (const auto& c : cases) EXPECT_EQ(CreateOutcome(c.text), c.expected) << c.what;
}

// An element that is present but empty counts as a name. Treated as missing, it would give the
// made-up 'Alpha (Unit ID 17)' of the table instead.
TEST(DescriptionFile, EmptyDisplayNameIsTheName) {
  const tst::TempDir_t dir;
  const std::string minimal = gdxtest::Fixture("minimal.xml");
  const auto path = dir.Write("DavizaDevice.xml", Replaced(minimal, "<Id>17</Id>", "<Id>17</Id><DisplayName/>"));
  const auto reader = gdx::DavizaDeviceFileFactory_t().Create(path.wstring());
  EXPECT_EQ(Text(reader->GetDisplayName()), L"''");
}

// Holds the expectations against a second validator, so that fixtures and reader cannot drift away
// from the schemas together.
TEST(DescriptionFile, FixturesAgreeWithXmllint) {
  // Reported as skipped and not as passed, since nothing here can be checked without the tool.
  if (!gdxtest::HaveXmllint()) GTEST_SKIP() << "xmllint is missing";
  for (const char* valid : {"v1.xml", "v2.xml", "minimal.xml", "escaping.xml"}) {
    EXPECT_EQ(gdxtest::Xmllint(gdxtest::Fixture(valid)), "") << valid;
  }
  for (const char* invalid : {"foreign.xml", "truncated.xml"}) {
    EXPECT_NE(gdxtest::Xmllint(gdxtest::Fixture(invalid)), "") << invalid;
  }
  const std::string v2 = gdxtest::Fixture("v2.xml");
  // The duplicate name that the version 2 reader refuses is an error to xmllint as well.
  EXPECT_NE(gdxtest::Xmllint(Replaced(v2, "<Name>CustomPOI</Name>", "<Name>gpsdata</Name>")), "");
  const std::string v1 = gdxtest::Fixture("v1.xml");
  // The same kind of duplicate in version 1 must bring no complaint, which matches the rule that
  // names are unique in version 2 only.
  EXPECT_EQ(gdxtest::Xmllint(Replaced(v1, "<d:Name>AudibleBooks</d:Name>", "<d:Name>GPSData</d:Name>")), "");
}

// Two readers alive at once, with one result held by reference while the other computes its own.
TEST(DescriptionFile, EachReaderKeepsItsOwnCapabilities) {
  gdx::DavizaDeviceFilev2_t full(gdxtest::WFixturePath("v2.xml"));
  gdx::DavizaDeviceFilev2_t bare(gdxtest::WFixturePath("minimal.xml"));
  const std::set<int>& first = full.GetCapabilities(kEverything);
  // A copy to compare with. If the readers shared one set, the call on the second would shrink the
  // first to {9,23,26} through the reference.
  const std::set<int> before = first;
  bare.GetCapabilities(kEverything);
  EXPECT_EQ(first, before);
  EXPECT_EQ(Text(bare.GetCapabilities({})), L"{9,23,26}");
}

// Calls the constructors directly, past the factory's choice. Each class then meets the other
// version's namespace and fails in its own parse, hence CommunicationsError_t and not the
// factory's InvalidDavizaDeviceFile_t.
TEST(DescriptionFile, ReaderOfTheOtherVersionFailsToParse) {
  EXPECT_THROW(gdx::DavizaDeviceFilev2_t(gdxtest::WFixturePath("v1.xml")), glo::CommunicationsError_t);
  EXPECT_THROW(gdx::DavizaDeviceFilev1_t(gdxtest::WFixturePath("v2.xml")), glo::CommunicationsError_t);
}

}  // namespace
