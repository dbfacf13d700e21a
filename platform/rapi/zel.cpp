// The simulated navigation application's library.
#include "zel.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace rapi {

namespace fs = std::filesystem;

namespace {

// Plays the handheld's side of the desktop's calls: a function name and request bytes come in, and
// answer bytes or an InvokeError_t go out. Load fills the records from a text file; Invoke and
// InvokeStream log the call, apply the configured faults and then work on those records. For a
// location write, InvokeStream adds an entry to writes and returns a LocationStream_t, which fills
// that entry until Release stores it. All three take the same mutex, so Answer and FindLocation
// run with it already held. Version 100 has record sizes and offsets of its own.
constexpr std::uint32_t kGenFailure = 31;

// Writes the low byte first, whatever the host's byte order: 0x0102 becomes 02 01 00 00. The
// caller must have sized the buffer to at least at + 4, as nothing is checked here.
void PutU32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t GetU32(const std::vector<std::uint8_t>& in, std::size_t at) {
  // A request that ends inside the number becomes a failed call, so the handlers in Answer can
  // read their arguments without checking the length first.
  if (in.size() < at + 4) throw InvokeError_t(kInvokeFailed, kGenFailure, "request too short");
  std::uint32_t value = 0;
  // Starts at the highest byte and shifts it up, the reverse of PutU32.
  for (int i = 3; i >= 0; --i) value = (value << 8) | in[at + static_cast<std::size_t>(i)];
  return value;
}

std::vector<std::uint8_t> U32Answer(std::uint32_t value) {
  std::vector<std::uint8_t> out(4);
  PutU32(out, 0, value);
  return out;
}

// UTF-16, cut to leave room for the terminating zero.
void PutUtf16(std::vector<std::uint8_t>& out, std::size_t at, std::size_t room, const std::wstring& text) {
  // One 2-byte unit is held back: a 64-byte field takes at most 31 characters and a 512-byte one
  // 255. The terminator itself is not written, so the buffer must come zero-filled. FindLocation
  // cuts names and paths to the same 31 and 255.
  const std::size_t count = std::min(text.size(), room / 2 - 1);
  for (std::size_t i = 0; i < count; ++i) {
    const auto c = static_cast<std::uint32_t>(text[i]);
    out[at + 2 * i] = static_cast<std::uint8_t>(c);
    out[at + 2 * i + 1] = static_cast<std::uint8_t>(c >> 8);
  }
}

std::wstring GetUtf16(const std::vector<std::uint8_t>& in, std::size_t at, std::size_t room) {
  std::wstring text;
  // Stops at the end of the field, at the end of the request or at a zero unit, whichever comes
  // first, so a field filled to the brim without a terminator is still read.
  for (std::size_t i = at; i + 1 < at + room && i + 1 < in.size(); i += 2) {
    const auto c = static_cast<wchar_t>(in[i] | (in[i + 1] << 8));
    if (c == 0) break;
    text += c;
  }
  return text;
}

// The handheld's code page for the names it keeps narrow; the simulation
// keeps to the characters all Western code pages share.
void PutNarrow(std::vector<std::uint8_t>& out, std::size_t at, std::size_t room, const std::wstring& text) {
  // Leaves one byte for the terminator, which is the zero already in the buffer: a 32-byte field
  // holds at most 31 characters.
  const std::size_t count = std::min(text.size(), room - 1);
  for (std::size_t i = 0; i < count; ++i)
    out[at + i] = text[i] < 0x100 ? static_cast<std::uint8_t>(text[i]) : static_cast<std::uint8_t>('?');
}

// The writing end of one location write. It holds references to the application and its mutex, so
// it must not outlive the SimulatedZel_t that made it. The entry is addressed by index because a
// later open can grow writes and move its elements, which would leave a pointer dangling.
class LocationStream_t : public Stream_t {
 public:
  LocationStream_t(SimulatedZel_t& zel, std::mutex& mutex, std::size_t index, fs::path file)
      : m_zel(zel), m_mutex(mutex), m_index(index), m_file(std::move(file)) {}

  std::uint32_t Write(const void* bytes, std::uint32_t count) override {
    const std::lock_guard<std::mutex> lock(m_mutex);
    SimulatedZel_t::Write_t& write = m_zel.writes[m_index];
    if (write.released) throw InvokeError_t(kInvokeFailed, kGenFailure, "stream released");
    // The application takes no more than it was told would come.
    const std::uint32_t room = write.announced - static_cast<std::uint32_t>(write.bytes.size());
    // With 100 bytes announced and 80 already held, a block of 30 gives 20 taken. Since no more
    // than the room is ever added, the subtraction above cannot wrap below zero.
    const std::uint32_t taken = std::min(count, room);
    const auto* data = static_cast<const std::uint8_t*>(bytes);
    write.bytes.insert(write.bytes.end(), data, data + taken);
    // Logs the size offered, not the size taken, so the 30 of such a cut block stays visible to a
    // test.
    write.blocks.push_back(count);
    return taken;
  }

