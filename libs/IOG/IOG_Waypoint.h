// The device waypoint data types: each writes and reads its packet body and
// converts between the body and a database waypoint key and record.
#pragma once

#include "GDB_Key.h"
#include "GDB_Route.h"
#include "GDB_Waypoint.h"
#include "IOA_Protocols.h"
#include "IOG_Tables.h"
#include "IOL_Packet.h"

#include <cstdint>
#include <string>
#include <vector>

namespace iog {

// Separates conversion from transport: FillFrom and WriteBody serve a send, ReadBody and StoreTo a
// receive. The object's members hold the device-side values between the two steps, so FillFrom
// must come before Encode and Decode before StoreTo.
class WaypointInterface_t {
 public:
  virtual ~WaypointInterface_t() = default;
  virtual void FillFrom(const gdb::WaypointId_t& key, const gdb::Waypoint_t& record) = 0;
  // name receives the identifier as the unit sent it, in the ANSI code page.
  virtual void StoreTo(std::string& name, gdb::WaypointId_t& key, gdb::Waypoint_t& record) const = 0;
  virtual void EmptyHook() = 0;
  // The route link that follows this waypoint in a route.
  virtual void GetLink(gdb::Path_t& path) const = 0;
  // Depends on the waypoint's class in D154 only; the other types keep the true that Waypoint_t
  // returns. Ask after Decode, when the class byte is known.
  virtual bool GetRouteStoreFlag() const = 0;
  virtual void ReadBody(bin::istream& in) = 0;
  virtual void WriteBody(bin::ostream& out) const = 0;
};

// The 8 subclass bytes: all bytes written; exactly 8 read, kept only when
// the stream is still good.
void WriteSubclassData(bin::ostream& out, const gdb::SubclassBytes_t& bytes);
void ReadSubclassData(bin::istream& in, gdb::SubclassBytes_t& bytes);

// Common base of the waypoint layouts, holding the position they all have. The packet id comes
// from the constructor, not from a constant as in the route headers, because one layout can travel
// in a waypoint, route or proximity transfer. ReadBody and WriteBody stay pure, so this class
// cannot be created itself.
class Waypoint_t : public WaypointInterface_t, public iol::Packet_t {
 public:
  // The packet id follows the protocol: A100 35, A200 and A201 30, A400 19.
  explicit Waypoint_t(const ioa::ProtocolEntry_t& protocol);

  void Decode(const iol::Frame_t& frame) override;
  iol::Frame_t Encode() const override;

  void FillFrom(const gdb::WaypointId_t& key, const gdb::Waypoint_t& record) override;
  void StoreTo(std::string& name, gdb::WaypointId_t& key, gdb::Waypoint_t& record) const override;
  void EmptyHook() override {}
  // D106 is the one type here that overrides this, as it carries link fields of its own.
  void GetLink(gdb::Path_t& path) const override;
  bool GetRouteStoreFlag() const override { return true; }

  std::int32_t GetLatitude() const { return m_latitude; }
  std::int32_t GetLongitude() const { return m_longitude; }

 protected:
  void ReadPosition(bin::istream& in);
  void WritePosition(bin::ostream& out) const;

  std::int32_t m_latitude = 0;
  std::int32_t m_longitude = 0;
};

class D100Wpt_t : public Waypoint_t {
 public:
  // keepBlanks is true for D104 and D155, which pass it up through their base constructors; the
  // other types of this family leave it false.
  explicit D100Wpt_t(const ioa::ProtocolEntry_t& protocol, bool keepBlanks = false);
  void FillFrom(const gdb::WaypointId_t& key, const gdb::Waypoint_t& record) override;
  void StoreTo(std::string& name, gdb::WaypointId_t& key, gdb::Waypoint_t& record) const override;
  void ReadBody(bin::istream& in) override;
  void WriteBody(bin::ostream& out) const override;

 protected:
  void FixIdentifier();

  std::wstring m_identifier;
  std::uint32_t m_unused = 0;
  std::wstring m_comment;
  // Has no initializer, unlike its neighbours, so the constructor must set it before any method
  // reads it.
  bool m_keepBlanks;
};

// D100 plus a distance. D101, D102, D400 and the D151 family build on it, so a change to its body
// methods can shift the layout of all of them. The inherited constructor brings the keepBlanks
// default of false along.
class D101Base_t : public D100Wpt_t {
 public:
  using D100Wpt_t::D100Wpt_t;
  void FillFrom(const gdb::WaypointId_t& key, const gdb::Waypoint_t& record) override;
  void StoreTo(std::string& name, gdb::WaypointId_t& key, gdb::Waypoint_t& record) const override;
  void ReadBody(bin::istream& in) override;
  void WriteBody(bin::ostream& out) const override;

