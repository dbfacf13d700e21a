// The protocol core of the simulated GPS unit, shared by every front (the
// serial front on a pseudo-terminal, later the USB one). It is scripted by a
// small fixture and answers whole frames by packet id; the fronts carry
// them. Fault knobs make it misbehave the way real units do.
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
  // Scripts the answer to frames of one id; later steps add their own.
  void SetAnswer(std::uint16_t id, std::function<std::vector<iol::Frame_t>(const iol::Frame_t&)> answer);

  SimFaults_t& Faults() { return m_faults; }
  const SimFixture_t& Fixture() const { return m_fixture; }
  // The rate the unit runs at; the serial front hears only at it (or at 9600, where a confused unit falls back).
  std::uint32_t GetRate() const { return m_rate; }
  void SetRate(std::uint32_t rate) { m_rate = rate; }
  // Data frames received, in order.
  std::vector<iol::Frame_t> Received();
  std::mutex& Mutex() { return m_mutex; }

 private:
  SimFixture_t m_fixture;
  SimFaults_t m_faults;
  std::uint32_t m_rate = 9600;
  std::map<std::uint16_t, std::function<std::vector<iol::Frame_t>(const iol::Frame_t&)>> m_answers;
  std::vector<iol::Frame_t> m_received;
  std::mutex m_mutex;
};

}  // namespace tst
