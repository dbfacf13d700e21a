// Setup's own small client of the device protocol for GPS units on USB:
// unit detection, one USB session per process (three worker threads, a
// receive queue and a single send slot), and the requests built on it. None
// of it throws; results are small codes, flags and neutral values. Setup's
// install flow never calls it; the map-file checks on a unit do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "DeviceChecks.h"

namespace setup {

// One packet as requests build it and the queue hands it back: a 12-byte
// little-endian header and the payload.
struct UsbPacket {
  std::uint8_t type = 0;  // 0 transport, 20 application
  std::uint8_t reserved1[3] = {};
  std::uint16_t id = 0;
  std::uint8_t reserved2[2] = {};
  std::uint32_t size = 0;  // data bytes that follow
  std::uint8_t data[4084] = {};
};
static_assert(sizeof(UsbPacket) == 4096);

inline constexpr std::size_t kUsbHeaderSize = 12;
inline constexpr std::size_t kUsbPacketBytes = 4096;

// Send outcomes.
inline constexpr int kUsbSendWritten = 16;
inline constexpr int kUsbSendTimedOut = 1;
inline constexpr int kUsbSendFailed = 2;
inline constexpr int kUsbSendPending = 17;

// The presence checks and the ids of the units the client looks for; the
// process keeps one copy. By default: no test mode, the maker's GPS units.
void UseDeviceClientChecks(const DeviceChecks_t& checks);

// Unit detection.
bool UnitIsConnected();
bool UnitProbeNames1200();
bool UnitProbeNames1300();
std::int32_t UnitCountConnected();

// The USB session.
bool UsbOpenSession();
void UsbCloseSession();
bool UsbIsSessionOpen();
int UsbSendPacket(const void* bytes, std::size_t length);
int UsbSendPacketTimed(const void* bytes, std::size_t length, std::uint32_t timeoutMs);
void UsbPeekPacket(bool& available, std::size_t& length);
// Copies the oldest packet (never more than it brought, nor 4096 bytes).
void UsbPopPacket(std::uint8_t* buffer);
// The receive queue's room, for the growth rule.
std::size_t UsbQueueCapacity();

// Requests.
void UnitSendRequest(UsbPacket packet);
bool UnitSupportsProtocol(const std::wstring& tag);
bool UnitSupportsA900();
bool UnitSupportsA907();
bool UnitSupportsA916();
bool UnitGetUnitId(std::uint32_t& id);
std::uint16_t UnitGetProductId();
std::uint16_t UnitGetSoftwareVersion();
bool UnitIsProduct210Or404();
void UnitGetProductDescriptions(std::vector<std::wstring>& descriptions);
void UnitGetExtendedDescriptions(std::vector<std::wstring>& descriptions);
void UnitGetProtocols(std::vector<std::wstring>& protocols);
std::wstring UnitGetDateTime();
std::uint64_t UnitGetRegionSize(std::uint8_t region);
std::uint32_t UnitGetMapRegionInfo(std::uint16_t& first, std::uint16_t& second, std::uint32_t& third);
bool UnitFindInventoryEntry(std::uint32_t kind, std::wstring& family, std::wstring& partNumber);
void UnitSendCommand0();
void UnitSendCommand8();
bool UnitSendCommand53();
std::wstring UnitGetVergpromVersion();
std::wstring UnitGetVersmapVersion();
void UnitCloseSession();

// Entry points.
std::int32_t DeviceGetUnitCount();
std::uint32_t DeviceGetUnitId();
std::uint16_t DeviceGetProductId();
std::uint16_t DeviceGetSoftwareVersion();
std::wstring DeviceGetDateTime();
void DeviceGetProductDescriptions(std::vector<std::wstring>& descriptions);
void DeviceGetExtendedDescriptions(std::vector<std::wstring>& descriptions);
void DeviceGetProtocols(std::vector<std::wstring>& protocols);
int DeviceSupportsProtocol(const std::wstring& tag);
int DeviceIsProduct210Or404();
std::uint64_t DeviceGetRegionSize(std::uint8_t region);
int DeviceSupportsA900();
int DeviceSupportsA907();
void DeviceCloseSession();
void DeviceSendCommand0();
void DeviceSendCommand8();
std::uint32_t DeviceGetMapRegionInfo(std::uint16_t& first, std::uint16_t& second, std::uint32_t& third);
std::wstring DeviceGetVergpromVersion();
std::wstring DeviceGetVersmapVersion();

// Prints a packet to standard output.
void DumpPacket(const UsbPacket& packet);
void DumpPacketData(const UsbPacket& packet, std::uint32_t count);

}  // namespace setup
