// GPX documents: the version told by the root, errors of unusable input,
// reading into a document of a given version, writing, and the file writer
// that never destroys the file it replaces.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "FakeClock.h"
#include "GLO_StringConv.h"
#include "GpdTest.h"
#include "HeapPeak.h"
#include "MadeDocument.h"
#include "WIN_BuildInfo.h"
#include "WIN_Path.h"
#include "XML_Exception.h"
#include "XML_StreamReader.h"

namespace {

using gpdtest::NewDatabase;

const char k11[] =
    R"(<?xml version="1.0" encoding="UTF-8"?>)"
    R"(<gpx xmlns="http://www.topografix.com/GPX/1/1" version="1.1" creator="t"><wpt lat="1" lon="2"/></gpx>)";
const char k10[] =
    R"(<?xml version="1.0" encoding="UTF-8"?>)"
    R"(<gpx xmlns="http://www.topografix.com/GPX/1/0" version="1.0" creator="t"><wpt lat="1" lon="2"/></gpx>)";

// The message of the InvalidGpxFile_t that parsing throws; "(parsed)" when none.
std::wstring InvalidMessage(const std::string& text) {
  try {
    gpdtest::Parse(text);
  } catch (const gpx::InvalidGpxFile_t& e) {
    return e.GetMessage();
  }
  return L"(parsed)";
}

TEST(Document, VersionIsToldByTheRoot) {
  const glo::AutoPtr_t<gpx::DocumentIntf_t> v11 = gpdtest::Parse(k11);
  EXPECT_NE(dynamic_cast<gpx::Document11_t*>(v11.Get()), nullptr);
  EXPECT_FALSE(v11->IsEmpty());
  const glo::AutoPtr_t<gpx::DocumentIntf_t> v10 = gpdtest::Parse(k10);
  EXPECT_NE(dynamic_cast<gpx::Document10_t*>(v10.Get()), nullptr);
  EXPECT_FALSE(v10->IsEmpty());

  // A root without any content still makes a document, which adds nothing.
  const glo::AutoPtr_t<gpx::DocumentIntf_t> bare =
      gpdtest::Parse(R"(<gpx xmlns="http://www.topografix.com/GPX/1/1" version="1.1" creator="t"/>)");
  gdb::Database_t database = NewDatabase();
  bare->ToDatabase(database);
  EXPECT_TRUE(database.IsEmpty());
}

TEST(Document, UnusableInputIsAnInvalidFile) {
  const struct {
    const char* what;
    std::string text;
    bool xmlMessage;  // the XML layer's text, else an empty message
  } cases[] = {
      {"not well-formed", R"(<gpx xmlns="http://www.topografix.com/GPX/1/1" version="1.1")", true},
      {"not valid", R"(<gpx xmlns="http://www.topografix.com/GPX/1/1" version="1.1" creator="t"><wpt lon="2"/></gpx>)",
       true},
      {"empty", "", true},
      // The grammar the document names is never fetched: refused, and told.
      {"outside grammar named", std::string(R"(<!DOCTYPE gpx SYSTEM "gpx.dtd">)") + (k11 + 38), true},
      // Well-formed and valid, but not a GPX root.
      {"extension as root", R"(<WaypointExtension xmlns="http://www.daviza.com/xmlschemas/GpxExtensions/v3"/>)", false},
  };
  for (const auto& c : cases) {
    const std::wstring message = InvalidMessage(c.text);
    EXPECT_NE(message, L"(parsed)") << c.what;
    EXPECT_EQ(message.empty(), !c.xmlMessage) << c.what << ": " << glo::WideToNarrow(message, 65001);
  }
  // A "gpx" of a foreign namespace, and another element of the GPX
  // namespace, are refused whatever the reason given.
  for (const char* text : {R"(<gpx xmlns="urn:example:other" version="1.1" creator="t"/>)",
                           R"(<wpt xmlns="http://www.topografix.com/GPX/1/1" lat="1" lon="2"/>)"}) {
    EXPECT_THROW(gpdtest::Parse(text), gpx::InvalidGpxFile_t) << text;
  }
}

TEST(Document, MissingFileIsAnInvalidFileWithTheXmlText) {
  const tst::TempDir_t dir;
  try {
    gpx::OpenGpxFile(dir.WPath("nothing here.gpx"));
    ADD_FAILURE() << "opened";
  } catch (const gpx::InvalidGpxFile_t& e) {
    EXPECT_FALSE(e.GetMessage().empty());
  }
}

TEST(Document, OpenedFileKeepsUtf8WhileReadTakesTheDeclaredCodePage) {
  const tst::TempDir_t dir;
  const std::string text =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"
      "<gpx xmlns=\"http://www.topografix.com/GPX/1/1\" version=\"1.1\" creator=\"t\">"
      "<wpt lat=\"1\" lon=\"2\"><name>Caf\xE9</name><link href=\"caf%E9.txt\"/></wpt></gpx>";
  const auto path = dir.Write("latin.gpx", text);

  const glo::AutoPtr_t<gpx::DocumentIntf_t> opened = gpx::OpenGpxFile(path.wstring());
  EXPECT_EQ(dynamic_cast<gpx::Document_t&>(*opened).GetCodePage(), 65001);

  gpx::Document11_t read;
  xml::IFileStream_t stream(path.wstring(), xml::SchemaMap_t());
  read.Read(stream);
  EXPECT_EQ(read.GetCodePage(), 1252);
  gdb::Database_t database = NewDatabase();
  read.ToDatabase(database);
  const auto cafe = database.FindWaypoint(gdb::WaypointId_t(L"Caf\u00E9"));
  ASSERT_NE(cafe, database.GetWaypoints().end());
  EXPECT_EQ(cafe->second.GetLinkFiles(), gdb::LinkFiles_t{L"caf\u00E9.txt"});
}

TEST(Document, ReadOfTheOtherVersionLeavesTheDocument) {
  gpx::Document11_t document;
  {
    xml::IStringStream_t stream(k10, xml::SchemaMap_t());
    EXPECT_ANY_THROW(document.Read(stream));
  }
  EXPECT_TRUE(document.IsEmpty());

  xml::IStringStream_t first(k11, xml::SchemaMap_t());
  document.Read(first);
  const std::string before = gpdtest::Text(document);
  xml::IStringStream_t second(k10, xml::SchemaMap_t());
  EXPECT_ANY_THROW(document.Read(second));
  EXPECT_EQ(gpdtest::Text(document), before);

  gpx::Document10_t old;
  xml::IStringStream_t gpx11(k11, xml::SchemaMap_t());
  EXPECT_ANY_THROW(old.Read(gpx11));
  EXPECT_TRUE(old.IsEmpty());
}

TEST(Document, ReadLeavesExtensionElementsUnbound) {
  // Only the document's own schema is registered: the extension is not
  // known, so the waypoint keeps its defaults.
  const std::string text = gpdtest::Fixture("userdata11.gpx");
  gpx::Document11_t document;
  xml::IStringStream_t stream(text, xml::SchemaMap_t());
  document.Read(stream);
  gdb::Database_t database = NewDatabase();
  document.ToDatabase(database);
  const auto pond = database.FindWaypoint(gdb::WaypointId_t(L"Mill Pond"));
  ASSERT_NE(pond, database.GetWaypoints().end());
  EXPECT_FALSE(pond->second.GetProximityDistance().IsSet());
  EXPECT_EQ(pond->second.GetDisplayMode(), gdb::DisplayMode_t::SymbolAndName);
}

TEST(Document, WritingAnEmptyDocumentIsAnInternalError) {
  xml::OStringStream_t out;
  EXPECT_THROW(gpx::Document11_t().Write(out), glo::Assert_t);
  EXPECT_THROW(gpx::Document10_t().Write(out), glo::Assert_t);
}

TEST(Document, NothingToBoundStillWritesAValidFile) {
  const tst::ScopedFakeClock_t clock;
  const tst::TempDir_t dir;
  const std::wstring path = dir.WPath("empty.gpx");
  gpx::WriteGpxFile(path, NewDatabase());
  const std::string written = tst::ReadFile(dir.Path("empty.gpx"));
  EXPECT_EQ(gpdtest::Xmllint(written), "");
  EXPECT_EQ(written.find("<bounds"), std::string::npos) << written;
  EXPECT_NE(written.find("<time>2009-01-01T00:00:00Z</time>"), std::string::npos) << written;
  EXPECT_NE(written.find("<text>Daviza International</text>"), std::string::npos) << written;
  const win::BuildInfo_t& info = win::BuildInfo_t::Instance();
  EXPECT_NE(written.find(
                glo::WideToNarrow(L"creator=\"" + info.GetProductName() + L" " + info.GetVersionText() + L"\"", 65001)),
            std::string::npos)
      << written;
  // And it reads back as a document with nothing in it.
  gdb::Database_t again = NewDatabase();
  gpx::OpenGpxFile(path)->ToDatabase(again);
  EXPECT_TRUE(again.IsEmpty());

  // The same for the old version's writer.
  gpx::Document10_t old;
  old.FromDatabase(NewDatabase());
  const std::string text10 = gpdtest::Text(old);
  EXPECT_EQ(gpdtest::Xmllint(text10), "");
  EXPECT_EQ(text10.find("<bounds"), std::string::npos) << text10;
}

TEST(Document, FailedWriteKeepsTheOldFile) {
  const tst::TempDir_t dir;
  const auto path = dir.Write("user.gpx", "the old file");
  gdb::Database_t database = NewDatabase();
  gdb::Waypoint_t waypoint;
  waypoint.SetSymbol(static_cast<gdb::Symbol_t>(300));  // not in the symbol table
  database.InsertWaypoint(gdb::WaypointId_t(L"Odd"), waypoint);

  EXPECT_THROW(gpx::WriteGpxFile(path.wstring(), database), glo::OutOfRange_t);
  EXPECT_EQ(tst::ReadFile(path), "the old file");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), std::filesystem::directory_iterator()), 1);

  // A folder that does not exist: nothing is created anywhere.
  gdb::Database_t good = NewDatabase();
  good.InsertWaypoint(gdb::WaypointId_t(L"Fine"), gdb::Waypoint_t());
  EXPECT_ANY_THROW(gpx::WriteGpxFile(dir.WPath("no folder/user.gpx"), good));
  EXPECT_FALSE(std::filesystem::exists(dir.Path("no folder")));

  // Success replaces the old file, and no temporary file stays behind.
  gpx::WriteGpxFile(path.wstring(), good);
  EXPECT_NE(tst::ReadFile(path).find("<name>Fine</name>"), std::string::npos);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), std::filesystem::directory_iterator()), 1);
}

