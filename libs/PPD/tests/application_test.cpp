// The navigation application's calls and records against the simulated
// handheld; layouts are checked against bytes written out by hand here.
#include "ERR_LogFile.h"
#include "PPD_Device.h"
#include "PPD_Records.h"
#include "PPD_SettingsDialog.h"
#include "TUI_MessageBox.h"
#include "TempDir.h"
#include "rapi.h"
#include "ui.h"
#include "zel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Little-endian builders for the hand-made records.
struct Record_t {
  // Starts zeroed, so padding and fields that a test does not set are expected to be zero. The
  // setters return the record for chaining and do not check bounds: offset plus length has to stay
  // within the size given to the constructor.
  Bytes bytes;
  explicit Record_t(std::size_t size) : bytes(size, 0) {}
  Record_t& U8(std::size_t at, std::uint8_t v) {
    bytes[at] = v;
    return *this;
  }
  Record_t& U32(std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    return *this;
  }
  Record_t& Ansi(std::size_t at, const std::string& text) {
    // No terminator is copied; the zero after the text comes from the zeroed record, and a text
    // that fills its field has none.
    std::memcpy(bytes.data() + at, text.data(), text.size());
    return *this;
  }
  Record_t& Utf16(std::size_t at, const std::u16string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      bytes[at + 2 * i] = static_cast<std::uint8_t>(text[i]);
      bytes[at + 2 * i + 1] = static_cast<std::uint8_t>(text[i] >> 8);
    }
    return *this;
  }
};

Bytes Join(const std::vector<Bytes>& parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Version 100 record of 76 bytes: the kind is the second byte, and the UTF-16 name has the 64
// bytes from 12 on, which is 32 units.
Bytes Location100(std::uint8_t first, std::uint8_t kind, std::uint32_t used, std::uint32_t free,
                  const std::u16string& name) {
  return Record_t(76).U8(0, first).U8(1, kind).U32(4, used).U32(8, free).Utf16(12, name).bytes;
}

// Version 110 record of 556 bytes: the kind moves to byte 0, the name is ANSI in the 32 bytes from
// 12 to 43, and a UTF-16 path of 256 units fills the rest.
Bytes Location110(std::uint8_t kind, std::uint32_t used, std::uint32_t free, const std::string& name,
                  const std::u16string& path) {
  return Record_t(556).U8(0, kind).U32(4, used).U32(8, free).Ansi(12, name).Utf16(44, path).bytes;
}

// Reads the whole log again on each call, so tests search it for a phrase rather than compare it.
// A file that can't be opened gives an empty text.
std::wstring ReadLog() {
  std::ifstream in(rapi::ToUtf8(err::GetLogFilePath()));
  std::stringstream text;
  text << in.rdbuf();
  return rapi::FromUtf8(text.str());
}

// Stands in for real message boxes and records them, so a test never waits for a user. Ask goes
// through Show and answers 1 at once; texts and types grow together, so one index fits both.
class Boxes_t : public tui::MessageBoxIntf_t {
 public:
  int Ask(const std::wstring& text, std::uint32_t type, std::uint32_t) override {
    Show(text, type, 0);
    return 1;
  }
  void Show(const std::wstring& text, std::uint32_t type, std::uint32_t) override {
    texts.push_back(text);
    types.push_back(type);
  }
  std::vector<std::wstring> texts;
  std::vector<std::uint32_t> types;
};

// Gives each test its own simulated handheld with its own application. The handheld is installed
// globally, so SetUp puts it in place before a test calls ppd, and TearDown takes it out again for
// the next test.
class Zel : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(m_dir.Path() / "hh");
    m_handheld->SetApplication(m_zel);
    rapi::SetHandheldForTesting(m_handheld);
    m_zel->description = "Kelo Trail 7";
    m_zel->productId = 0x1234;
    m_zel->softwareVersion = 0x0203;
    m_zel->unitId = 77001;
    m_zel->protocols = {{'A', 100}, {'D', 110}};
  }
  void TearDown() override {
    // Locals of the test body are gone by now, so a count other than 0 means that a device or a
    // connection pointer did not give back its use.
    EXPECT_EQ(ppd::GetConnection().GetUseCount(), 0);
    rapi::SetHandheldForTesting(nullptr);
  }
  // Counts the recorded calls of one function since the list was last cleared; tests clear
  // m_zel->calls to start a new count.
  std::size_t Calls(const std::wstring& function) const {
    return static_cast<std::size_t>(std::count_if(m_zel->calls.begin(), m_zel->calls.end(),
                                                  [&](const auto& call) { return call.function == function; }));
  }

  // Declared before the handheld, whose initializer needs the path; destruction in reverse order
  // also keeps the directory until the handheld member is gone.
  tst::TempDir_t m_dir;
  std::shared_ptr<rapi::SimulatedHandheld_t> m_handheld =
      std::make_shared<rapi::SimulatedHandheld_t>(m_dir.Path() / "hh");
  std::shared_ptr<rapi::SimulatedZel_t> m_zel = std::make_shared<rapi::SimulatedZel_t>(110);
};

}  // namespace

