// The list layout byte for byte: hand-built fixtures for each list kind
// against the writer, and the reader's checks of headers, footers, widths
// and fields from other writers.
#include "ADM_Exception.h"
#include "ADM_FileReader.h"
#include "ADM_FileWriter.h"
#include "ADM_MemoryFile.h"
#include "FIL_FileError.h"
#include "IOA_Time.h"
#include "AdmListBytes.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using fixture::adm::Builder;
using fixture::adm::Bytes;
using fixture::adm::Finish;
using fixture::adm::Start;

// Counts from the ioa epoch, which is also the zero point of the times in the file:
// DeviceTime(1000) is expected back in a waypoint record as the plain number 1000.
glo::Time_t DeviceTime(std::int64_t seconds) { return glo::Time_t(ioa::Time_t::Epoch().GetSeconds() + seconds); }

gdb::Waypoint_t At(std::int32_t lat, std::int32_t lon) {
  gdb::Waypoint_t w;
  w.SetPosition(geo::Position_t(lat, lon));
  return w;
}

// The key's subclass parts come back as separate fields of a proximity record: a is field 60, b is
// field 61, bytes is field 62 and word is field 43. Passing different values for each lets a
// swapped field show up.
gdb::WaypointId_t DeviceKey(const std::wstring& name, int type, std::uint32_t a, std::uint32_t b,
                            const gdb::SubclassBytes_t& bytes, std::uint16_t word) {
  return gdb::WaypointId_t(name, static_cast<gdb::WaypointType_t::Type_t>(type), L"", a, b, bytes, word, 0xFFFFFFFF);
}

// Runs one list writer against an in-memory file and returns what it produced. The callback picks
// the list, so the tests share the setup; the extra reference keeps reference counting from
// deleting a stack object.
Bytes Write(const std::function<void(adm::FileWriter_t&, fil::FileIntf_t&, thr::Progress_t&)>& write,
            const gdb::Database_t& db) {
  adm::MemoryFile_t file;
  thr::Progress_t progress(0);
  adm::FileWriter_t writer(db);
  file.AddRef();  // on the stack: never released to zero
  write(writer, file, progress);
  return file.GetBytes();
}

// Reads one list into db and lets exceptions through, so callers can test for them. The file needs
// the same extra reference as in Write, because it is on the stack too.
void Read(const Bytes& bytes, gdb::Database_t& db) {
  adm::MemoryFile_t file(bytes);
  file.AddRef();
  thr::Progress_t progress(0);
  adm::FileReader_t reader(db);
  reader.Read(file, progress);
}

// Sixteen bytes go on a row, so a mismatch can be located by row and column: byte 37 is the sixth
// cell of the third row. The four-char cell holds two digits, a separator and the closing NUL.
std::string Hex(const Bytes& b) {
  std::string out;
  char cell[4];
  for (std::size_t i = 0; i < b.size(); ++i) {
    std::snprintf(cell, sizeof cell, "%02X%c", b[i], i % 16 == 15 ? '\n' : ' ');
    out += cell;
  }
  return out;
}

#define EXPECT_BYTES(expected, actual) EXPECT_EQ(Hex(expected), Hex(actual))

TEST(AdmFormat, BuiltInTablesHaveTheirFieldsInOrder) {
  auto ids = [](std::uint32_t n) {
    std::vector<std::pair<int, int>> out;
    for (const adm::Descriptor_t& d : adm::GetDescriptorTable(n)) out.emplace_back(d.id, d.width);
    return out;
  };
  using V = std::vector<std::pair<int, int>>;
  // Width 0 marks the text fields, whose real width is set per list from the longest text; the
  // other widths are fixed by the format.
  EXPECT_EQ(ids(0), (V{{0, 1}, {1, 4}, {2, 4}, {20, 0}, {21, 0}, {22, 2}, {23, 1}, {24, 4}, {25, 4}, {26, 4}}));
  EXPECT_EQ(ids(1), (V{{0, 1},  {1, 4},  {2, 4},  {20, 0}, {21, 0}, {22, 2}, {23, 1},  {24, 4}, {40, 0}, {41, 0},
                       {42, 0}, {43, 2}, {44, 1}, {60, 4}, {61, 4}, {62, 8}, {63, 1}, {100, 4}, {25, 4}, {26, 4}}));
  // The route point table is the proximity table without its entry 17, the proximity distance with
  // id 100. The rest, including order, has to stay the same in both.
  V routePoint = ids(1);
  routePoint.erase(routePoint.begin() + 17);
  EXPECT_EQ(ids(2), routePoint);
  EXPECT_EQ(ids(3), (V{{200, 0}, {201, 4}, {202, 4}}));
  EXPECT_EQ(ids(4), (V{{300, 0}, {301, 2}, {302, 1}, {303, 1}, {304, 4}}));
  EXPECT_EQ(ids(5), (V{{500, 4}, {501, 4}, {502, 4}, {503, 4}, {504, 1}, {505, 4}}));
  // Each request is a copy: widening one leaves the next untouched.
  adm::DescriptorTable_t t = adm::GetDescriptorTable(0);
  t[3].width = 9;
  EXPECT_EQ(adm::GetDescriptorTable(0)[3].width, 0);
  // Tables are numbered 0 to 5, so 6 is the first number that must be refused.
  EXPECT_THROW(adm::GetDescriptorTable(6), glo::Assert_t);
}

