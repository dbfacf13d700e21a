// Finds GPS units on the serial ports: one thread per port wakes the unit
// up, opens the serial link and the application channel on it, and keeps
// what the unit told about itself. The detector collects the results within
// a bounded time.
#pragma once

#include "AFX_Thread.h"
#include "GLO_NonCopyable.h"
#include "IOA_ProductData.h"
#include "IOA_Protocols.h"
#include "THR_Event.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace xfr {

class SerialDetector_t : public glo::NonCopyable_t {
 public:
  // What one port's thread found. Shared by the detector and the thread, so
  // a thread that outlives its stop still finds it intact.
  struct Port_t {
    Port_t(const std::wstring& name, bool quickDetection) : quick(quickDetection ? 1 : 0), portName(name) {}
    std::uint8_t found = 0;
    std::uint8_t quick;
    thr::Event_t done{true, false};
    std::wstring portName;
    std::wstring displayName;
    ioa::Protocols_t protocols;
    ioa::ProductData_t productData;
    // Why no unit answered there, once the thread knows.
    std::wstring failure;
    // Held while the thread stores; closed once the detector has stopped the
    // threads, after which the thread stores nothing.
    std::mutex lock;
    bool closed = false;
  };

  struct Result_t {
    std::wstring portName;
    std::wstring displayName;
    ioa::Protocols_t protocols;
    ioa::ProductData_t productData;
  };

  static constexpr std::int32_t kQuickLinkTimeout = 667;
  static constexpr std::uint32_t kQuickWait = 3000;
  static constexpr std::uint32_t kFullWait = 10000;
  static constexpr std::uint32_t kStopWait = 3000;

  // Searches the ports the settings name.
  explicit SerialDetector_t(bool quick);
  SerialDetector_t(bool quick, const std::vector<std::wstring>& ports);
  ~SerialDetector_t();

  // Waits for the ports, stops the threads and lists the units found, in
  // the order of the ports. The debug trace gets one line per reason ports
  // gave no unit, naming them; the ports' own errors write none.
  void Detect(std::vector<Result_t>& results);
  void StopThreads();

  // The port records in the order of the ports, for watching detection.
  const std::vector<std::shared_ptr<Port_t>>& GetPorts() const { return m_ports; }

 private:
  bool m_quick;
  std::vector<std::shared_ptr<Port_t>> m_ports;
  std::vector<std::unique_ptr<afx::Thread_t>> m_threads;
};

unsigned SerialDetectThreadProc(afx::Thread_t::Block_t& block);
void DetectSerialUnit(const thr::Event_t& terminate, SerialDetector_t::Port_t& port);
// Writes the wake-up sentence at each of the wake-up rates; nothing is read.
void SendWakeUp(const std::wstring& portName);

}  // namespace xfr