TEST_F(Zel, VersionsGiveTheirDevice) {
  m_zel->apiVersion = 100;
  {
    // The block ends this device before the next version is set, so that the use count of 1 below
    // holds for a single device.
    const auto device = ppd::CreateDevice();
    EXPECT_EQ(device->GetApiVersion(), 100u);
    EXPECT_EQ(ppd::GetConnection().GetUseCount(), 1);
    EXPECT_EQ(ppd::GetConnection().GetDeviceName(), L"Daviza Zel");
    // Version 100 does not report the fixture's values: the ID is 1 although the application has
    // 0x1234, and the name is not its description either.
    EXPECT_EQ(device->GetProductData().GetProductId(), 1);
    EXPECT_FALSE(device->GetProtocols().IsSet());
    // The filler shows that version 100 leaves the caller's category names untouched, and the put
    // that follows reports false.
    std::vector<std::wstring> names(16, L"keep");
    device->GetWaypointCategories(names);
    EXPECT_EQ(names, std::vector<std::wstring>(16, L"keep"));
    EXPECT_FALSE(device->PutWaypointCategories(names));
    EXPECT_EQ(device->NewWaypoint()->GetSize(), 312u);
    EXPECT_EQ(device->GetUnitId(), 77001u);
  }

  // Version 110 names itself from the unit information, hand-made here.
  m_zel->apiVersion = 110;
  // The numbers carry more than 16 bits on purpose. Only the low halves are expected back: 0x10203
  // gives software version 0x203, and 0x50006 gives product ID 6. The byte E9 has to arrive as an
  // accented letter through the ANSI code page.
  m_zel->fixedAnswer[L"GetUnitInfo"] =
      Record_t(44).U32(0, 0xFFFFFFFF).Ansi(4, "Kelo Caf\xE9").U32(36, 0x10203).U32(40, 0x50006).bytes;
  {
    const auto device = ppd::CreateDevice();
    EXPECT_EQ(device->GetApiVersion(), 110u);
    EXPECT_EQ(ppd::GetConnection().GetDeviceName(), L"Kelo Caf\u00e9");
    const ioa::ProductData_t product = device->GetProductData();
    EXPECT_EQ(product.GetProductId(), 6);
    EXPECT_EQ(product.GetSoftwareVersion(), 0x203);
    ASSERT_TRUE(device->GetProtocols().IsSet());
    EXPECT_EQ(device->GetProtocols().Get(), (ioa::Protocols_t{{'A', 100}, {'D', 110}}));
    EXPECT_EQ(device->NewWaypoint()->GetSize(), 324u);
  }

  m_zel->apiVersion = 120;
  // The fixed unit information still stands, so the message names the device by it. ADD_FAILURE
  // catches the case that nothing is thrown.
  try {
    ppd::CreateDevice();
    ADD_FAILURE();
  } catch (const ppd::UnknownApiVersion_t& e) {
    EXPECT_EQ(std::wstring(e.GetMessage()), L"Kelo Caf\u00e9\nVersion: 120");
    EXPECT_EQ(e.GetVersion(), 120u);
  }
}

TEST_F(Zel, ProtocolListRetriesWithLargerBuffers) {
  // 25 entries (100 bytes) fit the second buffer of 160.
  Bytes entries;
  // Each entry is a letter, a zero byte and a little-endian number. The last one holds the bytes
  // 24 and 1, which is 0x18 + 0x100 = 0x118, so both bytes of the number are checked.
  for (std::uint16_t i = 0; i < 25; ++i) entries.insert(entries.end(), {'D', 0, static_cast<std::uint8_t>(i), 1});
  m_zel->fixedAnswer[L"GetDevicePCP"] = entries;
  {
    const auto device = ppd::CreateDevice();
    EXPECT_EQ(Calls(L"GetDevicePCP"), 2u);
    ASSERT_TRUE(device->GetProtocols().IsSet());
    ASSERT_EQ(device->GetProtocols().Get().size(), 25u);
    EXPECT_EQ(device->GetProtocols().Get()[24].number, 0x118);
  }
  // Over 240 bytes, or a failing call: no list.
  m_zel->calls.clear();
  // One entry of 4 bytes more than the limit. The three calls counted below are the three buffer
  // sizes tried before the list is given up.
  m_zel->fixedAnswer[L"GetDevicePCP"] = Bytes(244, 0);
  // The device is a temporary that dies at the end of the statement, so its connection use is
  // returned before the next device is made.
  EXPECT_FALSE(ppd::CreateDevice()->GetProtocols().IsSet());
  EXPECT_EQ(Calls(L"GetDevicePCP"), 3u);
  m_zel->failing[L"GetDevicePCP"] = 5;
  EXPECT_FALSE(ppd::CreateDevice()->GetProtocols().IsSet());
}

