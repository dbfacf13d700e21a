// The device route data types: route headers D200, D201, D202 and the route
// link D210.
#pragma once

#include "GDB_Key.h"
#include "GDB_Route.h"
#include "IOL_Packet.h"

#include <cstdint>
#include <string>

namespace iog {

class RouteHeaderInterface_t {
 public:
  virtual ~RouteHeaderInterface_t() = default;
  // glo::OutOfRange_t for a route number of 256 or more.
  virtual void FillFrom(const gdb::RouteId_t& key, std::uint32_t number) = 0;
  virtual void StoreTo(std::string& name, gdb::RouteId_t& key, bool& routeZero) const = 0;
  virtual void ReadBody(bin::istream& in) = 0;
  virtual void WriteBody(bin::ostream& out) const = 0;
};

// Every header layout shares packet id 29, so the id alone does not tell D200, D201 and D202
// apart; the object must be chosen from the protocol array before decoding. FillFrom, ReadBody and
// WriteBody stay pure here, so only the concrete types can be created.
class RouteHeader_t : public RouteHeaderInterface_t, public iol::Packet_t {
 public:
  static constexpr std::uint16_t kId = 29;
  RouteHeader_t() : iol::Packet_t(kId) {}
  void Decode(const iol::Frame_t& frame) override;
  iol::Frame_t Encode() const override;
  void StoreTo(std::string& name, gdb::RouteId_t& key, bool& routeZero) const override;
};

class D200RteHdr_t : public RouteHeader_t {
 public:
  void FillFrom(const gdb::RouteId_t& key, std::uint32_t number) override;
  void StoreTo(std::string& name, gdb::RouteId_t& key, bool& routeZero) const override;
  void ReadBody(bin::istream& in) override;
  void WriteBody(bin::ostream& out) const override;
  std::uint8_t GetNumber() const { return m_number; }

 protected:
  // One byte, hence the limit of 255 on the route number. Protected so that D201, which extends
  // this layout, can reach it.
  std::uint8_t m_number = 0;
};

class D201RteHdr_t : public D200RteHdr_t {
 public:
  void FillFrom(const gdb::RouteId_t& key, std::uint32_t number) override;
  void StoreTo(std::string& name, gdb::RouteId_t& key, bool& routeZero) const override;
  void ReadBody(bin::istream& in) override;
  void WriteBody(bin::ostream& out) const override;

 private:
  std::wstring m_comment;
};

// Derives from RouteHeader_t rather than D200RteHdr_t, so it has no number and no GetNumber; the
// route is known by its identifier alone.
class D202RteHdr_t : public RouteHeader_t {
 public:
  // The number does not travel.
  void FillFrom(const gdb::RouteId_t& key, std::uint32_t number) override;
  void StoreTo(std::string& name, gdb::RouteId_t& key, bool& routeZero) const override;
  void ReadBody(bin::istream& in) override;
  void WriteBody(bin::ostream& out) const override;

 private:
  std::wstring m_identifier;
};

class RteLinkInterface_t {
 public:
  virtual ~RteLinkInterface_t() = default;
  virtual void FillFrom(const gdb::Path_t& path) = 0;
  virtual void StoreTo(gdb::Path_t& path) const = 0;
  virtual void ReadBody(bin::istream& in) = 0;
  virtual void WriteBody(bin::ostream& out) const = 0;
};

// Adds packet framing to the link interface. Both conversions and both body methods stay pure, so
// a new link layout must supply all four.
class RteLink_t : public RteLinkInterface_t, public iol::Packet_t {
 public:
  static constexpr std::uint16_t kId = 98;
  RteLink_t() : iol::Packet_t(kId) {}
  void Decode(const iol::Frame_t& frame) override;
  iol::Frame_t Encode() const override;
};

class D210RteLink_t : public RteLink_t {
 public:
  void FillFrom(const gdb::Path_t& path) override;
  void StoreTo(gdb::Path_t& path) const override;
  void ReadBody(bin::istream& in) override;
  void WriteBody(bin::ostream& out) const override;

 private:
  // The members start as a complete link, class 3 with a value of -1 and eight 0xFF class bytes,
  // so an object encoded before FillFrom still has defined contents.
  std::uint16_t m_class = 3;
  std::uint8_t m_direction = 0;
  std::uint8_t m_byteValue = 0;   // F
  std::int32_t m_secondValue = 0;  // G
  std::int32_t m_value = -1;       // H
  // Count first, then value: eight bytes of 0xFF. Keep the parentheses, since braces could be read
  // as a list of two bytes, 8 and 0xFF.
  gdb::SubclassBytes_t m_classBytes = gdb::SubclassBytes_t(8, 0xFF);
  std::wstring m_identifier;
};

}  // namespace iog