TEST(Document, LinkAddresses) {
  const struct {
    const wchar_t* text;
    const wchar_t* href;  // null: no address
  } cases[] = {
      {L"", nullptr},
      {L"http://www.example.invalid/a/b.html", L"http://www.example.invalid/a/b.html"},
      {L"notes/pond.txt", L"notes/pond.txt"},
      {L"file:///home/user/a%20b.jpg", L"file:///home/user/a%20b.jpg"},
      {L"C:\\Photos\\mill pond.jpg", L"file://C:/Photos/mill%20pond.jpg"},
      {L"/home/user/mill pond.jpg", L"file:///home/user/mill%20pond.jpg"},
  };
  for (const auto& c : cases) {
    const glo::Optional_t<std::wstring> href = gpx::MakeLinkUri(c.text);
    ASSERT_EQ(href.IsSet(), c.href != nullptr) << glo::WideToNarrow(c.text, 65001);
    if (c.href != nullptr) {
      EXPECT_EQ(*href, c.href);
    }
  }
}

// The file reader converts each record as it is read: it must store what the
// document stores, and nothing of a file found invalid after some records.
// Read in small pieces side by side too, where waypoints are converted
// ahead of their turn and unnamed ones get their names in order.
TEST(Document, FileReadStoresWhatTheDocumentStores) {
  const tst::ScopedFakeClock_t clock;
  const tst::TempDir_t dir;
  std::string many = R"(<gpx xmlns="http://www.topografix.com/GPX/1/1" version="1.1" creator="t">)";
  for (int i = 0; i < 300; ++i) {
    const std::string name = i % 5 == 0 ? std::string() : "<name>W" + std::to_string(i % 250) + "</name>";
    many += "<wpt lat=\"" + std::to_string(i % 80) + "\" lon=\"2\">" + name + "<sym>Flag</sym></wpt>\n";
  }
  many += R"(<rte><rtept lat="1" lon="2"><name>W1</name></rtept><rtept lat="5" lon="6"/></rte></gpx>)";
  const std::string manyPath = dir.Write("many.gpx", many).string();
  struct PieceSize_t {
    explicit PieceSize_t(std::size_t bytes) { xml::detail::SetRecordPieces(bytes, 3); }
    ~PieceSize_t() { xml::detail::SetRecordPieces(0, 0); }
  };
  for (const std::string& file :
       {gpdtest::FixturePath("userdata11.gpx"), gpdtest::FixturePath("userdata10.gpx"), manyPath}) {
    for (const std::size_t pieceBytes : {std::size_t{64 * 1024}, std::size_t{256}}) {
      SCOPED_TRACE(file + " in pieces of " + std::to_string(pieceBytes));
      const PieceSize_t pieces(pieceBytes);
      const std::wstring path = win::FromFileSystemPath(file);
      gdb::Database_t expected = NewDatabase();
      gdb::Database_t read = NewDatabase();
      gpx::OpenGpxFile(path)->ToDatabase(expected);
      gpx::ReadGpxFile(path, read);
      ASSERT_FALSE(read.IsEmpty());
      EXPECT_EQ(gpdtest::WriteGpx11(read), gpdtest::WriteGpx11(expected));
      // Into a filled database: merged as the document merges.
      gdb::Database_t filledExpected = NewDatabase();
      gdb::Database_t filledRead = NewDatabase();
      gpx::OpenGpxFile(path)->ToDatabase(filledExpected);
      gpx::OpenGpxFile(path)->ToDatabase(filledRead);
      gpx::OpenGpxFile(path)->ToDatabase(filledExpected);
      gpx::ReadGpxFile(path, filledRead);
      EXPECT_EQ(gpdtest::WriteGpx11(filledRead), gpdtest::WriteGpx11(filledExpected));
    }
  }
}