TEST_F(Zel, FailedCallsTellResultFunctionAndSize) {
  const auto device = ppd::CreateDevice();
  // This value is the HRESULT E_FAIL (0x80004005) as a signed number, the form in which the
  // message has to show it. The input size of 4 is the one 32-bit track index.
  m_zel->failing[L"GetTrackDescription"] = -2147467259;
  try {
    device->GetTrackDescription(3);
    ADD_FAILURE();
  } catch (const ppd::Error_t& e) {
    const std::wstring message = e.GetMessage();
    EXPECT_EQ(message.rfind(L"Kelo Trail 7\n", 0), 0u) << message;
    EXPECT_EQ(e.GetCode(), 31u);
    EXPECT_NE(message.find(L"\nInvoke Result: -2147467259\nCalling 'GetTrackDescription' on 'ZelRAPI\nInput Size: 4"),
              std::wstring::npos)
        << message;
  }
  // Answers of a value call must be 4 bytes.
  m_zel->answerSize[L"GetTrackCount"] = 2;
  EXPECT_THROW(device->GetTrackCount(), glo::Assert_t);
}

TEST_F(Zel, FreeSpaceOfAPath) {
  m_handheld->SetFreeSpace(L"\\Storage Card", 0x123456789ull);
  // No device is made in this test, so this pointer holds the connection for the free function; it
  // goes at the end of the body, before TearDown checks the count.
  const ppd::ConnectionPtr_t use;
  // The number needs more than 32 bits; an answer cut to 32 bits would read 0x23456789 and fail
  // here.
  EXPECT_EQ(ppd::GetDiskFreeSpace(L"\\Storage Card").Get(), 0x123456789ull);
  // The request is the path in UTF-16 without a zero.
  EXPECT_EQ(m_zel->calls.back().request, Record_t(26).Utf16(0, u"\\Storage Card").bytes);
  EXPECT_FALSE(ppd::GetDiskFreeSpace(L"\\Nowhere").IsSet());
  // The two wrong sizes end differently: an answer that is too short leaves the value unset, while
  // one that is too long throws.
  m_zel->fixedAnswer[L"GetDiskFreeSpace"] = Bytes(4, 1);
  EXPECT_FALSE(ppd::GetDiskFreeSpace(L"\\Storage Card").IsSet());
  m_zel->fixedAnswer[L"GetDiskFreeSpace"] = Bytes(16, 1);
  EXPECT_THROW(ppd::GetDiskFreeSpace(L"\\Storage Card"), ppd::MemoryOverflow_t);
  // Without the application the handheld still tells it.
  m_handheld->SetApplication(nullptr);
  EXPECT_EQ(ppd::GetDiskFreeSpace(L"\\Storage Card").Get(), 0x123456789ull);
}