TEST(AdmFormat, EmptyWaypointListIsHeaderTablesAndFooter) {
  const gdb::Database_t db(L"WPT", 30);
  const Bytes written = Write([](auto& w, auto& f, auto& p) { w.WriteWaypoints(f, p); }, db);
  // Numbers are little-endian. The data length 0x4D is 77, the offset where the footer starts. The
  // list length 0x3E is 62 and counts from the list header's own start: 22 header bytes plus ten
  // descriptors of 4. The table is at 0x25, which is 37, or 15 + 22.
  Bytes expected = {
      0x00, 0x00, 0x4D, 0x00, 0x00, 0x00, 0x00, 0x0F, 0x00, 0x00, 0x00, 0x64, 0x00, 0x00, 0x00,  // file header
      0x02, 0x00, 0x3E, 0x00, 0x00, 0x00, 0x25, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00,        // list header
      0x4D, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                                            //
      0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x04, 0x00, 0x02, 0x00, 0x04, 0x00, 0x14, 0x00, 0x00, 0x00,  // table 0
      0x15, 0x00, 0x00, 0x00, 0x16, 0x00, 0x02, 0x00, 0x17, 0x00, 0x01, 0x00, 0x18, 0x00, 0x04, 0x00,
      0x19, 0x00, 0x04, 0x00, 0x1A, 0x00, 0x04, 0x00,
      0x01, 0x00, 0x0A, 0x00, 0x00, 0x00,  // footer, then the sum
  };
  ASSERT_EQ(expected.size(), 83u);
  // The sum covers the 77 bytes before the footer and leaves out the footer's own ten, six of
  // which are already in the array here.
  const std::uint32_t sum = fixture::adm::Sum(expected, 77);
  for (int i = 0; i < 4; ++i) expected.push_back(static_cast<std::uint8_t>(sum >> (8 * i)));
  EXPECT_BYTES(expected, written);
}

TEST(AdmFormat, WaypointListTextsTakeTheLongestWidth) {
  gdb::Database_t db(L"WPT", 30);
  gdb::Waypoint_t a = At(0x00100000, -5);
  a.SetComment(L"x");
  a.SetTemperature(21.5);
  a.SetTime(DeviceTime(1000));
  db.InsertWaypoint(gdb::WaypointId_t(L"A"), a);
  gdb::Waypoint_t b = At(-0x200, 7);
  b.SetSymbol(gdb::Symbol_t{500});
  b.SetDisplayMode(gdb::DisplayMode_t::SymbolOnly);
  b.SetDepth(3.25);
  db.InsertWaypoint(gdb::WaypointId_t(L"LONGERNAME12"), b);
  // Not a user waypoint: never in this list.
  db.InsertWaypoint(DeviceKey(L"DOCK", 9, 1, 2, gdb::SubclassBytes_t(8, 0), 3), At(1, 1));

  // The texts take 12 bytes for the longest name and 1 for the longest comment, which gives 37
  // bytes a record. Both records use these widths, although the two longest texts come from
  // different waypoints.
  const std::uint32_t width = 1 + 4 + 4 + 12 + 1 + 2 + 1 + 4 + 4 + 4;
  Builder f = Start(0);
  // The list length is 22 + 40 + 74 = 136. The records start at 77, right behind the ten
  // descriptors that begin at 37.
  f.U16(2).U32(22 + 40 + 2 * width).U32(37).U32(10).U32(77).U32(2);
  f.Desc(0, 1).Desc(1, 4).Desc(2, 4).Desc(20, 12).Desc(21, 1).Desc(22, 2).Desc(23, 1).Desc(24, 4).Desc(25, 4).Desc(26, 4);
  // Longitude -5 is stored in two's complement as 0xFFFFFFFB. The unset symbol and display mode
  // come out as 18 and 3, and the unset depth as 1.0e25, the number that stands for an absent
  // measurement.
  f.U8(0).U32(0x00100000).U32(0xFFFFFFFB).Text("A", 12).Text("x", 1).U16(18).U8(3).F32(1.0e25f).F32(21.5f).U32(1000);
  // Here the temperature and the time are the absent ones, so the last two fields are 1.0e25 and
  // 0xFFFFFFFF. Symbol 500 maps to 7680 in the file, so symbol numbers are translated and not
  // copied.
  f.U8(0).U32(0xFFFFFE00).U32(7).Text("LONGERNAME12", 12).Text("", 1).U16(7680).U8(1).F32(3.25f).F32(1.0e25f)
      .U32(0xFFFFFFFF);
  EXPECT_BYTES(Finish(f), Write([](auto& w, auto& file, auto& p) { w.WriteWaypoints(file, p); }, db));
}

