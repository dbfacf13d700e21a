// Key handles, access rights and the choice of store for each root key.
#include "registry.h"

#include "registry_internal.h"
#include "registry_testing.h"
#include "syserr.h"

#include <pwd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <unordered_set>
#include <vector>

namespace registry {

// Turns registry-style calls on key handles into operations on a Store_t, chosen per root key.
// Each call clears the thread's store error, resolves its handle into a Target_t, checks the
// rights the handle was opened with, runs the store operation and then delivers waiting notices.
// Opened keys are heap objects listed in LiveKeys, which decides whether a handle is valid; the
// two roots are static objects whose store is looked up again at each use. Notices are queued
// under their own mutex and handed to the handlers with that mutex released.
struct KeyObject_t {
  bool machine;  // for the predefined keys: which root
  std::shared_ptr<detail::Store_t> store;
  std::int64_t id;
  std::uint32_t access;
};

namespace {

using detail::Name_t;
using detail::Store_t;

// The roots serve by their address and their machine flag; store, id and access stay unused, since
// Resolve fills in a target for them on its own.
KeyObject_t g_currentUser{false, {}, 0, 0};
KeyObject_t g_localMachine{true, {}, 0, 0};

// Rights that change the store.
constexpr std::uint32_t kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | 0x0020 | 0x00010000 | 0x00040000 | 0x00080000;

// A copy of what a handle refers to. Its share of the store keeps the store alive when another
// thread closes the handle while the operation is still running.
struct Target_t {
  std::shared_ptr<Store_t> store;
  std::int64_t id = 0;
  std::uint32_t access = 0;
};

std::mutex& LiveMutex() {
  static auto* mutex = new std::mutex;  // outlives every static key that is closed at exit
  return *mutex;
}

// Every handle that CreateKey or OpenKey gave out and CloseKey has not yet taken back. The set is
// never destroyed, for the same reason as its mutex.
std::unordered_set<const KeyObject_t*>& LiveKeys() {
  static auto* keys = new std::unordered_set<const KeyObject_t*>;
  return *keys;
}

std::mutex& NoticeMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

struct Notices_t {
  NoticeHandler_t handler = nullptr;
  std::vector<std::wstring> pending;
  UnkeptStoreHandler_t unkeptHandler = nullptr;
  std::vector<std::pair<std::wstring, std::wstring>> unkept;  // path, reason
  // Paths already queued once as unkept; entries stay for the life of the process.
  std::set<std::wstring> told;
};

// Past this a user at the window would think the program hung; the store
// then goes on in memory.
std::atomic<int> g_lockWait{2000};
std::atomic<std::int64_t (*)()> g_waitNow{nullptr};
std::atomic<void (*)(int)> g_waitFor{nullptr};
std::atomic<bool> g_machineWritableForTests{false};
std::atomic<bool> g_storeSync{true};

Notices_t& Notices() {
  static auto* notices = new Notices_t;
  return *notices;
}

// Compares addresses without looking inside the object, so it can be asked about a null or closed
// handle.
bool IsPredefined(HKEY key) { return key == &g_currentUser || key == &g_localMachine; }

// Passes a result through on its way out. Success leaves the last error as it was, so callers must
// go by the returned code.
std::uint32_t Done(std::uint32_t code) {
  if (code != syserr::kSuccess) syserr::SetLastError(code);
  return code;
}

// The store file of a root key and whether this process may write it.
bool StorePath(bool machine, std::string& path) {
  // A variable that is set but empty counts as unset.
  if (const char* dir = std::getenv("DAVIZA_REGISTRY_DIR"); dir && *dir) {
    path = std::string(dir) + (machine ? "/HKLM.db" : "/HKCU.db");
    return true;
  }
  if (machine) {
    path = "/etc/Daviza/registry.db";
    return true;
  }
  std::string base;
  // A relative path is ignored, as it would make the store depend on the current folder.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
      // Without HOME, the password database is asked for the user's folder.
      const passwd* pw = getpwuid(getuid());
      home = pw ? pw->pw_dir : nullptr;
    }
    if (!home || !*home) return false;
    base = std::string(home) + "/.config";
  }
  path = base + "/Daviza/registry.db";
  return true;
}