TEST_F(Zel, StorageLocationsOfBothVersions) {
  // 17 records overflow the first 1216-byte buffer; the second holds them.
  m_zel->apiVersion = 100;
  std::vector<Bytes> records;
  // Even indexes are kind 1, so 9 of the 17 records pass the filter: 0, 2, 4 and so on to 16.
  // Record 2, replaced below, is therefore found at position 1 of the result.
  for (int i = 0; i < 17; ++i)
    records.push_back(Location100(9, i % 2 == 0 ? 1 : 2, 100u + static_cast<std::uint32_t>(i), 5000, u"Card"));
  records[2] = Location100(9, 1, 4096, 70000, u"Main Memory");
  m_zel->fixedAnswer[L"GetStorageLocations"] = Join(records);
  {
    const auto device = ppd::CreateDevice();
    std::vector<ppd::ZelStorageLocation_t> locations;
    device->GetStorageLocations(locations, 1);
    EXPECT_EQ(Calls(L"GetStorageLocations"), 2u);
    ASSERT_EQ(locations.size(), 9u);
    EXPECT_EQ(locations[1].GetName(), L"Main Memory");
    EXPECT_EQ(locations[1].GetFirstByte(), 9);
    EXPECT_EQ(locations[1].GetUsedSpace(), 4096u);
    EXPECT_EQ(locations[1].GetFreeSpace().Get(), 70000u);
    EXPECT_EQ(locations[1].GetPath(), L"");

    // More than 128: none at all.
    m_zel->fixedAnswer[L"GetStorageLocations"] = Bytes(129 * 76, 1);
    locations.clear();
    device->GetStorageLocations(locations, 1);
    EXPECT_TRUE(locations.empty());
  }

  m_zel->apiVersion = 110;
  // Drops the calls made under version 100, so that the count at the end shows a single call for
  // the two records of version 110.
  m_zel->calls.clear();
  m_zel->fixedAnswer[L"GetStorageLocations"] =
      Join({Location110(2, 10, 20, "Speicher\xFC", u"\\My Documents\\Zel"), Location110(1, 1, 2, "Maps", u"\\SD")});
  const auto device = ppd::CreateDevice();
  std::vector<ppd::ZelStorageLocation_t> locations;
  device->GetStorageLocations(locations, 2);
  ASSERT_EQ(locations.size(), 1u);
  EXPECT_EQ(locations[0].GetName(), L"Speicher\u00fc");
  EXPECT_EQ(locations[0].GetPath(), L"\\My Documents\\Zel");
  // The version 110 record has its kind in byte 0 and no separate first byte, so that value reads
  // as 0.
  EXPECT_EQ(locations[0].GetFirstByte(), 0);
  EXPECT_EQ(locations[0].GetKind(), 2);
  EXPECT_EQ(Calls(L"GetStorageLocations"), 1u);
}

TEST_F(Zel, LocationRequestsOfBothVersions) {
  const std::wstring name31(31, L'n');
  // The name is 32 characters long, one more than fits beside the zero, and the path is different
  // text, so the test shows which of the two each encoding takes.
  const ppd::ZelStorageLocation_t location(0, 2, 0, 0, name31 + L"X", L"\\SD\\Zel");
  const ppd::LocationRequest_t request(location, 12000);
  // The 31 characters and the zero fill the 72 bytes; the 32nd is dropped.
  Record_t v100(72);
  v100.U8(0, 2).U32(4, 12000).Utf16(8, std::u16string(31, u'n'));
  EXPECT_EQ(request.Encode100(), v100.bytes);
  // Version 110 addresses the location by its path instead of its name and sends no kind: 4 bytes
  // of size and 512 bytes of path make 516.
  EXPECT_EQ(request.Encode110(), Record_t(516).U32(0, 12000).Utf16(4, u"\\SD\\Zel").bytes);
}

TEST_F(Zel, AFileIsWrittenInBlocksThroughOneOpen) {
  m_zel->locations.push_back({0, 2, 0, 1000000, L"POI", L"\\SD\\POI", {'M', 'P', 'S'}});
  const ppd::ZelStorageLocation_t location(0, 2, 0, 1000000, L"POI", L"\\SD\\POI");
  Bytes file(12000);
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>(i * 7);
  {
    const auto device = ppd::CreateDevice();
    std::ostringstream mps;
    device->GetLocationMps(location, mps);
    EXPECT_EQ(mps.str(), "MPS");
    // The read uses the same 516-byte request as a write, with the size field left at zero.
    EXPECT_EQ(m_zel->calls.back().request, Record_t(516).Utf16(4, u"\\SD\\POI").bytes);

    // Nothing is open yet, so the write has to fail without leaving an entry in m_zel->writes; the
    // count of 1 further down covers this too.
    EXPECT_THROW(device->Write(file.data(), 10), ppd::Error_t);
    device->OpenLocationForWrite(location, 12000);
    // 12000 bytes go out as 5120, 5120 and 1760; std::min keeps the last block inside the file.
    for (std::size_t at = 0; at < file.size(); at += 5120)
      device->Write(file.data() + at, static_cast<std::uint32_t>(std::min<std::size_t>(5120, file.size() - at)));
    // A device takes one open at a time. The second is stopped before it reaches the handheld,
    // which is why a single call is counted after the block.
    EXPECT_THROW(device->OpenLocationForWrite(location, 1), glo::Assert_t);
    ASSERT_EQ(m_zel->writes.size(), 1u);
    // The write is still open here; the same flag is true only after the block has destroyed the
    // device.
    EXPECT_FALSE(m_zel->writes[0].released);
  }
  // Destroying the device ends the write.
  const rapi::SimulatedZel_t::Write_t& write = m_zel->writes[0];
  EXPECT_EQ(write.announced, 12000u);
  EXPECT_EQ(write.blocks, (std::vector<std::uint32_t>{5120, 5120, 1760}));
  EXPECT_EQ(write.bytes, file);
  EXPECT_TRUE(write.released);
  EXPECT_EQ(Calls(L"OpenLocationForWrite"), 1u);

  // A write the handheld takes short fails; an abandoned one is not ended.
  {
    const auto device = ppd::CreateDevice();
    device->OpenLocationForWrite(location, 100);
    // 200 bytes against the 100 announced make the handheld take fewer than were sent.
    EXPECT_THROW(device->Write(file.data(), 200), ppd::Error_t);
    // Without this mark, destroying the device would end the write as it did above; with it,
    // released stays false.
    device->GetOutputStream().SetAbandoned();
  }
  EXPECT_FALSE(m_zel->writes[1].released);
  m_zel->failing[L"OpenLocationForWrite"] = 7;
  const auto device = ppd::CreateDevice();
  EXPECT_THROW(device->OpenLocationForWrite(location, 100), ppd::Error_t);
}

