// The SQLite store of one root key: a table of keys (parent, name) and a table
// of values (key, name, type, bytes). Names are matched by their folded form.
// Writes run in IMMEDIATE transactions, so that writers in several processes
// wait for each other instead of failing; every wait of one call, in SQLite
// or ours, counts against one deadline, which the file's moves put off: a
// call waits on while another process commits (a live writer, however slow
// its turns come under load) and gives up only on a hold under which the
// file stands still for the lock wait. A writable store that turns out
// damaged when it is opened is moved aside and started afresh, so that one
// broken file does not stop every start of the programs. A writable store
// that cannot serve at all is replaced by one in memory, and so is any store
// that another process keeps from being read past the deadline; the one in
// memory starts from the file, or, when another process keeps even that
// copy from being made, from a copy of the file as this process last read it.
#include "registry.h"
#include "registry_internal.h"
#include "registry_testing.h"
#include "syserr.h"

#include <sqlite3.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>

namespace registry::detail {

namespace {

constexpr int kRetryMs = 5;
// Of the lock wait, what the switch to the write-ahead log may take: the store
// serves without the log too.
constexpr int kLogSwitchShare = 4;

const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL,"
    " name TEXT NOT NULL, fold TEXT NOT NULL, UNIQUE(parent, fold));"
    "CREATE TABLE IF NOT EXISTS vals(key INTEGER NOT NULL, name TEXT NOT NULL, fold TEXT NOT NULL,"
    " type INTEGER NOT NULL, data BLOB NOT NULL, UNIQUE(key, fold));"
    "INSERT OR IGNORE INTO keys(id, parent, name, fold) VALUES(1, 0, '', '');";

// One prepared statement; every name and value goes in through bindings.
class Stmt_t {
 public:
  Stmt_t(sqlite3* db, const char* sql) { m_rc = sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr); }
  ~Stmt_t() { sqlite3_finalize(m_stmt); }
  Stmt_t(const Stmt_t&) = delete;
  Stmt_t& operator=(const Stmt_t&) = delete;

  int Prepared() const { return m_rc; }
  void Bind(int i, std::int64_t v) { sqlite3_bind_int64(m_stmt, i, v); }
  void Bind(int i, const std::string& v) {
    sqlite3_bind_text(m_stmt, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  }
  int BindBlob(int i, const void* data, std::uint32_t size) {
    if (size == 0) return sqlite3_bind_zeroblob(m_stmt, i, 0);
    return sqlite3_bind_blob64(m_stmt, i, data, size, SQLITE_TRANSIENT);
  }
  // SQLITE_ROW or SQLITE_DONE on success.
  int Step() { return sqlite3_step(m_stmt); }
  std::int64_t Int(int col) { return sqlite3_column_int64(m_stmt, col); }
  std::string Text(int col) {
    const unsigned char* p = sqlite3_column_text(m_stmt, col);
    return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, col)))
             : std::string();
  }
  void Blob(int col, std::vector<unsigned char>& out) {
    const unsigned char* p = static_cast<const unsigned char*>(sqlite3_column_blob(m_stmt, col));
    const int n = sqlite3_column_bytes(m_stmt, col);
    out.assign(p, p + (p ? n : 0));
  }

 private:
  sqlite3_stmt* m_stmt = nullptr;
  int m_rc;
};

// Rolls back unless committed.
class Transaction_t {
 public:
  explicit Transaction_t(sqlite3* db) : m_db(db) { m_rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr); }
  ~Transaction_t() {
    if (m_rc == SQLITE_OK && !m_done) sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  Transaction_t(const Transaction_t&) = delete;
  Transaction_t& operator=(const Transaction_t&) = delete;

  int Begun() const { return m_rc; }
  int Commit() {
    const int rc = sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) m_done = true;
    return rc;
  }

 private:
  sqlite3* m_db;
  int m_rc;
  bool m_done = false;
};

std::wstring Widen(const std::string& s) { return FromUtf8(s); }

// Creates the folder and its missing parents with exactly this mode: the
// umask of whoever makes the machine's store must not close it to the users
// who read it. errno is kept on failure (ENOTDIR when a file stands where a
// folder should be).
bool MakeFolders(const std::string& dir, mode_t mode) {
  struct stat st;
  if (dir.empty()) return true;
  if (stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    errno = ENOTDIR;
    return false;
  }
  const std::size_t slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !MakeFolders(dir.substr(0, slash), mode)) return false;
  if (mkdir(dir.c_str(), mode) != 0) return errno == EEXIST;
  return chmod(dir.c_str(), mode) == 0;
}

