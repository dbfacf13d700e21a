/*
 * Plays the protocol side of a GPS unit without any transport: a host frame goes into Answer, and
 * the unit's reply frames come back as a vector. Answer logs the frame, lets a function set by
 * SetAnswer take over, and otherwise chooses by packet id, with helpers for commands and file
 * requests. Region writes depend on order: an erase selects and empties a region, and the data
 * packets after it land there. Received, Region and Completed hand out copies made under the mutex
 * that Answer holds.
 */
#include "SimUnit.h"

#include <algorithm>

namespace tst {

namespace {

void PutU16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  // Numbers go out low byte first, whatever the host's byte order: 0x0F31 becomes 31 0F.
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void PutU64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void PutText(std::vector<std::uint8_t>& out, const std::string& text) {
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(0);
}

// Reads width bytes, low byte first, so 34 12 with width 2 gives 0x1234. Nothing is checked here:
// the caller must make sure that at + width lies within d, and width must not exceed 4.
std::uint32_t GetU(const std::vector<std::uint8_t>& d, std::size_t at, int width) {
  std::uint32_t v = 0;
  for (int i = 0; i < width; ++i) v |= static_cast<std::uint32_t>(d[at + i]) << (8 * i);
  return v;
}

// A region write further out than this is dropped, not stored.
constexpr std::size_t kMaxRegion = 16u << 20;
// File bytes per data packet; with the index byte in front, a full packet body is 255 bytes.
constexpr std::size_t kFilePacket = 254;

}  // namespace

void SimCore_t::SetAnswer(std::uint16_t id, std::function<std::vector<iol::Frame_t>(const iol::Frame_t&)> answer) {
  std::lock_guard<std::mutex> g(m_mutex);
  if (!answer) {
    m_answers.erase(id);
    return;
  }
  m_answers[id] = std::move(answer);
}

std::vector<iol::Frame_t> SimCore_t::Received() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_received;
}

std::vector<std::uint8_t> SimCore_t::Region(std::uint16_t region) {
  std::lock_guard<std::mutex> g(m_mutex);
  auto it = m_regions.find(region);
  // Looks up with find rather than operator[], so asking for an unknown region does not create it.
  // An erased but unwritten region gives the same empty result.
  return it == m_regions.end() ? std::vector<std::uint8_t>{} : it->second;
}

std::vector<std::uint16_t> SimCore_t::Completed() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_completed;
}