TEST_F(Zel, FormatSizeRoundsToKilobytesThenMegabytes) {
  // The values sit at the edges: 511 and 512 lie on both sides of half a kilobyte, and 1048064 is
  // 1023.5 KB, which rounds to 1024. 10239487 and 10239488 lie on both sides of 9999.5 KB, where
  // the second decimal is dropped.
  const std::pair<unsigned long long, const wchar_t*> cases[] = {
      {0, L"0 KB"},           {511, L"0 KB"},          {512, L"1 KB"},
      {1000000, L"977 KB"},   {1048064, L"1.00 MB"},   {10239487, L"9.77 MB"},
      {10239488, L"9.8 MB"},  {20971520, L"20.0 MB"},  {5000000000ull, L"4768.4 MB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(ppd::FormatSize(bytes), text) << bytes;
}

namespace {

gdb::Waypoint_t Waypoint(std::int32_t latitude, std::int32_t longitude, const std::wstring& comment) {
  gdb::Waypoint_t waypoint;
  // The altitude 812.5 has an exact binary form, so it can be compared for equality after the trip
  // through a record.
  waypoint.SetPosition(geo::Position_t(latitude, longitude, 812.5));
  waypoint.SetComment(comment);
  return waypoint;
}

}  // namespace

TEST_F(Zel, WaypointsGoOutAndBackInTheirVersionsRecord) {
  for (const std::uint32_t version : {100u, 110u}) {
    m_zel->apiVersion = version;
    // The waypoints of the previous round go first, so that index 0 and the count of 1 below
    // belong to this version's record.
    m_zel->waypoints.clear();
    const auto device = ppd::CreateDevice();
    const gdb::WaypointId_t key(L"CAMP 4");
    const gdb::Waypoint_t waypoint = Waypoint(0x12345678, -0x01020304, L"by the lake");
    auto record = device->NewWaypoint();
    record->FromDatabase(key, waypoint);
    ASSERT_TRUE(device->PutWaypoint(*record));

    // The body from byte 0: type 1, attributes 0x70 or 0x80, the position at 24 and
    // the identifier after the fixed part (52 for D109, 62 for D110).
    const Bytes& sent = m_zel->waypoints.at(0);
    ASSERT_EQ(sent.size(), version == 100 ? 312u : 324u);
    EXPECT_EQ(sent[0], 1);
    EXPECT_EQ(sent[3], version == 100 ? 0x70 : 0x80);
    // The negative longitude is sent in two's complement: -0x01020304 is 0xFEFDFCFC.
    EXPECT_EQ(Bytes(sent.begin() + 24, sent.begin() + 32), Record_t(8).U32(0, 0x12345678).U32(4, 0xFEFDFCFC).bytes);
    const std::size_t identifier = version == 100 ? 52 : 62;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sent.data() + identifier)), "CAMP 4");
    EXPECT_EQ(sent.back(), 0);

    EXPECT_EQ(device->GetWaypointCount(), 1u);
    const auto back = device->GetWaypoint(0);
    ASSERT_NE(back, nullptr);
    std::string name;
    gdb::WaypointId_t backKey;
    gdb::Waypoint_t backWaypoint;
    back->ToDatabase(name, backKey, backWaypoint);
    EXPECT_EQ(name, "CAMP 4");
    EXPECT_EQ(backWaypoint.GetPosition().GetLatitude(), 0x12345678);
    EXPECT_EQ(backWaypoint.GetPosition().GetLongitude(), -0x01020304);
    EXPECT_EQ(backWaypoint.GetPosition().GetAltitude().Get(), 812.5);

    // A short answer is no waypoint; a refused one is not stored.
    m_zel->answerSize[L"GetWaypoint"] = version == 100 ? 311 : 312;
    EXPECT_EQ(device->GetWaypoint(0), nullptr);
    m_zel->answerSize.clear();
    // A refused put goes on as before and is kept in the error log.
    m_zel->refuseWaypointsFrom = 1;
    EXPECT_FALSE(device->PutWaypoint(*record));
    m_zel->refuseWaypointsFrom.reset();
    // Version 100 logs its fixed name, and version 110 the description set by the fixture.
    EXPECT_NE(ReadLog().find(version == 100 ? L"'PutWaypoint' not stored by Daviza Zel"
                                            : L"'PutWaypoint' not stored by Kelo Trail 7"),
              std::wstring::npos);
  }
}

