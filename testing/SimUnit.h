// The protocol core of the simulated GPS unit, shared by every front (the
// serial front on a pseudo-terminal, the USB one, an in-memory link). It is
// scripted by a small fixture and answers whole frames by packet id; the
// fronts carry them. It answers the application channel: identification,
// commands, region writes, file transfers and the information packets.
// Fault knobs make it misbehave the way real units do.
#pragma once

#include "IOL_Frame.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tst {

struct SimFixture_t {
  std::uint16_t productId = 0x0F31;
  std::uint16_t softwareVersion = 320;
  std::string description = "Quellmark Rover 7";
  // Protocol capability array: tag letter and number, in the unit's order.
  std::vector<std::pair<char, std::uint16_t>> protocols;
  // Sent, after a records packet with their count, for a command of this number.
  std::map<std::uint16_t, std::vector<iol::Frame_t>> records;
  // The status answered to an erase request.
  std::uint16_t regionStatus = 0;

  // Application channel. Further product descriptions after the first.
  std::vector<std::string> moreDescriptions;
  // Sends a protocol array without entries when protocols is empty (else none at all).
  bool emptyProtocolArray = false;
  std::uint32_t unitId = 0x3A5C0017;
  // The answer to a name request; empty answers an empty name.
  std::string unitName;
  struct Time_t {
    std::uint8_t month = 7;
    std::uint8_t day = 14;
    std::uint16_t year = 2009;
    std::uint16_t hour = 13;
    std::uint8_t minute = 5;
    std::uint8_t second = 42;
  } time;
  // Region sizes by region number; an unlisted region has size 0.
  std::map<std::uint8_t, std::int64_t> regionSizes;
  // Bodies of the information packets; an empty one is not answered.
  std::vector<std::uint8_t> regionInfo;  // command 63, packet 95
  std::vector<std::uint8_t> inventory;   // command 151, packet 247
  std::vector<std::uint8_t> initFix;     // command 644, packet 1501
  // Files the unit hands out by name through the file-transfer protocol.
  std::map<std::string, std::vector<std::uint8_t>> files;
  // The screen stream (packets 69) answered to command 32; none when empty.
  std::vector<iol::Frame_t> screen;
};

struct SimFaults_t {
  bool silent = false;                   // hears nothing, answers nothing
  int nakNext = 0;                       // data frames answered by a NAK
  int badFrameNext = 0;                  // own frames sent with a wrong checksum (right on a NAK)
  int abortNext = 0;                     // data frames answered by abortId instead of an ACK
  std::uint16_t abortId = 74;
  std::set<std::uint32_t> refusedRates;  // accepted, but the unit is deaf at them
  bool ignoreBaudRequest = false;        // a baud request gets no acceptance
  std::map<std::uint32_t, std::uint32_t> acceptAs;  // answer a requested rate with another
  bool eraseSilent = false;              // an erase request gets no status
  int statusAfterData = -1;              // region-data packets taken before a status answers one
  std::uint16_t dataStatus = 3;          // the status sent then
};

class SimCore_t {
 public:
  static constexpr std::uint16_t kCommand = 10;
  static constexpr std::uint16_t kBaudRequest = 48;
  static constexpr std::uint16_t kBaudAccept = 49;
  static constexpr std::uint16_t kProductRequest = 254;

  explicit SimCore_t(SimFixture_t fixture = {}) : m_fixture(std::move(fixture)) {}

  // The frames a data frame from the host is answered with. Built-in
  // answers: product data and protocol array, baud acceptance, records for a
  // command, erase status; anything else by the table of SetAnswer.
  std::vector<iol::Frame_t> Answer(const iol::Frame_t& frame);
  // Scripts the answer to frames of one id; later steps add their own. An
  // empty function gives the id back to the built-in answers.
  void SetAnswer(std::uint16_t id, std::function<std::vector<iol::Frame_t>(const iol::Frame_t&)> answer);

  SimFaults_t& Faults() { return m_faults; }
  const SimFixture_t& Fixture() const { return m_fixture; }
  // The rate the unit runs at; the serial front hears only at it (or at 9600, where a confused unit falls back).
  std::uint32_t GetRate() const { return m_rate; }
  void SetRate(std::uint32_t rate) { m_rate = rate; }
  // Data frames received, in order.
  std::vector<iol::Frame_t> Received();
  // The bytes written into a memory region, and the regions told complete, in order.
  std::vector<std::uint8_t> Region(std::uint16_t region);
  std::vector<std::uint16_t> Completed();
  std::mutex& Mutex() { return m_mutex; }

 private:
  std::vector<iol::Frame_t> AnswerCommand(std::uint16_t command);
  std::vector<iol::Frame_t> AnswerFileRequest(const std::vector<std::uint8_t>& request);

  SimFixture_t m_fixture;
  SimFaults_t m_faults;
  std::uint32_t m_rate = 9600;
  std::map<std::uint16_t, std::function<std::vector<iol::Frame_t>(const iol::Frame_t&)>> m_answers;
  std::vector<iol::Frame_t> m_received;
  std::map<std::uint16_t, std::vector<std::uint8_t>> m_regions;
  std::uint16_t m_erasedRegion = 0;
  int m_dataPackets = 0;
  std::vector<std::uint16_t> m_completed;
  std::mutex m_mutex;
};

}  // namespace tst
