// Body readers and writers of the user-data stream.
#include "GDB_Stream.h"

#include "GDB_Text.h"
#include "GEO_Stream.h"
#include "WIN_Locale.h"

#include <utility>

namespace gdb {

namespace {

// Turns record bodies into waypoints, routes, tracks, maps and volumes, and writes maps and
// volumes back. The statements follow the byte layout, so their order is part of the format, and
// the header's versions decide which fields are there and how wide they are. The readers of whole
// bodies fill local variables first and assign their target only if the stream has not failed, so
// a failed read leaves the target as it was. Errors travel as stream state for the caller to
// check, and values out of range set that state through MarkBad.
constexpr std::uint16_t kOptionalBytesUntil = 102;  // format versions below still write absent values

bool Failed(const doc::HeaderStream_t& context) { return context.GetStream().fail(); }
// Turns a value that was read but is not allowed into a stream failure, so the caller needs a
// single test for both.
void MarkBad(doc::HeaderStream_t& context) { context.GetStream().setstate(bin::ios::badbit); }
std::uint16_t DataVersion(const doc::HeaderStream_t& context) { return context.GetHeader().dataVersion; }
// True up to format version 101, where a value flagged as absent is still followed by its bytes.
bool AbsentCarriesBytes(const doc::HeaderStream_t& context) {
  return context.GetHeader().formatVersion < kOptionalBytesUntil;
}

// Up to data version 100 the word is stored as one byte and widened here, so a byte of 7 becomes
// the word 7; from 101 on it takes its full 16 bits.
void ReadSubclassWord(doc::HeaderStream_t& context, std::uint16_t& word) {
  bin::istream& in = context.GetStream();
  if (DataVersion(context) <= 100) {
    std::uint8_t narrow = 0;
    in >> narrow;
    if (!in.fail()) word = narrow;
  } else {
    in >> word;
  }
}

}  // namespace

// Data version 108 still gives the ANSI code page, 109 the first UTF-8 one. Reading and writing
// both ask here, so they agree for the same header.
int TextCodePage(const doc::Header_t& header) {
  return header.dataVersion < 109 ? win::GetAnsiCodePage() : win::GetUtf8CodePage();
}

void ReadString(doc::HeaderStream_t& context, std::wstring& text) {
  bin::istream& in = context.GetStream();
  if (in.fail()) return;
  // Has to be set before the extraction, which uses it to turn the stored bytes into wide text.
  in.SetCodePage(TextCodePage(context.GetHeader()));
  std::wstring read;
  in >> read;
  if (!in.fail()) text = std::move(read);
}

// Reads the names of waypoints, routes and tracks. These serve as keys, so the right end is
// trimmed here, before a key is built; map and volume names do not pass through.
void ReadName(doc::HeaderStream_t& context, std::wstring& name) {
  std::wstring read;
  ReadString(context, read);
  if (!Failed(context)) name = impl::TrimRight(read);
}

// A flag comes first, then the value. An absent value clears the target, while a failed read
// leaves it alone.
void ReadOptional(doc::HeaderStream_t& context, glo::Optional_t<double>& value) {
  bin::istream& in = context.GetStream();
  if (in.fail()) return;
  bool present = false;
  double read = 0;
  in >> present;
  // With format version 101 and a false flag, the double is read and dropped; skipping it would
  // shift each field that follows. With version 102 nothing is stored after a false flag.
  if (present || AbsentCarriesBytes(context)) in >> read;
  if (in.fail()) return;
  if (present) {
    value = read;
  } else {
    value.Reset();
  }
}

void ReadOptional(doc::HeaderStream_t& context, glo::Optional_t<glo::Time_t>& value) {
  bin::istream& in = context.GetStream();
  if (in.fail()) return;
  bool present = false;
  std::uint32_t seconds = 0;
  in >> present;
  if (present || AbsentCarriesBytes(context)) in >> seconds;
  if (in.fail()) return;
  if (present) {
    // The stored count is unsigned and is widened to 64 bits, so values above 0x7FFFFFFF do not
    // turn negative.
    value = glo::Time_t(std::int64_t{seconds});
  } else {
    value.Reset();
  }
}

void ReadOptional(doc::HeaderStream_t& context, glo::Optional_t<String_t>& value) {
  bin::istream& in = context.GetStream();
  if (in.fail()) return;
  bool present = false;
  std::wstring read;
  in >> present;
  // The unused text of an absent value goes through ReadString as well, since its length is known
  // only by reading it.
  if (present || AbsentCarriesBytes(context)) ReadString(context, read);
  if (in.fail()) return;
  if (present) {
    value = read;
  } else {
    value.Reset();
  }
}

// The layout has three stages: no field below data version 106, one string from 106 to 108, and a
// counted list from 109 on. In the first stage the target becomes an empty list.
void ReadLinkFiles(doc::HeaderStream_t& context, LinkFiles_t& files) {
  bin::istream& in = context.GetStream();
  if (in.fail()) return;
  LinkFiles_t read;
  const std::uint16_t dv = DataVersion(context);
  if (dv >= 106 && dv < 109) {
    std::wstring one;
    ReadString(context, one);
    // An empty string stands for no link file in the single-string layout.
    if (!one.empty()) read.push_back(one);
  } else if (dv >= 109) {
    std::uint32_t count = 0;
    in >> count;
    // The count comes from the stream, so the loop also stops at the first failed read instead of
    // running through the full count.
    for (std::uint32_t i = 0; i < count && !in.fail(); ++i) {
      std::wstring file;
      ReadString(context, file);
      if (!in.fail()) read.push_back(std::move(file));
    }
  }
  if (!in.fail()) files = std::move(read);
}

// Takes exactly 8 bytes; if fewer are left, the target keeps its old content.
void ReadSubclassBytes(doc::HeaderStream_t& context, SubclassBytes_t& bytes) {
  bin::istream& in = context.GetStream();
  if (in.fail()) return;
  std::uint8_t read[8] = {};
  in.read(read, sizeof read);
  if (!in.fail()) bytes.assign(read, read + sizeof read);
}

// The extra id starts as 0xFFFFFFFF and keeps that value below data version 103, unless the
// special case for version 102 supplies one.
void Read(doc::HeaderStream_t& context, WaypointId_t& key) {
  bin::istream& in = context.GetStream();
  if (in.fail()) return;
  std::wstring name, country;
  std::uint32_t type = 0, subclassA = 0, subclassB = 0, extraId = 0xFFFFFFFF;
  SubclassBytes_t bytes;
  std::uint16_t word = 0;
  ReadName(context, name);
  in >> type;
  ReadString(context, country);
  in >> subclassA >> subclassB;
  ReadSubclassBytes(context, bytes);
  ReadSubclassWord(context, word);
  if (DataVersion(context) >= 103) in >> extraId;
  if (in.fail()) return;
  // Checked before the cast, so that no number outside the enumeration ends up in a key.
  if (type > WaypointType_t::Max) return MarkBad(context);
  // In version 102, keys with one of these first bytes hold the extra id in the place of
  // subclassB. A stored subclassB of 5 becomes extraId 5, and subclassB is set to 0xFFFFFFFF.
  // Indexing the bytes relies on the failure test above, as they are filled only by a successful
  // read.
  if (DataVersion(context) == 102 && (bytes[0] == 0x21 || bytes[0] == 0x1F)) {
    extraId = subclassB;
    subclassB = 0xFFFFFFFF;
  }
  key = WaypointId_t(name, static_cast<WaypointType_t::Type_t>(type), country, subclassA, subclassB, bytes, word,
                     extraId);
}

void Read(doc::HeaderStream_t& context, ContactInfo_t& contact) {
  if (Failed(context)) return;
  std::wstring text;
  glo::Optional_t<String_t> category;
  ReadString(context, text);
  ReadOptional(context, category);
  if (!Failed(context)) contact = ContactInfo_t(text, category);
}

// Fields were added at data versions 102, 106 and 109. Those that the stream's version lacks keep
// the defaults of the local variables, so an older waypoint gets, for example, empty country and
// postal code texts.
void Read(doc::HeaderStream_t& context, Waypoint_t& waypoint) {
  bin::istream& in = context.GetStream();
  if (in.fail()) return;
  const std::uint16_t dv = DataVersion(context);
  geo::Position_t position;
  std::wstring comment, city, state, facility, address, crossRoad, extraText, country, postalCode;
  glo::Optional_t<double> proximity, depth, temperature;
  glo::Optional_t<glo::Time_t> time;
  std::uint32_t display = 0, color = 0, symbol = 0, eteSeconds = 0;
  std::uint8_t highBits = 0;
  std::uint16_t categories = 0;
  LinkFiles_t linkFiles;
  Contacts_t contacts;

  geo::ReadPosition(context, position);
  ReadString(context, comment);
  ReadOptional(context, proximity);
  in >> display >> color >> symbol;
  ReadString(context, city);
  ReadString(context, state);
  ReadString(context, facility);
  in >> highBits;
  ReadOptional(context, depth);
  ReadString(context, address);
  ReadString(context, crossRoad);
  if (dv >= 102) {
    in >> eteSeconds;
    ReadString(context, extraText);
  }
  // Called for any version, because ReadLinkFiles itself decides what is stored; the fields from
  // 106 on come after it.
  ReadLinkFiles(context, linkFiles);
  if (dv >= 106) {
    in >> categories;
    ReadOptional(context, temperature);
    ReadOptional(context, time);
  }
  if (dv >= 109) {
    std::uint32_t count = 0;
    in >> count;
    for (std::uint32_t i = 0; i < count && !in.fail(); ++i) {
      ContactInfo_t contact(L"");
      Read(context, contact);
      // A contact cut short by the end of the data is not added.
      if (!in.fail()) contacts.push_back(contact);
    }
    ReadString(context, country);
    ReadString(context, postalCode);
  }
  if (in.fail()) return;
  // The three numbers must be tested before they are cast to their enumerations below.
  if (display > kMaxDisplayMode || color > kMaxColor || !IsValidSymbol(symbol)) return MarkBad(context);

  Waypoint_t read(position, comment, proximity, static_cast<DisplayMode_t>(display), static_cast<Color_t>(color),
                  static_cast<Symbol_t>(symbol), city, state, facility, highBits, depth, address, crossRoad,
                  glo::TimeSpan_t(eteSeconds), linkFiles, contacts);
  read.SetExtraText(extraText);
  read.SetCategories(categories);
  read.SetTemperature(temperature);
  read.SetTime(time);
  read.SetCountry(country);
  read.SetPostalCode(postalCode);
  waypoint = std::move(read);
}

void Read(doc::HeaderStream_t& context, RouteId_t& key) {
  if (Failed(context)) return;
  std::wstring name;
  bool generated = false;
  ReadName(context, name);
  context.GetStream() >> generated;
  if (!Failed(context)) key = RouteId_t(name, generated);
}

// A link as stored in a route point: its points and its box both come from the stream.
void Read(doc::HeaderStream_t& context, Path_t& link) {
  bin::istream& in = context.GetStream();
  if (in.fail()) return;
  std::wstring name;
  std::uint32_t type = 0, first = 0, second = 0, direction = 0;
  std::uint16_t word = 0;
  std::vector<geo::Position_t> points;
  geo::Box_t bounds;
  // Links below data version 108 carry no subclass bytes and get eight of 0xFF, the same value
  // WriteSubclassBytes pads with.
  SubclassBytes_t bytes(8, 0xFF);
  ReadString(context, name);
  in >> type >> first >> second;
  ReadSubclassWord(context, word);
  in >> direction;
  geo::ReadPositions(context, points);
  geo::ReadBox(context, bounds);
  if (DataVersion(context) >= 108) ReadSubclassBytes(context, bytes);
  if (in.fail()) return;
  if (type > Path_t::MaxType || direction > Path_t::MaxDirection) return MarkBad(context);
  Path_t read;
  read.SetName(name);
  read.SetType(static_cast<Path_t::Type_t>(type));
  read.SetFirstSubclass(first);
  read.SetSecondSubclass(second);
  read.SetSubclassWord(word);
  read.SetDirection(static_cast<Path_t::Direction_t>(direction));
  // Hands over the stored box along with the points, unlike SetPoints, which works the box out
  // again.
  read.SetStored(points, bounds);
  read.SetSubclassBytes(bytes);
  link = std::move(read);
}

// A point is its waypoint's key followed by its link. The two times exist from data version 109 on
// and stay unset for older data.
void Read(doc::HeaderStream_t& context, RoutePoint_t& point) {
  if (Failed(context)) return;
  WaypointId_t key;
  Path_t link;
  glo::Optional_t<glo::Time_t> first, second;
  Read(context, key);
  Read(context, link);
  if (DataVersion(context) >= 109) {
    ReadOptional(context, first);
    ReadOptional(context, second);
  }
  if (Failed(context)) return;
  RoutePoint_t read(key, link);
  read.SetFirstTime(first);
  read.SetSecondTime(second);
  point = std::move(read);
}

void Read(doc::HeaderStream_t& context, RouteAreaAvoidances_t& areas) {
  // The caller must have checked the version, since this layout exists only from data version 109
  // on.
  GLO_ASSERT(DataVersion(context) > 108);
  bin::istream& in = context.GetStream();
  if (in.fail()) return;
  RouteAreaAvoidances_t read;
  std::uint32_t count = 0;
  in >> count;
  for (std::uint32_t i = 0; i < count && !in.fail(); ++i) {
    std::wstring name;
    geo::Box_t box;
    ReadString(context, name);
    geo::ReadBox(context, box);
    if (!in.fail()) read.Add(name, box);
  }
  if (!in.fail()) areas = read;
}

void Read(doc::HeaderStream_t& context, RouteAvoidances_t& avoidances) {
  GLO_ASSERT(DataVersion(context) > 108);
  bin::istream& in = context.GetStream();
  if (in.fail()) return;
  RouteAvoidances_t read;
  std::uint32_t count = 0;
  in >> count;
  // Each entry has a list of its own inside, with a second count; a failure in the inner list ends
  // both loops, and the unfinished entry is not added.
  for (std::uint32_t i = 0; i < count && !in.fail(); ++i) {
    std::wstring name;
    std::uint32_t kind = 0, references = 0;
    geo::Position_t start, end;
    std::vector<geo::Position_t> shape;
    RouteAvoidanceList_t list;
    ReadString(context, name);
    in >> kind;
    geo::ReadPosition(context, start);
    geo::ReadPosition(context, end);
    geo::ReadPositions(context, shape);
    in >> references;
    for (std::uint32_t j = 0; j < references && !in.fail(); ++j) {
      RouteAvoidance_t reference;
      in >> reference.words[0] >> reference.words[1] >> reference.words[2] >> reference.words[3];
      if (!in.fail()) list.push_back(reference);
    }
    if (!in.fail()) read.Add(name, kind, start, end, shape, list);
  }
  if (!in.fail()) avoidances = read;
}

// The seven flags, the words and the class values have a fixed size; the two counted lists follow
// them, in the order areas, then avoidances. Nothing is copied to the target until both lists have
// been read.
void Read(doc::HeaderStream_t& context, RoutePreferences_t& preferences) {
  GLO_ASSERT(DataVersion(context) > 108);
  bin::istream& in = context.GetStream();
  if (in.fail()) return;
  bool options[7] = {};
  std::uint32_t firstWord = 0, secondWord = 0;
  std::uint8_t byte = 0;
  double classValues[RoutePreferences_t::kClassCount] = {};
  for (bool& option : options) in >> option;
  in >> firstWord >> byte >> secondWord;
  for (double& value : classValues) in >> value;
  RoutePreferences_t read;
  RouteAreaAvoidances_t areas;
  RouteAvoidances_t avoidances;
  Read(context, areas);
  Read(context, avoidances);
  if (in.fail()) return;
  read.SetOption1(options[0]);
  read.SetOption2(options[1]);
  read.SetOption3(options[2]);
  read.SetOption4(options[3]);
  read.SetOption5(options[4]);
  read.SetOption6(options[5]);
  read.SetOption7(options[6]);
  read.SetFirstWord(firstWord);
  read.SetPreferenceByte(byte);
  read.SetSecondWord(secondWord);
  for (std::size_t i = 0; i < RoutePreferences_t::kClassCount; ++i) read.SetClassValue(i, classValues[i]);
  static_cast<RouteAreaAvoidances_t&>(read.AreaAvoidances()) = areas;
  static_cast<RouteAvoidances_t&>(read.Avoidances()) = avoidances;
  preferences = read;
}

void Read(doc::HeaderStream_t& context, Route_t& route) {
  bin::istream& in = context.GetStream();
  if (in.fail()) return;
  Route_t read;
  geo::Box_t bounds;
  LinkFiles_t files;
  // Below data version 109 no color is stored, so the color of a new route is kept and goes
  // through the same range test.
  std::uint32_t count = 0, color = static_cast<std::uint32_t>(read.GetColor());
  std::wstring description;
  bool hasPreferences = false;
  RoutePreferences_t preferences;
  geo::ReadBox(context, bounds);
  in >> count;
  for (std::uint32_t i = 0; i < count && !in.fail(); ++i) {
    RoutePoint_t point;
    Read(context, point);
    // Goes straight into the list instead of through AppendPoint, because each stored point
    // already brings its own link.
    if (!in.fail()) read.GetPoints().push_back(point);
  }
  ReadLinkFiles(context, files);
  if (DataVersion(context) >= 109) {
    in >> color >> hasPreferences;
    // Older formats store a preferences body even when the flag is false. It must be read to reach
    // the description, but is then dropped, as SetPreferences is called only for a true flag. The
    // version test above also meets the assertion in the reader called here.
    if (hasPreferences || AbsentCarriesBytes(context)) Read(context, preferences);
    ReadString(context, description);
  }
  if (in.fail()) return;
  if (color > kMaxColor) return MarkBad(context);
  // The route's box is the stored one; it is not worked out from the links that were read.
  read.SetBounds(bounds);
  read.SetLinkFiles(files);
  read.SetColor(static_cast<Color_t>(color));
  read.SetDescription(description);
  if (hasPreferences) read.SetPreferences(preferences);
  route = std::move(read);
}

// Needs no failure test at the start, because ReadString returns at once on a failed stream and
// ReadName then leaves the name empty.
void Read(doc::HeaderStream_t& context, TrackId_t& key) {
  std::wstring name;
  ReadName(context, name);
  if (!Failed(context)) key = TrackId_t(name);
}

void Read(doc::HeaderStream_t& context, Trackpoint_t& point) {
  if (Failed(context)) return;
  geo::Position_t position;
  glo::Optional_t<glo::Time_t> time;
  glo::Optional_t<double> depth, temperature;
  geo::ReadPosition(context, position);
  ReadOptional(context, time);
  ReadOptional(context, depth);
  // Temperatures are stored from data version 106 on; for older tracks the value stays unset.
  if (DataVersion(context) >= 106) ReadOptional(context, temperature);
  if (!Failed(context)) point = Trackpoint_t(position, time, depth, temperature);
}

void Read(doc::HeaderStream_t& context, Track_t& track) {
  bin::istream& in = context.GetStream();
  if (in.fail()) return;
  Track_t read;
  bool display = false;
  std::uint32_t color = 0, count = 0;
  LinkFiles_t files;
  in >> display >> color >> count;
  for (std::uint32_t i = 0; i < count && !in.fail(); ++i) {
    Trackpoint_t point;
    Read(context, point);
    if (!in.fail()) read.AddPoint(point);
  }
  ReadLinkFiles(context, files);
  if (in.fail()) return;
  if (color > kMaxColor) return MarkBad(context);
  read.SetDisplay(display ? 1 : 0);
  read.SetColor(static_cast<Color_t>(color));
  read.SetLinkFiles(files);
  track = read;
}

void Read(doc::HeaderStream_t& context, Map_t& map) {
  bin::istream& in = context.GetStream();
  if (in.fail()) return;
  std::uint32_t product = 0, number = 0;
  std::wstring firstText, name, secondText;
  std::vector<std::uint32_t> values;
  in >> product >> number;
  ReadString(context, firstText);
  ReadString(context, name);
  ReadString(context, secondText);
  if (in.fail()) return;
  // The list of values may be missing altogether: a record that ends after the three texts is a
  // complete map with no values.
  if (in.available() > 0) {
    // A list closed by a 0 of its own; one that runs out first fails.
    for (;;) {
      std::uint32_t value = 0;
      in >> value;
      // The closing 0 is not kept, so 4, 9, 0 gives the values 4 and 9.
      if (in.fail() || value == 0) break;
      values.push_back(value);
    }
  }
  // The constructor takes the number before the product, whereas the stream holds the product
  // first.
  if (!in.fail()) map = Map_t(number, name, product, firstText, secondText, values);
}

void Read(doc::HeaderStream_t& context, Volume_t& volume) {
  if (Failed(context)) return;
  Volume_t read;
  ReadString(context, read.name);
  context.GetStream() >> read.followsMaps;
  if (!Failed(context)) volume = read;
}

// The entry refers to its route by a full route key, which is followed by the flag.
void Read(doc::HeaderStream_t& context, Rt0Entry_t& entry) {
  if (Failed(context)) return;
  Rt0Entry_t read;
  Read(context, read.route);
  context.GetStream() >> read.flag;
  if (!Failed(context)) entry = read;
}

// Sets the code page on each call, so the text can be read back by ReadString under the same
// header.
void WriteString(bin::ostream& out, const doc::Header_t& header, const std::wstring& text) {
  out.SetCodePage(TextCodePage(header));
  out << text;
}

// Must keep to the field order of the matching Read. The closing 0 is written even if there are no
// values, and the reader takes that as an empty list.
void Write(bin::ostream& out, const doc::Header_t& header, const Map_t& map) {
  out << map.GetProduct() << map.GetNumber();
  WriteString(out, header, map.GetFirstText());
  WriteString(out, header, map.GetName());
  WriteString(out, header, map.GetSecondText());
  for (std::uint32_t value : map.GetValues()) out << value;
  out << std::uint32_t{0};
}

void Write(bin::ostream& out, const doc::Header_t& header, const Volume_t& volume) {
  WriteString(out, header, volume.name);
  out << volume.followsMaps;
}

// Writes exactly 8 bytes, the number ReadSubclassBytes expects: three bytes are followed by five
// of 0xFF, and bytes past the eighth are left out.
void WriteSubclassBytes(bin::ostream& out, const SubclassBytes_t& bytes) {
  for (std::size_t i = 0; i < 8; ++i) out << static_cast<std::uint8_t>(i < bytes.size() ? bytes[i] : 0xFF);
}

}  // namespace gdb