TEST_F(Zel, CategoriesAreSeventeenAnsiBytesEach) {
  const auto device = ppd::CreateDevice();
  std::vector<std::wstring> names(16);
  names[0] = L"Caf\u00e9s";
  // 20 characters for a field of 17 bytes: the cut leaves exactly "Twenty characters", which fills
  // the field and has no zero after it.
  names[3] = L"Twenty characters!!!";
  ASSERT_TRUE(device->PutWaypointCategories(names));
  Record_t expected(272);
  // The fourth name starts at 3 * 17 = 51, and sixteen fields make 272 bytes.
  expected.Ansi(0, "Caf\xE9s").Ansi(3 * 17, "Twenty characters");
  EXPECT_EQ(Bytes(m_zel->categories.begin(), m_zel->categories.end()), expected.bytes);

  // Only the handheld's non-empty names replace the caller's.
  std::vector<std::wstring> read(16, L"Unnamed");
  device->GetWaypointCategories(read);
  EXPECT_EQ(read[0], L"Caf\u00e9s");
  // Without a terminating zero the name still has to end with its field instead of running on into
  // the next one.
  EXPECT_EQ(read[3], L"Twenty characters");
  EXPECT_EQ(read[1], L"Unnamed");

  m_zel->refuseCategories = true;
  EXPECT_FALSE(device->PutWaypointCategories(names));
  EXPECT_NE(ReadLog().find(L"'PutWaypointCategories' not stored"), std::wstring::npos);
  // One byte less than the 272 of a full answer trips the assertion rather than giving a partial
  // list.
  m_zel->answerSize[L"GetWaypointCategories"] = 271;
  EXPECT_THROW(device->GetWaypointCategories(read), glo::Assert_t);
}