  void Release() override {
    const std::lock_guard<std::mutex> lock(m_mutex);
    SimulatedZel_t::Write_t& write = m_zel.writes[m_index];
    // Set before any file work, so later writes are refused even if storing the file fails. The
    // failures below are not reported to the caller; the bytes stay in the entry either way.
    write.released = true;
    // An empty path means the application has no folder and the write lives in memory alone.
    if (m_file.empty()) return;
    std::error_code ec;
    fs::create_directories(m_file.parent_path(), ec);
    // Written beside the file and renamed over it once whole: a write that
    // stops midway leaves the older file as it was.
    fs::path part = m_file;
    part += ".part";
    {
      std::ofstream out(part, std::ios::binary);
      out.write(reinterpret_cast<const char*>(write.bytes.data()), static_cast<std::streamsize>(write.bytes.size()));
      // Closing flushes the buffer, so a full disk may show only now; the state is therefore
      // tested after the close. The same test catches a file that could not be opened.
      out.close();
      if (!out) {
        fs::remove(part, ec);
        return;
      }
    }
    fs::rename(part, m_file, ec);
    if (ec) fs::remove(part, ec);
  }

 private:
  SimulatedZel_t& m_zel;
  std::mutex& m_mutex;
  std::size_t m_index;
  fs::path m_file;
};

}  // namespace

SimulatedZel_t::SimulatedZel_t(std::uint32_t version) : apiVersion(version) {}

std::shared_ptr<SimulatedZel_t> SimulatedZel_t::Load(const fs::path& file) {
  std::ifstream in(file);
  if (!in) throw Error_t(kFileNotFound, "cannot read " + file.string());
  auto zel = std::make_shared<SimulatedZel_t>();
  std::string line;
  while (std::getline(in, line)) {
    // Tested before the line is split, because line[0] needs a line that is not empty.
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string key;
    words >> key;
    std::string rest;
    if (key == "version") {
      words >> zel->apiVersion;
    } else if (key == "unit") {
      words >> zel->productId >> zel->softwareVersion >> zel->unitId;
      // The description is the rest of the line, so it may contain spaces; the blanks before it
      // are dropped.
      std::getline(words >> std::ws, zel->description);
    } else if (key == "protocol") {
      std::string entry;
      // A malformed entry is skipped: the file is the tester's, not the handheld's.
      while (words >> entry) {
        char* end = nullptr;
        const unsigned long number = std::strtoul(entry.c_str() + 1, &end, 10);
        // "A100" gives tag A and number 100. A lone "A" would also end on the terminator, having
        // no digits, hence the length test; "A70000" fails the range test, as the number must fit
        // 16 bits.
        if (entry.size() > 1 && *end == '\0' && number <= 0xFFFF)
          zel->protocols.emplace_back(entry[0], static_cast<std::uint16_t>(number));
      }
    } else if (key == "location") {
      Location_t location;
      // Read through a wider type because a stream reads an 8-bit integer as a character: "1"
      // would give 49.
      unsigned kind = 0;
      words >> kind >> location.used >> location.free;
      location.kind = static_cast<std::uint8_t>(kind);
      std::getline(words >> std::ws, rest);
      const std::size_t bar = rest.find('|');
      // Without a bar, find returns npos and substr takes the whole rest as the name; the path
      // then stays empty.
      location.name = FromUtf8(rest.substr(0, bar));
      if (bar != std::string::npos) location.path = FromUtf8(rest.substr(bar + 1));
      zel->locations.push_back(location);
    }
  }
  // "dir/unit.zel" stores its location writes under "dir/unit".
  zel->folder = file.parent_path() / file.stem();
  return zel;
}

std::vector<std::uint8_t> SimulatedZel_t::Invoke(Handheld_t& handheld, const std::wstring& function,
                                                 const std::vector<std::uint8_t>& request) {
  const std::lock_guard<std::mutex> lock(m_mutex);
  // Logged before any fault is applied, so refused and unknown calls appear in calls too.
  calls.push_back({function, request});
  const auto failure = failing.find(function);
  // The knobs have an order: a failing function never reaches its fixed answer, and a fixed answer
  // skips Answer, so that call changes no records. The size knob comes last and thus also reshapes
  // a fixed answer.
  if (failure != failing.end()) throw InvokeError_t(failure->second, kGenFailure, "call refused");
  const auto fixed = fixedAnswer.find(function);
  std::vector<std::uint8_t> answer = fixed != fixedAnswer.end() ? fixed->second : Answer(handheld, function, request);
  const auto size = answerSize.find(function);
  if (size != answerSize.end()) answer.resize(size->second);
  return answer;
}