TEST(AdmFormat, ProximityListCarriesDeviceClassFields) {
  gdb::Database_t db(L"WPT", 30);
  gdb::Waypoint_t bridge = At(1000, 2000);
  bridge.SetProximityDistance(250.0);
  bridge.SetAddress(L"1 MAIN");
  bridge.SetSubclassHighBits(3);
  db.InsertWaypoint(DeviceKey(L"BRIDGE", 10, 7, 9, {1, 2, 3, 4, 5, 6, 7, 8}, 0x155), bridge);
  gdb::Waypoint_t camp = At(-1, -2);
  camp.SetProximityDistance(50.0);
  camp.SetComment(L"tent");
  db.InsertWaypoint(gdb::WaypointId_t(L"CAMP"), camp);
  // Without a distance this waypoint must stay out of the list, which is why the header below
  // counts two records and not three.
  db.InsertWaypoint(gdb::WaypointId_t(L"NOPROX"), At(3, 3));

  // The sum is 70 bytes a record. Field 42, the cross road, adds 0 because neither waypoint has
  // one; its descriptor is still written, with width 0.
  const std::uint32_t width = 1 + 4 + 4 + 6 + 4 + 2 + 1 + 4 + 6 + 6 + 0 + 2 + 1 + 4 + 4 + 8 + 1 + 4 + 4 + 4;
  Builder f = Start(1);
  f.U16(2).U32(22 + 80 + 2 * width).U32(37).U32(20).U32(117).U32(2);
  f.Desc(0, 1).Desc(1, 4).Desc(2, 4).Desc(20, 6).Desc(21, 4).Desc(22, 2).Desc(23, 1).Desc(24, 4).Desc(40, 6)
      .Desc(41, 6).Desc(42, 0).Desc(43, 2).Desc(44, 1).Desc(60, 4).Desc(61, 4).Desc(62, 8).Desc(63, 1).Desc(100, 4)
      .Desc(25, 4).Desc(26, 4);
  // The leading 2 marks a record with a device class, while a user waypoint has 0 there. The name
  // appears twice, in fields 20 and 40.
  f.U8(2).U32(1000).U32(2000).Text("BRIDGE", 6).Text("", 4).U16(18).U8(3).F32(1.0e25f).Text("BRIDGE", 6)
      .Text("1 MAIN", 6).U16(0x155).U8(3).U32(7).U32(9);
  for (std::uint8_t i = 1; i <= 8; ++i) f.U8(i);
  f.U8(3).F32(250.0f).F32(1.0e25f).U32(0xFFFFFFFF);
  // The 0xFFFFFFFF after the leading byte is latitude -1, not an absent value. A user waypoint
  // carries the neutral subclass instead: word 0, then 0, 0xFFFFFFFF and eight bytes of 0xFF.
  f.U8(0).U32(0xFFFFFFFF).U32(0xFFFFFFFE).Text("CAMP", 6).Text("tent", 4).U16(18).U8(3).F32(1.0e25f)
      .Text("CAMP", 6).Text("", 6).U16(0).U8(0).U32(0).U32(0xFFFFFFFF);
  for (int i = 0; i < 8; ++i) f.U8(0xFF);
  f.U8(0).F32(50.0f).F32(1.0e25f).U32(0xFFFFFFFF);
  EXPECT_BYTES(Finish(f), Write([](auto& w, auto& file, auto& p) { w.WriteProximityWaypoints(file, p); }, db));
}