 protected:
  float m_distance = 0;
};

class D101Wpt_t : public D101Base_t {
 public:
  explicit D101Wpt_t(const ioa::ProtocolEntry_t& protocol) : D101Base_t(protocol) {}
  void FillFrom(const gdb::WaypointId_t& key, const gdb::Waypoint_t& record) override;
  void StoreTo(std::string& name, gdb::WaypointId_t& key, gdb::Waypoint_t& record) const override;
  void ReadBody(bin::istream& in) override;
  void WriteBody(bin::ostream& out) const override;

 private:
  // Carried in one byte: a symbol value of 300 goes out as 18 here, while the 16-bit member of
  // D102 can hold it.
  Smbl101_t m_symbol;
};

class D102Wpt_t : public D101Base_t {
 public:
  explicit D102Wpt_t(const ioa::ProtocolEntry_t& protocol, bool keepBlanks = false)
      : D101Base_t(protocol, keepBlanks) {}
  void FillFrom(const gdb::WaypointId_t& key, const gdb::Waypoint_t& record) override;
  void StoreTo(std::string& name, gdb::WaypointId_t& key, gdb::Waypoint_t& record) const override;
  void ReadBody(bin::istream& in) override;
  void WriteBody(bin::ostream& out) const override;

 private:
  Smbl102_t m_symbol;
};

// D102 with blanks kept and a display byte added. The base constructor is given true explicitly,
// because its default would be false.
class D104Wpt_t : public D102Wpt_t {
 public:
  explicit D104Wpt_t(const ioa::ProtocolEntry_t& protocol) : D102Wpt_t(protocol, true) {}
  void FillFrom(const gdb::WaypointId_t& key, const gdb::Waypoint_t& record) override;
  void StoreTo(std::string& name, gdb::WaypointId_t& key, gdb::Waypoint_t& record) const override;
  void ReadBody(bin::istream& in) override;
  void WriteBody(bin::ostream& out) const override;

 private:
  std::uint8_t m_display = 3;
};

// Builds on D100 directly, not on D101Base_t, so it has no distance; D107 and D403 each declare
// their own.
class D103Wpt_t : public D100Wpt_t {
 public:
  explicit D103Wpt_t(const ioa::ProtocolEntry_t& protocol) : D100Wpt_t(protocol) {}
  void FillFrom(const gdb::WaypointId_t& key, const gdb::Waypoint_t& record) override;
  void StoreTo(std::string& name, gdb::WaypointId_t& key, gdb::Waypoint_t& record) const override;
  void ReadBody(bin::istream& in) override;
  void WriteBody(bin::ostream& out) const override;

 protected:
  // A plain byte, not a Smbl101_t, so the fallback to 18 for values without a row does not come
  // with it.
  std::uint8_t m_symbol = 0;
  std::uint8_t m_display = 0;
};

// Extends D103 with a distance and a colour; D403 adds the distance only. The two are siblings, so
// a change to one does not reach the other.
class D107Wpt_t : public D103Wpt_t {
 public:
  explicit D107Wpt_t(const ioa::ProtocolEntry_t& protocol) : D103Wpt_t(protocol) {}
  void FillFrom(const gdb::WaypointId_t& key, const gdb::Waypoint_t& record) override;
  void StoreTo(std::string& name, gdb::WaypointId_t& key, gdb::Waypoint_t& record) const override;
  void ReadBody(bin::istream& in) override;
  void WriteBody(bin::ostream& out) const override;

 private:
  float m_distance = 0;
  std::uint8_t m_color = 0;
};

class D403Prx_t : public D103Wpt_t {
 public:
  explicit D403Prx_t(const ioa::ProtocolEntry_t& protocol) : D103Wpt_t(protocol) {}
  void FillFrom(const gdb::WaypointId_t& key, const gdb::Waypoint_t& record) override;
  void StoreTo(std::string& name, gdb::WaypointId_t& key, gdb::Waypoint_t& record) const override;
  void ReadBody(bin::istream& in) override;
  void WriteBody(bin::ostream& out) const override;