TEST_F(Zel, TracksGoOutAndBackWithTheirSegments) {
  const auto device = ppd::CreateDevice();
  gdb::Track_t track;
  track.SetColor(gdb::Color_t::Magenta);
  std::vector<ppd::TrackPointRecord_t> points(4);
  for (std::size_t i = 0; i < points.size(); ++i) {
    // Latitude and altitude grow with the index, so points that come back in another order would
    // show.
    const gdb::Trackpoint_t point(geo::Position_t(1000 * static_cast<std::int32_t>(i), 5, 10.0 + i));
    track.AddPoint(point);
    // The third point starts a second segment.
    points[i].Assign(point, i == 0 || i == 2);
  }
  // Two tracks of one name both arrive.
  for (int copy = 0; copy < 2; ++copy) {
    ppd::TrackRecord_t record;
    record.Assign(gdb::TrackId_t(L"Ridge"), track);
    // Starts at the value that stands for a refused track, so the expected 0 and 1 prove that the
    // call filled it in.
    std::uint32_t handle = 255;
    ASSERT_TRUE(device->PutTrack(record, handle));
    EXPECT_EQ(handle, static_cast<std::uint32_t>(copy));
    EXPECT_TRUE(device->PutTrackPoints(handle, points));
  }
  // The last call carried the points of the second copy: 8 bytes ahead of four records of 24
  // bytes, 104 in all.
  EXPECT_EQ(m_zel->calls.back().request.size(), 8u + 4 * 24);
  ASSERT_EQ(device->GetTrackCount(), 2u);

  const auto description = device->GetTrackDescription(1);
  ASSERT_NE(description, nullptr);
  EXPECT_EQ(description->GetPointCount(), 4u);
  std::string name;
  gdb::TrackId_t key;
  gdb::Track_t back;
  description->StoreTo(name, key, back);
  EXPECT_EQ(name, "Ridge");
  EXPECT_EQ(back.GetColor(), gdb::Color_t::Magenta);

  std::vector<ppd::TrackPointRecord_t> read(4);
  ASSERT_TRUE(device->GetTrackPoints(1, 0, 4, read));
  std::vector<bool> starts;
  for (const ppd::TrackPointRecord_t& record : read) {
    gdb::Trackpoint_t point;
    bool newTrack = false;
    record.StoreTo(point, newTrack);
    starts.push_back(newTrack);
    // The flag has just been added to starts, so its size less one is the index of this point.
    EXPECT_EQ(point.GetPosition().GetLatitude(), 1000 * static_cast<std::int32_t>(starts.size() - 1));
  }
  EXPECT_EQ(starts, (std::vector<bool>{true, false, true, false}));

  // Fewer points than asked leave the caller's vector alone.
  std::vector<ppd::TrackPointRecord_t> many(500);
  // One point fewer than asked for. The call has to report false and leave the first record equal
  // to a newly made one.
  m_zel->tracks[0].points.resize(499);
  EXPECT_FALSE(device->GetTrackPoints(0, 0, 500, many));
  EXPECT_EQ(many[0].GetBytes(), ppd::TrackPointRecord_t().GetBytes());
  // The count asked for has to match the size of the vector; 3 against 500 is a caller's mistake
  // and asserts.
  EXPECT_THROW(device->GetTrackPoints(0, 0, 3, many), glo::Assert_t);

  // A handheld that refuses a track answers handle 255 and keeps nothing.
  m_zel->refuseTracks = true;
  std::uint32_t handle = 0;
  ppd::TrackRecord_t record;
  // A refusal by the handheld is still a completed call: it returns true, and only handle 255
  // tells that nothing was kept. A malformed answer, tested further down with 2 bytes, returns
  // false and leaves the handle at 7.
  EXPECT_TRUE(device->PutTrack(record, handle));
  EXPECT_EQ(handle, 255u);
  EXPECT_EQ(device->GetTrackCount(), 2u);
  m_zel->refusePoints = true;
  EXPECT_FALSE(device->PutTrackPoints(0, points));
  EXPECT_NE(ReadLog().find(L"'PutTrackPoints' not stored"), std::wstring::npos);
  m_zel->answerSize[L"PutTrack"] = 2;
  handle = 7;
  EXPECT_FALSE(device->PutTrack(record, handle));
  EXPECT_EQ(handle, 7u);
  // One byte short of the 60-byte track record, so no description comes back.
  m_zel->answerSize[L"GetTrackDescription"] = 59;
  EXPECT_EQ(device->GetTrackDescription(0), nullptr);
}

namespace {

// A device whose location read fails as told.
class FailingDevice_t : public ppd::Device_t {
 public:
  explicit FailingDevice_t(int failure) : m_failure(failure) { Initialize(std::make_unique<ppd::OutputStream110_t>()); }
  std::uint32_t GetApiVersion() const override { return 110; }
  ioa::ProductData_t GetProductData() override { return ioa::ProductData_t(1, 1, {L"Kelo Zel"}); }
  void GetStorageLocations(std::vector<ppd::ZelStorageLocation_t>& locations, std::uint8_t) override {
    // Adds an entry before it throws, so the test can tell that the list drops what was read
    // before an error.
    locations.emplace_back(0, 1, 0, 0, L"half", L"");
    // The numbers match the order of the texts in the test below; any other number returns
    // normally with the one entry.
    switch (m_failure) {
      case 0: throw ppd::InitializationError_t(GLO_HERE, L"Kelo Zel");
      case 1: throw ppd::UnknownApiVersion_t(GLO_HERE, 120);
      case 2: throw ppd::Error_t(GLO_HERE, 5);
      default: break;
    }
  }
  void OpenLocationForWrite(const ppd::ZelStorageLocation_t&, std::uint32_t) override {}
  void GetLocationMps(const ppd::ZelStorageLocation_t&, std::ostream&) override {}
  // The rest only satisfies the interface; the list test needs the location read and the device's
  // name.
  std::unique_ptr<ppd::ZelWaypoint_t> NewWaypoint() const override { return nullptr; }
  std::unique_ptr<ppd::ZelWaypoint_t> GetWaypoint(std::uint32_t) override { return nullptr; }
  bool PutWaypoint(const ppd::ZelWaypoint_t&) override { return false; }
  void GetWaypointCategories(std::vector<std::wstring>&) override {}
  bool PutWaypointCategories(const std::vector<std::wstring>&) override { return false; }

 private:
  int m_failure;
};

}  // namespace

