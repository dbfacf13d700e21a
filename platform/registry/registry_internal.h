// Private parts of the registry: names, the SQLite store of one root key and
// the failure text of the calling thread.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace registry::detail {

// ---- names ----
// A name as stored (UTF-8) and as compared (UTF-8 of its simple case folding).
struct Name_t {
  std::string text;
  std::string fold;
};

constexpr std::size_t kMaxKeyNameLength = 255;
constexpr std::size_t kMaxValueNameLength = 16383;

// False for names with NUL, characters that are not Unicode scalars, or
// more than maxLength characters.
bool MakeName(std::wstring_view name, std::size_t maxLength, Name_t& out);
// Splits a key path at "\" into names; a single trailing "\" is allowed, any
// other empty component is not.
bool SplitPath(std::wstring_view path, std::vector<Name_t>& out);
std::wstring FromUtf8(std::string_view in);

// ---- failure text ----
void ClearStoreError();
void SetStoreError(const std::wstring& text);

// ---- notices ----
void AddNotice(const std::wstring& text);
// A store replaced by one in memory.
void AddUnkept(const std::wstring& path, const std::wstring& reason);
// Milliseconds a call waits for another process's hold, all its waits together.
int LockWait();
// The clock those waits are measured on (monotonic milliseconds) and the way
// they pass; tests may put their own in place.
std::int64_t WaitNow();
void WaitFor(int milliseconds);
// Hands the pending notices to the handler; call without holding a lock.
void DeliverNotices();

// ---- the store of one root key ----
constexpr std::int64_t kRootId = 1;

class Store_t {
 public:
  // The store of a file, shared while handles refer to it. A read-only store
  // whose file does not exist reads as empty.
  // A shared store (the machine's) is read by every user: its folders are
  // readable by all and it keeps a rollback journal, which readers without
  // write access can use. A private store gets private folders and a
  // write-ahead log.
  static std::uint32_t Get(const std::string& path, bool writable, bool shared, std::shared_ptr<Store_t>& out);
  ~Store_t();

  bool IsWritable() const { return m_writable; }
  // Milliseconds left before the running call's deadline.
  std::int64_t WaitLeft() const { return m_deadline - WaitNow(); }
  // The same, once the deadline has been moved on when the file moved since
  // the last look: another process committed, so the hold is a live
  // writer's, not one that stands still.
  std::int64_t WaitLeftWhileMoving();
  // Whether the store lives in memory in place of its file.
  bool IsUnkept() const { return m_memory; }

  // Each call is one statement or one transaction.
  std::uint32_t KeyExists(std::int64_t id);
  // Walks names below parent. With create, missing levels are added; else a
  // missing level gives 2. id is the last level's id.
  std::uint32_t FindKey(std::int64_t parent, const std::vector<Name_t>& names, bool create, std::int64_t& id,
                        bool* created);
  std::uint32_t DeleteKey(std::int64_t parent, const std::vector<Name_t>& names);
  std::uint32_t QueryValue(std::int64_t key, const Name_t& name, std::uint32_t& type, std::vector<unsigned char>& data);
  std::uint32_t SetValue(std::int64_t key, const Name_t& name, std::uint32_t type, const void* data,
                         std::uint32_t size);
  std::uint32_t DeleteValue(std::int64_t key, const Name_t& name);
  std::uint32_t Counts(std::int64_t key, std::uint32_t& subKeys, std::uint32_t& values);
  std::uint32_t EnumKey(std::int64_t key, std::uint32_t index, std::wstring& name);
  std::uint32_t EnumValue(std::int64_t key, std::uint32_t index, std::wstring& name);

 private:
  Store_t(const std::string& path, bool writable, bool shared) : m_path(path), m_writable(writable), m_shared(shared) {}
  // Starts the one deadline that every wait of a call counts against; the
  // file's moves put it off, each by as much again.
  void StartWait() {
    m_movedAt = WaitNow();
    m_moveSpan = LockWait();
    m_deadline = m_movedAt + m_moveSpan;
  }
  // Whether another connection committed to the file since the last look;
  // false when it cannot be told (the file held from readers too).
  bool Moved();
  void DropProbe();
  std::uint32_t Open();
  std::uint32_t OpenConnection();
  // Sets m_damage and gives kInvalidData when the open store is damaged.
  std::uint32_t CheckIntegrity();
  std::uint32_t Damaged(const std::wstring& reason);
  // Moves the damaged file (and its log) aside, unless another process
  // already has.
  std::uint32_t SetAside();
  std::uint32_t UseLog();
  // Gives kAccessDenied or kBusy (with the reason) when the open store
  // cannot be written now: a read-only file, a hold of another process.
  std::uint32_t CheckWritable();
  // Puts a store in memory in place of the file (with copy, the file's
  // content, or what this process last read of it when the file cannot be
  // read now) and tells of it.
  std::uint32_t FallBack(bool copy);
  // Keeps in memory a copy of the file as the last call found it, made
  // again whenever the file has changed.
  void KeepLastRead();
  void DropLastRead();
  // Runs a store operation under the lock; a writing one that fails on the
  // store itself, or any that finds the store held past the deadline, runs
  // again on a store in memory. makesFile: a write that needs the machine's
  // store made (a removal from nothing does not).
  template <class Op>
  std::uint32_t Run(bool writes, Op op, bool makesFile = true);
  // A connection made before a fork must not be used by the child: it opens its own.
  std::uint32_t Connection();
  std::uint32_t Fail(int rc);
  std::uint32_t FailText(std::uint32_t code, const std::wstring& reason);
  std::uint32_t Lookup(std::int64_t parent, const Name_t& name, std::int64_t& id);
  std::uint32_t CheckKey(std::int64_t id);
  std::uint32_t Exec(const char* sql);

  std::string m_path;
  std::atomic<bool> m_writable;
  bool m_shared;
  std::atomic<bool> m_memory{false};
  bool m_storeFailed = false;  // the last operation failed in SQLite or the file system
  std::wstring m_reason;       // why, in words
  std::mutex m_mutex;
  sqlite3* m_db = nullptr;
  bool m_empty = false;  // no file: read-only, or the machine's not yet written
  bool m_madeByWrite = false;  // m_empty until the first write makes the file
  bool m_makeNow = false;
  pid_t m_pid = 0;
  std::wstring m_damage;  // why the file just opened cannot serve as a store
  dev_t m_seenDevice = 0;  // the file that was found damaged
  ino_t m_seenInode = 0;
  std::atomic<std::int64_t> m_deadline{0};
  sqlite3* m_lastRead = nullptr;  // the copy of the file that KeepLastRead keeps
  unsigned int m_lastReadVersion = 0;
  bool m_lastReadCurrent = false;
  // A connection of its own that looks at the file's data version while a
  // call waits, and what it last saw.
  sqlite3* m_probe = nullptr;
  pid_t m_probePid = 0;
  std::int64_t m_probeVersion = -1;
  std::atomic<std::int64_t> m_movedAt{0};
  std::atomic<std::int64_t> m_moveSpan{0};
};

// SQLite's busy handler for a connection that waits on a store's deadline.
int WaitOnDeadline(void* store, int tries);

}  // namespace registry::detail
