// Stores that cannot serve: each one is used from a process of its own, as
// a program starting on it would. The process neither aborts nor waits
// without end; it writes and reads its settings (kept in memory), is told
// once which file cannot be kept and why, and creates nothing outside the
// store's folder. A store held by another program keeps no call waiting
// longer than the program's lock wait, at start or later.
#include "SharedTempDir.h"
#include "registry.h"
#include "registry_testing.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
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
void RecordUnkept(const std::wstring& path, const std::wstring& reason) { g_unkept.push_back(path + L"|" + reason); }

// The child's clock for its waits on a held store, with the program's own
// lock wait: each wait passes at once and moves the clock on by its length.
std::int64_t g_waitClock = 0;
std::int64_t WaitClock() { return g_waitClock; }
void PassWait(int milliseconds) { g_waitClock += milliseconds; }

struct Use_t {
  bool seed = false;
  bool programWait = false;  // the program's lock wait on the child's clock, not a short one
  std::function<void(const fs::path& db)> midway;  // between reading the settings and writing one
};

// What a program does with its settings at start: open the key, read a
// value, write one and read it back. Also reports the longest that one of
// these calls waited on the child's clock.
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
  HKEY key = nullptr;
  report << "create "
         << timed(registry::CreateKey(registry::HKEY_CURRENT_USER, kSettings, registry::KEY_ALL_ACCESS, &key),
                  g_waitClock)
         << "\n";
  if (use.seed) {
    const char kept[] = "kept";
    report << "seed " << registry::SetValue(key, L"Seed", registry::REG_BINARY, kept, 4) << "\n";
  } else {
    char seen[8] = {};
    std::uint32_t size = sizeof seen;
    const bool found = timed(registry::QueryValue(key, L"Seed", nullptr, seen, &size), g_waitClock) == 0;
    report << "seed " << (found && size == 4 && std::string(seen, 4) == "kept" ? "read" : "default") << "\n";
  }
  if (use.midway) use.midway(db);
  const std::uint32_t level = 1;
  report << "set " << timed(registry::SetValue(key, L"Level", registry::REG_BINARY, &level, 4), g_waitClock) << "\n";
  std::uint32_t back = 0, size = 4;
  report << "get " << timed(registry::QueryValue(key, L"Level", nullptr, &back, &size), g_waitClock) << " " << back
         << "\n";
  registry::CloseKey(key);
  for (const std::wstring& u : g_unkept) report << "unkept " << Narrow(u) << "\n";
  report << "longest " << longest << "\n";
  return report.str();
}

struct Run_t {
  bool exited = false;  // ended by itself, with status 0
  bool otherUserRefused = false;
  double seconds = 0;
  std::string report;
};

std::string Contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs UseSettings in a child process on the store folder, as another user
// when asked and this one is root. A child that has not ended after 30 s is
// killed: it was waiting without end.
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
  const auto deadline = start + std::chrono::seconds(30);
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
  waitpid(pid, &status, 0);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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
  const Run_t seed = RunChild(dir, Use_t{.seed = true, .programWait = false, .midway = nullptr}, false);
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
    EXPECT_LT(run.seconds, 15.0);
    EXPECT_EQ(Lines(run.report, "create "), std::vector<std::string>{"0"}) << run.report;
    EXPECT_EQ(Lines(run.report, "set "), std::vector<std::string>{"0"}) << run.report;
    EXPECT_EQ(Lines(run.report, "get "), std::vector<std::string>{"0 1"}) << run.report;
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
// then the program says so and goes on in memory.
TEST_F(StoreFailureTest, AHeldStoreKeepsNoCallWaitingPastTheLockWait) {
  constexpr const char* kExclusive = "BEGIN EXCLUSIVE";
  constexpr const char* kReading = "BEGIN; SELECT count(*) FROM vals;";
  const struct {
    const char* name;
    bool rollbackJournal;  // the store as the settings script made it before
    const char* hold;
    bool atStart;  // else taken by another connection after the settings were read
    bool seedRead;
  } cases[] = {
      {"exclusive at start", false, kExclusive, true, true},
      {"exclusive at start, rollback journal", true, kExclusive, true, false},
      {"exclusive while running", false, kExclusive, false, true},
      {"exclusive while running, rollback journal", true, kExclusive, false, true},
      {"read at start, rollback journal", true, kReading, true, true},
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
    Use_t use{.seed = false, .programWait = true, .midway = nullptr};
    if (c.atStart) {
      held = std::make_shared<StoreHold_t>(dir / "HKCU.db", c.hold);
      ASSERT_TRUE(held->Held());
    } else {
      use.midway = [hold = c.hold](const fs::path& db) { new StoreHold_t(db, hold); };  // held to the child's end
    }
    const Run_t run = RunChild(dir, use, false);
    EXPECT_TRUE(run.exited) << run.report;
    EXPECT_LT(run.seconds, 15.0);
    const std::vector<std::string> longest = Lines(run.report, "longest ");
    ASSERT_EQ(longest.size(), 1u) << run.report;
    EXPECT_LE(std::stoll(longest[0]), 2000) << run.report;
    EXPECT_GE(std::stoll(longest[0]), 1900) << run.report;  // and the store was waited for, not given up at once
    EXPECT_EQ(Lines(run.report, "create "), std::vector<std::string>{"0"}) << run.report;
    EXPECT_EQ(Lines(run.report, "seed "), std::vector<std::string>{c.seedRead ? "read" : "default"}) << run.report;
    EXPECT_EQ(Lines(run.report, "set "), std::vector<std::string>{"0"}) << run.report;
    EXPECT_EQ(Lines(run.report, "get "), std::vector<std::string>{"0 1"}) << run.report;
    const std::vector<std::string> unkept = Lines(run.report, "unkept ");
    ASSERT_EQ(unkept.size(), 1u) << run.report;
    EXPECT_EQ(unkept[0].rfind((dir / "HKCU.db").string() + "|", 0), 0u) << unkept[0];
    EXPECT_NE(unkept[0].find("locked"), std::string::npos) << unkept[0];
  }
}

}  // namespace