// A database of three points, a second apart: a track, with the
// temperature and depth the writer writes as an extension of each point when
// asked, or a route through three waypoints.
gdb::Database_t ThreePoints(bool route, bool extensions) {
  gdb::Database_t database = NewDatabase();
  gdb::Track_t track;
  gdb::Route_t path;
  for (std::int32_t i = 0; i < 3; ++i) {
    const geo::Position_t position(500000000 + 1000 * i, 1000 * i, 100.0 + i);
    const glo::Time_t time(1230768000 + i);
    track.AddPoint(extensions ? gdb::Trackpoint_t(position, time, 1.5 + i, 17.25 + i)
                              : gdb::Trackpoint_t(position, time));
    const gdb::WaypointId_t key(L"Stop " + std::to_wstring(i));
    gdb::Waypoint_t waypoint;
    waypoint.SetPosition(position);
    database.InsertWaypoint(key, waypoint);
    path.AppendPoint(gdb::RoutePoint_t(key, gdb::Path_t()),
                     i == 0 ? gdb::Path_t() : gdb::Path_t(gdb::WaypointId_t(L"Stop " + std::to_wstring(i - 1)), key, database));
  }
  if (route) {
    gdb::RouteId_t key(L"Long", false);
    database.InsertRoute(key, path);
  } else {
    database.EraseAllWaypoints();
    database.InsertTrack(gdb::TrackId_t(L"Long"), track);
  }
  return database;
}