// Failures that say the file is not a sound store, as opposed to one that is
// locked, unreadable or on a full disk.
bool IsDamage(int rc) { return (rc & 0xFF) == SQLITE_NOTADB || (rc & 0xFF) == SQLITE_CORRUPT; }

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// "<dir>/<name>-damaged-<local time><.db>", with a number added while taken.
std::string AsideName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  std::size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || dot <= nameStart) dot = path.size();
  const std::string stem = path.substr(0, dot);
  const std::string ext = path.substr(dot);
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  const std::string base = stem + "-damaged-" + stamp;
  std::string name = base + ext;
  for (int i = 2; Exists(name) || Exists(name + "-wal") || Exists(name + "-journal"); ++i) {
    name = base + "-" + std::to_string(i) + ext;
  }
  return name;
}

std::mutex& CacheMutex() {
  static auto* mutex = new std::mutex;  // outlives every static key that is closed at exit
  return *mutex;
}

std::map<std::string, std::weak_ptr<Store_t>>& Cache() {
  static auto* cache = new std::map<std::string, std::weak_ptr<Store_t>>;
  return *cache;
}

}  // namespace

std::uint32_t Store_t::Get(const std::string& path, bool writable, bool shared, std::shared_ptr<Store_t>& out) {
  std::lock_guard<std::mutex> lock(CacheMutex());
  const std::string cacheKey = (writable ? "w:" : "r:") + path;
  std::weak_ptr<Store_t>& slot = Cache()[cacheKey];
  out = slot.lock();
  if (out && out->m_pid == getpid()) return syserr::kSuccess;
  std::shared_ptr<Store_t> store(new Store_t(path, writable, shared));
  store->StartWait();
  const std::uint32_t rc = store->Open();
  store->DropProbe();
  if (rc != syserr::kSuccess) {
    out.reset();
    return rc;
  }
  slot = store;
  out = store;
  return syserr::kSuccess;
}

Store_t::~Store_t() {
  if (m_db && m_pid == getpid()) sqlite3_close_v2(m_db);
  DropLastRead();
  DropProbe();
}

bool Store_t::Moved() {
  // The parent's probe is not the child's to use or close.
  if (m_probe && m_probePid != getpid()) {
    m_probe = nullptr;
    m_probeVersion = -1;
  }
  if (!m_probe) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(m_path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
      sqlite3_close_v2(db);
      return false;
    }
    m_probe = db;
    m_probePid = getpid();
    m_probeVersion = -1;
  }
  // The data version changes with every transaction another connection
  // commits, in either journal; it waits for nothing (no busy handler): a
  // file held from readers too tells nothing, and is no move.
  Stmt_t q(m_probe, "PRAGMA data_version");
  if (q.Prepared() != SQLITE_OK || q.Step() != SQLITE_ROW) return false;
  const std::int64_t version = q.Int(0);
  const bool moved = m_probeVersion >= 0 && version != m_probeVersion;
  m_probeVersion = version;
  return moved;
}

void Store_t::DropProbe() {
  // Closed at the end of each call: a store in its write-ahead log is
  // checkpointed and its log removed by the last connection, which a
  // read-only one left open could not do.
  if (m_probe && m_probePid == getpid()) sqlite3_close_v2(m_probe);
  m_probe = nullptr;
  m_probeVersion = -1;
}

std::int64_t Store_t::WaitLeftWhileMoving() {
  if (Moved()) {
    const std::int64_t now = WaitNow();
    m_movedAt = now;
    m_deadline = std::max<std::int64_t>(m_deadline, now + m_moveSpan);
  }
  return WaitLeft();
}

std::uint32_t Store_t::Open() {
  const auto openOnce = [this] {
    m_damage.clear();
    std::uint32_t rc = OpenConnection();
    if (rc == syserr::kSuccess && m_writable && !m_empty) rc = CheckWritable();
    if (rc != syserr::kSuccess && m_db) {
      sqlite3_close_v2(m_db);
      m_db = nullptr;
    }
    return rc;
  };
  std::uint32_t rc = openOnce();
  if (rc != syserr::kSuccess && !m_damage.empty()) {
    // Once only: a store that is damaged again right away is left for the user.
    rc = SetAside();
    if (rc == syserr::kSuccess) {
      ClearStoreError();
      rc = openOnce();
    }
  }
  // A store the programs write goes on in memory rather than stop them, and
  // so does one that another process keeps from being read.
  if (rc != syserr::kSuccess && (m_writable || rc == syserr::kBusy)) return FallBack(m_damage.empty());
  return rc;
}

std::uint32_t Store_t::CheckWritable() {
  if (sqlite3_db_readonly(m_db, "main") == 1) {
    const int err = access(m_path.c_str(), W_OK) != 0 ? errno : EROFS;
    return FailText(syserr::kAccessDenied, L"the file cannot be written (" + Widen(strerror(err)) + L")");
  }
  // Another process that holds the store now would hold up the first write:
  // better found out once, here, within the lock wait.
  const int rc = sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  if ((rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED) {
    return FailText(syserr::kBusy, L"another program holds it locked");
  }
  if (rc != SQLITE_OK) return Fail(rc);
  sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
  return syserr::kSuccess;
}

namespace {

sqlite3* OpenMemory() {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr) !=
      SQLITE_OK) {
    sqlite3_close_v2(db);
    return nullptr;
  }
  sqlite3_extended_result_codes(db, 1);
  return db;
}