TEST(AdmFormat, RouteListPutsPointsBehindEachHeaderAndSkipsAutoroutePoints) {
  gdb::Database_t db(L"WPT", 30);
  db.InsertWaypoint(gdb::WaypointId_t(L"A"), At(10, 20));
  db.InsertWaypoint(gdb::WaypointId_t(L"B"), At(30, 40));
  gdb::SubclassBytes_t marked(8, 0xFF);
  // This first byte is what sets the point apart as one made by autorouting; the rest of its
  // subclass equals that of an ordinary user waypoint.
  marked[0] = 0x1F;
  const gdb::WaypointId_t autoKey(L"AUTO", gdb::WaypointType_t::User, L"", 0, 0xFFFFFFFF, marked, 0, 0xFFFFFFFF);
  db.InsertWaypoint(autoKey, At(20, 30));
  gdb::Route_t route;
  route.AppendPoint(gdb::RoutePoint_t(gdb::WaypointId_t(L"A"), gdb::Path_t()), gdb::Path_t());
  route.AppendPoint(gdb::RoutePoint_t(autoKey, gdb::Path_t()), gdb::Path_t());
  route.AppendPoint(gdb::RoutePoint_t(gdb::WaypointId_t(L"B"), gdb::Path_t()), gdb::Path_t());
  gdb::RouteId_t key(L"TRIP", false);
  db.InsertRoute(key, route);

  Builder f = Start(2);
  // A list with two tables has a 30-byte list header, since it gives an offset and a count for
  // both. Three route descriptors take 12 bytes and nineteen point descriptors 76.
  const std::uint32_t header = 15 + 30 + 12 + 76;  // 133
  // The name fields are 1 wide although AUTO has four letters: a skipped point must not widen the
  // columns either. The sum is 46, so the data ends at 133 + 12 + 92 = 237.
  const std::uint32_t point = 1 + 4 + 4 + 1 + 0 + 2 + 1 + 4 + 1 + 0 + 0 + 2 + 1 + 4 + 4 + 8 + 1 + 4 + 4;
  const std::uint32_t end = header + 12 + 2 * point;
  f.U16(2).U32(end - 15).U32(45).U32(3).U32(57).U32(19).U32(133).U32(1);
  f.Desc(200, 4).Desc(201, 4).Desc(202, 4);
  f.Desc(0, 1).Desc(1, 4).Desc(2, 4).Desc(20, 1).Desc(21, 0).Desc(22, 2).Desc(23, 1).Desc(24, 4).Desc(40, 1)
      .Desc(41, 0).Desc(42, 0).Desc(43, 2).Desc(44, 1).Desc(60, 4).Desc(61, 4).Desc(62, 8).Desc(63, 1).Desc(25, 4)
      .Desc(26, 4);
  ASSERT_EQ(f.Size(), header);
  // The route record holds the name, the number of points actually written, here 2 of 3, and the
  // absolute offset of the first point, 145.
  f.Text("TRIP", 4).U32(2).U32(header + 12);
  for (auto [name, lat, lon] : {std::tuple{"A", 10, 20}, std::tuple{"B", 30, 40}}) {
    f.U8(0).U32(static_cast<std::uint32_t>(lat)).U32(static_cast<std::uint32_t>(lon)).Text(name, 1).U16(18).U8(3)
        .F32(1.0e25f).Text(name, 1).U16(0).U8(0).U32(0).U32(0xFFFFFFFF);
    for (int i = 0; i < 8; ++i) f.U8(0xFF);
    f.U8(0).F32(1.0e25f).U32(0xFFFFFFFF);
  }
  ASSERT_EQ(f.Size(), end);
  EXPECT_BYTES(Finish(f), Write([](auto& w, auto& file, auto& p) { w.WriteRoutes(file, p); }, db));
}

