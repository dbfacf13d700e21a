// Calls into the navigation application's library.
#include "PPD_Device.h"

#include "ERR_FatalDialog.h"
#include "GLO_StringConv.h"
#include "PPD_Records.h"
#include "PPD_Text.h"
#include "WIN_Locale.h"
#include "WIN_ResString.h"
#include "rapi.h"

#include <algorithm>
#include <cstring>

namespace ppd {

using namespace impl;

namespace {

// Handheld error codes of the desktop's own checks.
constexpr std::uint32_t kInvalidHandle = 6;
// Raised by OutputStream_t::Write when the handheld takes fewer bytes than it was given.
constexpr std::uint32_t kWriteFault = 29;

// The four-byte request for calls whose one argument is an index, here GetTrackDescription and
// GetWaypoint.
std::vector<std::uint8_t> U32Request(std::uint32_t value) {
  std::vector<std::uint8_t> out(4);
  PutU32(out.data(), value);
  return out;
}

// The handheld's last error with the failed call's result and description.
std::wstring InvokeDetails(std::int32_t result, const std::wstring& library, const std::wstring& function,
                           std::size_t requestSize) {
  // The text starts with a line break because Error_t appends it behind the device name and the
  // system text. A result of -1 stands for a failure that brought no result of its own.
  return L"\nInvoke Result: " + std::to_wstring(result) + L"\nCalling '" + function + L"' on '" + library +
         L"\nInput Size: " + std::to_wstring(requestSize);
}

// A put the handheld answered "not stored": the caller goes on as before,
// but the loss is kept in the error log.
void LogRefused(const wchar_t* function) noexcept {
  try {
    // The text ends in "by " because the Exception_t constructor appends the device name. The
    // handler below is needed because this function is noexcept, so an escaping exception would
    // end the program.
    err::NonFatalError_t(Exception_t(GLO_HERE, L"'" + std::wstring(function) + L"' not stored by "));
  } catch (...) {
    // Logging never stops a transfer.
  }
}

// The answer byte that means success differs by function, so the caller passes it: 1 for
// PutTrackPoints, 0 for PutWaypoint and PutWaypointCategories. A wrong byte is logged, while a
// reply without a byte just gives false.
bool Stored(std::uint32_t size, std::uint8_t answer, std::uint8_t stored, const wchar_t* function) {
  if (size == 1 && answer == stored) return true;
  if (size == 1) LogRefused(function);
  return false;
}

}  // namespace

// The size of answer on entry is the capacity, and it is not changed. A short reply overwrites
// only the front: 2 bytes into a buffer of 4 return 2 and leave the last two as the caller set
// them. Callers must therefore compare the returned count with the size they expect.
std::uint32_t InvokeDeviceFunction(const std::wstring& library, const std::wstring& function,
                                   const std::vector<std::uint8_t>& request, std::vector<std::uint8_t>& answer) {
  std::vector<std::uint8_t> reply;
  try {
    reply = GetConnection().GetHandheld().Invoke(library, function, request);
  } catch (const rapi::InvokeError_t& e) {
    // This error carries the result of the failed call, which goes into the details. The handler
    // below has none to give and reports -1.
    throw Error_t(GLO_HERE, e.GetCode(), InvokeDetails(e.GetResult(), library, function, request.size()));
  } catch (const rapi::Error_t& e) {
    throw Error_t(GLO_HERE, e.GetCode(), InvokeDetails(-1, library, function, request.size()));
  }
  // Checked before the copy, which would otherwise run past the end of answer.
  // ReadStorageLocations and the Device110_t constructor rely on this exception to try again with
  // a larger buffer.
  if (reply.size() > answer.size()) throw MemoryOverflow_t(GLO_HERE);
  std::copy(reply.begin(), reply.end(), answer.begin());
  return static_cast<std::uint32_t>(reply.size());
}
std::uint32_t GetDeviceValue(const std::wstring& library, const std::wstring& function) {
  std::vector<std::uint8_t> answer(4);
  // A reply shorter than four bytes fails the assertion, and a longer one has already thrown
  // MemoryOverflow_t. The call itself stands inside the GLO_ASSERT, so the value depends on that
  // argument being evaluated.
  GLO_ASSERT(InvokeDeviceFunction(library, function, {}, answer) == 4);
  return GetU32(answer.data());
}

// The description takes bytes 4 to 35. The length is capped at 32, so a text that fills its field
// without a terminating zero does not run on into the version behind it.
std::string UnitInfo_t::GetDescription() const {
  const auto* start = reinterpret_cast<const char*>(bytes.data() + 4);
  return std::string(start, ::strnlen(start, 32));
}

std::uint16_t UnitInfo_t::GetSoftwareVersion() const {
  // The field is four bytes wide but only its low 16 bits are kept: 0x00010140 becomes 0x0140.
  return static_cast<std::uint16_t>(GetU32(bytes.data() + 36));
}

std::uint16_t UnitInfo_t::GetProductId() const { return static_cast<std::uint16_t>(GetU32(bytes.data() + 40)); }

UnitInfo_t GetUnitInfo() {
  std::vector<std::uint8_t> answer(UnitInfo_t::kSize);
  // Only a reply of exactly kSize bytes is accepted, so the getters can read their fixed offsets
  // without checking a length.
  GLO_ASSERT(InvokeDeviceFunction(kZelLibrary, L"GetUnitInfo", {}, answer) == UnitInfo_t::kSize);
  UnitInfo_t info;
  std::copy(answer.begin(), answer.end(), info.bytes.begin());
  return info;
}

// Takes both name and path from the location, and the encoder chosen later decides which of them
// is sent. The value is the byte count for OpenLocationForWrite and 0 for GetLocationMps.
LocationRequest_t::LocationRequest_t(const ZelStorageLocation_t& location, std::uint32_t requestValue)
    : kind(location.GetKind()), value(requestValue), name(location.GetName()), path(location.GetPath()) {}

// This layout identifies the location by kind and name and leaves the path out. Bytes 1 to 3 stay
// zero because the vector starts zeroed.
std::vector<std::uint8_t> LocationRequest_t::Encode100() const {
  std::vector<std::uint8_t> out(kSize100);
  out[0] = kind;
  PutU32(out.data() + 4, value);
  PutUtf16(out.data() + 8, 32, name);
  return out;
}

// This layout identifies the location by path alone. Without the kind byte in front, the value
// moves to offset 0.
std::vector<std::uint8_t> LocationRequest_t::Encode110() const {
  std::vector<std::uint8_t> out(kSize110);
  PutU32(out.data(), value);
  PutUtf16(out.data() + 4, 256, path);
  return out;
}

OutputStream_t::OutputStream_t() = default;

OutputStream_t::~OutputStream_t() { Release(); }

void OutputStream_t::OpenWith(const std::wstring& library, const std::wstring& function,
                              const std::vector<std::uint8_t>& request) {
  // One object holds one stream at a time, so Release must come before a second open. If the call
  // below throws, m_stream stays empty and another open is possible.
  GLO_ASSERT(!m_stream);
  try {
    m_stream = GetConnection().GetHandheld().InvokeStream(library, function, request);
  } catch (const rapi::InvokeError_t& e) {
    throw Error_t(GLO_HERE, e.GetCode(), InvokeDetails(e.GetResult(), library, function, request.size()));
  } catch (const rapi::Error_t& e) {
    throw Error_t(GLO_HERE, e.GetCode(), InvokeDetails(-1, library, function, request.size()));
  }
}

void OutputStream_t::Write(const void* bytes, std::uint32_t count) {
  // A write before any open, or after Release, ends here as an invalid-handle error instead of
  // reaching a null pointer.
  if (!m_stream) throw Error_t(GLO_HERE, kInvalidHandle);
  std::uint32_t written = 0;
  try {
    written = m_stream->Write(bytes, count);
  } catch (const rapi::InvokeError_t& e) {
    throw Error_t(GLO_HERE, e.GetCode(), L"\nInvoke Result: " + std::to_wstring(e.GetResult()));
  } catch (const rapi::Error_t& e) {
    throw Error_t(GLO_HERE, e.GetCode());
  }
  // A partial write counts as a failure and the remainder is not sent again. If 1000 of 4096 bytes
  // are taken, the caller gets an error with code 29.
  if (written < count) throw Error_t(GLO_HERE, kWriteFault);
}

// An abandoned stream is dropped without its own Release call. The pointer is reset in both cases,
// so a second Release does nothing and the destructor can call this at any time.
void OutputStream_t::Release() noexcept {
  if (m_stream && !m_abandoned) {
    try {
      m_stream->Release();
    } catch (...) {
      // The write ends with the stream either way.
    }
  }
  m_stream.reset();
}

void OutputStream100_t::Open(const std::wstring& library, const std::wstring& function,
                             const LocationRequest_t& request) {
  // The stream class fixes the request layout, so Device100_t must be given this class and
  // Device110_t the other one.
  OpenWith(library, function, request.Encode100());
}

void OutputStream110_t::Open(const std::wstring& library, const std::wstring& function,
                             const LocationRequest_t& request) {
  OpenWith(library, function, request.Encode110());
}

// ---------------------------------------------------------------------------

Device_t::Device_t() = default;

Device_t::~Device_t() {
  // The stream is still null when Initialize threw: the base part is destroyed even though the
  // derived constructor did not finish.
  if (m_stream) m_stream->Release();
}

// Called from the derived constructors, because GetProductData differs by version and the derived
// version cannot be reached while Device_t itself is being constructed.
void Device_t::Initialize(std::unique_ptr<OutputStream_t> stream) {
  // For Device110_t this already calls the handheld, so a connection must be in use. It runs
  // before the stream is stored, and a failure leaves m_stream null.
  const ioa::ProductData_t product = GetProductData();
  // From here on every error names the application.
  if (!product.GetDescriptions().empty()) GetConnection().SetDeviceName(product.GetDescriptions().front());
  m_stream = std::move(stream);
}

void Device_t::Write(const void* bytes, std::uint32_t count) {
  // The stream object exists once Initialize is done, but it is opened only by
  // OpenLocationForWrite. A write before that passes this assertion and fails in
  // OutputStream_t::Write.
  GLO_ASSERT(m_stream);
  m_stream->Write(bytes, count);
}

std::uint32_t Device_t::GetUnitId() { return GetDeviceValue(kZelLibrary, L"GetUnitId"); }

std::uint32_t Device_t::GetWaypointCount() { return GetDeviceValue(kZelLibrary, L"GetWaypointCount"); }

std::uint32_t Device_t::GetTrackCount() { return GetDeviceValue(kZelLibrary, L"GetTrackCount"); }

std::unique_ptr<TrackRecord_t> Device_t::GetTrackDescription(std::uint32_t index) {
  std::vector<std::uint8_t> answer(TrackRecord_t::kSize);
  // A reply shorter than a full record, an empty one included, means no record and gives null. A
  // failed call still throws.
  if (InvokeDeviceFunction(kZelLibrary, L"GetTrackDescription", U32Request(index), answer) != TrackRecord_t::kSize)
    return nullptr;
  std::array<std::uint8_t, TrackRecord_t::kSize> bytes{};
  std::copy(answer.begin(), answer.end(), bytes.begin());
  return std::make_unique<TrackRecord_t>(bytes);
}

// The handle is set only when the result is true. It is the value PutTrackPoints needs to add
// points to this track.
bool Device_t::PutTrack(const TrackRecord_t& record, std::uint32_t& handle) {
  const std::vector<std::uint8_t> request(record.GetBytes().begin(), record.GetBytes().end());
  std::vector<std::uint8_t> answer(4);
  if (InvokeDeviceFunction(kZelLibrary, L"PutTrack", request, answer) != 4) return false;
  handle = GetU32(answer.data());
  return true;
}

bool Device_t::PutTrackPoints(std::uint32_t handle, const std::vector<TrackPointRecord_t>& points) {
  // The request is the handle, the number of points, and then the point records back to back.
  // Three points make 8 + 3 * TrackPointRecord_t::kSize bytes.
  std::vector<std::uint8_t> request(8);
  PutU32(request.data(), handle);
  PutU32(request.data() + 4, static_cast<std::uint32_t>(points.size()));
  for (const TrackPointRecord_t& point : points)
    request.insert(request.end(), point.GetBytes().begin(), point.GetBytes().end());
  std::vector<std::uint8_t> answer(1);
  const std::uint32_t size = InvokeDeviceFunction(kZelLibrary, L"PutTrackPoints", request, answer);
  return Stored(size, answer[0], 1, L"PutTrackPoints");
}

bool Device_t::GetTrackPoints(std::uint32_t index, std::uint32_t first, std::uint32_t count,
                              std::vector<TrackPointRecord_t>& points) {
  // The caller sizes points to count beforehand, because the records are assigned in place.
  GLO_ASSERT(points.size() == count);
  std::vector<std::uint8_t> request(12);
  PutU32(request.data(), index);
  PutU32(request.data() + 4, first);
  PutU32(request.data() + 8, count);
  std::vector<std::uint8_t> answer(std::size_t{count} * TrackPointRecord_t::kSize);
  // All or nothing: with a reply shorter than count records, points is left untouched and the
  // result is false.
  if (InvokeDeviceFunction(kZelLibrary, L"GetTrackPoints", request, answer) != answer.size()) return false;
  for (std::size_t i = 0; i < count; ++i) {
    std::array<std::uint8_t, TrackPointRecord_t::kSize> bytes{};
    std::copy_n(answer.begin() + static_cast<std::ptrdiff_t>(i * TrackPointRecord_t::kSize), bytes.size(),
                bytes.begin());
    points[i] = TrackPointRecord_t(bytes);
  }
  return true;
}

namespace {

// Reads the locations with a buffer for 16 records, doubled on each
// overflow up to 128; a handheld with more lists none.
template <class FromRecord_t>
void ReadStorageLocations(std::vector<ZelStorageLocation_t>& locations, std::uint8_t kind, std::size_t recordSize,
                          FromRecord_t fromRecord) {
  std::vector<std::uint8_t> answer;
  std::uint32_t size = 0;
  for (std::size_t factor = 1;; factor *= 2) {
    // The factors 1, 2, 4 and 8 give room for 16, 32, 64 and 128 records. An overflow at 128 makes
    // the factor 16, and the function returns with locations unchanged.
    if (factor > 8) return;
    answer.assign(factor * 16 * recordSize, 0);
    try {
      size = InvokeDeviceFunction(kZelLibrary, L"GetStorageLocations", {}, answer);
      break;
    } catch (const MemoryOverflow_t&) {
    }
  }
  // The condition asks for a whole record, so leftover bytes at the end of the reply are ignored.
  for (std::size_t at = 0; at + recordSize <= size; at += recordSize) {
    ZelStorageLocation_t location = fromRecord(answer.data() + at);
    // The request carries no kind, so the selection is made here. Matches are appended, and a
    // caller that wants a fresh list must clear it first.
    if (location.GetKind() == kind) locations.push_back(std::move(location));
  }
}

void ReadLocationMps(const std::vector<std::uint8_t>& request, std::ostream& out) {
  std::vector<std::uint8_t> reply;
  try {
    // Calls Invoke directly because the length of this reply is not known beforehand, while
    // InvokeDeviceFunction needs a buffer of fixed capacity. The errors are translated in the same
    // way as there.
    reply = GetConnection().GetHandheld().Invoke(kZelLibrary, L"GetLocationMPS", request);
  } catch (const rapi::InvokeError_t& e) {
    throw Error_t(GLO_HERE, e.GetCode(), InvokeDetails(e.GetResult(), kZelLibrary, L"GetLocationMPS", request.size()));
  } catch (const rapi::Error_t& e) {
    throw Error_t(GLO_HERE, e.GetCode(), InvokeDetails(-1, kZelLibrary, L"GetLocationMPS", request.size()));
  }
  out.write(reinterpret_cast<const char*>(reply.data()), static_cast<std::streamsize>(reply.size()));
}

// Waypoint_t decides both the expected reply size and the object made. The reply goes unchanged
// into the object's bytes and is decoded only by ToDatabase. A reply of another length gives null.
template <class Waypoint_t>
std::unique_ptr<ZelWaypoint_t> ReadWaypoint(std::uint32_t index) {
  auto waypoint = std::make_unique<Waypoint_t>();
  std::vector<std::uint8_t> answer(Waypoint_t::kSize);
  if (InvokeDeviceFunction(kZelLibrary, L"GetWaypoint", U32Request(index), answer) != Waypoint_t::kSize)
    return nullptr;
  std::copy(answer.begin(), answer.end(), waypoint->GetBytes());
  return waypoint;
}

bool WriteWaypoint(const ZelWaypoint_t& waypoint, std::uint32_t version) {
  // The record layout depends on the version, so a waypoint made by the other version's
  // NewWaypoint must not be sent to this unit.
  GLO_ASSERT(waypoint.GetApiVersion() == version);
  const std::vector<std::uint8_t> request(waypoint.GetBytes(), waypoint.GetBytes() + waypoint.GetSize());
  std::vector<std::uint8_t> answer(1);
  const std::uint32_t size = InvokeDeviceFunction(kZelLibrary, L"PutWaypoint", request, answer);
  // Here 0 is the answer for stored, the opposite of PutTrackPoints.
  return Stored(size, answer[0], 0, L"PutWaypoint");
}

}  // namespace

Device100_t::Device100_t() { Initialize(std::make_unique<OutputStream100_t>()); }

ioa::ProductData_t Device100_t::GetProductData() {
  // The product data is fixed for this version and the name comes from the resources, so
  // constructing a Device100_t does not call GetUnitInfo.
  return ioa::ProductData_t(1, 1, {win::ResString_t(8219, GLO_HERE).Get()});
}

void Device100_t::GetStorageLocations(std::vector<ZelStorageLocation_t>& locations, std::uint8_t kind) {
  // The record size and the decoder belong together: a size from the other version would shift
  // every record after the first.
  ReadStorageLocations(locations, kind, ZelStorageLocation_t::kRecordSize100, &ZelStorageLocation_t::FromRecord100);
}

void Device100_t::OpenLocationForWrite(const ZelStorageLocation_t& location, std::uint32_t byteCount) {
  GetOutputStream().Open(kZelLibrary, L"OpenLocationForWrite", LocationRequest_t(location, byteCount));
}

void Device100_t::GetLocationMps(const ZelStorageLocation_t& location, std::ostream& out) {
  ReadLocationMps(LocationRequest_t(location, 0).Encode100(), out);
}

std::unique_ptr<ZelWaypoint_t> Device100_t::NewWaypoint() const { return std::make_unique<ZelWaypointD109_t>(); }

std::unique_ptr<ZelWaypoint_t> Device100_t::GetWaypoint(std::uint32_t index) {
  return ReadWaypoint<ZelWaypointD109_t>(index);
}

bool Device100_t::PutWaypoint(const ZelWaypoint_t& waypoint) { return WriteWaypoint(waypoint, kVersion); }

// This version does not ask the handheld for category names, so the caller's list stays as it is.
void Device100_t::GetWaypointCategories(std::vector<std::wstring>&) {}

// Nothing is sent, and false tells the caller that the names were not stored.
bool Device100_t::PutWaypointCategories(const std::vector<std::wstring>&) { return false; }

Device110_t::Device110_t() {
  Initialize(std::make_unique<OutputStream110_t>());
  // The capacities hold 20, 40 and 60 entries of four bytes. If even 240 bytes overflow, the loop
  // ends and no protocols are set.
  for (const std::size_t capacity : {80u, 160u, 240u}) {
    std::vector<std::uint8_t> answer(capacity);
    std::uint32_t size = 0;
    try {
      size = InvokeDeviceFunction(kZelLibrary, L"GetDevicePCP", {}, answer);
    } catch (const MemoryOverflow_t&) {
      // This handler must come before the general one, since MemoryOverflow_t is itself an
      // Exception_t and would otherwise end the attempts.
      continue;
    } catch (const Exception_t&) {
      // The protocol list is optional: the device is still constructed when the call fails.
      return;
    }
    ioa::Protocols_t protocols;
    // An entry is a letter, a skipped byte and a number with its low byte first. The bytes 'A', 0,
    // 0x64, 0x00 give A100.
    for (std::size_t at = 0; at + 4 <= size; at += 4)
      protocols.push_back({static_cast<char>(answer[at]),
                           static_cast<std::uint16_t>(answer[at + 2] | (answer[at + 3] << 8))});
    SetProtocols(protocols);
    return;
  }
}

ioa::ProductData_t Device110_t::GetProductData() {
  const UnitInfo_t info = GetUnitInfo();
  // Asks the handheld each time it is called. The version is reinterpreted as a signed 16-bit
  // number for ProductData_t.
  return ioa::ProductData_t(info.GetProductId(), static_cast<std::int16_t>(info.GetSoftwareVersion()),
                            {FromAnsi(info.GetDescription())});
}

void Device110_t::GetStorageLocations(std::vector<ZelStorageLocation_t>& locations, std::uint8_t kind) {
  ReadStorageLocations(locations, kind, ZelStorageLocation_t::kRecordSize110, &ZelStorageLocation_t::FromRecord110);
}

void Device110_t::OpenLocationForWrite(const ZelStorageLocation_t& location, std::uint32_t byteCount) {
  GetOutputStream().Open(kZelLibrary, L"OpenLocationForWrite", LocationRequest_t(location, byteCount));
}

void Device110_t::GetLocationMps(const ZelStorageLocation_t& location, std::ostream& out) {
  ReadLocationMps(LocationRequest_t(location, 0).Encode110(), out);
}

std::unique_ptr<ZelWaypoint_t> Device110_t::NewWaypoint() const { return std::make_unique<ZelWaypointD110_t>(); }

std::unique_ptr<ZelWaypoint_t> Device110_t::GetWaypoint(std::uint32_t index) {
  return ReadWaypoint<ZelWaypointD110_t>(index);
}

bool Device110_t::PutWaypoint(const ZelWaypoint_t& waypoint) { return WriteWaypoint(waypoint, kVersion); }

void Device110_t::GetWaypointCategories(std::vector<std::wstring>& names) {
  std::vector<std::uint8_t> answer(kCategoryCount * kCategoryNameSize);
  GLO_ASSERT(InvokeDeviceFunction(kZelLibrary, L"GetWaypointCategories", {}, answer) == answer.size());
  std::array<std::uint8_t, kCategoryCount * kCategoryNameSize> bytes{};
  std::copy(answer.begin(), answer.end(), bytes.begin());
  const std::vector<std::wstring> read = DecodeCategories(bytes);
  // The list is lengthened when needed but not shortened, so names beyond the handheld's
  // categories survive.
  if (names.size() < kCategoryCount) names.resize(kCategoryCount);
  for (std::size_t i = 0; i < kCategoryCount; ++i)
    if (!read[i].empty()) names[i] = read[i];
}

bool Device110_t::PutWaypointCategories(const std::vector<std::wstring>& names) {
  // Fewer names would send blank entries for the missing ones. Names beyond kCategoryCount are
  // accepted but not sent.
  GLO_ASSERT(names.size() >= kCategoryCount);
  const auto bytes = EncodeCategories(names);
  const std::vector<std::uint8_t> request(bytes.begin(), bytes.end());
  std::vector<std::uint8_t> answer(1);
  const std::uint32_t size = InvokeDeviceFunction(kZelLibrary, L"PutWaypointCategories", request, answer);
  return Stored(size, answer[0], 0, L"PutWaypointCategories");
}

std::unique_ptr<Device_t> CreateDevice() {
  // Keeps the connection up for the version query and the device's constructor, and gives it back
  // on return. The caller needs a use of its own for the device to reach the handheld afterwards.
  const ConnectionPtr_t use;
  const std::uint32_t version = GetDeviceValue(kZelLibrary, L"GetZelRAPIVersion");
  if (version == Device100_t::kVersion) return std::make_unique<Device100_t>();
  if (version == Device110_t::kVersion) return std::make_unique<Device110_t>();
  try {
    // The version error names the unit when it can tell its description.
    GetConnection().SetDeviceName(FromAnsi(GetUnitInfo().GetDescription()));
  } catch (const glo::Exception_t&) {
  }
  // Thrown after the attempt above because the exception reads the device name while it is
  // constructed. If that attempt failed, the earlier name is used.
  throw UnknownApiVersion_t(GLO_HERE, version);
}

// An empty result means that the free space is unknown, which is different from a reported 0. A
// failed call, a missing connection and a reply under 8 bytes all end that way.
glo::Optional_t<unsigned long long> GetDiskFreeSpace(const std::wstring& root) {
  const std::vector<std::uint8_t> request = ToUtf16(root);
  std::vector<std::uint8_t> answer(8);
  try {
    if (InvokeDeviceFunction(kZelLibraryFile, L"GetDiskFreeSpace", request, answer) != 8) return {};
  } catch (const Error_t&) {
    return {};
  } catch (const InitializationError_t&) {
    // No handheld holds no free space either.
    return {};
  }
  unsigned long long free = 0;
  // The reply has its low byte first, so the loop starts at the last byte and shifts upwards. The
  // bytes 00 10 followed by six zeros give 0x1000, or 4096.
  for (int i = 7; i >= 0; --i) free = (free << 8) | answer[static_cast<std::size_t>(i)];
  return free;
}

}  // namespace ppd