// Copies the whole of from into the store in memory; on failure the store in
// memory is as it was.
bool CopyStore(sqlite3* from, sqlite3* memory) {
  sqlite3_backup* backup = sqlite3_backup_init(memory, "main", from, "main");
  const bool copied = backup && sqlite3_backup_step(backup, -1) == SQLITE_DONE;
  return sqlite3_backup_finish(backup) == SQLITE_OK && copied;
}

// A store in memory with the content of the file at path, or null when the
// file cannot be read as a store now.
sqlite3* CopyOfFile(const std::string& path, Store_t* waiter) {
  sqlite3* memory = OpenMemory();
  if (!memory) return nullptr;
  sqlite3* file = nullptr;
  bool copied = false;
  if (sqlite3_open_v2(path.c_str(), &file, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, nullptr) == SQLITE_OK) {
    // Only what is left of the call's deadline: the store is already given up.
    sqlite3_busy_handler(file, &WaitOnDeadline, waiter);
    Stmt_t count(file, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('keys', 'vals')");
    copied = count.Prepared() == SQLITE_OK && count.Step() == SQLITE_ROW && count.Int(0) == 2 &&
             CopyStore(file, memory);
  }
  sqlite3_close_v2(file);
  if (copied) return memory;
  sqlite3_close_v2(memory);
  return nullptr;
}

}  // namespace

void Store_t::KeepLastRead() {
  unsigned int version = 0;
  if (sqlite3_file_control(m_db, "main", SQLITE_FCNTL_DATA_VERSION, &version) != SQLITE_OK) return;
  if (m_lastRead && m_lastReadCurrent && m_lastReadVersion == version) return;
  if (!m_lastRead && !(m_lastRead = OpenMemory())) return;
  // A copy that cannot be made now (another program took the store since) is tried again at the next call.
  m_lastReadCurrent = CopyStore(m_db, m_lastRead);
  m_lastReadVersion = version;
}

void Store_t::DropLastRead() {
  if (m_lastRead && m_pid == getpid()) sqlite3_close_v2(m_lastRead);
  m_lastRead = nullptr;
  m_lastReadCurrent = false;
}

