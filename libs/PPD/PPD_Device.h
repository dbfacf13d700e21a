// Calls into the handheld navigation application's library ("ZelRAPI"):
// the call itself, the object that stands for the application on one
// handheld (API version 100 or 110), and the stream through which a file
// is written into one of its storage locations.
#pragma once

#include "GLO_Optional.h"
#include "IOA_ProductData.h"
#include "IOA_Protocols.h"
#include "IOG_HandheldTrack.h"
#include "PPD_Rapi.h"

#include <array>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace rapi {
class Stream_t;
}

namespace ppd {

class ZelStorageLocation_t;
class ZelWaypoint_t;

inline constexpr wchar_t kZelLibrary[] = L"ZelRAPI";
// "GetDiskFreeSpace" alone names the library by its file.
inline constexpr wchar_t kZelLibraryFile[] = L"ZelRapi.dll";

// Calls a library function in block mode. The answer goes to the start of
// the buffer, whose size is the largest answer the caller takes; returns the
// answer's size. Error_t when the call fails, MemoryOverflow_t when the
// answer does not fit.
std::uint32_t InvokeDeviceFunction(const std::wstring& library, const std::wstring& function,
                                   const std::vector<std::uint8_t>& request, std::vector<std::uint8_t>& answer);
// A 4-byte answer; another size is an assertion failure.
std::uint32_t GetDeviceValue(const std::wstring& library, const std::wstring& function);

// The answer of "GetUnitInfo" (44 bytes).
struct UnitInfo_t {
  static constexpr std::size_t kSize = 44;
  std::array<std::uint8_t, kSize> bytes{};

  // ANSI, up to its first zero (at most 32 bytes).
  std::string GetDescription() const;
  std::uint16_t GetSoftwareVersion() const;
  std::uint16_t GetProductId() const;
};
// Another answer size than 44 is an assertion failure.
UnitInfo_t GetUnitInfo();

// The request of "GetLocationMPS" and "OpenLocationForWrite".
struct LocationRequest_t {
  static constexpr std::size_t kSize100 = 72;
  static constexpr std::size_t kSize110 = 516;

  std::uint8_t kind = 0;
  std::uint32_t value = 0;
  std::wstring name;
  std::wstring path;

  LocationRequest_t(const ZelStorageLocation_t& location, std::uint32_t value);
  // 72 bytes: kind, 3 zeros, value, the name in UTF-16 (31 characters at
  // most, zero-terminated).
  std::vector<std::uint8_t> Encode100() const;
  // 516 bytes: value, the path in UTF-16 (255 characters at most,
  // zero-terminated).
  std::vector<std::uint8_t> Encode110() const;
};

// The stream-mode call of one location write.
class OutputStream_t {
 public:
  OutputStream_t();
  virtual ~OutputStream_t();
  OutputStream_t(const OutputStream_t&) = delete;
  OutputStream_t& operator=(const OutputStream_t&) = delete;

  // Opens the stream; a second open is an assertion failure; Error_t when
  // the call fails.
  virtual void Open(const std::wstring& library, const std::wstring& function, const LocationRequest_t& request) = 0;
  // Error_t without an open stream, on a failed or a short write.
  void Write(const void* bytes, std::uint32_t count);
  // A cancelled transfer leaves the write unfinished on the handheld.
  void SetAbandoned() { m_abandoned = true; }
  bool IsAbandoned() const { return m_abandoned; }
  bool IsOpen() const { return m_stream != nullptr; }
  // Ends the write on the handheld unless abandoned; never throws.
  void Release() noexcept;

 protected:
  void OpenWith(const std::wstring& library, const std::wstring& function, const std::vector<std::uint8_t>& request);

 private:
  std::unique_ptr<rapi::Stream_t> m_stream;
  bool m_abandoned = false;
};

class OutputStream100_t final : public OutputStream_t {
 public:
  void Open(const std::wstring& library, const std::wstring& function, const LocationRequest_t& request) override;
};

class OutputStream110_t final : public OutputStream_t {
 public:
  void Open(const std::wstring& library, const std::wstring& function, const LocationRequest_t& request) override;
};

// The navigation application on the connected handheld. Holds one use of
// the connection for its life; destroying it ends an open location write.
class Device_t {
 public:
  virtual ~Device_t();
  Device_t(const Device_t&) = delete;
  Device_t& operator=(const Device_t&) = delete;

