#include "SimUnit.h"

namespace tst {

namespace {

void PutU16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

void SimCore_t::SetAnswer(std::uint16_t id, std::function<std::vector<iol::Frame_t>(const iol::Frame_t&)> answer) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_answers[id] = std::move(answer);
}

std::vector<iol::Frame_t> SimCore_t::Received() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_received;
}

std::vector<iol::Frame_t> SimCore_t::Answer(const iol::Frame_t& frame) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_received.push_back(frame);
  const std::vector<std::uint8_t>& d = frame.GetBytes();
  if (auto it = m_answers.find(frame.GetId()); it != m_answers.end()) return it->second(frame);
  switch (frame.GetId()) {
    case kProductRequest: {
      std::vector<std::uint8_t> product;
      PutU16(product, m_fixture.productId);
      PutU16(product, m_fixture.softwareVersion);
      product.insert(product.end(), m_fixture.description.begin(), m_fixture.description.end());
      product.push_back(0);
      std::vector<iol::Frame_t> out{iol::Frame_t(255, std::move(product))};
      if (!m_fixture.protocols.empty()) {
        std::vector<std::uint8_t> array;
        for (const auto& [tag, number] : m_fixture.protocols) {
          array.push_back(static_cast<std::uint8_t>(tag));
          PutU16(array, number);
        }
        out.emplace_back(253, std::move(array));
      }
      return out;
    }
    case kBaudRequest: {
      if (m_faults.ignoreBaudRequest || d.size() < 4) return {};
      std::uint32_t rate = d[0] | d[1] << 8 | d[2] << 16 | static_cast<std::uint32_t>(d[3]) << 24;
      if (auto it = m_faults.acceptAs.find(rate); it != m_faults.acceptAs.end()) rate = it->second;
      std::vector<std::uint8_t> accept;
      PutU32(accept, rate);
      return {iol::Frame_t(kBaudAccept, std::move(accept))};
    }
    case kCommand: {
      if (d.size() < 2) return {};
      const std::uint16_t command = static_cast<std::uint16_t>(d[0] | d[1] << 8);
      auto it = m_fixture.records.find(command);
      if (it == m_fixture.records.end()) return {};
      std::vector<std::uint8_t> count;
      PutU16(count, static_cast<std::uint16_t>(it->second.size()));
      std::vector<iol::Frame_t> out{iol::Frame_t(27, std::move(count))};
      out.insert(out.end(), it->second.begin(), it->second.end());
      std::vector<std::uint8_t> done;
      PutU16(done, command);
      out.emplace_back(12, std::move(done));
      return out;
    }
    case 75: {  // erase of a memory region
      std::vector<std::uint8_t> status;
      PutU16(status, m_fixture.regionStatus);
      return {iol::Frame_t(74, std::move(status))};
    }
    default:
      return {};
  }
}

}  // namespace tst