// The document WriteGpxFile writes for a route or track of the given
// points, the first and the last of ThreePoints and the middle one over and
// over, made as it is read from the writer's own text for the three: the
// head up to the second point, that point, and the rest.
tst::MadeStream_t Written(bool route, bool extensions, std::size_t points) {
  const tst::TempDir_t dir;
  gpx::WriteGpxFile(dir.WPath("three.gpx"), ThreePoints(route, extensions));
  const std::string text = tst::ReadFile(dir.Path("three.gpx"));
  const std::string point = route ? "<rtept" : "<trkpt";
  const std::size_t second = text.find(point, text.find(point) + 1);
  const std::size_t third = text.find(point, second + 1);
  return tst::MadeStream_t::Repeated(text.substr(0, second), text.substr(second, third - second), text.substr(third),
                                     points - 2, xml::SchemaMap_t());
}

// What a database holds before a read: nothing; a unit's maps, which a
// receive from a unit reads first; or waypoints, a route and a track named
// as those of the documents here, elsewhere.
enum class Filled_t { kEmpty, kMaps, kClashing };

gdb::Database_t Filled(Filled_t filled) {
  gdb::Database_t database = NewDatabase();
  if (filled == Filled_t::kMaps) database.InsertMap(gdb::Map_t(3, L"Marrowdale Topo", 1207));
  if (filled != Filled_t::kClashing) return database;
  gdb::Route_t route;
  gdb::Track_t track;
  for (std::int32_t i = 0; i < 3; ++i) {
    const geo::Position_t position(-400000000, 7000 * i);
    gdb::Waypoint_t waypoint;
    waypoint.SetPosition(position);
    const gdb::WaypointId_t key(L"Stop " + std::to_wstring(i));
    database.InsertWaypoint(key, waypoint);
    route.AppendPoint(gdb::RoutePoint_t(key, gdb::Path_t()), gdb::Path_t());
    track.AddPoint(gdb::Trackpoint_t(position));
  }
  gdb::RouteId_t routeKey(L"Long", false);
  database.InsertRoute(routeKey, route);
  database.InsertTrack(gdb::TrackId_t(L"Long"), track);
  return database;
}