 private:
  float m_distance = 0;
};

// Adds nothing to D101Base_t: the body is D100 plus the distance, with no symbol.
class D400Prx_t : public D101Base_t {
 public:
  explicit D400Prx_t(const ioa::ProtocolEntry_t& protocol) : D101Base_t(protocol) {}
};

class D105Wpt_t : public Waypoint_t {
 public:
  explicit D105Wpt_t(const ioa::ProtocolEntry_t& protocol) : Waypoint_t(protocol) {}
  void FillFrom(const gdb::WaypointId_t& key, const gdb::Waypoint_t& record) override;
  void StoreTo(std::string& name, gdb::WaypointId_t& key, gdb::Waypoint_t& record) const override;
  void ReadBody(bin::istream& in) override;
  void WriteBody(bin::ostream& out) const override;

 protected:
  // Neither tail method is virtual, unlike the pair in D151Base_t. D106 can call them for the
  // shared symbol and identifier, but redefining them there would not change what D105's own body
  // methods do.
  void ReadTail(bin::istream& in);
  void WriteTail(bin::ostream& out) const;

  Smbl102_t m_symbol;
  std::wstring m_identifier;
};

// D105 with a class, subclass fields and the link to the next route point, which is why GetLink is
// overridden here.
class D106Wpt_t : public D105Wpt_t {
 public:
  explicit D106Wpt_t(const ioa::ProtocolEntry_t& protocol) : D105Wpt_t(protocol) {}
  void FillFrom(const gdb::WaypointId_t& key, const gdb::Waypoint_t& record) override;
  void StoreTo(std::string& name, gdb::WaypointId_t& key, gdb::Waypoint_t& record) const override;
  void GetLink(gdb::Path_t& path) const override;
  void ReadBody(bin::istream& in) override;
  void WriteBody(bin::ostream& out) const override;

 private:
  std::uint8_t m_class = 0;
  // The five fields from here to m_subclass5 take 4 + 2 + 1 + 4 + 2 = 13 bytes. Alignment puts
  // padding between them in memory, so they have to be read and written one by one, not copied as
  // a block.
  std::int32_t m_subclass1 = -1;
  std::uint16_t m_subclass2 = 0;
  std::uint8_t m_linkType = 255;
  std::int32_t m_subclass4 = -1;
  std::uint16_t m_subclass5 = 0;
  std::wstring m_linkIdentifier;
};

// The fields of the full waypoint types D108, D109 and D110.
struct FullWaypoint_t {
  // The initial values matter: whatever FillFrom or ReadBody leaves alone keeps them. One struct
  // serves three layouts, so members marked for one type mean nothing in the others.
  std::uint8_t type = 1;  // D109 and D110 only
  std::uint8_t cls = 0;
  std::uint8_t color = 0;
  std::uint8_t display = 0;
  std::uint8_t attribute = 0;
  Smbl102_t symbol;
  std::uint8_t subclassA = 0;   // D108
  std::uint8_t subclassB = 0;   // D108
  // The flag part has five bits, so it can hold 0 to 31, and the value part 0 to 2047. A value of
  // 5 with flag 3 is 3 * 2048 + 5 = 6149; masking with 0x7FF gives back 5, shifting right by 11
  // gives 3.
  std::uint16_t subclassW = 0;  // D109, D110: value in bits 0-10, flag byte in bits 11-15
  std::int32_t subclassC = 0;
  std::int32_t subclassD = -1;
  gdb::SubclassBytes_t subclassE = gdb::SubclassBytes_t(8, 0xFF);
  // Compare with the float literal 1.0e25f. The double 1.0e25 is a slightly different number, so
  // an equality test against it would fail. Note that distance below starts at this value too,
  // while D101Base_t, D107 and D403 start theirs at 0.
  float altitude = 1.0e25f;
  float depth = 1.0e25f;
  float distance = 1.0e25f;
  std::wstring state;
  std::wstring country;
  // Starts with all bits set, so that a value of 0 stays distinguishable from one never filled in.
  std::uint32_t estimatedTimeEnRoute = 0xFFFFFFFF;
  float temperature = 1.0e25f;  // D110
  std::uint32_t time = 0xFFFFFFFF;  // D110
  std::uint16_t categories = 0;     // D110
  // Narrow, unlike the other texts here, so the bytes can be handed to StoreTo's name just as the
  // unit sent them.
  std::string identifier;
  std::wstring comment;
  std::wstring facility;
  std::wstring city;
  std::wstring address;
  std::wstring crossRoad;
};

class D108Wpt_t : public Waypoint_t {
 public:
  explicit D108Wpt_t(const ioa::ProtocolEntry_t& protocol);
  void FillFrom(const gdb::WaypointId_t& key, const gdb::Waypoint_t& record) override;
  void StoreTo(std::string& name, gdb::WaypointId_t& key, gdb::Waypoint_t& record) const override;
  void ReadBody(bin::istream& in) override;
  void WriteBody(bin::ostream& out) const override;
  const FullWaypoint_t& GetFields() const { return m_fields; }