std::uint32_t Store_t::FallBack(bool copy) {
  const std::wstring reason = m_reason.empty() ? L"it cannot be used" : m_reason;
  if (m_db) {
    sqlite3_close_v2(m_db);
    m_db = nullptr;
  }
  DropProbe();
  sqlite3* memory = copy ? CopyOfFile(m_path, this) : nullptr;
  // A file that cannot be read now (another program holds it to itself in
  // its rollback journal, or it broke meanwhile) leaves what this process
  // last read of it: keys already open stay open, and values read before
  // read the same.
  if (!memory && copy && m_lastRead) std::swap(memory, m_lastRead);
  DropLastRead();
  // Else the store starts empty, and every value falls back to its default.
  if (!memory) memory = OpenMemory();
  if (memory && sqlite3_exec(memory, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
    sqlite3_close_v2(memory);
    memory = nullptr;
  }
  if (!memory) return FailText(syserr::kNotEnoughMemory, reason + L"; no store in memory either");
  m_db = memory;
  m_pid = getpid();
  m_memory = true;
  m_empty = false;
  m_damage.clear();
  m_storeFailed = false;
  ClearStoreError();
  AddUnkept(Widen(m_path), reason);
  return syserr::kSuccess;
}

template <class Op>
std::uint32_t Store_t::Run(bool writes, Op op, bool makesFile) {
  std::lock_guard<std::mutex> lock(m_mutex);
  StartWait();
  struct ProbeDrop_t {
    Store_t* store;
    ~ProbeDrop_t() { store->DropProbe(); }
  } probeDrop{this};
  if (const std::uint32_t rc = Connection()) return rc;
  if (m_madeByWrite && ((writes && makesFile) || Exists(m_path))) {
    // Made now, or by another process meanwhile.
    m_makeNow = true;
    const std::uint32_t rc = Open();
    m_makeNow = false;
    if (rc != syserr::kSuccess) return rc;
  }
  m_storeFailed = false;
  std::uint32_t rc = op();
  if (!m_storeFailed && !m_memory && m_db) KeepLastRead();
  // A write the file does not take (full, locked meanwhile, gone read-only),
  // or a read that another process holds up past the deadline, is served in
  // memory, with all the rest from now on: no later call waits again.
  const bool fallBack = writes ? m_writable.load() : rc == syserr::kBusy;
  if (rc != syserr::kSuccess && m_storeFailed && fallBack && !m_memory) {
    if (FallBack(true) == syserr::kSuccess) rc = op();
  }
  return rc;
}

int WaitOnDeadline(void* store, int /*tries*/) {
  const std::int64_t left = static_cast<Store_t*>(store)->WaitLeftWhileMoving();
  if (left <= 0) return 0;
  WaitFor(static_cast<int>(std::min<std::int64_t>(left, kRetryMs)));
  return 1;
}

std::uint32_t Store_t::Damaged(const std::wstring& reason) {
  if (!m_writable) return FailText(syserr::kInvalidData, reason);
  m_damage = reason;
  return FailText(syserr::kInvalidData, reason);
}

std::uint32_t Store_t::SetAside() {
  const std::size_t slash = m_path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : m_path.substr(0, slash);
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    return FailText(syserr::FromErrno(err), L"cannot open the folder '" + Widen(dir) + L"': " + Widen(strerror(err)));
  }
  // Processes that found the same damage take turns; the first moves the
  // file, the others find a file that is no longer the damaged one. One that
  // keeps the folder past the lock wait leaves the file where it is.
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const std::int64_t left = WaitLeft();
    if ((errno != EWOULDBLOCK && errno != EINTR) || left <= 0) {
      close(fd);
      return FailText(syserr::kBusy, L"it is damaged (" + m_damage + L"), and another program holds its folder");
    }
    WaitFor(static_cast<int>(std::min<std::int64_t>(left, kRetryMs)));
  }
  std::uint32_t rc = syserr::kSuccess;
  struct stat st;
  if (stat(m_path.c_str(), &st) == 0 && st.st_dev == m_seenDevice && st.st_ino == m_seenInode) {
    const std::string aside = AsideName(m_path);
    if (rename(m_path.c_str(), aside.c_str()) != 0) {
      const int err = errno;
      rc = FailText(syserr::FromErrno(err), L"cannot move the damaged store to '" + Widen(aside) + L"': " +
                                                Widen(strerror(err)) + L" (" + m_damage + L")");
    } else {
      // A log left beside it would be replayed into the new store.
      for (const char* suffix : {"-wal", "-journal"}) {
        rename((m_path + suffix).c_str(), (aside + suffix).c_str());
      }
      unlink((m_path + "-shm").c_str());
      AddNotice(L"Registry store '" + Widen(m_path) + L"' was damaged (" + m_damage + L"): moved to '" +
                Widen(aside) + L"', a new store with the defaults takes its place");
    }
  }
  flock(fd, LOCK_UN);
  close(fd);
  return rc;
}

std::uint32_t Store_t::CheckIntegrity() {
  // Tables of another layout would fail every statement later on.
  for (const char* sql : {"SELECT id, parent, name, fold FROM keys LIMIT 0",
                          "SELECT key, name, fold, type, data FROM vals LIMIT 0"}) {
    Stmt_t probe(m_db, sql);
    if (probe.Prepared() == SQLITE_ERROR) return Damaged(L"its tables have another layout");
    if (probe.Prepared() != SQLITE_OK) return IsDamage(probe.Prepared()) ? Damaged(Widen(sqlite3_errmsg(m_db))) : Fail(probe.Prepared());
  }
  {
    Stmt_t root(m_db, "SELECT 1 FROM keys WHERE id = 1");
    if (root.Prepared() != SQLITE_OK) return Fail(root.Prepared());
    const int rc = root.Step();
    if (rc == SQLITE_DONE) return Damaged(L"its root key is missing");
    if (rc != SQLITE_ROW) return IsDamage(rc) ? Damaged(Widen(sqlite3_errmsg(m_db))) : Fail(rc);
  }
  // A file cut short or overwritten in part reads well up to the first bad page.
  Stmt_t check(m_db, "PRAGMA quick_check(1)");
  if (check.Prepared() != SQLITE_OK) {
    return IsDamage(check.Prepared()) ? Damaged(Widen(sqlite3_errmsg(m_db))) : Fail(check.Prepared());
  }
  const int rc = check.Step();
  if (rc != SQLITE_ROW) return IsDamage(rc) ? Damaged(Widen(sqlite3_errmsg(m_db))) : Fail(rc);
  const std::string verdict = check.Text(0);
  if (verdict != "ok") return Damaged(Widen(verdict));
  return syserr::kSuccess;
}

