#include "XFR_SerialDetector.h"

#include "GLO_Exception.h"
#include "GLO_StringConv.h"
#include "IOA_Channel.h"
#include "IOS_SerialLink.h"
#include "SPO_CommFile.h"
#include "SPO_Enumerate.h"
#include "SPO_Exception.h"
#include "WIN_StructuredException.h"

#include <exception>
#include <string>
#include <utility>

namespace xfr {

namespace {

constexpr char kWakeUp[] = "$PQVXO,,G\r\n";
constexpr std::uint32_t kWakeUpRates[] = {4800, 9600, 2400, 19200, 1200, 38400, 600, 300};
constexpr std::int32_t kWakeUpWriteTimeout = 1000;

// The words of a failure that is not the port's own: the unit's answer could
// not be read as one. Its message, where it has one, on one line.
std::wstring NotUnderstood(const std::wstring& message) {
  std::wstring line;
  for (const wchar_t c : message) {
    if (c == L'\r') continue;
    line += c == L'\n' ? L' ' : c;
  }
  while (!line.empty() && line.back() == L' ') line.pop_back();
  return line.empty() ? L"no answer understood" : L"no answer understood: " + line;
}

// One line per reason, in the order of the first port it stopped.
void TraceFailures(const std::vector<std::shared_ptr<SerialDetector_t::Port_t>>& ports) {
  std::vector<std::pair<std::wstring, std::vector<std::wstring>>> causes;
  for (const auto& port : ports) {
    std::lock_guard<std::mutex> guard(port->lock);
    if (port->found) continue;
    const std::wstring cause = port->failure.empty() ? L"no answer before the search ended" : port->failure;
    auto it = causes.begin();
    while (it != causes.end() && it->first != cause) ++it;
    if (it == causes.end()) {
      causes.emplace_back(cause, std::vector<std::wstring>());
      it = causes.end() - 1;
    }
    it->second.push_back(port->portName);
  }
  for (const auto& [cause, names] : causes) {
    std::wstring line = L"Serial ports ";
    for (std::size_t i = 0; i < names.size(); ++i) line += (i ? L", " : L"") + names[i];
    line += L": " + std::to_wstring(names.size()) + L" not answering, " + cause;
    glo::TraceError(GLO_HERE, glo::WideToNarrow(line, glo::CodePage_t(65001)));
  }
}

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
  TraceFailures(m_ports);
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
  // Most ports hold no unit, and each try at a port that cannot be opened
  // would trace a line naming no port: the search traces the reason instead.
  const glo::ErrorTraceHold_t hold;
  std::wstring failure;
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
    return;
  } catch (const glo::Terminate_t&) {
    return;
  } catch (const spo::CommFileError_t& e) {
    failure = e.GetCause();  // the port's own: not a terminal, denied, held, an I/O error
  } catch (const spo::CommError_t& e) {
    failure = e.GetMessage();
  } catch (const glo::Timeout_t&) {
    failure = L"no answer in time";
  } catch (const glo::Exception_t& e) {
    failure = NotUnderstood(e.GetMessage());  // not a unit, or not one that answers: no message
  } catch (const std::exception& e) {
    failure = NotUnderstood(glo::NarrowToWide(std::string(e.what()), glo::CodePage_t(65001)));
  } catch (...) {
    failure = NotUnderstood({});
  }
  if (terminate.Wait(0)) return;
  {
    std::lock_guard<std::mutex> guard(port.lock);
    if (!port.closed) port.failure = failure;
  }
  thr::Event_t(port.done).Set();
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