std::vector<std::uint8_t> SimulatedZel_t::Answer(Handheld_t& handheld, const std::wstring& function,
                                                 const std::vector<std::uint8_t>& request) {
  // Just 100 selects the older layout; every other version number is answered in the newer one.
  const bool v100 = apiVersion == 100;
  if (function == L"GetZelRAPIVersion") return U32Answer(apiVersion);
  if (function == L"GetUnitId") return U32Answer(unitId);
  if (function == L"GetWaypointCount") return U32Answer(static_cast<std::uint32_t>(waypoints.size()));
  if (function == L"GetTrackCount") return U32Answer(static_cast<std::uint32_t>(tracks.size()));
  if (function == L"GetDiskFreeSpace") return FreeSpaceAnswer(handheld, request);
  if (function == L"GetUnitInfo") {
    std::vector<std::uint8_t> out(44);
    // The text starts at byte 4 and has at most 31 bytes, so byte 35 stays zero as its terminator
    // ahead of the version at 36.
    const std::size_t count = std::min<std::size_t>(description.size(), 31);
    std::copy_n(description.begin(), count, out.begin() + 4);
    PutU32(out, 36, softwareVersion);
    PutU32(out, 40, productId);
    return out;
  }
  if (function == L"GetDevicePCP") {
    std::vector<std::uint8_t> out;
    // Four bytes an entry, number low byte first: D300 becomes 'D', 0, 0x2C, 0x01.
    for (const auto& [tag, number] : protocols) {
      out.push_back(static_cast<std::uint8_t>(tag));
      out.push_back(0);
      out.push_back(static_cast<std::uint8_t>(number));
      out.push_back(static_cast<std::uint8_t>(number >> 8));
    }
    return out;
  }
  if (function == L"GetStorageLocations") {
    // 76 is 12 bytes of head plus a 64-byte name; 556 is the same head plus a 32-byte narrow name
    // and a 512-byte path.
    const std::size_t size = v100 ? 76 : 556;
    std::vector<std::uint8_t> out(size * locations.size());
    for (std::size_t i = 0; i < locations.size(); ++i) {
      const Location_t& l = locations[i];
      const std::size_t at = i * size;
      if (v100) {
        out[at] = l.firstByte;
        out[at + 1] = l.kind;
      } else {
        out[at] = l.kind;
      }
      PutU32(out, at + 4, l.used);
      PutU32(out, at + 8, l.free);
      if (v100) {
        PutUtf16(out, at + 12, 64, l.name);
      } else {
        PutNarrow(out, at + 12, 32, l.name);
        PutUtf16(out, at + 44, 512, l.path);
      }
    }
    return out;
  }
  if (function == L"GetLocationMPS") {
    const std::size_t index = FindLocation(request);
    return locations[index].mapList;
  }
  if (function == L"GetWaypoint") {
    const std::uint32_t index = GetU32(request, 0);
    if (index >= waypoints.size()) throw InvokeError_t(kInvokeFailed, kGenFailure, "no such waypoint");
    return waypoints[index];
  }
  if (function == L"PutWaypoint") {
    // The knob compares with the count already stored: set to 3, it lets three waypoints in and
    // refuses the fourth.
    const bool refused = refuseWaypointsFrom && waypoints.size() >= *refuseWaypointsFrom;
    // Here 1 means refused and 0 stored, the opposite of PutTrackPoints. A record of the wrong
    // size for the version is refused, not cut.
    if (refused || request.size() != (v100 ? 312u : 324u)) return {1};
    waypoints.push_back(request);
    return {0};
  }
  // In version 100 the category functions do not exist: both conditions fail and the call falls
  // through to the final throw.
  if (function == L"GetWaypointCategories" && !v100) return {categories.begin(), categories.end()};
  if (function == L"PutWaypointCategories" && !v100) {
    if (refuseCategories || request.size() != categories.size()) return {1};
    std::copy(request.begin(), request.end(), categories.begin());
    return {0};
  }
  if (function == L"GetTrackDescription") {
    const std::uint32_t index = GetU32(request, 0);
    if (index >= tracks.size()) throw InvokeError_t(kInvokeFailed, kGenFailure, "no such track");
    return {tracks[index].record.begin(), tracks[index].record.end()};
  }
  if (function == L"PutTrack") {
    if (refuseTracks || request.size() != 60) return U32Answer(255);
    Track_t track;
    std::copy(request.begin(), request.end(), track.record.begin());
    tracks.push_back(track);
    // The answer is the new track's index, which the desktop passes back as the handle in
    // PutTrackPoints.
    return U32Answer(static_cast<std::uint32_t>(tracks.size() - 1));
  }
  if (function == L"PutTrackPoints") {
    const std::uint32_t handle = GetU32(request, 0);
    const std::uint32_t count = GetU32(request, 4);
    // The size must match the count exactly: two points need 8 + 2 * 24 = 56 bytes. The count is
    // widened first so that a huge one cannot wrap in 32 bits. Everything is checked before the
    // first point is added, so a refused call leaves the track unchanged.
    if (refusePoints || handle >= tracks.size() || request.size() != 8 + std::size_t{count} * 24) return {0};
    for (std::uint32_t i = 0; i < count; ++i) {
      std::array<std::uint8_t, 24> point{};
      std::copy_n(request.begin() + 8 + std::ptrdiff_t{i} * 24, 24, point.begin());
      // Points are appended, so a long track can arrive in several calls.
      tracks[handle].points.push_back(point);
    }
    return {1};
  }
  if (function == L"GetTrackPoints") {
    const std::uint32_t index = GetU32(request, 0);
    const std::uint32_t first = GetU32(request, 4);
    const std::uint32_t count = GetU32(request, 8);
    if (index >= tracks.size()) throw InvokeError_t(kInvokeFailed, kGenFailure, "no such track");
    const auto& points = tracks[index].points;
    std::vector<std::uint8_t> out;
    // A range past the end is shortened, not refused: of 10 points, first 8 and count 5 gives
    // points 8 and 9, or 48 bytes. The sum is made in size_t so that it does not wrap.
    for (std::size_t i = first; i < points.size() && i < std::size_t{first} + count; ++i)
      out.insert(out.end(), points[i].begin(), points[i].end());
    return out;
  }
  throw InvokeError_t(kInvokeProcedureNotFound, 127, "no function " + ToUtf8(function));
}