std::uint32_t Store_t::OpenConnection() {
  m_pid = getpid();
  m_db = nullptr;
  m_empty = false;
  const std::size_t slash = m_path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? std::string() : m_path.substr(0, slash);
  int flags = SQLITE_OPEN_FULLMUTEX;
  // The machine's store is made by its first write, not by a look into it:
  // a run as root that ends having written nothing leaves nothing behind.
  m_madeByWrite = m_writable && m_shared && !m_makeNow && !Exists(m_path);
  if (m_madeByWrite) {
    m_empty = true;
    return syserr::kSuccess;
  }
  if (m_writable) {
    if (!MakeFolders(dir, m_shared ? 0755 : 0700)) {
      const int err = errno;
      if (err == ENOTDIR) return FailText(syserr::kPathNotFound, L"a file stands in place of its folder '" + Widen(dir) + L"'");
      return FailText(syserr::FromErrno(err), L"cannot create the folder '" + Widen(dir) + L"': " + Widen(strerror(err)));
    }
    // A link is followed only to a file inside the store's folder: never
    // round in a circle, nor to create or write a file elsewhere.
    struct stat link;
    if (lstat(m_path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      char* target = realpath(m_path.c_str(), nullptr);
      const int err = errno;
      char* folder = realpath(dir.empty() ? "." : dir.c_str(), nullptr);
      const std::string resolved = target ? target : "";
      const std::string inside = folder ? std::string(folder) + "/" : std::string();
      free(target);
      free(folder);
      if (resolved.empty()) {
        return FailText(syserr::FromErrno(err), err == ENOENT ? std::wstring(L"it is a link to a file that does not exist")
                                                              : L"it is a link that cannot be followed (" +
                                                                    Widen(strerror(err)) + L")");
      }
      if (inside.empty() || resolved.compare(0, inside.size(), inside) != 0) {
        return FailText(syserr::kAccessDenied, L"it is a link to '" + Widen(resolved) + L"', outside its folder");
      }
    }
    // SQLite would only say that it cannot open the file.
    struct stat st;
    if (stat(m_path.c_str(), &st) != 0) {
      const bool missing = errno == ENOENT;
      if (missing && faccessat(AT_FDCWD, dir.empty() ? "." : dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        const int err = errno;
        return FailText(syserr::FromErrno(err), L"cannot write the folder '" + Widen(dir) + L"': " + Widen(strerror(err)));
      }
      m_seenDevice = 0;
      m_seenInode = 0;
      // The user's store is the user's alone, the machine's is read by every
      // user, whatever the umask; SQLite gives its journals the file's mode.
      if (missing) {
        const mode_t mode = m_shared ? 0644 : 0600;
        const int fd = open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
          const bool set = fchmod(fd, mode) == 0;
          const int err = errno;
          close(fd);
          if (!set) {
            unlink(m_path.c_str());
            return FailText(syserr::FromErrno(err), L"cannot set the mode of the file: " + Widen(strerror(err)));
          }
        }
      }
    } else {
      m_seenDevice = st.st_dev;
      m_seenInode = st.st_ino;
      if (S_ISDIR(st.st_mode)) return Damaged(L"a folder stands in its place");
      if (!S_ISREG(st.st_mode)) return Damaged(L"not a file");
    }
    flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  } else {
    if (access(m_path.c_str(), F_OK) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
      m_empty = true;
      return syserr::kSuccess;
    }
    flags |= SQLITE_OPEN_READONLY;
  }
  int rc = sqlite3_open_v2(m_path.c_str(), &m_db, flags, nullptr);
  if (rc != SQLITE_OK) return Fail(rc);
  sqlite3_extended_result_codes(m_db, 1);
  sqlite3_busy_handler(m_db, &WaitOnDeadline, this);
  if (!StoreSyncForTests()) sqlite3_exec(m_db, "PRAGMA synchronous = OFF", nullptr, nullptr, nullptr);

  std::int64_t tables = 0, ours = 0;
  {
    Stmt_t count(m_db, "SELECT count(*), sum(name IN ('keys', 'vals')) FROM sqlite_master"
                       " WHERE type = 'table' AND name NOT LIKE 'sqlite!_%' ESCAPE '!'");
    if (count.Prepared() != SQLITE_OK) {
      return IsDamage(count.Prepared()) ? Damaged(Widen(sqlite3_errmsg(m_db))) : Fail(count.Prepared());
    }
    rc = count.Step();
    if (rc != SQLITE_ROW) return IsDamage(rc) ? Damaged(Widen(sqlite3_errmsg(m_db))) : Fail(rc);
    tables = count.Int(0);
    ours = count.Int(1);
  }
  if (tables != ours) return Damaged(L"not a registry store");
  if (ours != 2) {
    if (!m_writable) {
      // An empty file: nothing to read.
      sqlite3_close_v2(m_db);
      m_db = nullptr;
      m_empty = true;
      return syserr::kSuccess;
    }
    Transaction_t tx(m_db);
    if (tx.Begun() != SQLITE_OK) return Fail(tx.Begun());
    rc = sqlite3_exec(m_db, kSchema, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return Fail(rc);
    rc = tx.Commit();
    if (rc != SQLITE_OK) return Fail(rc);
  }
  if (m_writable) {
    if (const std::uint32_t check = CheckIntegrity()) return check;
  }
  return m_writable && !m_shared ? UseLog() : syserr::kSuccess;
}

std::uint32_t Store_t::UseLog() {
  std::string current;
  int rc;
  {
    Stmt_t mode(m_db, "PRAGMA journal_mode");
    if (mode.Prepared() != SQLITE_OK) return Fail(mode.Prepared());
    rc = mode.Step();
    if (rc != SQLITE_ROW) return Fail(rc);
    current = mode.Text(0);
  }
  if (current != "wal") {
    // The switch needs the file to itself for a moment, and SQLite does not
    // always wait for that: another process may be opening the new store too.
    // One that keeps reading it leaves the store in its rollback journal for
    // now, which serves as well; a later start switches.
    const std::int64_t until = std::min<std::int64_t>(m_deadline, WaitNow() + LockWait() / kLogSwitchShare);
    const std::int64_t deadline = m_deadline.exchange(until);
    m_moveSpan = LockWait() / kLogSwitchShare;
    for (;;) {
      rc = sqlite3_exec(m_db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
      const std::int64_t left = WaitLeftWhileMoving();
      if ((rc & 0xFF) != SQLITE_BUSY || left <= 0) break;
      WaitFor(static_cast<int>(std::min<std::int64_t>(left, kRetryMs)));
    }
    // The rest of the call waits as it would have, from the file's last move.
    m_moveSpan = LockWait();
    m_deadline = std::max<std::int64_t>(deadline, m_movedAt + m_moveSpan);
    if ((rc & 0xFF) == SQLITE_BUSY) return syserr::kSuccess;
    if (rc != SQLITE_OK) return Fail(rc);
  }
  // Settings may lose the last write on a power failure, but never their consistency.
  if (!StoreSyncForTests()) return syserr::kSuccess;
  rc = sqlite3_exec(m_db, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
  return rc == SQLITE_OK ? syserr::kSuccess : Fail(rc);
}

std::uint32_t Store_t::Connection() {
  if (m_pid == getpid() && (m_db || m_empty)) return syserr::kSuccess;
  // A store in memory is not the parent's to take over; the child opens the file.
  m_memory = false;
  DropLastRead();
  // The parent's connection stays untouched; closing it here could disturb the parent's locks.
  return Open();
}

std::uint32_t Store_t::FailText(std::uint32_t code, const std::wstring& reason) {
  m_reason = reason;
  SetStoreError(L"Registry store '" + Widen(m_path) + L"': " + reason);
  return code;
}

std::uint32_t Store_t::Fail(int rc) {
  m_storeFailed = true;
  std::uint32_t code;
  const int sysErr = m_db ? sqlite3_system_errno(m_db) : 0;
  switch (rc & 0xFF) {
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH: code = syserr::kAccessDenied; break;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: code = syserr::kBusy; break;
    case SQLITE_NOMEM: code = syserr::kNotEnoughMemory; break;
    case SQLITE_FULL: code = syserr::kDiskFull; break;
    case SQLITE_TOOBIG: code = syserr::kInvalidParameter; break;
    case SQLITE_CANTOPEN: code = sysErr ? syserr::FromErrno(sysErr) : syserr::kAccessDenied; break;
    case SQLITE_IOERR: code = sysErr ? syserr::FromErrno(sysErr) : syserr::kIoDevice; break;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_ERROR:
    case SQLITE_SCHEMA: code = syserr::kInvalidData; break;
    default: code = syserr::kIoDevice; break;
  }
  std::string reason = m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc);
  if (sysErr && (rc & 0xFF) != SQLITE_READONLY) reason += std::string(" (") + strerror(sysErr) + ")";
  return FailText(code, Widen(reason));
}

std::uint32_t Store_t::Lookup(std::int64_t parent, const Name_t& name, std::int64_t& id) {
  Stmt_t q(m_db, "SELECT id FROM keys WHERE parent = ?1 AND fold = ?2");
  if (q.Prepared() != SQLITE_OK) return Fail(q.Prepared());
  q.Bind(1, parent);
  q.Bind(2, name.fold);
  const int rc = q.Step();
  if (rc == SQLITE_ROW) {
    id = q.Int(0);
    return syserr::kSuccess;
  }
  return rc == SQLITE_DONE ? syserr::kFileNotFound : Fail(rc);
}

std::uint32_t Store_t::CheckKey(std::int64_t id) {
  if (m_empty) return id == kRootId ? syserr::kSuccess : ERROR_KEY_DELETED;
  Stmt_t q(m_db, "SELECT 1 FROM keys WHERE id = ?1");
  if (q.Prepared() != SQLITE_OK) return Fail(q.Prepared());
  q.Bind(1, id);
  const int rc = q.Step();
  if (rc == SQLITE_ROW) return syserr::kSuccess;
  return rc == SQLITE_DONE ? ERROR_KEY_DELETED : Fail(rc);
}

std::uint32_t Store_t::KeyExists(std::int64_t id) {
  return Run(false, [&] { return CheckKey(id); });
}

std::uint32_t Store_t::FindKey(std::int64_t parent, const std::vector<Name_t>& names, bool create, std::int64_t& id,
                               bool* created) {
  return Run(create, [&]() -> std::uint32_t {
    if (created) *created = false;
    if (const std::uint32_t rc = CheckKey(parent)) return rc;
    if (m_empty) {
      if (!names.empty()) return create ? syserr::kAccessDenied : syserr::kFileNotFound;
      id = parent;
      return syserr::kSuccess;
    }
    // Walk without a write lock first: opening an existing key writes nothing.
    id = parent;
    std::size_t level = 0;
    for (; level < names.size(); ++level) {
      const std::uint32_t rc = Lookup(id, names[level], id);
      if (rc == syserr::kFileNotFound) break;
      if (rc != syserr::kSuccess) return rc;
    }
    if (level == names.size()) return syserr::kSuccess;
    if (!create) return syserr::kFileNotFound;
    if (!m_writable) return syserr::kAccessDenied;

    Transaction_t tx(m_db);
    if (tx.Begun() != SQLITE_OK) return Fail(tx.Begun());
    // Another process may have changed the tree meanwhile: walk again under the lock.
    if (const std::uint32_t rc = CheckKey(parent)) return rc;
    id = parent;
    for (const Name_t& name : names) {
      std::uint32_t rc = Lookup(id, name, id);
      if (rc == syserr::kFileNotFound) {
        Stmt_t ins(m_db, "INSERT INTO keys(parent, name, fold) VALUES(?1, ?2, ?3)");
        if (ins.Prepared() != SQLITE_OK) return Fail(ins.Prepared());
        ins.Bind(1, id);
        ins.Bind(2, name.text);
        ins.Bind(3, name.fold);
        const int step = ins.Step();
        if (step != SQLITE_DONE) return Fail(step);
        id = sqlite3_last_insert_rowid(m_db);
        if (created && &name == &names.back()) *created = true;
        rc = syserr::kSuccess;
      }
      if (rc != syserr::kSuccess) return rc;
    }
    const int rc = tx.Commit();
    return rc == SQLITE_OK ? syserr::kSuccess : Fail(rc);
  });
}

std::uint32_t Store_t::DeleteKey(std::int64_t parent, const std::vector<Name_t>& names) {
  return Run(true, [&]() -> std::uint32_t {
    if (m_empty || !m_writable) {
      if (const std::uint32_t rc = CheckKey(parent)) return rc;
      return m_madeByWrite ? syserr::kFileNotFound : syserr::kAccessDenied;
    }
    Transaction_t tx(m_db);
    if (tx.Begun() != SQLITE_OK) return Fail(tx.Begun());
    if (const std::uint32_t rc = CheckKey(parent)) return rc;
    std::int64_t id = parent;
    for (const Name_t& name : names) {
      if (const std::uint32_t rc = Lookup(id, name, id)) return rc;
    }
    Stmt_t children(m_db, "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1");
    if (children.Prepared() != SQLITE_OK) return Fail(children.Prepared());
    children.Bind(1, id);
    int rc = children.Step();
    if (rc == SQLITE_ROW) return syserr::kAccessDenied;
    if (rc != SQLITE_DONE) return Fail(rc);
    for (const char* sql : {"DELETE FROM vals WHERE key = ?1", "DELETE FROM keys WHERE id = ?1"}) {
      Stmt_t del(m_db, sql);
      if (del.Prepared() != SQLITE_OK) return Fail(del.Prepared());
      del.Bind(1, id);
      rc = del.Step();
      if (rc != SQLITE_DONE) return Fail(rc);
    }
    rc = tx.Commit();
    return rc == SQLITE_OK ? syserr::kSuccess : Fail(rc);
  }, false);
}

std::uint32_t Store_t::QueryValue(std::int64_t key, const Name_t& name, std::uint32_t& type,
                                  std::vector<unsigned char>& data) {
  return Run(false, [&]() -> std::uint32_t {
    if (m_empty) return CheckKey(key) ? ERROR_KEY_DELETED : syserr::kFileNotFound;
    Stmt_t q(m_db, "SELECT type, data FROM vals WHERE key = ?1 AND fold = ?2");
    if (q.Prepared() != SQLITE_OK) return Fail(q.Prepared());
    q.Bind(1, key);
    q.Bind(2, name.fold);
    const int rc = q.Step();
    if (rc == SQLITE_ROW) {
      type = static_cast<std::uint32_t>(q.Int(0));
      q.Blob(1, data);
      return syserr::kSuccess;
    }
    if (rc != SQLITE_DONE) return Fail(rc);
    if (const std::uint32_t check = CheckKey(key)) return check;
    return syserr::kFileNotFound;
  });
}

std::uint32_t Store_t::SetValue(std::int64_t key, const Name_t& name, std::uint32_t type, const void* data,
                                std::uint32_t size) {
  return Run(true, [&]() -> std::uint32_t {
    if (m_empty || !m_writable) return syserr::kAccessDenied;
    Transaction_t tx(m_db);
    if (tx.Begun() != SQLITE_OK) return Fail(tx.Begun());
    if (const std::uint32_t rc = CheckKey(key)) return rc;
    // A value written again keeps its first spelling and its place in the enumeration.
    Stmt_t up(m_db,
              "INSERT INTO vals(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5)"
              " ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data");
    if (up.Prepared() != SQLITE_OK) return Fail(up.Prepared());
    up.Bind(1, key);
    up.Bind(2, name.text);
    up.Bind(3, name.fold);
    up.Bind(4, static_cast<std::int64_t>(type));
    int rc = up.BindBlob(5, data, size);
    if (rc != SQLITE_OK) return Fail(rc);
    rc = up.Step();
    if (rc != SQLITE_DONE) return Fail(rc);
    rc = tx.Commit();
    return rc == SQLITE_OK ? syserr::kSuccess : Fail(rc);
  });
}

std::uint32_t Store_t::DeleteValue(std::int64_t key, const Name_t& name) {
  return Run(true, [&]() -> std::uint32_t {
    if (m_madeByWrite) return CheckKey(key) ? ERROR_KEY_DELETED : syserr::kFileNotFound;
    if (m_empty || !m_writable) return syserr::kAccessDenied;
    Transaction_t tx(m_db);
    if (tx.Begun() != SQLITE_OK) return Fail(tx.Begun());
    if (const std::uint32_t rc = CheckKey(key)) return rc;
    Stmt_t del(m_db, "DELETE FROM vals WHERE key = ?1 AND fold = ?2");
    if (del.Prepared() != SQLITE_OK) return Fail(del.Prepared());
    del.Bind(1, key);
    del.Bind(2, name.fold);
    int rc = del.Step();
    if (rc != SQLITE_DONE) return Fail(rc);
    if (sqlite3_changes(m_db) == 0) return syserr::kFileNotFound;
    rc = tx.Commit();
    return rc == SQLITE_OK ? syserr::kSuccess : Fail(rc);
  }, false);
}

std::uint32_t Store_t::Counts(std::int64_t key, std::uint32_t& subKeys, std::uint32_t& values) {
  return Run(false, [&]() -> std::uint32_t {
    subKeys = values = 0;
    if (const std::uint32_t rc = CheckKey(key)) return rc;
    if (m_empty) return syserr::kSuccess;
    Stmt_t q(m_db, "SELECT (SELECT count(*) FROM keys WHERE parent = ?1), (SELECT count(*) FROM vals WHERE key = ?1)");
    if (q.Prepared() != SQLITE_OK) return Fail(q.Prepared());
    q.Bind(1, key);
    const int rc = q.Step();
    if (rc != SQLITE_ROW) return Fail(rc);
    subKeys = static_cast<std::uint32_t>(q.Int(0));
    values = static_cast<std::uint32_t>(q.Int(1));
    return syserr::kSuccess;
  });
}

std::uint32_t Store_t::EnumKey(std::int64_t key, std::uint32_t index, std::wstring& name) {
  return Run(false, [&]() -> std::uint32_t {
    if (const std::uint32_t rc = CheckKey(key)) return rc;
    if (m_empty) return ERROR_NO_MORE_ITEMS;
    Stmt_t q(m_db, "SELECT name FROM keys WHERE parent = ?1 ORDER BY fold LIMIT 1 OFFSET ?2");
    if (q.Prepared() != SQLITE_OK) return Fail(q.Prepared());
    q.Bind(1, key);
    q.Bind(2, static_cast<std::int64_t>(index));
    const int rc = q.Step();
    if (rc == SQLITE_ROW) {
      name = FromUtf8(q.Text(0));
      return syserr::kSuccess;
    }
    return rc == SQLITE_DONE ? ERROR_NO_MORE_ITEMS : Fail(rc);
  });
}

std::uint32_t Store_t::EnumValue(std::int64_t key, std::uint32_t index, std::wstring& name) {
  return Run(false, [&]() -> std::uint32_t {
    if (const std::uint32_t rc = CheckKey(key)) return rc;
    if (m_empty) return ERROR_NO_MORE_ITEMS;
    Stmt_t q(m_db, "SELECT name FROM vals WHERE key = ?1 ORDER BY rowid LIMIT 1 OFFSET ?2");
    if (q.Prepared() != SQLITE_OK) return Fail(q.Prepared());
    q.Bind(1, key);
    q.Bind(2, static_cast<std::int64_t>(index));
    const int rc = q.Step();
    if (rc == SQLITE_ROW) {
      name = FromUtf8(q.Text(0));
      return syserr::kSuccess;
    }
    return rc == SQLITE_DONE ? ERROR_NO_MORE_ITEMS : Fail(rc);
  });
}

}  // namespace registry::detail