// The points of the route or track the read added to what the database
// held before, as route point keys or track points.
std::vector<std::wstring> RoutePoints(const gdb::Database_t& database, const gdb::Database_t& before) {
  std::vector<std::wstring> keys;
  for (const auto& [key, route] : database.GetRoutes()) {
    if (before.FindRoute(key) != before.GetRoutes().end()) continue;
    for (const gdb::RoutePoint_t& point : route.GetPoints()) keys.push_back(point.GetWaypoint().GetName());
  }
  return keys;
}
std::vector<gdb::Trackpoint_t> TrackPoints(const gdb::Database_t& database, const gdb::Database_t& before) {
  std::vector<gdb::Trackpoint_t> points;
  for (const auto& [key, track] : database.GetTracks()) {
    if (before.FindTrack(key) != before.GetTracks().end()) continue;
    points.insert(points.end(), track.BeginPoints(), track.EndPoints());
  }
  return points;
}

// A route the unit worked out: from a start through two points it routed
// through to a summit, the road into the first of them, between them and
// out of the second shaped by the given numbers of points; then a road of
// five points to a harbour, and a straight line 65 km on to a lighthouse.
// The two roads into a plain route point (the summit, the harbour) are of
// the given type, as a unit or a stored database may have them.
gdb::Database_t WorkedOut(std::size_t first, std::size_t middle, std::size_t last,
                          gdb::Path_t::Type_t type = gdb::Path_t::Through) {
  gdb::Database_t database = NewDatabase();
  const auto via = [](const wchar_t* name, std::uint8_t mark) {
    return gdb::WaypointId_t(name, static_cast<gdb::WaypointType_t::Type_t>(8), L"", 7, 0x12345678,
                             {mark, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00}, 0x021, 17);
  };
  const gdb::WaypointId_t keys[] = {gdb::WaypointId_t(L"Quay"),   via(L"Turn", 0x21),
                                    via(L"Fork", 0x1F),           gdb::WaypointId_t(L"Summit"),
                                    gdb::WaypointId_t(L"Harbour"), gdb::WaypointId_t(L"Lighthouse")};
  for (std::int32_t i = 0; i < 6; ++i) {
    gdb::Waypoint_t waypoint;
    waypoint.SetPosition(geo::Position_t(500000000 + 2000000 * i + (i == 5 ? 5000000 : 0), 1000000 * i));
    database.InsertWaypoint(keys[i], waypoint);
  }
  // Points on from the leg's start, each a little further.
  const auto shape = [](std::int32_t leg, std::size_t points) {
    std::vector<geo::Position_t> road;
    for (std::size_t i = 0; i < points; ++i) {
      road.emplace_back(500000000 + 2000000 * leg + static_cast<std::int32_t>(i * 20),
                        1000000 * leg + static_cast<std::int32_t>(i * 10));
    }
    return road;
  };
  gdb::Route_t route;
  route.AppendPoint(gdb::RoutePoint_t(keys[0], gdb::Path_t()), gdb::Path_t());
  route.AppendPoint(gdb::RoutePoint_t(keys[1], gdb::Path_t()), gdb::Path_t(keys[0], keys[1], database, shape(0, first)));
  route.AppendPoint(gdb::RoutePoint_t(keys[2], gdb::Path_t()), gdb::Path_t(keys[1], keys[2], database, shape(1, middle)));
  const auto typed = [type](gdb::Path_t link) {
    link.SetType(type);
    return link;
  };
  route.AppendPoint(gdb::RoutePoint_t(keys[3], gdb::Path_t()),
                    last > 0 ? typed(gdb::Path_t(keys[2], keys[3], database, shape(2, last)))
                             : gdb::Path_t(keys[2], keys[3], database));
  route.AppendPoint(gdb::RoutePoint_t(keys[4], gdb::Path_t()),
                    typed(gdb::Path_t(keys[3], keys[4], database, shape(3, 5))));
  route.AppendPoint(gdb::RoutePoint_t(keys[5], gdb::Path_t()), gdb::Path_t(keys[4], keys[5], database));
  gdb::RouteId_t key(L"Pass", false);
  database.InsertRoute(key, route);
  return database;
}