TEST(AdmFormat, TrackListMarksOnlyTheFirstPointAsSegmentStart) {
  gdb::Database_t db(L"WPT", 30);
  gdb::Track_t track;
  track.SetDisplay(0);
  track.SetColor(gdb::Color_t::Red);
  track.AddPoint(gdb::Trackpoint_t(geo::Position_t(100, 200, 12.5), DeviceTime(60)));
  track.AddPoint(gdb::Trackpoint_t(geo::Position_t(300, 400), {}, 2.0));
  db.InsertTrack(gdb::TrackId_t(L"RUN"), track);

  Builder f = Start(3);
  // The offsets follow from the sizes: track table at 45, point table at 45 + 20 = 65, track
  // record at 65 + 24 = 89. With an 11-byte track record the points start at 100, the last value
  // of that record.
  f.U16(2).U32(30 + 20 + 24 + 11 + 2 * 21).U32(45).U32(5).U32(65).U32(6).U32(89).U32(1);
  f.Desc(300, 3).Desc(301, 2).Desc(302, 1).Desc(303, 1).Desc(304, 4);
  f.Desc(500, 4).Desc(501, 4).Desc(502, 4).Desc(503, 4).Desc(504, 1).Desc(505, 4);
  f.Text("RUN", 3).U16(2).U8(0).U8(9).U32(100);
  f.U32(100).U32(200).U32(60).F32(12.5f).U8(1).F32(1.0e25f);
  // A track point without a time stores 0, not the 0xFFFFFFFF of a waypoint, while a missing
  // height is 1.0e25 as elsewhere. The 0 in field 504 says that the point continues the segment.
  f.U32(300).U32(400).U32(0).F32(1.0e25f).U8(0).F32(2.0f);
  EXPECT_BYTES(Finish(f), Write([](auto& w, auto& file, auto& p) { w.WriteTracks(file, p); }, db));
}