// Version 100 identifies a location by kind and name, later ones by path alone. The stored text is
// cut to what the request's field can hold, or a longer name would never match. With duplicates
// the first one wins.
std::size_t SimulatedZel_t::FindLocation(const std::vector<std::uint8_t>& request) const {
  const bool v100 = apiVersion == 100;
  if (request.size() != (v100 ? 72u : 516u)) throw InvokeError_t(kInvokeFailed, kGenFailure, "bad location request");
  for (std::size_t i = 0; i < locations.size(); ++i) {
    const Location_t& l = locations[i];
    if (v100 ? request[0] == l.kind && GetUtf16(request, 8, 64) == l.name.substr(0, 31)
             : GetUtf16(request, 4, 512) == l.path.substr(0, 255))
      return i;
  }
  throw InvokeError_t(kInvokeFailed, kPathNotFound, "no such location");
}

std::unique_ptr<Stream_t> SimulatedZel_t::InvokeStream(Handheld_t&, const std::wstring& function,
                                                       const std::vector<std::uint8_t>& request) {
  const std::lock_guard<std::mutex> lock(m_mutex);
  calls.push_back({function, request});
  const auto failure = failing.find(function);
  if (failure != failing.end()) throw InvokeError_t(failure->second, kGenFailure, "call refused");
  if (function != L"OpenLocationForWrite")
    throw InvokeError_t(kInvokeProcedureNotFound, 127, "no stream function " + ToUtf8(function));
  // Looked up before the entry is made, so an unknown location leaves a logged call but no write.
  const Location_t& location = locations[FindLocation(request)];
  Write_t write;
  write.request = request;
  // The announced byte count sits at 4 in version 100, after the kind, and at 0 otherwise.
  write.announced = GetU32(request, apiVersion == 100 ? 4 : 0);
  writes.push_back(write);
  fs::path file;
  if (!folder.empty()) {
    // A location given without a path is stored under its name.
    const std::wstring& where = location.path.empty() ? location.name : location.path;
    std::wstring part;
    file = folder;
    // Each part of the location as a folder; nothing may climb out.
    for (std::size_t i = 0; i <= where.size(); ++i) {
      if (i == where.size() || where[i] == L'\\' || where[i] == L'/') {
        if (part == L"..") throw InvokeError_t(kInvokeFailed, kInvalidName, "bad location path");
        if (!part.empty() && part != L".") file /= ToUtf8(part);
        part.clear();
      } else {
        part += where[i];
      }
    }
    file /= "ZelWrite.bin";
  }
  return std::make_unique<LocationStream_t>(*this, m_mutex, writes.size() - 1, file);
}

}  // namespace rapi