// Every link of the only route of each, of the same type and through the
// same points, to the rounding of the degrees in the file. The file holds a
// link's shape, not its type: a routed link of a unit's own type (1, 2)
// comes back as one through its points.
void ExpectSameLinks(const gdb::Database_t& read, const gdb::Database_t& written) {
  ASSERT_EQ(read.GetRoutes().size(), 1u);
  const gdb::Route_t::Points_t& got = read.GetRoutes().begin()->second.GetPoints();
  const gdb::Route_t::Points_t& wrote = written.GetRoutes().begin()->second.GetPoints();
  ASSERT_EQ(got.size(), wrote.size());
  auto a = got.begin();
  for (auto b = wrote.begin(); b != wrote.end(); ++a, ++b) {
    SCOPED_TRACE("the link from " + glo::WideToNarrow(b->GetWaypoint().GetName(), 65001));
    const gdb::Path_t::Type_t type = b->GetLink().GetType();
    EXPECT_EQ(a->GetLink().GetType(), type == gdb::Path_t::Direct ? type : gdb::Path_t::Through);
    const std::vector<geo::Position_t>& p = a->GetLink().GetPoints();
    const std::vector<geo::Position_t>& q = b->GetLink().GetPoints();
    EXPECT_EQ(p.size(), q.size());
    if (p.size() != q.size()) continue;
    std::size_t moved = 0;
    for (std::size_t i = 0; i < p.size(); ++i) {
      if (std::abs(p[i].GetLatitude() - q[i].GetLatitude()) > 1 ||
          std::abs(p[i].GetLongitude() - q[i].GetLongitude()) > 1) {
        ++moved;
      }
    }
    EXPECT_EQ(moved, 0u);
  }
}

