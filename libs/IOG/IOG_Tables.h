// The enumeration tables between the small enumerations of the device data
// types and the database's symbols, colours, display modes, waypoint
// classes and route-link types and directions.
#pragma once

#include "BIN_istream.h"
#include "BIN_ostream.h"
#include "GDB_Types.h"
#include "GLO_TwoWayLookupTable.h"

#include <cstdint>

namespace iog {

// Pairs of (device value, database value).
using EnumTable_t = glo::TwoWayLookupTable_t<std::uint32_t, std::uint32_t>;

struct Color108_t {
  enum Color_t : std::uint32_t { Default = 255 };
  static const EnumTable_t& Table();
  // glo::OutOfRange_t when the table has no row for the value.
  explicit Color108_t(std::uint32_t value);
  Color_t value;
};
struct Color110_t {
  enum Color_t : std::uint32_t { Default = 255 };
  static const EnumTable_t& Table();
  explicit Color110_t(std::uint32_t value);
  Color_t value;
};
struct Color107_t {
  enum Color_t : std::uint32_t {};
  static const EnumTable_t& Table();
  // Asserts that the table has a row for the value.
  explicit Color107_t(std::uint32_t value);
  Color_t value;
};
struct Dspl103_t {
  enum Dspl_t : std::uint32_t {};
  static const EnumTable_t& Table();
};
struct Smbl103_t {
  enum Smbl_t : std::uint32_t {};
  static const EnumTable_t& Table();
};
struct Dspl104_t {
  enum Dspl_t : std::uint32_t {};
  static const EnumTable_t& Table();
};
struct Type150_t {
  enum Type_t : std::uint32_t {};
  static const EnumTable_t& Table();
};
struct Type151_t {
  enum Type_t : std::uint32_t {};
  static const EnumTable_t& Table();
};
struct Type152_t {
  enum Type_t : std::uint32_t {};
  static const EnumTable_t& Table();
};
struct Type154_t {
  enum Type_t : std::uint32_t {};
  static const EnumTable_t& Table();
};
struct Direction210_t {
  enum Direction_t : std::uint32_t {};
  static const EnumTable_t& Table();
};
struct Type210_t {
  enum Type_t : std::uint32_t {};
  static const EnumTable_t& Table();
};
struct Type108_t {
  enum Type_t : std::uint32_t {};
  static const EnumTable_t& Table();
};
struct DsplColor109_t {
  enum Color_t : std::uint32_t {};
  enum Dspl_t : std::uint32_t {};
  static const EnumTable_t& ColorTable();
  static const EnumTable_t& DisplayTable();
};
struct DsplColor110_t {
  enum Color_t : std::uint32_t {};
  enum Dspl_t : std::uint32_t {};
  static const EnumTable_t& ColorTable();
  static const EnumTable_t& DisplayTable();
};
struct Type110_t {
  enum Type_t : std::uint32_t {};
  static const EnumTable_t& Table();
};

// A 16-bit device symbol; a value without a Smbl102 row reads as 18.
class Smbl102_t {
 public:
  enum Smbl_t : std::uint32_t { Waypoint = 18 };
  static const EnumTable_t& Table();

  Smbl102_t() = default;
  virtual ~Smbl102_t() = default;
  virtual void Read(bin::istream& in);
  virtual void Write(bin::ostream& out) const;

  std::uint16_t Get() const { return m_value; }
  void Set(std::uint16_t value) { m_value = value; }
  // Every database symbol has a row; a missing one is an assertion failure.
  void FillFrom(gdb::Symbol_t symbol);
  gdb::Symbol_t ToSymbol() const;

 protected:
  std::uint16_t m_value = Waypoint;
};

// The same symbol carried in one byte.
class Smbl101_t : public Smbl102_t {
 public:
  void Read(bin::istream& in) override;
  // A value above 255 is written as 18.
  void Write(bin::ostream& out) const override;
};

// Lookups: device to database (the row must exist), database to device with
// a default, database to device where the row must exist.
std::uint32_t ToDatabase(const EnumTable_t& table, std::uint32_t device);
std::uint32_t ToDevice(const EnumTable_t& table, std::uint32_t database, std::uint32_t fallback);
std::uint32_t ToDeviceStrict(const EnumTable_t& table, std::uint32_t database);
bool HasDeviceRow(const EnumTable_t& table, std::uint32_t device);

}  // namespace iog
