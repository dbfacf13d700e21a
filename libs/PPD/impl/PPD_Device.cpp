// Calls into the navigation application's library.
#include "PPD_Device.h"

#include "PPD_Records.h"
#include "rapi.h"

#include <algorithm>

namespace ppd {

namespace {
[[noreturn]] void NotYet() { throw glo::Assert_t(GLO_HERE); }
}  // namespace

// The handheld's last error with the failed call's result and description.
std::wstring InvokeDetails(std::int32_t result, const std::wstring& library, const std::wstring& function,
                           std::size_t requestSize) {
  return L"\nInvoke Result: " + std::to_wstring(result) + L"\nCalling '" + function + L"' on '" + library +
         L"\nInput Size: " + std::to_wstring(requestSize);
}

std::uint32_t InvokeDeviceFunction(const std::wstring& library, const std::wstring& function,
                                   const std::vector<std::uint8_t>& request, std::vector<std::uint8_t>& answer) {
  std::vector<std::uint8_t> reply;
  try {
    reply = GetConnection().GetHandheld().Invoke(library, function, request);
  } catch (const rapi::InvokeError_t& e) {
    throw Error_t(GLO_HERE, e.GetCode(), InvokeDetails(e.GetResult(), library, function, request.size()));
  } catch (const rapi::Error_t& e) {
    throw Error_t(GLO_HERE, e.GetCode(), InvokeDetails(-1, library, function, request.size()));
  }
  if (reply.size() > answer.size()) throw MemoryOverflow_t(GLO_HERE);
  std::copy(reply.begin(), reply.end(), answer.begin());
  return static_cast<std::uint32_t>(reply.size());
}
std::uint32_t GetDeviceValue(const std::wstring&, const std::wstring&) { NotYet(); }
std::string UnitInfo_t::GetDescription() const { NotYet(); }
std::uint16_t UnitInfo_t::GetSoftwareVersion() const { NotYet(); }
std::uint16_t UnitInfo_t::GetProductId() const { NotYet(); }
UnitInfo_t GetUnitInfo() { NotYet(); }
LocationRequest_t::LocationRequest_t(const ZelStorageLocation_t&, std::uint32_t) { NotYet(); }
std::vector<std::uint8_t> LocationRequest_t::Encode100() const { NotYet(); }
std::vector<std::uint8_t> LocationRequest_t::Encode110() const { NotYet(); }
OutputStream_t::OutputStream_t() = default;
OutputStream_t::~OutputStream_t() = default;
void OutputStream_t::Write(const void*, std::uint32_t) { NotYet(); }
void OutputStream_t::Release() noexcept {}
void OutputStream_t::OpenWith(const std::wstring&, const std::wstring&, const std::vector<std::uint8_t>&) { NotYet(); }
void OutputStream100_t::Open(const std::wstring&, const std::wstring&, const LocationRequest_t&) { NotYet(); }
void OutputStream110_t::Open(const std::wstring&, const std::wstring&, const LocationRequest_t&) { NotYet(); }
Device_t::Device_t() = default;
Device_t::~Device_t() = default;
void Device_t::Initialize(std::unique_ptr<OutputStream_t>) { NotYet(); }
void Device_t::Write(const void*, std::uint32_t) { NotYet(); }
std::uint32_t Device_t::GetUnitId() { NotYet(); }
std::uint32_t Device_t::GetWaypointCount() { NotYet(); }
std::uint32_t Device_t::GetTrackCount() { NotYet(); }
std::unique_ptr<TrackRecord_t> Device_t::GetTrackDescription(std::uint32_t) { NotYet(); }
bool Device_t::PutTrack(const TrackRecord_t&, std::uint32_t&) { NotYet(); }
bool Device_t::PutTrackPoints(std::uint32_t, const std::vector<TrackPointRecord_t>&) { NotYet(); }
bool Device_t::GetTrackPoints(std::uint32_t, std::uint32_t, std::uint32_t, std::vector<TrackPointRecord_t>&) {
  NotYet();
}
Device100_t::Device100_t() { NotYet(); }
ioa::ProductData_t Device100_t::GetProductData() { NotYet(); }
void Device100_t::GetStorageLocations(std::vector<ZelStorageLocation_t>&, std::uint8_t) { NotYet(); }
void Device100_t::OpenLocationForWrite(const ZelStorageLocation_t&, std::uint32_t) { NotYet(); }
void Device100_t::GetLocationMps(const ZelStorageLocation_t&, std::ostream&) { NotYet(); }
std::unique_ptr<ZelWaypoint_t> Device100_t::NewWaypoint() const { NotYet(); }
std::unique_ptr<ZelWaypoint_t> Device100_t::GetWaypoint(std::uint32_t) { NotYet(); }
bool Device100_t::PutWaypoint(const ZelWaypoint_t&) { NotYet(); }
void Device100_t::GetWaypointCategories(std::vector<std::wstring>&) { NotYet(); }
bool Device100_t::PutWaypointCategories(const std::vector<std::wstring>&) { NotYet(); }
Device110_t::Device110_t() { NotYet(); }
ioa::ProductData_t Device110_t::GetProductData() { NotYet(); }
void Device110_t::GetStorageLocations(std::vector<ZelStorageLocation_t>&, std::uint8_t) { NotYet(); }
void Device110_t::OpenLocationForWrite(const ZelStorageLocation_t&, std::uint32_t) { NotYet(); }
void Device110_t::GetLocationMps(const ZelStorageLocation_t&, std::ostream&) { NotYet(); }
std::unique_ptr<ZelWaypoint_t> Device110_t::NewWaypoint() const { NotYet(); }
std::unique_ptr<ZelWaypoint_t> Device110_t::GetWaypoint(std::uint32_t) { NotYet(); }
bool Device110_t::PutWaypoint(const ZelWaypoint_t&) { NotYet(); }
void Device110_t::GetWaypointCategories(std::vector<std::wstring>&) { NotYet(); }
bool Device110_t::PutWaypointCategories(const std::vector<std::wstring>&) { NotYet(); }
std::unique_ptr<Device_t> CreateDevice() { NotYet(); }
glo::Optional_t<unsigned long long> GetDiskFreeSpace(const std::wstring& root) {
  std::vector<std::uint8_t> request;
  for (const wchar_t c : root) {
    request.push_back(static_cast<std::uint8_t>(c));
    request.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(c) >> 8));
  }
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
  for (int i = 7; i >= 0; --i) free = (free << 8) | answer[static_cast<std::size_t>(i)];
  return free;
}

}  // namespace ppd