 private:
  FullWaypoint_t m_fields;
};

// Keeps its fields protected, where D108 and D110 have them private, because D109B works on them.
class D109Wpt_t : public Waypoint_t {
 public:
  explicit D109Wpt_t(const ioa::ProtocolEntry_t& protocol);
  void FillFrom(const gdb::WaypointId_t& key, const gdb::Waypoint_t& record) override;
  void StoreTo(std::string& name, gdb::WaypointId_t& key, gdb::Waypoint_t& record) const override;
  void ReadBody(bin::istream& in) override;
  void WriteBody(bin::ostream& out) const override;
  const FullWaypoint_t& GetFields() const { return m_fields; }

 protected:
  FullWaypoint_t m_fields;
};

// D109 that carries the key's second subclass value in D.
class D109BWpt_t : public D109Wpt_t {
 public:
  // Only the two conversions are overridden. ReadBody and WriteBody are D109's, so the bytes have
  // the same layout and differ just in what D means; both sides must agree on which variant is in
  // use.
  explicit D109BWpt_t(const ioa::ProtocolEntry_t& protocol) : D109Wpt_t(protocol) {}
  void FillFrom(const gdb::WaypointId_t& key, const gdb::Waypoint_t& record) override;
  void StoreTo(std::string& name, gdb::WaypointId_t& key, gdb::Waypoint_t& record) const override;
};

// Derives from Waypoint_t, not from D109, although they share the struct. A change to D109's
// conversions or body must be repeated here if it is to apply to both.
class D110Wpt_t : public Waypoint_t {
 public:
  explicit D110Wpt_t(const ioa::ProtocolEntry_t& protocol);
  void FillFrom(const gdb::WaypointId_t& key, const gdb::Waypoint_t& record) override;
  void StoreTo(std::string& name, gdb::WaypointId_t& key, gdb::Waypoint_t& record) const override;
  void ReadBody(bin::istream& in) override;
  void WriteBody(bin::ostream& out) const override;
  const FullWaypoint_t& GetFields() const { return m_fields; }

 private:
  FullWaypoint_t m_fields;
};

// Stands apart from the D151 family despite similar fields: no distance, no symbol, and a class
// mapping of its own.
class D150Wpt_t : public Waypoint_t {
 public:
  explicit D150Wpt_t(const ioa::ProtocolEntry_t& protocol) : Waypoint_t(protocol) {}
  void FillFrom(const gdb::WaypointId_t& key, const gdb::Waypoint_t& record) override;
  void StoreTo(std::string& name, gdb::WaypointId_t& key, gdb::Waypoint_t& record) const override;
  void ReadBody(bin::istream& in) override;
  void WriteBody(bin::ostream& out) const override;

 private:
  // Unrelated to D151Base_t's method of the same name, as neither class derives from the other.
  void ApplyClass();

  std::wstring m_identifier;
  std::wstring m_country;
  std::uint8_t m_class = 4;
  // Whole numbers from -32768 to 32767 only, so the floating-point default 1.0e25 of the full
  // types would not fit here.
  std::int16_t m_altitude = 0;
  std::wstring m_city;
  std::wstring m_state;
  std::wstring m_facility;
  std::wstring m_comment;
};

// The common part of D151, D152, D154 and D155.
class D151Base_t : public D101Base_t {
 public:
  void FillFrom(const gdb::WaypointId_t& key, const gdb::Waypoint_t& record) override;
  void StoreTo(std::string& name, gdb::WaypointId_t& key, gdb::Waypoint_t& record) const override;
  void ReadBody(bin::istream& in) override;
  void WriteBody(bin::ostream& out) const override;

