// Stores that cannot serve: each one is used from a process of its own, as
// a program starting on it would. The process neither aborts nor waits
// without end; it writes and reads its settings (kept in memory), is told
// once which file cannot be kept and why, and creates nothing outside the
// store's folder. A store held by another program keeps no call waiting
// longer than the program's lock wait, at start or later.
#include "CpuTime.h"
#include "SharedTempDir.h"
#include "registry.h"
#include "registry_testing.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <sched.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using registry::HKEY;

constexpr uid_t kNobody = 65534;
const wchar_t kSettings[] = L"Software\\Daviza\\Zirareroz\\Settings";

std::string Narrow(const std::wstring& s) {
  std::string out;
  for (wchar_t c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

std::vector<std::wstring> g_unkept;
std::string g_call;  // the call running in the child
std::vector<std::string> g_toldBy;
void RecordUnkept(const std::wstring& path, const std::wstring& reason) {
  g_unkept.push_back(path + L"|" + reason);
  g_toldBy.push_back(g_call);
}

// The child's clock for its waits on a held store, with the program's own
// lock wait: each wait passes at once and moves the clock on by its length.
// Another program in the child may act as each wait passes.
std::int64_t g_waitClock = 0;
std::function<void()> g_onWait;
std::int64_t WaitClock() { return g_waitClock; }
void PassWait(int milliseconds) {
  g_waitClock += milliseconds;
  if (g_onWait) g_onWait();
}

// How the program reads its settings again once it has run a while.
enum class Reread_t { kValue, kCounts, kValueName, kSubKey };

struct Use_t {
  bool seed = false;
  bool programWait = false;  // the program's lock wait on the child's clock, not a short one
  // Another program's hold in the child while the program opens the store.
  std::function<std::shared_ptr<void>(const fs::path& db)> whileOpening;
  // After the program has read and written its settings, before it uses them
  // again; false when it could not do its part.
  std::function<bool(const fs::path& db)> midway;
  Reread_t reread = Reread_t::kValue;
};

// What one way of reading again finds of the seed value.
std::string Reread(HKEY key, Reread_t how) {
  std::wstring name;
  switch (how) {
    case Reread_t::kValue: {
      char seen[8] = {};
      std::uint32_t size = sizeof seen;
      const std::uint32_t rc = registry::QueryValue(key, L"Seed", nullptr, seen, &size);
      return rc == 0 && size == 4 && std::string(seen, 4) == "kept" ? "kept" : "value " + std::to_string(rc);
    }
    case Reread_t::kCounts: {
      std::uint32_t subKeys = 9, values = 9;
      const std::uint32_t rc = registry::QueryInfoKey(key, &subKeys, &values);
      return "counts " + std::to_string(rc) + " " + std::to_string(subKeys) + " " + std::to_string(values);
    }
    case Reread_t::kValueName: {
      const std::uint32_t rc = registry::EnumValue(key, 0, name);
      return "name " + std::to_string(rc) + " " + Narrow(name);
    }
    case Reread_t::kSubKey:
      return "sub-key " + std::to_string(registry::EnumKey(key, 0, name));
  }
  return "";
}

// What a program does with its settings: open the key, read a value, write
// one, later read the first again, write another and read both written back.
// Also reports which call told of a store kept in memory, and the longest
// that one of these calls waited on the child's clock.
std::string UseSettings(const fs::path& db, const Use_t& use) {
  if (use.programWait) {
    registry::detail::SetWaitClockForTests(&WaitClock, &PassWait);
  } else {
    registry::SetLockWait(200);
  }
  registry::SetUnkeptStoreHandler(RecordUnkept);
  std::int64_t longest = 0;
  const auto timed = [&longest](std::uint32_t rc, std::int64_t start) {
    longest = std::max(longest, g_waitClock - start);
    return rc;
  };
  std::ostringstream report;
  std::shared_ptr<void> opening = use.whileOpening ? use.whileOpening(db) : nullptr;
  HKEY key = nullptr;
  g_call = "create";
  report << "create "
         << timed(registry::CreateKey(registry::HKEY_CURRENT_USER, kSettings, registry::KEY_ALL_ACCESS, &key),
                  g_waitClock)
         << "\n";
  opening.reset();
  if (use.seed) {
    const char kept[] = "kept";
    report << "seed " << registry::SetValue(key, L"Seed", registry::REG_BINARY, kept, 4) << "\n";
    registry::CloseKey(key);
    return report.str();
  }
  g_call = "seed";
  char seen[8] = {};
  std::uint32_t seenSize = sizeof seen;
  const bool found = timed(registry::QueryValue(key, L"Seed", nullptr, seen, &seenSize), g_waitClock) == 0;
  report << "seed " << (found && seenSize == 4 && std::string(seen, 4) == "kept" ? "read" : "default") << "\n";
  g_call = "early";
  const std::uint32_t early = 2;
  report << "early " << timed(registry::SetValue(key, L"Early", registry::REG_BINARY, &early, 4), g_waitClock) << "\n";
  if (use.midway && !use.midway(db)) report << "midway failed\n";
  g_call = "reread";
  const std::int64_t rereadStart = g_waitClock;
  const std::string again = Reread(key, use.reread);
  timed(0, rereadStart);
  report << "reread " << again << "\n";
  g_call = "set";
  const std::uint32_t level = 1;
  report << "set " << timed(registry::SetValue(key, L"Level", registry::REG_BINARY, &level, 4), g_waitClock) << "\n";
  std::uint32_t back = 0, size = 4;
  g_call = "get";
  report << "get " << timed(registry::QueryValue(key, L"Level", nullptr, &back, &size), g_waitClock) << " " << back;
  back = 0;
  report << " " << registry::QueryValue(key, L"Early", nullptr, &back, &size) << " " << back << "\n";
  registry::CloseKey(key);
  for (const std::wstring& u : g_unkept) report << "unkept " << Narrow(u) << "\n";
  for (const std::string& call : g_toldBy) report << "told by " << call << "\n";
  report << "longest " << longest << "\n";
  return report.str();
}

struct Run_t {
  bool exited = false;  // ended by itself, with status 0
  bool otherUserRefused = false;
  tst::Spent_t spent;  // the child's processor time and its wall time
  std::string report;
};

std::string Contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs UseSettings in a child process on the store folder, as another user
// when asked and this one is root. Where its waits on a held store pass at
// once on its own clock, its time is work: processor time. A child that has not
// ended after the bound for a blocked wait is killed: it was waiting
// without end.
Run_t RunChild(const fs::path& storeDir, const Use_t& use, bool otherUser) {
  Run_t run;
  int out[2];
  if (pipe(out) != 0) return run;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    if (otherUser && geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(125);
    setenv("DAVIZA_REGISTRY_DIR", storeDir.c_str(), 1);
    const std::string report = UseSettings(storeDir / "HKCU.db", use);
    const ssize_t written = write(out[1], report.data(), report.size());
    _exit(written == static_cast<ssize_t>(report.size()) ? 0 : 3);
  }
  close(out[1]);
  const auto deadline = start + std::chrono::duration<double>(tst::kBlockedWaitSeconds);
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{out[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    run.report.append(buffer, static_cast<std::size_t>(n));
  }
  close(out[0]);
  int status = 0;
  rusage used{};
  wait4(pid, &status, 0, &used);
  run.spent.cpu = static_cast<double>(used.ru_utime.tv_sec + used.ru_stime.tv_sec) +
                  static_cast<double>(used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1e6;
  run.spent.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  run.otherUserRefused = WIFEXITED(status) && WEXITSTATUS(status) == 125;
  return run;
}

std::vector<std::string> Lines(const std::string& text, const std::string& prefix) {
  std::vector<std::string> found;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(prefix, 0) == 0) found.push_back(line.substr(prefix.size()));
  }
  return found;
}

// Another process's hold on a store file (a writer in its transaction) or on
// its folder (a process setting a damaged store aside), for as long as the
// object lives.
class StoreHold_t {
 public:
  explicit StoreHold_t(const fs::path& db, const char* sql = "BEGIN IMMEDIATE") {
    m_held = sqlite3_open(db.c_str(), &m_db) == SQLITE_OK && sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  bool Held() const { return m_held; }
  ~StoreHold_t() {
    sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(m_db);
  }

 private:
  sqlite3* m_db = nullptr;
  bool m_held = false;
};

class FolderHold_t {
 public:
  explicit FolderHold_t(const fs::path& dir) : m_fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY)) { flock(m_fd, LOCK_EX); }
  ~FolderHold_t() { close(m_fd); }

 private:
  int m_fd;
};

class StoreFailureTest : public testing::Test {
 protected:
  // Reachable by the other user of the cases that run as one, wherever the
  // checkout lies.
  const tst::SharedTempDir_t m_shared;
  const fs::path& m_top = m_shared.Path();
};

struct Case_t {
  const char* name;
  // Lays out the case below top; returns the store's folder.
  std::function<fs::path(const fs::path& top)> lay;
  // What another process holds while the program runs.
  std::function<std::shared_ptr<void>(const fs::path& storeDir)> hold;
  bool otherUser;      // the owner of the files is another user
  bool seedRead;       // the value written before is still read
  const char* reason;  // words the reason gives
  std::vector<std::string> notCreated;  // below top, outside the store's folder
};

// A store with a value in it, written as the program does.
fs::path Seeded(const fs::path& dir) {
  fs::create_directories(dir);
  const Use_t seeding{.seed = true, .programWait = false, .whileOpening = nullptr, .midway = nullptr};
  const Run_t seed = RunChild(dir, seeding, false);
  EXPECT_TRUE(seed.exited) << seed.report;
  return dir;
}

void ForUser(const fs::path& path, fs::perms ownersOnly) {
  // As root the case runs as another user, for whom the usual modes close the
  // files; as a user, the owner's own write bits go.
  if (geteuid() == 0) return;
  fs::permissions(path, ownersOnly);
}

TEST_F(StoreFailureTest, ProgramGoesOnInMemoryAndIsToldOnce) {
  const fs::perms readOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  const fs::perms readOnlyFolder = readOnly | fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  const Case_t cases[] = {
      {"file of another user",
       [&](const fs::path& top) {
         const fs::path dir = Seeded(top / "unwritable");
         ForUser(dir / "HKCU.db", readOnly);
         ForUser(dir, readOnlyFolder);
         return dir;
       },
       nullptr, true, false, "", {}},
      {"folder of another user",
       [&](const fs::path& top) {
         fs::create_directories(top / "config");
         ForUser(top / "config", readOnlyFolder);
         return top / "config" / "Daviza";
       },
       nullptr, true, false, "cannot create the folder", {"config/Daviza"}},
      {"held by another process",
       [](const fs::path& top) { return Seeded(top / "held"); },
       [](const fs::path& dir) { return std::make_shared<StoreHold_t>(dir / "HKCU.db"); }, false, true, "locked", {}},
      {"folder is a file",
       [](const fs::path& top) {
         std::ofstream(top / "settings") << "not a folder";
         return top / "settings";
       },
       nullptr, false, false, "file stands in place of its folder", {}},
      {"link to itself",
       [](const fs::path& top) {
         fs::create_directories(top / "loop");
         fs::create_symlink("HKCU.db", top / "loop" / "HKCU.db");
         return top / "loop";
       },
       nullptr, false, false, "link", {}},
      {"damaged while its folder is held",
       [](const fs::path& top) {
         fs::create_directories(top / "damaged");
         std::ofstream(top / "damaged" / "HKCU.db") << std::string(4096, '\x5A');
         return top / "damaged";
       },
       [](const fs::path& dir) { return std::make_shared<FolderHold_t>(dir); }, false, false, "damaged", {}},
      {"link that leads nowhere",
       [](const fs::path& top) {
         fs::create_directories(top / "dangling");
         fs::create_directories(top / "elsewhere");
         fs::create_symlink(top / "elsewhere" / "store.db", top / "dangling" / "HKCU.db");
         return top / "dangling";
       },
       nullptr, false, false, "does not exist", {"elsewhere/store.db", "elsewhere/store.db-wal"}},
  };
  for (const Case_t& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path top = m_top / std::to_string(&c - cases);
    fs::create_directories(top);
    fs::permissions(top, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    const fs::path dir = c.lay(top);
    const std::string before = Contents(dir / "HKCU.db");
    const std::shared_ptr<void> held = c.hold ? c.hold(dir) : nullptr;
    const Run_t run = RunChild(dir, Use_t{}, c.otherUser);
    if (run.otherUserRefused) GTEST_SKIP() << "cannot become another user";
    EXPECT_TRUE(run.exited) << run.report;
    // The program waits here on the real clock (its lock wait of 200 ms):
    // this bounds its waits, not its work.
    EXPECT_LT(run.spent.wall, 15.0);
    EXPECT_EQ(Lines(run.report, "create "), std::vector<std::string>{"0"}) << run.report;
    EXPECT_EQ(Lines(run.report, "set "), std::vector<std::string>{"0"}) << run.report;
    EXPECT_EQ(Lines(run.report, "early "), std::vector<std::string>{"0"}) << run.report;
    EXPECT_EQ(Lines(run.report, "get "), std::vector<std::string>{"0 1 0 2"}) << run.report;
    if (c.seedRead) {
      EXPECT_EQ(Lines(run.report, "seed "), std::vector<std::string>{"read"}) << run.report;
    }
    const std::vector<std::string> unkept = Lines(run.report, "unkept ");
    ASSERT_EQ(unkept.size(), 1u) << run.report;
    EXPECT_EQ(unkept[0].rfind((dir / "HKCU.db").string() + "|", 0), 0u) << unkept[0];
    EXPECT_NE(unkept[0].find(c.reason), std::string::npos) << unkept[0];
    EXPECT_GT(unkept[0].size(), (dir / "HKCU.db").string().size() + 1) << unkept[0];
    for (const std::string& name : c.notCreated) EXPECT_FALSE(fs::exists(top / name)) << name;
    // The file the program could not use is as it was.
    EXPECT_EQ(Contents(dir / "HKCU.db"), before);
  }
}

// Another program holds the store: an "sqlite3" shell in an exclusive
// transaction, or one reading a store that is still in its rollback journal
// (as the settings script used to leave it), so that the switch to the log
// cannot be made. Held from before the start or taken while the program
// runs, no call waits past the program's lock wait of about two seconds;
// then the program says so, in whichever call meets the hold, and goes on in
// memory with what the file holds: keys already open stay open and values
// read before read the same. A store in its rollback journal that is held
// exclusively cannot be read at all: the program goes on with what it last
// read of it.
constexpr const char* kExclusive = "BEGIN EXCLUSIVE";
constexpr const char* kReading = "BEGIN; SELECT count(*) FROM vals;";

TEST_F(StoreFailureTest, AHeldStoreKeepsNoCallWaitingPastTheLockWait) {
  const struct {
    const char* name;
    bool rollbackJournal;  // the store as the settings script made it before
    const char* atStart;   // held by another program from before the start
    const char* midway;    // else taken by another program after the settings were read
    bool readWhileOpening;  // another program reads the store while the program opens it
    bool seedRead;
    Reread_t reread;
    const char* rereadFinds;
    const char* toldBy;
  } cases[] = {
      {"exclusive at start", false, kExclusive, nullptr, false, true, Reread_t::kValue, "kept", "create"},
      // Nothing could be read: the defaults.
      {"exclusive at start, rollback journal", true, kExclusive, nullptr, false, false, Reread_t::kValue, "value 2",
       "create"},
      {"exclusive while running", false, nullptr, kExclusive, false, true, Reread_t::kValue, "kept", "set"},
      {"read at start, rollback journal", true, kReading, nullptr, false, true, Reread_t::kValue, "kept", "early"},
      // A reader keeps the store in its rollback journal; the exclusive hold
      // then keeps every other program from reading it.
      {"exclusive while running, rollback journal", true, nullptr, kExclusive, true, true, Reread_t::kValue, "kept",
       "reread"},
      {"exclusive while running, rollback journal: counts", true, nullptr, kExclusive, true, true, Reread_t::kCounts,
       "counts 0 0 2", "reread"},
      {"exclusive while running, rollback journal: value name", true, nullptr, kExclusive, true, true,
       Reread_t::kValueName, "name 0 Seed", "reread"},
      {"exclusive while running, rollback journal: sub-key", true, nullptr, kExclusive, true, true, Reread_t::kSubKey,
       "sub-key 259", "reread"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = Seeded(m_top / std::to_string(&c - cases));
    if (c.rollbackJournal) {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open((dir / "HKCU.db").c_str(), &db), SQLITE_OK);
      EXPECT_EQ(sqlite3_exec(db, "PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr), SQLITE_OK);
      sqlite3_close(db);
    }
    std::shared_ptr<StoreHold_t> held;
    Use_t use{.seed = false, .programWait = true, .whileOpening = nullptr, .midway = nullptr, .reread = c.reread};
    if (c.atStart) {
      held = std::make_shared<StoreHold_t>(dir / "HKCU.db", c.atStart);
      ASSERT_TRUE(held->Held());
    }
    // Taken in the child: a hold there is another program's for the
    // program's connection. The one taken midway is held to the child's end.
    if (c.readWhileOpening) {
      use.whileOpening = [](const fs::path& db) { return std::make_shared<StoreHold_t>(db, kReading); };
    }
    if (c.midway) use.midway = [hold = c.midway](const fs::path& db) { return (new StoreHold_t(db, hold))->Held(); };
    const Run_t run = RunChild(dir, use, false);
    EXPECT_TRUE(run.exited) << run.report;
    EXPECT_TRUE(run.spent.Within(15.0));
    const std::vector<std::string> longest = Lines(run.report, "longest ");
    ASSERT_EQ(longest.size(), 1u) << run.report;
    EXPECT_LE(std::stoll(longest[0]), 2000) << run.report;
    EXPECT_GE(std::stoll(longest[0]), 1900) << run.report;  // and the store was waited for, not given up at once
    EXPECT_EQ(Lines(run.report, "create "), std::vector<std::string>{"0"}) << run.report;
    EXPECT_EQ(Lines(run.report, "midway failed"), std::vector<std::string>{}) << run.report;
    EXPECT_EQ(Lines(run.report, "seed "), std::vector<std::string>{c.seedRead ? "read" : "default"}) << run.report;
    EXPECT_EQ(Lines(run.report, "reread "), std::vector<std::string>{c.rereadFinds}) << run.report;
    EXPECT_EQ(Lines(run.report, "set "), std::vector<std::string>{"0"}) << run.report;
    EXPECT_EQ(Lines(run.report, "early "), std::vector<std::string>{"0"}) << run.report;
    EXPECT_EQ(Lines(run.report, "get "), std::vector<std::string>{"0 1 0 2"}) << run.report;
    const std::vector<std::string> unkept = Lines(run.report, "unkept ");
    ASSERT_EQ(unkept.size(), 1u) << run.report;
    EXPECT_EQ(unkept[0].rfind((dir / "HKCU.db").string() + "|", 0), 0u) << unkept[0];
    EXPECT_NE(unkept[0].find("locked"), std::string::npos) << unkept[0];
    EXPECT_EQ(Lines(run.report, "told by "), std::vector<std::string>{c.toldBy}) << run.report;
  }
}

// Another program writing the store holds it for as long as the program's
// lock wait and longer, and commits as it goes (a writer whose turns come
// slowly on a loaded machine, or one with much to write): the program waits
// while the file moves, and its settings go to the file, not to memory. A
// writer that stops moving while it holds the store, or one stopped for good
// (SIGSTOP), keeps the program waiting for the lock wait from the file's
// last move, no longer; then the program goes on in memory and says so.
TEST_F(StoreFailureTest, AWriterThatCommitsIsWaitedForOneThatStandsStillIsNot) {
  const struct {
    const char* name;
    std::int64_t commitsFor;  // on the child's clock, from the hold on
    bool holdsAfter;          // holds on, standing still, once it stops committing
    bool stopped;             // a process of its own, stopped as it holds
    std::int64_t longestFrom, longestTo;
  } cases[] = {
      {"commits for 5 s, then lets go", 5000, false, false, 5000, 5200},
      {"commits for 1 s, then stands still", 1000, true, false, 2800, 3100},
      {"stands still from the start", 0, true, false, 1900, 2000},
      {"stopped while it holds", 0, true, true, 1900, 2000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = Seeded(m_top / ("w" + std::to_string(&c - cases)));
    Use_t use{.seed = false, .programWait = true, .whileOpening = nullptr, .midway = nullptr};
    // The stopped writer is a process of the test's, made before the
    // program's, which would hand it its own connections' state.
    pid_t writer = -1;
    int go[2] = {-1, -1}, held[2] = {-1, -1};
    if (c.stopped) {
      ASSERT_EQ(pipe(go), 0);
      ASSERT_EQ(pipe(held), 0);
      writer = fork();
      ASSERT_GE(writer, 0);
      if (writer == 0) {
        close(go[1]);
        close(held[0]);
        char g = 0;
        if (read(go[0], &g, 1) != 1) _exit(1);
        sqlite3* h = nullptr;
        if (sqlite3_open((dir / "HKCU.db").c_str(), &h) != SQLITE_OK ||
            sqlite3_exec(h, "BEGIN IMMEDIATE; INSERT INTO keys(parent, name, fold) VALUES(1, 'Half', 'half')", nullptr,
                         nullptr, nullptr) != SQLITE_OK) {
          _exit(2);
        }
        if (write(held[1], "h", 1) != 1) _exit(3);
        raise(SIGSTOP);
        _exit(0);
      }
      close(go[0]);
      close(held[1]);
      use.midway = [go = go[1], held = held[0], writer](const fs::path&) {
        char h = 0;
        if (write(go, "g", 1) != 1 || read(held, &h, 1) != 1) return false;
        // It stops itself right after it said so.
        const std::string stat = "/proc/" + std::to_string(writer) + "/stat";
        for (;;) {
          std::string text;
          if (!std::getline(std::ifstream(stat), text)) return false;
          const std::size_t end = text.rfind(") ");
          if (end != std::string::npos && end + 2 < text.size() && text[end + 2] == 'T') return true;
          sched_yield();
        }
      };
    } else {
      use.midway = [commitsFor = c.commitsFor, holdsAfter = c.holdsAfter](const fs::path& db) {
        // A connection of its own in the child: another program's, for the program.
        sqlite3* h = nullptr;
        if (sqlite3_open(db.c_str(), &h) != SQLITE_OK ||
            sqlite3_exec(h, "PRAGMA synchronous = OFF; BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
          return false;
        }
        const std::int64_t from = g_waitClock;
        auto last = std::make_shared<std::int64_t>(from);
        auto done = std::make_shared<bool>(false);
        auto n = std::make_shared<int>(0);
        g_onWait = [=] {
          if (*done) return;
          if (g_waitClock - from >= commitsFor) {
            if (!holdsAfter) sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr);
            *done = true;
            return;
          }
          if (g_waitClock - *last < 100) return;
          *last = g_waitClock;
          const std::string turn = "INSERT INTO keys(parent, name, fold) VALUES(1, 'W" + std::to_string(*n) + "', 'w" +
                                   std::to_string(*n) + "'); COMMIT; BEGIN IMMEDIATE";
          ++*n;
          sqlite3_exec(h, turn.c_str(), nullptr, nullptr, nullptr);
        };
        return true;
      };
    }
    const Run_t run = RunChild(dir, use, false);
    if (writer > 0) {
      kill(writer, SIGKILL);
      waitpid(writer, nullptr, 0);
      close(go[1]);
      close(held[0]);
    }
    EXPECT_TRUE(run.exited) << run.report;
    EXPECT_TRUE(run.spent.Within(15.0));
    EXPECT_EQ(Lines(run.report, "midway failed"), std::vector<std::string>{}) << run.report;
    const std::vector<std::string> longest = Lines(run.report, "longest ");
    ASSERT_EQ(longest.size(), 1u) << run.report;
    EXPECT_GE(std::stoll(longest[0]), c.longestFrom) << run.report;
    EXPECT_LE(std::stoll(longest[0]), c.longestTo) << run.report;
    EXPECT_EQ(Lines(run.report, "set "), std::vector<std::string>{"0"}) << run.report;
    EXPECT_EQ(Lines(run.report, "get "), std::vector<std::string>{"0 1 0 2"}) << run.report;
    const bool kept = !c.holdsAfter;
    // What the file holds once the child has ended.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2((dir / "HKCU.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* q = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM vals WHERE name = 'Level'", -1, &q, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(q, 0), kept ? 1 : 0);
    sqlite3_finalize(q);
    sqlite3_close(db);
    const std::vector<std::string> unkept = Lines(run.report, "unkept ");
    if (kept) {
      EXPECT_TRUE(unkept.empty()) << run.report;
    } else {
      ASSERT_EQ(unkept.size(), 1u) << run.report;
      EXPECT_NE(unkept[0].find("locked"), std::string::npos) << unkept[0];
      EXPECT_EQ(Lines(run.report, "told by "), std::vector<std::string>{"set"}) << run.report;
    }
  }
}

}  // namespace
