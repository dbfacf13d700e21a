// The folder-backed HotSync desktop.
#include "hsd.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

namespace hsd {

namespace fs = std::filesystem;

namespace {

// Plays the HotSync desktop from tab-separated text files below a folder named by an environment
// variable. The query and install methods first ask Injected, which counts the call and may hand
// back a scripted result that ends it there. Otherwise they read users.txt, conduits.txt or a
// user's own tables afresh, so an edited file shows at the next call. Files are UTF-8 and callers
// use Windows-1252, so strings are converted on the way in and out. Scripted results, call counts
// and conduit records are the state kept in memory, guarded by one mutex. The entry count relies
// on PrepareCardInstall being the last enumerator.
constexpr std::size_t kEntries = static_cast<std::size_t>(Entry_t::PrepareCardInstall) + 1;

// The mutex is made at first use and is not recursive: code that holds it must not call another
// method that takes it, Injected included.
std::mutex& Lock() {
  static std::mutex lock;
  return lock;
}

// The configured desktop folder, empty when none is configured.
fs::path Root() {
  // Read at each call, so a change of the variable takes effect at once. With "/sim" the desktop
  // is "/sim/palm".
  const char* folder = std::getenv("DAVIZA_SIMULATED_DEVICES");
  if (folder == nullptr || *folder == '\0') return {};
  return fs::path(folder) / "palm";
}

// Windows-1252 bytes to UTF-8 and back; the desktop's files and file names are UTF-8.
const char32_t kHigh[32] = {0x20AC, 0x81,   0x201A, 0x192,  0x201E, 0x2026, 0x2020, 0x2021, 0x2C6,  0x2030, 0x160,
                            0x2039, 0x152,  0x8D,   0x17D,  0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
                            0x2013, 0x2014, 0x2DC,  0x2122, 0x161,  0x203A, 0x153,  0x9D,   0x17E,  0x178};

std::string ToUtf8(const std::string& ansi) {
  std::string out;
  // Taken as unsigned char, since a negative char would turn into a huge code point.
  for (unsigned char c : ansi) {
    // Bytes 0x80 to 0x9F go through the table; the others equal their code point. 0xE9 becomes the
    // two bytes C3 A9. Table values stay below 0x10000, so three bytes are enough.
    char32_t u = c >= 0x80 && c < 0xA0 ? kHigh[c - 0x80] : c;
    if (u < 0x80) {
      out += static_cast<char>(u);
    } else if (u < 0x800) {
      out += static_cast<char>(0xC0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (u >> 12));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return out;
}

// Reverses ToUtf8: it decodes one code point at a time and looks for the byte that stands for it.
// E2 82 AC gives 0x02, then 0x82, then 0x20AC, which is the table's first entry and so byte 0x80.
std::string ToAnsi(const std::string& utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    char32_t u = c;
    std::size_t n = 1;
    if (c >= 0xF0) {
      n = 4;
      u = c & 0x07;
    } else if (c >= 0xE0) {
      n = 3;
      u = c & 0x0F;
    } else if (c >= 0xC0) {
      n = 2;
      u = c & 0x1F;
    }
    // Stops at the end of the text when a sequence is cut short; i then moves past the end and the
    // outer loop finishes.
    for (std::size_t k = 1; k < n && i + k < utf8.size(); ++k) u = (u << 6) | (utf8[i + k] & 0x3F);
    i += n;
    // U+0080 to U+009F are left out because those byte values mean other characters here; they
    // have to be found in the table like the rest.
    if (u < 0x80 || (u >= 0xA0 && u < 0x100)) {
      out += static_cast<char>(u);
      continue;
    }
    const auto* hit = std::find(std::begin(kHigh), std::end(kHigh), u);
    // The position in the table gives the byte back. A character that Windows-1252 does not have
    // becomes a question mark.
    out += hit != std::end(kHigh) ? static_cast<char>(0x80 + (hit - kHigh)) : '?';
  }
  return out;
}

// Splits a file into rows of tab-separated fields. A file that cannot be opened gives no rows, the
// same as an empty one.
std::vector<std::vector<std::string>> ReadTable(const fs::path& file) {
  std::vector<std::vector<std::string>> rows;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    // Drops the carriage return of files saved with Windows line ends, which would otherwise stick
    // to the last field.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    // An empty field in the middle is kept, but one at the end is not: "7\tAnn\t" gives two
    // fields, so callers that ask for three skip the row.
    std::vector<std::string> fields;
    std::stringstream split(line);
    std::string field;
    while (std::getline(split, field, '\t')) fields.push_back(field);
    rows.push_back(fields);
  }
  return rows;
}

// Accepts plain decimal digits and leaves value alone on failure. The limit of ten digits keeps
// stoull from throwing, and the later check rejects what still exceeds 32 bits, so 4294967295
// passes and 4294967296 does not.
bool ParseNumber(const std::string& text, std::uint32_t& value) {
  if (text.empty() || text.size() > 10 || !std::all_of(text.begin(), text.end(), ::isdigit)) return false;
  const unsigned long long v = std::stoull(text);
  if (v > 0xFFFFFFFFull) return false;
  value = static_cast<std::uint32_t>(v);
  return true;
}

struct User_t {
  std::uint32_t id = 0;
  std::string name;    // UTF-8
  std::string folder;  // UTF-8
};

std::vector<User_t> Users() {
  std::vector<User_t> users;
  // With an empty root the path would be a bare "users.txt", looked up in the working directory.
  if (Root().empty()) return users;
  for (const auto& row : ReadTable(Root() / "users.txt")) {
    User_t user;
    // A malformed row is skipped, so positions in the result count valid users and not lines of
    // the file.
    if (row.size() < 3 || !ParseNumber(row[0], user.id)) continue;
    user.name = row[1];
    user.folder = row[2];
    users.push_back(user);
  }
  return users;
}

// Points into the caller's vector, which has to be kept in a variable for as long as the pointer
// is used. The first user wins when an id occurs twice.
const User_t* FindUser(const std::vector<User_t>& users, std::uint32_t id) {
  for (const User_t& user : users) {
    if (user.id == id) return &user;
  }
  return nullptr;
}

// A user's folder; empty for an unknown user or a folder name that would
// leave the data folder.
fs::path UserPath(std::uint32_t id) {
  const std::vector<User_t> users = Users();
  const User_t* user = FindUser(users, id);
  if (user == nullptr || user->folder.empty() || user->folder.find('/') != std::string::npos ||
      user->folder == "." || user->folder == "..") {
    return {};
  }
  return Root() / "data" / user->folder;
}

struct Volume_t {
  std::uint32_t id = 0;
  std::uint32_t type = 0;
  std::string name;
};

std::vector<Volume_t> Volumes(std::uint32_t user) {
  std::vector<Volume_t> volumes;
  const fs::path folder = UserPath(user);
  // An unknown user gives an empty list, just like a user without volumes; GetVolumeCount checks
  // UserPath itself to tell them apart.
  if (folder.empty()) return volumes;
  for (const auto& row : ReadTable(folder / "volumes.txt")) {
    Volume_t volume;
    if (row.size() < 3 || row[1].size() != 4 || !ParseNumber(row[0], volume.id)) continue;
    // Packs the four characters into one number with the first in the highest byte: "abcd" becomes
    // 0x61626364. The length check above guarantees exactly four.
    for (char c : row[1]) volume.type = (volume.type << 8) | static_cast<unsigned char>(c);
    volume.name = row[2];
    volumes.push_back(volume);
  }
  return volumes;
}

// Copies text and its NUL into a buffer of size bytes; false when it does not fit.
template <typename Size>
bool Give(const std::string& text, char* buffer, Size& size) {
  // size is the buffer's whole capacity, so a text of five characters needs six. Nothing is copied
  // when it does not fit, and size is not changed here.
  if (buffer == nullptr || text.size() + 1 > static_cast<std::size_t>(size)) return false;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return true;
}

// Copies the file into the queue folder under its own name.
std::int32_t Queue(const fs::path& queue, const std::string& path) {
  const fs::path source(ToUtf8(path));
  std::error_code error;
  if (!fs::is_regular_file(source, error)) return kNotFound;
  fs::create_directories(queue, error);
  if (error) return kBufferTooSmall;
  // Copied beside the queued file and renamed over it once whole: a copy
  // that stops midway leaves the file queued before as it was.
  const fs::path target = queue / source.filename();
  fs::path part = target;
  // += adds to the file name without a separator, so "a.prc" is copied as "a.prc.part" in the same
  // folder, where a rename needs no second copy.
  part += ".part";
  {
    std::ifstream in(source, std::ios::binary);
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    char block[65536];
    // The last read comes up short and ends the loop, yet its bytes are still written through
    // gcount: 70000 bytes go out as 65536 and then 4464.
    while (in && out) {
      in.read(block, sizeof block);
      out.write(block, in.gcount());
    }
    // Closed before the test below, because an error in writing the buffered rest shows only when
    // it is flushed.
    out.close();
    // Reaching the end of the file is the one good way out of the loop. A source that did not open
    // or broke off midway has no eof set, and counts as a failure.
    if (!in.eof() || !out) {
      fs::remove(part, error);
      return kBufferTooSmall;
    }
  }
  fs::rename(part, target, error);
  if (error) {
    // A separate code for the clean-up, whose own outcome does not change the result.
    std::error_code ignored;
    fs::remove(part, ignored);
    return kBufferTooSmall;
  }
  return 0;
}

}  // namespace

// Callers of Desktop and tests that use Simulation share one object, so results injected there
// reach the ordinary callers.
Desktop_t& Desktop() { return Simulation(); }

// The overload with an error code reports a missing or unreadable folder as false instead of
// throwing.
bool IsSimulated() {
  const fs::path root = Root();
  std::error_code error;
  return !root.empty() && fs::is_directory(root, error);
}

Simulation_t& Simulation() {
  static Simulation_t simulation;
  return simulation;
}

// Replaces what was queued for this entry, so an empty list cancels it. The resize makes room the
// first time and leaves the other entries' queues as they are.
void Simulation_t::Inject(Entry_t entry, const std::vector<std::int32_t>& results) {
  const std::lock_guard<std::mutex> guard(Lock());
  m_injected.resize(kEntries);
  m_injected[static_cast<std::size_t>(entry)] = results;
}

// Resets the call counts as well, so a count taken afterwards starts from zero.
void Simulation_t::ClearInjected() {
  const std::lock_guard<std::mutex> guard(Lock());
  m_injected.clear();
  m_calls.clear();
}

int Simulation_t::Calls(Entry_t entry) const {
  const std::lock_guard<std::mutex> guard(Lock());
  const auto i = static_cast<std::size_t>(entry);
  // The counters are created by the first call to Injected; before that the answer is zero.
  return i < m_calls.size() ? m_calls[i] : 0;
}

// Counts the call, then takes the next scripted result if there is one. After injecting {5, 0} for
// UserId, the first call returns 5, the second 0 and the third looks at the files. A scripted 0
// also ends the method early, so it reports success without filling in an id.
bool Simulation_t::Injected(Entry_t entry, std::int32_t& result) {
  const std::lock_guard<std::mutex> guard(Lock());
  const auto i = static_cast<std::size_t>(entry);
  m_calls.resize(kEntries);
  ++m_calls[i];
  // m_injected has no elements before the first Inject and after ClearInjected, hence the size
  // check.
  if (i >= m_injected.size() || m_injected[i].empty()) return false;
  result = m_injected[i].front();
  m_injected[i].erase(m_injected[i].begin());
  return true;
}

// Loads nothing: it tells whether the named file exists in the folder. The file name must not
// contain a slash, and the call is neither counted nor open to injection.
bool Simulation_t::Load(const std::string& folder, const std::string& fileName) {
  const fs::path root = Root();
  if (root.empty() || fileName.find('/') != std::string::npos) return false;
  // The search path holds only the configured desktop folder.
  const fs::path from = folder.empty() ? root : fs::path(ToUtf8(folder));
  std::error_code error;
  return fs::is_regular_file(from / ToUtf8(fileName), error);
}

std::int32_t Simulation_t::GetDesktopPath(char* buffer, std::int32_t& size) {
  std::int32_t result = 0;
  if (Injected(Entry_t::DesktopPath, result)) return result;
  if (Root().empty()) return kNotFound;
  return Give(ToAnsi((Root() / "HotSync").string()), buffer, size) ? 0 : kBufferTooSmall;
}

std::int32_t Simulation_t::QueryConduit(const std::string& creator, std::uintptr_t& record) {
  std::int32_t result = 0;
  // Cleared before anything can return, so a failed or scripted call leaves no old record number
  // with the caller.
  record = 0;
  if (Injected(Entry_t::QueryConduit, result)) return result;
  for (const auto& row : ReadTable(Root() / "conduits.txt")) {
    if (!row.empty() && row[0] == creator) {
      // Taken only now, after Injected has released the same mutex.
      const std::lock_guard<std::mutex> guard(Lock());
      // A record is a running number and not a pointer. Two queries for one creator give two
      // records, and each is freed separately.
      record = m_nextRecord++;
      m_records.push_back(record);
      return 0;
    }
  }
  return kNotFound;
}

bool Simulation_t::IsRecord(std::uintptr_t record) {
  const std::lock_guard<std::mutex> guard(Lock());
  return std::find(m_records.begin(), m_records.end(), record) != m_records.end();
}

// A number that is not in the list, such as one already freed, changes nothing.
void Simulation_t::FreeRecord(std::uintptr_t record) {
  const std::lock_guard<std::mutex> guard(Lock());
  m_records.erase(std::remove(m_records.begin(), m_records.end(), record), m_records.end());
}

// Rows of conduits.txt hold the creator, the folder and the file. All three are required here,
// while QueryConduit is content with the creator alone.
std::int32_t Simulation_t::GetConduitFolder(const std::string& creator, char* buffer, std::int32_t& size) {
  std::int32_t result = 0;
  if (Injected(Entry_t::ConduitFolder, result)) return result;
  for (const auto& row : ReadTable(Root() / "conduits.txt")) {
    if (row.size() >= 3 && row[0] == creator) return Give(ToAnsi(row[1]), buffer, size) ? 0 : kBufferTooSmall;
  }
  return kNotFound;
}

std::int32_t Simulation_t::GetConduitFile(const std::string& creator, char* buffer, std::int32_t& size) {
  std::int32_t result = 0;
  if (Injected(Entry_t::ConduitFile, result)) return result;
  for (const auto& row : ReadTable(Root() / "conduits.txt")) {
    if (row.size() >= 3 && row[0] == creator) return Give(ToAnsi(row[2]), buffer, size) ? 0 : kBufferTooSmall;
  }
  return kNotFound;
}

std::int16_t Simulation_t::GetUserCount() {
  std::int32_t result = 0;
  if (Injected(Entry_t::UserCount, result)) return static_cast<std::int16_t>(result);
  // Capped at 0x7FFF so that a long list does not turn negative in the 16-bit result.
  return static_cast<std::int16_t>(std::min<std::size_t>(Users().size(), 0x7FFF));
}

// The index counts valid rows in file order. The file is read again at each call, so an edit
// between two calls can shift the positions.
std::int32_t Simulation_t::GetUserId(std::int16_t index, std::uint32_t& id) {
  std::int32_t result = 0;
  if (Injected(Entry_t::UserId, result)) return result;
  const std::vector<User_t> users = Users();
  if (index < 0 || static_cast<std::size_t>(index) >= users.size()) return kNotFound;
  id = users[static_cast<std::size_t>(index)].id;
  return 0;
}

std::int32_t Simulation_t::GetUserName(std::uint32_t id, char* buffer, std::int16_t& size) {
  std::int32_t result = 0;
  if (Injected(Entry_t::UserName, result)) return result;
  // Kept in a variable because user points into it.
  const std::vector<User_t> users = Users();
  const User_t* user = FindUser(users, id);
  if (user == nullptr) return kNotFound;
  return Give(ToAnsi(user->name), buffer, size) ? 0 : kBufferTooSmall;
}

std::int32_t Simulation_t::GetUserFolder(std::uint32_t id, char* buffer, std::int16_t& size) {
  std::int32_t result = 0;
  if (Injected(Entry_t::UserFolder, result)) return result;
  const std::vector<User_t> users = Users();
  const User_t* user = FindUser(users, id);
  if (user == nullptr) return kNotFound;
  return Give(ToAnsi(user->folder), buffer, size) ? 0 : kBufferTooSmall;
}

std::int32_t Simulation_t::GetDataFolder(char* buffer, std::int32_t& size) {
  std::int32_t result = 0;
  if (Injected(Entry_t::DataFolder, result)) return result;
  if (Root().empty()) return kNotFound;
  const std::string folder = ToAnsi((Root() / "data").string() + "/");
  // Success returns the length of the path and not 0, with the closing slash included:
  // "/sim/palm/data/" gives 15.
  return Give(folder, buffer, size) ? static_cast<std::int32_t>(folder.size()) : kBufferTooSmall;
}

std::int32_t Simulation_t::GetUserValue(std::uint32_t id, const std::string& section, const std::string& name,
                                        char* buffer, std::int32_t& size, const std::string& fallback) {
  std::int32_t result = 0;
  if (Injected(Entry_t::UserValue, result)) return result;
  const fs::path folder = UserPath(id);
  // An unknown user is an error even though a fallback was passed; the fallback covers only a
  // missing setting.
  if (folder.empty()) return kNotFound;
  std::string value = fallback;
  for (const auto& row : ReadTable(folder / "settings.txt")) {
    // Rows hold section, name and value. The loop runs on after a match, so the last matching row
    // wins. A row with nothing after its second tab has two fields and leaves the fallback in
    // place.
    if (row.size() >= 3 && row[0] == ToUtf8(section) && row[1] == ToUtf8(name)) value = ToAnsi(row[2]);
  }
  return Give(value, buffer, size) ? 0 : kBufferTooSmall;
}

std::int32_t Simulation_t::GetUserIdFromName(const std::string& name, std::uint32_t& id) {
  std::int32_t result = 0;
  if (Injected(Entry_t::UserIdFromName, result)) return result;
  // The name arrives in Windows-1252 and is converted before comparing; the first user with that
  // name wins.
  for (const User_t& user : Users()) {
    if (user.name == ToUtf8(name)) {
      id = user.id;
      return 0;
    }
  }
  return kNotFound;
}

std::int32_t Simulation_t::GetVolumeCount(std::uint32_t user, std::uint16_t& count) {
  std::int32_t result = 0;
  count = 0;
  if (Injected(Entry_t::VolumeCount, result)) return result;
  // Separates an unknown user from a known one without volumes, which gets kNoVolumes below.
  if (UserPath(user).empty()) return kNotFound;
  count = static_cast<std::uint16_t>(std::min<std::size_t>(Volumes(user).size(), 0xFFFF));
  return count == 0 ? kNoVolumes : 0;
}

// count goes in as the room in ids and comes out as the number stored. With three volumes and room
// for two, it stores two ids and still returns 0.
std::int32_t Simulation_t::GetVolumeIds(std::uint32_t user, std::uint32_t* ids, std::uint16_t& count) {
  std::int32_t result = 0;
  if (Injected(Entry_t::VolumeIds, result)) return result;
  const std::vector<Volume_t> volumes = Volumes(user);
  const std::size_t n = std::min<std::size_t>(volumes.size(), count);
  for (std::size_t i = 0; i < n; ++i) ids[i] = volumes[i].id;
  count = static_cast<std::uint16_t>(n);
  return 0;
}

// type is written only when the volume is found.
std::int32_t Simulation_t::GetVolumeType(std::uint32_t user, std::uint32_t volume, std::uint32_t& type) {
  std::int32_t result = 0;
  if (Injected(Entry_t::VolumeType, result)) return result;
  for (const Volume_t& v : Volumes(user)) {
    if (v.id == volume) {
      type = v.type;
      return 0;
    }
  }
  return kNotFound;
}

std::int32_t Simulation_t::GetVolumeName(std::uint32_t user, std::uint32_t volume, char* buffer,
                                         std::uint32_t& size) {
  std::int32_t result = 0;
  if (Injected(Entry_t::VolumeName, result)) return result;
  for (const Volume_t& v : Volumes(user)) {
    if (v.id != volume) continue;
    const std::string name = ToAnsi(v.name);
    if (Give(name, buffer, size)) return 0;
    // Unlike the other text queries, this one reports the size needed, so the caller can try
    // again: a name of four bytes asks for 5.
    size = static_cast<std::uint32_t>(name.size() + 1);
    return kBufferTooSmall;
  }
  return kNotFound;
}

std::int32_t Simulation_t::Install(const std::string& user, const std::string& path) {
  std::int32_t result = 0;
  if (Injected(Entry_t::Install, result)) return result;
  std::uint32_t id = 0;
  for (const User_t& u : Users()) {
    // The search runs through to the end, so the last user with this name is taken, whereas
    // GetUserIdFromName takes the first.
    if (u.name == ToUtf8(user)) id = u.id;
  }
  const fs::path folder = UserPath(id);
  return folder.empty() ? kNotFound : Queue(folder / "Install", path);
}

// Touches no files: it counts the call and returns the scripted result, or 0.
std::int32_t Simulation_t::PrepareInstall(const std::string&, const std::string&) {
  std::int32_t result = 0;
  return Injected(Entry_t::PrepareInstall, result) ? result : 0;
}

std::int32_t Simulation_t::CardInstall(std::uint32_t user, std::uint32_t volume, const std::string& path) {
  std::int32_t result = 0;
  if (Injected(Entry_t::CardInstall, result)) return result;
  const fs::path folder = UserPath(user);
  if (folder.empty()) return kNotFound;
  const std::vector<Volume_t> volumes = Volumes(user);
  // Checked before queueing, since Queue creates missing folders and would make one for a volume
  // the user does not have.
  if (std::none_of(volumes.begin(), volumes.end(), [&](const Volume_t& v) { return v.id == volume; })) {
    return kNotFound;
  }
  // Card files get a folder for each volume below the user's own queue, such as "Install/3" for
  // volume 3.
  return Queue(folder / "Install" / std::to_string(volume), path);
}

// Like PrepareInstall, it is there to be counted and scripted.
std::int32_t Simulation_t::PrepareCardInstall(std::uint32_t, std::uint32_t, const std::string&) {
  std::int32_t result = 0;
  return Injected(Entry_t::PrepareCardInstall, result) ? result : 0;
}

}  // namespace hsd