TEST_F(Zel, LocationListShowsEachErrorAndStaysEmpty) {
  ui::Application_t::Ensure(L"Zirareroz");
  // Indexed by the failure number. The texts are compared as beginnings only, so what follows them
  // in the message is left open.
  const wchar_t* texts[] = {
      L"Can not find the Kelo Zel.\nPlease be sure the device is in its cradle or connected to the PC.",
      L"The Kelo Zel is not compatible with this version of ",
      L"A communications error has occurred with the Kelo Zel.\n",
  };
  for (int failure = 0; failure < 3; ++failure) {
    Boxes_t boxes;
    FailingDevice_t device(failure);
    ppd::DeviceLocationList_t list(boxes);
    list.Init(device, true, 1);
    // Empty in spite of the entry added before the exception, and so nothing is selected either.
    EXPECT_TRUE(list.GetLocations().empty());
    EXPECT_FALSE(list.GetSelected().IsSet());
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0].rfind(texts[failure], 0), 0u) << boxes.texts[0];
    EXPECT_EQ(boxes.types[0], static_cast<std::uint32_t>(ui::MB_ICONERROR));
  }

  // Read through the simulation: only the asked kind, the first chosen.
  Boxes_t boxes;
  // Kind 2 comes first on purpose: asking for kind 1 leaves two entries, and the selection has to
  // be the first of those, not the first the handheld reported.
  m_zel->locations = {{0, 2, 0, 10, L"POI here", L"\\A", {}}, {0, 1, 5, 10, L"Maps", L"\\B", {}},
                      {0, 1, 6, 10, L"More maps", L"\\C", {}}};
  const auto device = ppd::CreateDevice();
  ppd::DeviceLocationList_t list(boxes);
  list.Init(*device, false, 1);
  ASSERT_EQ(list.GetLocations().size(), 2u);
  EXPECT_EQ(list.GetSelected()->GetName(), L"Maps");
  EXPECT_TRUE(boxes.texts.empty());
}

TEST(ZelRecords, RandomRecordsDecodeWithinTheirBytes) {
  // Whatever the handheld answers, decoding stays inside the record and
  // fails, if at all, with the system's own errors.
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<std::uint8_t>(seed >> 16);
  };
  for (int round = 0; round < 300; ++round) {
    ppd::ZelWaypointD109_t d109;
    ppd::ZelWaypointD110_t d110;
    std::array<std::uint8_t, 60> track{};
    std::array<std::uint8_t, 24> point{};
    std::array<std::uint8_t, 556> location{};
    // Mostly printable bytes, so that texts run long.
    auto fill = [&](std::uint8_t* bytes, std::size_t size) {
      // Even rounds use any byte value; odd rounds use the letters A to Z only, so no field holds
      // a zero and each text has to stop at the end of its field.
      for (std::size_t i = 0; i < size; ++i)
        bytes[i] = round % 2 == 0 ? next() : static_cast<std::uint8_t>(0x41 + next() % 26);
    };
    fill(d109.GetBytes(), d109.GetSize());
    fill(d110.GetBytes(), d110.GetSize());
    fill(track.data(), track.size());
    fill(point.data(), point.size());
    fill(location.data(), location.size());
    std::string name;
    gdb::WaypointId_t key;
    gdb::Waypoint_t waypoint;
    gdb::TrackId_t trackKey;
    gdb::Track_t trackData;
    gdb::Trackpoint_t trackPoint;
    bool newTrack = false;
    // Each decoder has its own try, so a rejected record does not skip the ones after it. An
    // exception of another type is not caught and fails the test.
    try {
      d109.ToDatabase(name, key, waypoint);
    } catch (const glo::Exception_t&) {
    }
    try {
      d110.ToDatabase(name, key, waypoint);
    } catch (const glo::Exception_t&) {
    }
    try {
      ppd::TrackRecord_t(track).StoreTo(name, trackKey, trackData);
    } catch (const glo::Exception_t&) {
    }
    try {
      ppd::TrackPointRecord_t(point).StoreTo(trackPoint, newTrack);
    } catch (const glo::Exception_t&) {
    }
    // The bounds are the widths of the fields: (76 - 12) / 2 = 32 units for the name and (556 -
    // 44) / 2 = 256 for the path. Both decoders read the same 556 bytes, the first needing only 76
    // of them.
    EXPECT_LE(ppd::ZelStorageLocation_t::FromRecord100(location.data()).GetName().size(), 32u);
    EXPECT_LE(ppd::ZelStorageLocation_t::FromRecord110(location.data()).GetPath().size(), 256u);
    std::array<std::uint8_t, 272> categories{};
    // Reuses the front of the location bytes as category data; whatever they hold, sixteen names
    // have to come out.
    std::copy_n(location.begin(), categories.size(), categories.begin());
    EXPECT_EQ(ppd::DecodeCategories(categories).size(), 16u);
  }
}