// Fills t from a handle. A root key goes through Store_t::Get and has all rights; any other handle
// must be in LiveKeys.
std::uint32_t Resolve(HKEY key, Target_t& t) {
  if (IsPredefined(key)) {
    std::string path;
    if (!StorePath(key->machine, path)) {
      detail::SetStoreError(L"Registry store: the user has no home folder");
      return syserr::kPathNotFound;
    }
    const bool writable = !key->machine || geteuid() == 0 || g_machineWritableForTests;
    const std::uint32_t rc = Store_t::Get(path, writable, key->machine, t.store);
    // Comes before the result is checked, so that a notice queued by the opening is delivered even
    // if the opening failed. LiveMutex is not held here, which lets a handler open and close keys.
    detail::DeliverNotices();
    if (rc) return rc;
    t.id = detail::kRootId;
    t.access = KEY_ALL_ACCESS;
    return syserr::kSuccess;
  }
  std::lock_guard<std::mutex> lock(LiveMutex());
  // The pointer is looked up, not followed, until it is known to be live. The fields are copied
  // under the same lock, so CloseKey cannot delete the object in between.
  if (!key || !LiveKeys().count(key)) return syserr::kInvalidHandle;
  t.store = key->store;
  t.id = key->id;
  t.access = key->access;
  return syserr::kSuccess;
}

std::uint32_t Open(HKEY parent, std::wstring_view subKey, std::uint32_t access, bool create, HKEY* result,
                   bool* created) {
  detail::ClearStoreError();
  if (!result) return Done(syserr::kInvalidParameter);
  *result = nullptr;
  std::vector<Name_t> names;
  if (!detail::SplitPath(subKey, names)) return Done(syserr::kInvalidParameter);
  Target_t t;
  if (const std::uint32_t rc = Resolve(parent, t)) return Done(rc);
  // A store that cannot be written refuses a handle with write rights at opening time. KEY_READ,
  // 0x20019, shares no bit with kWriteRights and passes; KEY_WRITE, 0x20006, does and is refused.
  if ((access & kWriteRights) && !t.store->IsWritable()) return Done(syserr::kAccessDenied);
  // A parent without the right to create can still be used with CreateKey to open keys that exist.
  const bool mayCreate = create && (t.access & KEY_CREATE_SUB_KEY);
  std::int64_t id = 0;
  std::uint32_t rc = t.store->FindKey(t.id, names, mayCreate, id, created);
  detail::DeliverNotices();
  // A level is missing and the parent handle did not allow creating it: that is a lack of rights,
  // so CreateKey answers 5 where OpenKey answers 2.
  if (rc == syserr::kFileNotFound && create) rc = syserr::kAccessDenied;
  if (rc != syserr::kSuccess) return Done(rc);
  // The new handle has its own share of the store and its own id, so the parent may be closed
  // first. The rights are those asked for here, not the parent's.
  auto* key = new KeyObject_t{false, t.store, id, access};
  std::lock_guard<std::mutex> lock(LiveMutex());
  LiveKeys().insert(key);
  *result = key;
  return syserr::kSuccess;
}

// Resolves a key for an operation that needs the given rights.
std::uint32_t Prepare(HKEY key, std::uint32_t rights, Target_t& t) {
  if (const std::uint32_t rc = Resolve(key, t)) return rc;
  // All the rights asked for must be present, not just one of them; with 0 any live handle passes.
  if ((t.access & rights) != rights) return syserr::kAccessDenied;
  return syserr::kSuccess;
}

}  // namespace