 protected:
  // Protected, so the base can only be built by a derived type. keepBlanks has no default here,
  // which makes each of them decide.
  D151Base_t(const ioa::ProtocolEntry_t& protocol, bool keepBlanks) : D101Base_t(protocol, keepBlanks) {}
  // The class byte's database class; WaypointLocked_t for a locked class.
  virtual std::uint32_t DatabaseClass() const = 0;
  // Opposite direction to DatabaseClass. The database class comes in as an argument, whereas
  // DatabaseClass takes none and works from the stored m_class.
  virtual std::uint8_t DeviceClass(std::uint32_t databaseClass) const = 0;
  // Highest class byte of the type: 3 for D151, 5 for D152 and D155, 9 for D154. Each type needs
  // its own, since the same byte can stand for different classes in different types.
  virtual std::uint8_t MaxClass() const = 0;
  // Reads and writes what follows the common part, the class byte first.
  virtual void ReadTail(bin::istream& in);
  // Has to mirror ReadTail field for field. D154 and D155 override both, and a new type that adds
  // to the tail must do the same, or its packets will not read back.
  virtual void WriteTail(bin::ostream& out) const;
  void ApplyClass();

  std::wstring m_facility;
  std::wstring m_city;
  std::wstring m_state;
  std::int16_t m_altitude = 0;
  std::wstring m_country;
  std::uint8_t m_unusedByte = 0;
  std::uint8_t m_class = 0;
};

class D151Wpt_t : public D151Base_t {
 public:
  // m_class belongs to the base, so it cannot appear in this initializer list and is assigned in
  // the body, replacing the base's 0. The sibling types do the same with 4.
  explicit D151Wpt_t(const ioa::ProtocolEntry_t& protocol) : D151Base_t(protocol, false) { m_class = 2; }

 protected:
  std::uint32_t DatabaseClass() const override;
  std::uint8_t DeviceClass(std::uint32_t databaseClass) const override;
  std::uint8_t MaxClass() const override { return 3; }
};

// Has the same body layout as D151, since neither overrides the tail; just the class mapping, its
// upper limit and the initial class differ.
class D152Wpt_t : public D151Base_t {
 public:
  explicit D152Wpt_t(const ioa::ProtocolEntry_t& protocol) : D151Base_t(protocol, false) { m_class = 4; }

 protected:
  std::uint32_t DatabaseClass() const override;
  std::uint8_t DeviceClass(std::uint32_t databaseClass) const override;
  std::uint8_t MaxClass() const override { return 5; }
};

// Adds a symbol to the tail and has the widest class range of the family. It is also the one type
// whose class can turn the route store flag off: class 4 gives true, class 5 false, class 9 true
// again.
class D154Wpt_t : public D151Base_t {
 public:
  explicit D154Wpt_t(const ioa::ProtocolEntry_t& protocol) : D151Base_t(protocol, false) { m_class = 4; }
  void FillFrom(const gdb::WaypointId_t& key, const gdb::Waypoint_t& record) override;
  void StoreTo(std::string& name, gdb::WaypointId_t& key, gdb::Waypoint_t& record) const override;
  // False for classes 5 to 8.
  bool GetRouteStoreFlag() const override;

 protected:
  std::uint32_t DatabaseClass() const override;
  std::uint8_t DeviceClass(std::uint32_t databaseClass) const override;
  std::uint8_t MaxClass() const override { return 9; }
  void ReadTail(bin::istream& in) override;
  void WriteTail(bin::ostream& out) const override;

 private:
  Smbl102_t m_symbol;
};

// Keeps blanks in the identifier, as D104 does, and like it starts with display 3. The tail
// carries a symbol and this display byte besides the class.
class D155Wpt_t : public D151Base_t {
 public:
  explicit D155Wpt_t(const ioa::ProtocolEntry_t& protocol) : D151Base_t(protocol, true) { m_class = 4; }
  void FillFrom(const gdb::WaypointId_t& key, const gdb::Waypoint_t& record) override;
  void StoreTo(std::string& name, gdb::WaypointId_t& key, gdb::Waypoint_t& record) const override;

 protected:
  std::uint32_t DatabaseClass() const override;
  std::uint8_t DeviceClass(std::uint32_t databaseClass) const override;
  std::uint8_t MaxClass() const override { return 5; }
  void ReadTail(bin::istream& in) override;
  void WriteTail(bin::ostream& out) const override;

 private:
  Smbl102_t m_symbol;
  std::uint8_t m_display = 3;
};

}  // namespace iog