  virtual std::uint32_t GetApiVersion() const = 0;
  virtual ioa::ProductData_t GetProductData() = 0;
  // Appends the handheld's locations of that kind; a handheld with more
  // than 128 locations adds none.
  virtual void GetStorageLocations(std::vector<ZelStorageLocation_t>& locations, std::uint8_t kind) = 0;
  virtual void OpenLocationForWrite(const ZelStorageLocation_t& location, std::uint32_t byteCount) = 0;
  // Appends the location's map-product list.
  virtual void GetLocationMps(const ZelStorageLocation_t& location, std::ostream& out) = 0;
  // A zeroed record of the device's version.
  virtual std::unique_ptr<ZelWaypoint_t> NewWaypoint() const = 0;
  // Empty when the answer is not a whole record.
  virtual std::unique_ptr<ZelWaypoint_t> GetWaypoint(std::uint32_t index) = 0;
  // True when the handheld stored it.
  virtual bool PutWaypoint(const ZelWaypoint_t& waypoint) = 0;
  // The handheld's non-empty names replace the entries of the 16.
  virtual void GetWaypointCategories(std::vector<std::wstring>& names) = 0;
  virtual bool PutWaypointCategories(const std::vector<std::wstring>& names) = 0;

  // Writes into the location opened for writing; Error_t when it fails.
  void Write(const void* bytes, std::uint32_t count);
  std::uint32_t GetUnitId();
  std::uint32_t GetWaypointCount();
  std::uint32_t GetTrackCount();
  // Empty when the answer is not 60 bytes.
  std::unique_ptr<TrackRecord_t> GetTrackDescription(std::uint32_t index);
  // True when the handheld took the track; the handle is written only then.
  bool PutTrack(const TrackRecord_t& record, std::uint32_t& handle);
  bool PutTrackPoints(std::uint32_t handle, const std::vector<TrackPointRecord_t>& points);
  // The vector must hold count points; true when all came back.
  bool GetTrackPoints(std::uint32_t index, std::uint32_t first, std::uint32_t count,
                      std::vector<TrackPointRecord_t>& points);
  const glo::Optional_t<ioa::Protocols_t>& GetProtocols() const { return m_protocols; }
  OutputStream_t& GetOutputStream() { return *m_stream; }

 protected:
  Device_t();
  // The version's part of the construction: names the connection after the
  // application and makes the output stream.
  void Initialize(std::unique_ptr<OutputStream_t> stream);
  void SetProtocols(const ioa::Protocols_t& protocols) { m_protocols = protocols; }

 private:
  ConnectionPtr_t m_connection;
  std::unique_ptr<OutputStream_t> m_stream;
  glo::Optional_t<ioa::Protocols_t> m_protocols;
};

class Device100_t final : public Device_t {
 public:
  static constexpr std::uint32_t kVersion = 100;
  Device100_t();

  std::uint32_t GetApiVersion() const override { return kVersion; }
  // Product id 1, software version 1, "Daviza Zel".
  ioa::ProductData_t GetProductData() override;
  void GetStorageLocations(std::vector<ZelStorageLocation_t>& locations, std::uint8_t kind) override;
  void OpenLocationForWrite(const ZelStorageLocation_t& location, std::uint32_t byteCount) override;
  void GetLocationMps(const ZelStorageLocation_t& location, std::ostream& out) override;
  std::unique_ptr<ZelWaypoint_t> NewWaypoint() const override;
  std::unique_ptr<ZelWaypoint_t> GetWaypoint(std::uint32_t index) override;
  bool PutWaypoint(const ZelWaypoint_t& waypoint) override;
  // Version 100 keeps no categories: nothing read, nothing stored.
  void GetWaypointCategories(std::vector<std::wstring>& names) override;
  bool PutWaypointCategories(const std::vector<std::wstring>& names) override;
};

class Device110_t final : public Device_t {
 public:
  static constexpr std::uint32_t kVersion = 110;
  // Also reads the protocol list; a handheld that cannot tell it leaves
  // the device without one.
  Device110_t();

  std::uint32_t GetApiVersion() const override { return kVersion; }
  // From "GetUnitInfo".
  ioa::ProductData_t GetProductData() override;
  void GetStorageLocations(std::vector<ZelStorageLocation_t>& locations, std::uint8_t kind) override;
  void OpenLocationForWrite(const ZelStorageLocation_t& location, std::uint32_t byteCount) override;
  void GetLocationMps(const ZelStorageLocation_t& location, std::ostream& out) override;
  std::unique_ptr<ZelWaypoint_t> NewWaypoint() const override;
  std::unique_ptr<ZelWaypoint_t> GetWaypoint(std::uint32_t index) override;
  bool PutWaypoint(const ZelWaypoint_t& waypoint) override;
  void GetWaypointCategories(std::vector<std::wstring>& names) override;
  bool PutWaypointCategories(const std::vector<std::wstring>& names) override;
};

// The device of the application's API version: UnknownApiVersion_t for
// another version (named after the unit's description), InitializationError_t
// when no handheld answers.
std::unique_ptr<Device_t> CreateDevice();

}  // namespace ppd