// Whatever the writer writes, the reader reads: a route or track of any
// length (a log of a point a second over days, from a unit or a file) is
// read point by point, each point bounded on its own, and held as the
// database holds it, whatever the database held before. The shortest tracks
// the record bound once refused whole, with elevations and times and with
// the extensions the writer adds, and a route of more than a record holds
// now; a route the unit worked out, whose road behind one route point holds
// more entries than one point may, each of its roads (into the first point
// it routed through, between them, out of the last, and on to a plain route
// point, of whatever type) read into its own link as written, by the
// document too; and reads into a database that held maps, or records of the
// same names. (Longer ones cost only time here: a million points take half
// a minute under the sanitizers.)
TEST(Document, EveryRouteAndTrackTheWriterWritesIsReadWhole) {
  enum class Kind_t { kTrack, kRoute, kWorkedOut };
  const struct {
    Kind_t kind;
    bool extensions;
    std::size_t points;  // of the route or track, or shaping the worked-out road between its two vias
    Filled_t filled;
    std::size_t ends = 0;  // shaping the worked-out road into the first via and out of the last
    gdb::Path_t::Type_t into = gdb::Path_t::Through;  // of the worked-out roads into a plain route point
  } cases[] = {
      {Kind_t::kTrack, false, 210000, Filled_t::kEmpty},
      {Kind_t::kTrack, true, 117000, Filled_t::kEmpty},
      {Kind_t::kRoute, false, 40000, Filled_t::kEmpty},
      {Kind_t::kTrack, false, 20000, Filled_t::kMaps},
      {Kind_t::kTrack, true, 20000, Filled_t::kClashing},
      {Kind_t::kRoute, false, 20000, Filled_t::kMaps},
      {Kind_t::kWorkedOut, false, 90000, Filled_t::kEmpty},
      {Kind_t::kWorkedOut, false, 3, Filled_t::kEmpty, 1},
      {Kind_t::kWorkedOut, false, 3, Filled_t::kEmpty, 5},
      {Kind_t::kWorkedOut, false, 3, Filled_t::kEmpty, 100000},
      {Kind_t::kWorkedOut, false, 3, Filled_t::kMaps, 5},
      {Kind_t::kWorkedOut, false, 3, Filled_t::kEmpty, 5, gdb::Path_t::Type_t{1}},
      {Kind_t::kWorkedOut, false, 3, Filled_t::kEmpty, 5, gdb::Path_t::Type_t{2}},
  };
  constexpr std::int64_t kPipeHolds = std::int64_t{16} << 20;
  const char* const kFilled[] = {"", " into a database of maps", " into a database of the same names"};
  for (const auto& c : cases) {
    const bool route = c.kind == Kind_t::kRoute;
    SCOPED_TRACE(std::to_string(c.points) +
                 (c.kind == Kind_t::kWorkedOut ? " shape points, " + std::to_string(c.ends) + " at each end"
                  : route                      ? " route points"
                                               : " track points") +
                 (c.extensions ? " with extensions" : "") + kFilled[static_cast<int>(c.filled)] +
                 (c.into != gdb::Path_t::Through ? ", roads of type " + std::to_string(c.into) : ""));
    const tst::TempDir_t dir;
    const gdb::Database_t workedOut =
        c.kind == Kind_t::kWorkedOut ? WorkedOut(c.ends, c.points, c.ends, c.into) : NewDatabase();
    if (c.kind == Kind_t::kWorkedOut) gpx::WriteGpxFile(dir.WPath("pass.gpx"), workedOut);
    tst::MadeStream_t stream = c.kind == Kind_t::kWorkedOut
                                   ? tst::MadeStream_t::Repeated(tst::ReadFile(dir.Path("pass.gpx")), "", "", 0,
                                                                 xml::SchemaMap_t())
                                   : Written(route, c.extensions, c.points);
    const gdb::Database_t before = Filled(c.filled);
    gdb::Database_t read = Filled(c.filled);
    const tst::HeapPeak_t peak;
    try {
      gpx::ReadGpx(stream, read);
    } catch (const gpx::InvalidGpxFile_t& e) {
      ADD_FAILURE() << glo::WideToNarrow(e.GetMessage(), 65001);
      continue;
    }
    // The database's points (some 140 bytes each for a track) once, and no
    // more of the document than the parse hands the database at a time:
    // batches of some 30,000 elements, several MB where the points have
    // extensions (7.6 MB more on two cores, where the parse runs ahead).
    if (tst::HeapPeak_t::IsAvailable()) {
      EXPECT_LT(peak.Get(), static_cast<std::int64_t>((route ? 1000 : 200) * (c.points + 2 * c.ends)) + kPipeHolds);
    }
    if (c.kind == Kind_t::kWorkedOut) {
      // Every road of the route whole, read as a stream and as a document,
      // in a form the schemas we carry hold.
      EXPECT_EQ(gpdtest::Xmllint(tst::ReadFile(dir.Path("pass.gpx"))), "");
      ExpectSameLinks(read, workedOut);
      gdb::Database_t document = NewDatabase();
      gpx::OpenGpxFile(dir.WPath("pass.gpx"))->ToDatabase(document);
      ExpectSameLinks(document, workedOut);
      continue;
    }
    if (c.filled != Filled_t::kEmpty) {
      // As the document merges into what the database held: the same names.
      gdb::Database_t expected = Filled(c.filled);
      gpx::CreateDocument(stream)->ToDatabase(expected);
      EXPECT_EQ(read.GetWaypoints().size(), expected.GetWaypoints().size());
      EXPECT_TRUE(RoutePoints(read, before) == RoutePoints(expected, before));
      EXPECT_TRUE(TrackPoints(read, before) == TrackPoints(expected, before));
    }
    // The points as the writer's three read back, the middle one over and over.
    gdb::Database_t three = NewDatabase();
    tst::MadeStream_t threeStream = Written(route, c.extensions, 3);
    gpx::ReadGpx(threeStream, three);
    const gdb::Database_t none = NewDatabase();
    if (route) {
      ASSERT_EQ(read.GetRoutes().size(), before.GetRoutes().size() + 1);
      const std::vector<std::wstring> expected = RoutePoints(three, none);
      std::vector<std::wstring> keys(c.points, expected[1]);
      keys.front() = expected[0];
      keys.back() = expected[2];
      EXPECT_TRUE(RoutePoints(read, before) == keys);
    } else {
      ASSERT_EQ(read.GetTracks().size(), before.GetTracks().size() + 1);
      const std::vector<gdb::Trackpoint_t> expected = TrackPoints(three, none);
      std::vector<gdb::Trackpoint_t> points(c.points, expected[1]);
      points.front() = expected[0];
      points.back() = expected[2];
      EXPECT_TRUE(TrackPoints(read, before) == points);
    }
  }
}