TEST(AdmFormat, TimesADeviceCannotHoldAreWrittenAbsent) {
  gdb::Database_t db(L"WPT", 30);
  gdb::Waypoint_t early = At(0, 0);
  early.SetTime(glo::Time_t(1985, 6, 1, 0, 0, 0));
  db.InsertWaypoint(gdb::WaypointId_t(L"E"), early);
  gdb::Track_t track;
  track.AddPoint(gdb::Trackpoint_t(geo::Position_t(0, 0), glo::Time_t(1970, 1, 2, 0, 0, 0)));
  // This value needs 34 bits and so does not fit the 32-bit time field; the other two times fail
  // at the lower end, before the epoch.
  track.AddPoint(gdb::Trackpoint_t(geo::Position_t(0, 0), DeviceTime(std::int64_t{1} << 33)));
  db.InsertTrack(gdb::TrackId_t(L"T"), track);

  const Bytes waypoints = Write([](auto& w, auto& f, auto& p) { w.WriteWaypoints(f, p); }, db);
  // The record's last field is the time: 77 + record width 1+4+4+1+0+2+1+4+4+4 = 102.
  ASSERT_EQ(waypoints.size(), 102u + 10);
  EXPECT_EQ(Bytes(waypoints.begin() + 98, waypoints.begin() + 102), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
  const Bytes tracks = Write([](auto& w, auto& f, auto& p) { w.WriteTracks(f, p); }, db);
  // Points start at 15 + 30 + 20 + 24 + 9 = 98; the time is at +8 of each 21-byte point.
  EXPECT_EQ(Bytes(tracks.begin() + 106, tracks.begin() + 110), (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(Bytes(tracks.begin() + 127, tracks.begin() + 131), (Bytes{0, 0, 0, 0}));
}

TEST(AdmFormat, ListsFromAnotherWriterTakeDefaultsSkipUnknownFieldsAndFileWidths) {
  Builder f = Start(0);
  // Fields out of the usual order, an unknown id 999, no symbol, display or
  // times, and a name wider than the writer would make it.
  f.U16(2).U32(0).U32(37).U32(4).U32(53).U32(2);
  // Each record is 3 + 6 + 4 + 4 = 17 bytes, laid out in descriptor order, so longitude comes
  // first and latitude last. The reader has to step over the three bytes of id 999 by the width
  // given in the file.
  f.Desc(2, 4).Desc(999, 3).Desc(20, 6).Desc(1, 4);
  f.U32(55).Text("zzz", 3).Text("HOME", 6).U32(66);
  f.U32(77).Text("zzz", 3).Text("CAMPER", 6).U32(88);  // no NUL in the text: all six bytes are the name
  gdb::Database_t db(L"WPT", 30);
  Read(Finish(f), db);
  ASSERT_EQ(db.GetWaypoints().size(), 2u);
  const auto home = db.FindWaypoint(gdb::WaypointId_t(L"HOME"));
  ASSERT_NE(home, db.GetWaypoints().end());
  // 66 was the last field and 55 the first, so this fails if the reader goes by position in the
  // record and not by field id.
  EXPECT_EQ(home->second.GetPosition(), geo::Position_t(66, 55));
  EXPECT_EQ(home->second.GetSymbol(), gdb::kDefaultSymbol);
  EXPECT_EQ(home->second.GetDisplayMode(), gdb::DisplayMode_t::SymbolAndName);
  EXPECT_FALSE(home->second.GetDepth().IsSet());
  EXPECT_FALSE(home->second.GetTemperature().IsSet());
  EXPECT_FALSE(home->second.GetTime().IsSet());
  EXPECT_EQ(home->first.GetType(), gdb::WaypointType_t::User);
  EXPECT_NE(db.FindWaypoint(gdb::WaypointId_t(L"CAMPER")), db.GetWaypoints().end());
}

TEST(AdmFormat, FixedFieldOfAnotherWidthIsRefused) {
  Builder f = Start(3);
  // The list length is left at 0, as in the fixture before, which reads without trouble. Offsets,
  // counts and checksum fit the data, so the width of field 301 is what gets the list refused.
  f.U16(2).U32(0).U32(45).U32(2).U32(53).U32(1).U32(57).U32(1);
  f.Desc(300, 1).Desc(301, 4);  // the point count is two bytes wide
  f.Desc(500, 4);
  f.Text("T", 1).U32(0);
  gdb::Database_t db(L"WPT", 30);
  EXPECT_THROW(Read(Finish(f), db), adm::InvalidFileFormat_t);
  EXPECT_TRUE(db.GetTracks().empty());
}

// A good empty waypoint file, changed by each case.
TEST(AdmFormat, HeaderFooterAndChecksumChecks) {
  // The smallest usable file: one descriptor and no records, so the data ends at 41 and the whole
  // file is 51 bytes with its footer.
  const Bytes good = Finish([] {
    Builder f = Start(0);
    f.U16(2).U32(26).U32(37).U32(1).U32(41).U32(0).Desc(1, 4);
    return f;
  }());
  ASSERT_NO_THROW({
    gdb::Database_t db(L"WPT", 30);
    Read(good, db);
  });
  // Recomputes the sum after a change, so that a case is decided by the changed byte itself and
  // not by the checksum. The sum sits 6 bytes into the footer, behind the record type and length.
  auto withSum = [](Bytes b) {
    const std::size_t end = b.size() - 10;
    const std::uint32_t sum = fixture::adm::Sum(b, end);
    for (int i = 0; i < 4; ++i) b[end + 6 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(sum >> (8 * i));
    return b;
  };
  enum Outcome { kReads, kInvalid, kVersion };
  struct Case {
    const char* what;
    std::function<Bytes(Bytes)> change;
    Outcome outcome;
  };
  // Cases without withSum either change only the footer, which the sum does not cover, or mean to
  // leave the sum stale. The version case also damages the footer, to prove that the version is
  // judged first; the list type 4 case damages the list header, to prove that it is not looked at.
  const Case cases[] = {
      {"file record type 1", [&](Bytes b) { b[0] = 1; return withSum(b); }, kInvalid},
      {"version 199", [&](Bytes b) { b[11] = 199; return withSum(b); }, kReads},
      {"version 200, before the footer is read", [](Bytes b) { b[11] = 200; b[b.size() - 10] = 7; return b; },
       kVersion},
      {"footer record type 2", [](Bytes b) { b[b.size() - 10] = 2; return b; }, kInvalid},
      {"checksum one off", [](Bytes b) { b[b.size() - 4] ^= 1; return b; }, kInvalid},
      {"a list byte changed", [](Bytes b) { b[20] ^= 0x40; return b; }, kInvalid},
      {"list type 4 reads nothing", [&](Bytes b) { b[6] = 4; b[15] = 9; return withSum(b); }, kReads},
      {"list header record type 3", [&](Bytes b) { b[15] = 3; return withSum(b); }, kInvalid},
      {"data length past the end", [](Bytes b) { b[2] = 0xF0; return b; }, kInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gdb::Database_t db(L"WPT", 30);
    const Bytes bytes = c.change(good);
    switch (c.outcome) {
      case kReads: EXPECT_NO_THROW(Read(bytes, db)); break;
      case kVersion: EXPECT_THROW(Read(bytes, db), adm::VersionMismatch_t); break;
      case kInvalid:
        // Either exception counts as a refusal, because a length past the end may already fail
        // when the file is positioned there: 0xF0 is 240 in a 51-byte file.
        try {
          Read(bytes, db);
          ADD_FAILURE() << "read";
        } catch (const adm::InvalidFileFormat_t&) {
        } catch (const fil::BadFilePosition_t&) {
        }
        break;
    }
  }
}

}  // namespace