std::vector<iol::Frame_t> SimCore_t::Answer(const iol::Frame_t& frame) {
  std::lock_guard<std::mutex> g(m_mutex);
  // Logged before anything is decided, so frames that are malformed or get no answer show up in
  // Received too.
  m_received.push_back(frame);
  const std::vector<std::uint8_t>& d = frame.GetBytes();
  // A scripted answer wins over the built-in one for the same id. It runs with m_mutex held, so it
  // must not call SetAnswer, Received, Region or Completed on this core; they would block on the
  // same mutex.
  if (auto it = m_answers.find(frame.GetId()); it != m_answers.end()) return it->second(frame);
  switch (frame.GetId()) {
    case kProductRequest: {
      std::vector<std::uint8_t> product;
      PutU16(product, m_fixture.productId);
      PutU16(product, m_fixture.softwareVersion);
      product.insert(product.end(), m_fixture.description.begin(), m_fixture.description.end());
      product.push_back(0);
      for (const std::string& more : m_fixture.moreDescriptions) PutText(product, more);
      std::vector<iol::Frame_t> out{iol::Frame_t(255, std::move(product))};
      if (!m_fixture.protocols.empty() || m_fixture.emptyProtocolArray) {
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
      // The top byte is widened before the shift because a value of 0x80 or more would not fit a
      // signed int. 9600 arrives as 80 25 00 00.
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
      // The screen stream goes out exactly as scripted, without a count or completion frame, and
      // takes precedence over records listed for command 32.
      if (command == 32 && !m_fixture.screen.empty()) return m_fixture.screen;
      // A command listed with no records still gets a count of 0 and a completion; only an
      // unlisted one goes on to AnswerCommand.
      if (it == m_fixture.records.end()) return AnswerCommand(command);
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
      if (d.size() >= 2) {
        // Data packets carry an offset but no region number, so the region erased last is
        // remembered as their target.
        m_erasedRegion = static_cast<std::uint16_t>(GetU(d, 0, 2));
        m_regions[m_erasedRegion].clear();
      }
      // Restarted before the silent case returns, so statusAfterData counts from the latest erase
      // even when that erase got no status.
      m_dataPackets = 0;
      if (m_faults.eraseSilent) return {};
      std::vector<std::uint8_t> status;
      PutU16(status, m_fixture.regionStatus);
      return {iol::Frame_t(74, std::move(status))};
    }
    case 36: {  // region data: offset, bytes
      if (d.size() < 4) return {};
      // With statusAfterData at 2, packets 0 and 1 are stored, and the third and later ones get
      // the status instead and are not stored. A negative value turns this off and leaves the
      // counter alone.
      if (m_faults.statusAfterData >= 0 && m_dataPackets++ >= m_faults.statusAfterData) {
        std::vector<std::uint8_t> status;
        PutU16(status, m_faults.dataStatus);
        return {iol::Frame_t(74, std::move(status))};
      }
      const std::size_t offset = GetU(d, 0, 4);
      const std::size_t size = d.size() - 4;
      if (offset + size > kMaxRegion) return {};
      std::vector<std::uint8_t>& region = m_regions[m_erasedRegion];
      // The region only grows, so packets may come in any order. Ten bytes at offset 100 of an
      // empty region make it 110 bytes long, the first 100 of them zero.
      if (region.size() < offset + size) region.resize(offset + size);
      std::copy(d.begin() + 4, d.end(), region.begin() + static_cast<std::ptrdiff_t>(offset));
      return {};
    }
    case 45:  // region complete
      if (d.size() >= 2) m_completed.push_back(static_cast<std::uint16_t>(GetU(d, 0, 2)));
      return {};
    case 526: {  // unit name request
      std::vector<std::uint8_t> name;
      PutText(name, m_fixture.unitName);
      return {iol::Frame_t(525, std::move(name))};
    }
    case 980: {  // region size request
      if (d.empty()) return {};
      std::vector<std::uint8_t> size;
      auto it = m_fixture.regionSizes.find(d[0]);
      PutU64(size, static_cast<std::uint64_t>(it == m_fixture.regionSizes.end() ? 0 : it->second));
      // The region number follows the eight size bytes, so the host can match the answer to its
      // request.
      size.push_back(d[0]);
      return {iol::Frame_t(981, std::move(size))};
    }
    case 89:  // file-transfer request
      return AnswerFileRequest(d);
    default:
      return {};
  }
}

// Runs with m_mutex already held by Answer and must not lock it again.
std::vector<iol::Frame_t> SimCore_t::AnswerCommand(std::uint16_t command) {
  auto body = [](std::uint16_t id, const std::vector<std::uint8_t>& bytes) {
    return bytes.empty() ? std::vector<iol::Frame_t>{} : std::vector<iol::Frame_t>{iol::Frame_t(id, bytes)};
  };
  switch (command) {
    case 5: {  // date and time
      const SimFixture_t::Time_t& t = m_fixture.time;
      // The hour takes two bytes, unlike minute and second, which makes the body eight bytes long.
      // The fixture's default time gives 07 0E D9 07 0D 00 05 2A.
      std::vector<std::uint8_t> time{t.month, t.day};
      PutU16(time, t.year);
      PutU16(time, t.hour);
      time.push_back(t.minute);
      time.push_back(t.second);
      return {iol::Frame_t(14, std::move(time))};
    }
    case 14: {  // unit id
      std::vector<std::uint8_t> id;
      PutU32(id, m_fixture.unitId);
      return {iol::Frame_t(38, std::move(id))};
    }
    case 63:
      return body(95, m_fixture.regionInfo);
    case 151:
      return body(247, m_fixture.inventory);
    case 644:
      return body(1501, m_fixture.initFix);
    default:
      return {};
  }
}

std::vector<iol::Frame_t> SimCore_t::AnswerFileRequest(const std::vector<std::uint8_t>& d) {
  // Operation, two qualifiers, then the name.
  std::string name;
  // The name starts at byte 6 and ends at a zero byte or at the end of the request, so a missing
  // terminator is tolerated.
  for (std::size_t i = 6; i < d.size() && d[i] != 0; ++i) name += static_cast<char>(d[i]);
  auto it = m_fixture.files.find(name);
  if (d.size() < 7 || it == m_fixture.files.end()) {
    std::vector<std::uint8_t> error;
    PutU16(error, 2);  // no such file
    error.push_back(0);
    return {iol::Frame_t(92, std::move(error))};
  }
  const std::vector<std::uint8_t>& file = it->second;
  // Rounds up, and gives an empty file one packet: 0 and 254 bytes take 1 packet, 255 and 508 take
  // 2.
  const std::size_t packets = file.size() / kFilePacket + (file.size() % kFilePacket != 0 || file.empty() ? 1 : 0);
  std::vector<std::uint8_t> length;
  PutU32(length, static_cast<std::uint32_t>(packets));
  std::vector<iol::Frame_t> out{iol::Frame_t(91, std::move(length))};
  for (std::size_t i = 0; i < packets; ++i) {
    // The index is a single byte, so it starts again at 0 after 256 packets, which is 65024 file
    // bytes.
    std::vector<std::uint8_t> data{static_cast<std::uint8_t>(i)};
    const std::size_t at = i * kFilePacket;
    // The last packet carries what remains; for an empty file that is nothing but the index.
    const std::size_t n = std::min(kFilePacket, file.size() - at);
    data.insert(data.end(), file.begin() + static_cast<std::ptrdiff_t>(at),
                file.begin() + static_cast<std::ptrdiff_t>(at + n));
    out.emplace_back(90, std::move(data));
  }
  return out;
}

}  // namespace tst