TEST(Document, FileFoundInvalidAfterSomeRecordsAddsNone) {
  const tst::TempDir_t dir;
  // Good waypoints and a route, then a track point without "lon".
  const std::string records =
      R"(<wpt lat="1" lon="2"><name>Kestrel</name></wpt><wpt lat="3" lon="4"/>)"
      R"(<rte><rtept lat="1" lon="2"><name>Kestrel</name></rtept><rtept lat="5" lon="6"/></rte>)"
      R"(<trk><trkseg><trkpt lat="1" lon="2"/><trkpt lat="7"/></trkseg></trk>)";
  for (const char* version : {"1/1\" version=\"1.1", "1/0\" version=\"1.0"}) {
    SCOPED_TRACE(version);
    const std::wstring path =
        dir.Write("bad.gpx", std::string(R"(<gpx xmlns="http://www.topografix.com/GPX/)") + version +
                                 R"(" creator="t">)" + records + "</gpx>")
            .wstring();
    gdb::Database_t database = NewDatabase();
    EXPECT_THROW(gpx::ReadGpxFile(path, database), gpx::InvalidGpxFile_t);
    EXPECT_TRUE(database.IsEmpty());
    EXPECT_THROW(gpx::ReadGpxFile(dir.WPath("missing.gpx"), database), gpx::InvalidGpxFile_t);
    EXPECT_TRUE(database.IsEmpty());
  }
}

}  // namespace

// A name or comment from a unit or an ADM file may hold a character XML
// cannot: the file is still written, with U+FFFD in its place.
TEST(Document, TextsXmlCannotHoldAreWrittenAsReplacementCharacters) {
  const tst::TempDir_t dir;
  const std::wstring path = dir.WPath("odd.gpx");
  gdb::Database_t database = NewDatabase();
  gdb::Waypoint_t waypoint;
  waypoint.SetComment(std::wstring(L"line") + L'\v' + L"break" + L'\x1' + L'\xFFFF');
  database.InsertWaypoint(gdb::WaypointId_t(std::wstring(L"Pier") + L'\x1B'), waypoint);
  gpx::WriteGpxFile(path, database);
  gdb::Database_t again = NewDatabase();
  gpx::ReadGpxFile(path, again);
  ASSERT_EQ(again.GetWaypoints().size(), 1u);
  EXPECT_EQ(again.GetWaypoints().begin()->first.GetName(), L"Pier\xFFFD");
  EXPECT_EQ(again.GetWaypoints().begin()->second.GetComment(), L"line\xFFFD" L"break\xFFFD\xFFFD");
}