namespace detail {

void AddNotice(const std::wstring& text) {
  std::lock_guard<std::mutex> lock(NoticeMutex());
  // Just queues the text; the handler is called later, by DeliverNotices.
  Notices().pending.push_back(text);
}

void AddUnkept(const std::wstring& path, const std::wstring& reason) {
  std::lock_guard<std::mutex> lock(NoticeMutex());
  // Once per file and process, however often it is opened again.
  if (!Notices().told.insert(path).second) return;
  Notices().unkept.emplace_back(path, reason);
}

int LockWait() { return g_lockWait.load(); }

std::int64_t WaitNow() {
  // Milliseconds from a clock that setting the system time does not move: 5 s and 250000000 ns
  // give 5250. Useful for differences, not as a time of day.
  if (auto* now = g_waitNow.load()) return now();
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

void WaitFor(int milliseconds) {
  if (auto* wait = g_waitFor.load()) return wait(milliseconds);
  // 1500 ms becomes 1 s and 500000000 ns. A signal cuts nanosleep short and leaves the remainder
  // in ts, so the loop sleeps just what is left.
  timespec ts{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

void SetWaitClockForTests(std::int64_t (*now)(), void (*wait)(int milliseconds)) {
  g_waitNow = now;
  g_waitFor = wait;
}

void SetMachineStoreWritableForTests(bool writable) { g_machineWritableForTests = writable; }
bool MachineStoreWritableForTests() { return g_machineWritableForTests; }
void SetStoreSyncForTests(bool sync) { g_storeSync = sync; }
bool StoreSyncForTests() { return g_storeSync; }

// Empties both queues into the handlers, one entry at a time. Must be called without NoticeMutex
// held, as it takes it. The guard is per thread, so handlers can run in two threads at once.
void DeliverNotices() {
  // A handler that calls the registry could cause a repair itself: the outer
  // call hands that one over when the handler returns.
  thread_local bool delivering = false;
  if (delivering) return;
  delivering = true;
  // Clears the flag on every way out; left set, it would silence this thread for good.
  struct Reset_t {
    ~Reset_t() { delivering = false; }
  } reset;
  for (;;) {
    NoticeHandler_t handler = nullptr;
    UnkeptStoreHandler_t unkeptHandler = nullptr;
    std::wstring text;
    std::pair<std::wstring, std::wstring> unkept;
    {
      std::lock_guard<std::mutex> lock(NoticeMutex());
      Notices_t& n = Notices();
      // Repair notices go before unkept stores. An entry whose handler is not set stays queued
      // until one is.
      if (n.handler && !n.pending.empty()) {
        handler = n.handler;
        text = std::move(n.pending.front());
        n.pending.erase(n.pending.begin());
      } else if (n.unkeptHandler && !n.unkept.empty()) {
        unkeptHandler = n.unkeptHandler;
        unkept = std::move(n.unkept.front());
        n.unkept.erase(n.unkept.begin());
      } else {
        break;
      }
    }
    // The lock is released by now, so the handler may call the registry, and whatever that queues
    // is picked up by the next pass of the loop.
    if (handler) {
      handler(text);
    } else {
      unkeptHandler(unkept.first, unkept.second);
    }
  }
}

}  // namespace detail

void SetNoticeHandler(NoticeHandler_t handler) {
  {
    std::lock_guard<std::mutex> lock(NoticeMutex());
    Notices().handler = handler;
  }
  // Hands over what was queued before the handler was set. It stands outside the block because the
  // mutex is not recursive.
  detail::DeliverNotices();
}

void SetUnkeptStoreHandler(UnkeptStoreHandler_t handler) {
  {
    std::lock_guard<std::mutex> lock(NoticeMutex());
    Notices().unkeptHandler = handler;
  }
  detail::DeliverNotices();
}

void SetLockWait(std::uint32_t milliseconds) {
  // The wait is kept as an int: without the limit, 0xFFFFFFFF would turn into -1.
  g_lockWait = static_cast<int>(std::min<std::uint32_t>(milliseconds, 0x7FFFFFFF));
}

// Addresses of static objects are constants, so both handles are already valid while other static
// objects are being constructed.
const HKEY HKEY_CURRENT_USER = &g_currentUser;
const HKEY HKEY_LOCAL_MACHINE = &g_localMachine;

std::uint32_t CreateKey(HKEY parent, std::wstring_view subKey, std::uint32_t access, HKEY* result, bool* created) {
  return Open(parent, subKey, access, true, result, created);
}

std::uint32_t OpenKey(HKEY parent, std::wstring_view subKey, std::uint32_t access, HKEY* result) {
  return Open(parent, subKey, access, false, result, nullptr);
}

std::uint32_t CloseKey(HKEY key) {
  detail::ClearStoreError();
  if (IsPredefined(key)) return syserr::kSuccess;
  {
    std::lock_guard<std::mutex> lock(LiveMutex());
    // The erase is both the check and the removal: when two threads close the same handle, one
    // gets 1 and goes on to the delete, the other gets an invalid handle error.
    if (!key || LiveKeys().erase(key) == 0) return Done(syserr::kInvalidHandle);
  }
  delete key;
  return syserr::kSuccess;
}

std::uint32_t QueryValue(HKEY key, std::wstring_view name, std::uint32_t* type, void* data, std::uint32_t* size) {
  detail::ClearStoreError();
  // A buffer without its size could not be checked against the value.
  if (data && !size) return Done(syserr::kInvalidParameter);
  Target_t t;
  if (const std::uint32_t rc = Prepare(key, KEY_QUERY_VALUE, t)) return Done(rc);
  Name_t n;
  if (!detail::MakeName(name, detail::kMaxValueNameLength, n)) return Done(syserr::kInvalidParameter);
  std::uint32_t storedType = REG_NONE;
  std::vector<unsigned char> bytes;
  const std::uint32_t found = t.store->QueryValue(t.id, n, storedType, bytes);
  detail::DeliverNotices();
  if (found) return Done(found);
  const auto needed = static_cast<std::uint32_t>(bytes.size());
  // Set before the buffer is checked, so a caller learns the type even when the answer is
  // ERROR_MORE_DATA.
  if (type) *type = storedType;
  if (data) {
    // A 12-byte value and a buffer of 8 set *size to 12 and copy nothing; the caller can retry
    // with that size. The value may have changed by then, so a retry can fall short again.
    if (*size < needed) {
      *size = needed;
      return Done(ERROR_MORE_DATA);
    }
    if (needed) std::memcpy(data, bytes.data(), needed);
  }
  if (size) *size = needed;
  return syserr::kSuccess;
}

std::uint32_t SetValue(HKEY key, std::wstring_view name, std::uint32_t type, const void* data, std::uint32_t size) {
  detail::ClearStoreError();
  // Null data with size 0 is accepted and stores an empty value.
  if (!data && size) return Done(syserr::kInvalidParameter);
  Target_t t;
  if (const std::uint32_t rc = Prepare(key, KEY_SET_VALUE, t)) return Done(rc);
  Name_t n;
  if (!detail::MakeName(name, detail::kMaxValueNameLength, n)) return Done(syserr::kInvalidParameter);
  const std::uint32_t rc = t.store->SetValue(t.id, n, type, data, size);
  detail::DeliverNotices();
  return Done(rc);
}

std::uint32_t DeleteValue(HKEY key, std::wstring_view name) {
  detail::ClearStoreError();
  Target_t t;
  if (const std::uint32_t rc = Prepare(key, KEY_SET_VALUE, t)) return Done(rc);
  Name_t n;
  if (!detail::MakeName(name, detail::kMaxValueNameLength, n)) return Done(syserr::kInvalidParameter);
  const std::uint32_t rc = t.store->DeleteValue(t.id, n);
  detail::DeliverNotices();
  return Done(rc);
}

std::uint32_t DeleteKey(HKEY parent, std::wstring_view subKey) {
  detail::ClearStoreError();
  std::vector<Name_t> names;
  // An empty path would name the parent itself, so it is refused; a key is deleted through a
  // handle above it.
  if (!detail::SplitPath(subKey, names) || names.empty()) return Done(syserr::kInvalidParameter);
  Target_t t;
  // Asks for no particular right on the parent handle, just that it is live.
  if (const std::uint32_t rc = Prepare(parent, 0, t)) return Done(rc);
  const std::uint32_t rc = t.store->DeleteKey(t.id, names);
  detail::DeliverNotices();
  return Done(rc);
}

std::uint32_t QueryInfoKey(HKEY key, std::uint32_t* subKeys, std::uint32_t* values) {
  detail::ClearStoreError();
  Target_t t;
  if (const std::uint32_t rc = Prepare(key, KEY_QUERY_VALUE, t)) return Done(rc);
  // Counted into locals first, so a failed call leaves the caller's numbers untouched.
  std::uint32_t k = 0, v = 0;
  const std::uint32_t counted = t.store->Counts(t.id, k, v);
  detail::DeliverNotices();
  if (counted) return Done(counted);
  if (subKeys) *subKeys = k;
  if (values) *values = v;
  return syserr::kSuccess;
}

std::uint32_t EnumKey(HKEY key, std::uint32_t index, std::wstring& name) {
  detail::ClearStoreError();
  Target_t t;
  // Sub-keys need a different right from values, which EnumValue reads with KEY_QUERY_VALUE;
  // KEY_READ contains both. An index is a position at the time of the call, so deleting a key
  // moves the later ones down by one.
  if (const std::uint32_t rc = Prepare(key, KEY_ENUMERATE_SUB_KEYS, t)) return Done(rc);
  const std::uint32_t rc = t.store->EnumKey(t.id, index, name);
  detail::DeliverNotices();
  return Done(rc);
}

std::uint32_t EnumValue(HKEY key, std::uint32_t index, std::wstring& name) {
  detail::ClearStoreError();
  Target_t t;
  if (const std::uint32_t rc = Prepare(key, KEY_QUERY_VALUE, t)) return Done(rc);
  const std::uint32_t rc = t.store->EnumValue(t.id, index, name);
  detail::DeliverNotices();
  return Done(rc);
}

}  // namespace registry
