#include "XFR_SerialDetector.h"

#include "GLO_Exception.h"
#include "IOA_Channel.h"
#include "IOS_SerialLink.h"
#include "SPO_CommFile.h"
#include "SPO_Enumerate.h"
#include "WIN_StructuredException.h"

namespace xfr {

namespace {

constexpr char kWakeUp[] = "$PQVXO,,G\r\n";
constexpr std::uint32_t kWakeUpRates[] = {4800, 9600, 2400, 19200, 1200, 38400, 600, 300};
constexpr std::int32_t kWakeUpWriteTimeout = 1000;

}  // namespace

SerialDetector_t::SerialDetector_t(bool quick) : SerialDetector_t(quick, spo::GetSerialPortsToSearch()) {}

SerialDetector_t::SerialDetector_t(bool quick, const std::vector<std::wstring>& ports) : m_quick(quick) {
  m_ports.reserve(ports.size());
  m_threads.reserve(ports.size());
  for (const std::wstring& name : ports) {
    auto port = std::make_shared<Port_t>(name, quick);
    m_ports.push_back(port);
    m_threads.push_back(std::make_unique<afx::Thread_t>(&SerialDetectThreadProc, std::shared_ptr<void>(port), false));
  }
}

SerialDetector_t::~SerialDetector_t() {
  try {
    StopThreads();
  } catch (...) {
  }
}

void SerialDetector_t::Detect(std::vector<Result_t>& results) {
  results.clear();
  if (m_ports.empty()) return;
  std::vector<thr::Event_t> done;
  for (const auto& port : m_ports) done.push_back(port->done);
  thr::WaitAll(done, m_quick ? kQuickWait : kFullWait);
  StopThreads();
  for (const auto& port : m_ports) {
    std::lock_guard<std::mutex> guard(port->lock);
    if (port->found) results.push_back({port->portName, port->displayName, port->protocols, port->productData});
  }
}

void SerialDetector_t::StopThreads() {
  // Each thread object, as it goes, tells its thread to stop and waits up to
  // 3000 ms; a thread still running then goes on alone and ends by itself.
  static_assert(kStopWait == 3000);
  for (std::unique_ptr<afx::Thread_t>& thread : m_threads) thread.reset();
  m_threads.clear();
  // From here on no thread writes a record, whether it ended or not.
  for (const auto& port : m_ports) {
    std::lock_guard<std::mutex> guard(port->lock);
    port->closed = true;
  }
}

unsigned SerialDetectThreadProc(afx::Thread_t::Block_t& block) {
  win::InstallStructuredExceptionTranslator();
  const thr::Event_t terminate = block.stop;
  DetectSerialUnit(terminate, *static_cast<SerialDetector_t::Port_t*>(block.argument));
  return 0;
}

void DetectSerialUnit(const thr::Event_t& terminate, SerialDetector_t::Port_t& port) {
  try {
    if (!port.quick) SendWakeUp(port.portName);
    ios::SerialLink_t link(terminate, port.portName, 9600);
    if (port.quick) link.SetDefaultTimeout(SerialDetector_t::kQuickLinkTimeout);
    ioa::Channel_t channel(link);
    const std::wstring name = channel.GetDeviceName(port.portName);
    std::lock_guard<std::mutex> guard(port.lock);
    if (port.closed || terminate.Wait(0)) return;
    port.protocols = channel.GetProtocols();
    port.productData = channel.GetProductData();
    port.displayName = name;
    port.found = 1;
    thr::Event_t(port.done).Set();
  } catch (const glo::Terminate_t&) {
  } catch (...) {
    // Not a unit, or not one that answers: no message.
    if (!terminate.Wait(0)) thr::Event_t(port.done).Set();
  }
}

void SendWakeUp(const std::wstring& portName) {
  for (std::uint32_t rate : kWakeUpRates) {
    try {
      spo::CommFile_t port;
      port.OpenAndConfigure(portName, rate, 0, 8, 0, false, false, false, 16384, 4096, 0x11, 0x13, 256, 256);
      const thr::Event_t cancel(true, false);
      port.Write(kWakeUp, sizeof kWakeUp - 1, kWakeUpWriteTimeout, cancel);
    } catch (const glo::Exception_t&) {
      // A port that cannot take the sentence at this rate may at the next.
    }
  }
}

}  // namespace xfr
