// Registry stores: values kept byte for byte, names without case, the key
// tree and its errors, the read-only machine store, writers in two processes
// stores that cannot be opened, damaged stores set aside and locked stores
// waited for.
#include "MachineStoreWrites.h"
#include "SharedTempDir.h"
#include "registry.h"
#include "registry_testing.h"
#include "syserr.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;
using registry::HKEY;

constexpr uid_t kNobody = 65534;

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

// For failure messages: non-ASCII characters as '?'.
std::string Ascii(const std::wstring& s) {
  std::string out;
  for (wchar_t c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

class RegistryStoreTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("ZR_TEST_TMP");
    fs::path root = base ? fs::path(base) : fs::temp_directory_path();
    fs::create_directories(root);
    std::string tmpl = (root / "registry-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    m_dir = tmpl;
    UseDir(m_dir);
  }
  void TearDown() override {
    for (HKEY k : m_keys) registry::CloseKey(k);
    std::error_code ec;
    fs::remove_all(m_dir, ec);
  }

  static void UseDir(const fs::path& dir) { setenv("DAVIZA_REGISTRY_DIR", dir.c_str(), 1); }

  // Creates (or opens) a key that the fixture closes.
  HKEY Create(HKEY parent, const std::wstring& path, std::uint32_t access = registry::KEY_ALL_ACCESS) {
    HKEY key = nullptr;
    EXPECT_EQ(registry::CreateKey(parent, path, access, &key), 0u) << Ascii(path) << ": " << Ascii(registry::LastStoreErrorText());
    m_keys.push_back(key);
    return key;
  }
  void Close(HKEY key) {
    std::erase(m_keys, key);
    EXPECT_EQ(registry::CloseKey(key), 0u);
  }

  static std::uint32_t Read(HKEY key, const std::wstring& name, std::uint32_t& type, Bytes& data) {
    std::uint32_t size = 0;
    std::uint32_t rc = registry::QueryValue(key, name, &type, nullptr, &size);
    if (rc != 0) return rc;
    data.assign(size, 0);
    rc = registry::QueryValue(key, name, &type, data.data(), &size);
    data.resize(size);
    return rc;
  }

  static std::vector<std::wstring> SubKeys(HKEY key) {
    std::vector<std::wstring> names;
    std::wstring name;
    for (std::uint32_t i = 0; registry::EnumKey(key, i, name) == 0; ++i) names.push_back(name);
    return names;
  }

  // Runs fn in a child process, as another user when this one is root; the
  // child's exit code is fn's number of failed checks. Returns -1 when the
  // child could not become another user.
  static int RunAsUser(const std::function<int()>& fn) {
    const pid_t pid = fork();
    if (pid == 0) {
      if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(125);
      _exit(fn());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status)) return 126;
    return WEXITSTATUS(status) == 125 ? -1 : WEXITSTATUS(status);
  }

  fs::path m_dir;
  std::vector<HKEY> m_keys;
};

TEST_F(RegistryStoreTest, ValuesKeepTypeAndBytesExactly) {
  Bytes big(70000);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<unsigned char>(i * 7);
  struct Case {
    std::uint32_t type;
    Bytes data;
  } const cases[] = {
      {registry::REG_NONE, {}},
      {registry::REG_SZ, B(std::string("a\0b\0\0\0", 6))},
      {registry::REG_SZ, B(std::string("x\0y\0", 4))},  // no terminator: kept without one
      {registry::REG_SZ, {}},
      {registry::REG_EXPAND_SZ, B(std::string("%\0P\0%\0\0\0", 8))},
      {registry::REG_MULTI_SZ, B(std::string("a\0\0\0b\0\0\0\0\0", 10))},
      {registry::REG_DWORD, {0x78, 0x56, 0x34, 0x12}},
      {registry::REG_DWORD, {1, 2, 3}},  // a malformed size is kept too: readers decide
      {registry::REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 0x80}},
      {registry::REG_BINARY, {0, 0xFF, 0, 0x80, 0x7F}},
      {registry::REG_BINARY, big},
      {0x1234, {9}},
  };
  HKEY key = Create(registry::HKEY_CURRENT_USER, L"Types");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    ASSERT_EQ(registry::SetValue(key, L"v" + std::to_wstring(i), c.type, c.data.data(),
                                 static_cast<std::uint32_t>(c.data.size())), 0u);
  }
  Close(key);  // the last handle: the store is read back from its file
  key = Create(registry::HKEY_CURRENT_USER, L"Types", registry::KEY_READ);

  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const Case& c = cases[i];
    const std::wstring name = L"v" + std::to_wstring(i);
    const auto size = static_cast<std::uint32_t>(c.data.size());
    std::uint32_t type = 99, probed = 12345;
    ASSERT_EQ(registry::QueryValue(key, name, &type, nullptr, &probed), 0u);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(probed, size);
    if (size > 0) {
      Bytes small(size, 0xEE);
      std::uint32_t smallSize = size - 1;
      EXPECT_EQ(registry::QueryValue(key, name, &type, small.data(), &smallSize), registry::ERROR_MORE_DATA);
      EXPECT_EQ(smallSize, size);
      EXPECT_EQ(small, Bytes(size, 0xEE));  // nothing copied
    }
    Bytes data(size + 3, 0xEE);
    std::uint32_t bufSize = size + 3;
    ASSERT_EQ(registry::QueryValue(key, name, &type, data.data(), &bufSize), 0u);
    EXPECT_EQ(bufSize, size);
    data.resize(bufSize);
    EXPECT_EQ(data, c.data);
  }
  EXPECT_EQ(registry::QueryValue(key, L"v0", nullptr, nullptr, nullptr), 0u);  // existence only
  EXPECT_EQ(registry::QueryValue(key, L"missing", nullptr, nullptr, nullptr), 2u);
  EXPECT_EQ(syserr::GetLastError(), 2u);

  // A rewrite replaces type and size.
  HKEY w = Create(registry::HKEY_CURRENT_USER, L"Types");
  const unsigned char one = 1;
  ASSERT_EQ(registry::SetValue(w, L"v6", registry::REG_BINARY, &one, 1), 0u);
  std::uint32_t type = 0;
  Bytes data;
  ASSERT_EQ(Read(key, L"v6", type, data), 0u);
  EXPECT_EQ(type, registry::REG_BINARY);
  EXPECT_EQ(data, Bytes{1});
}

TEST_F(RegistryStoreTest, NamesCompareWithoutCase) {
  struct Case {
    const wchar_t* created;
    const wchar_t* other;
  } const cases[] = {
      {L"Software", L"SOFTWARE"},
      {L"\u00c4rger", L"\u00e4RGER"},                                      // Latin-1
      {L"\u03a3\u03af\u03c3\u03c5\u03c6\u03bf\u03c2", L"\u03c3\u038a\u03a3\u03a5\u03a6\u039f\u03a3"},  // final sigma
      {L"\u041f\u0440\u0438\u0432\u0435\u0442", L"\u043f\u0420\u0418\u0412\u0415\u0422"},  // Cyrillic
      {L"\U00010400x", L"\U00010428X"},                                    // beyond 16 bits
  };
  HKEY parent = Create(registry::HKEY_CURRENT_USER, L"Names");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const Case& c = cases[i];
    HKEY key = Create(parent, c.created);
    bool created = true;
    HKEY again = nullptr;
    ASSERT_EQ(registry::CreateKey(parent, c.other, registry::KEY_ALL_ACCESS, &again, &created), 0u);
    m_keys.push_back(again);
    EXPECT_FALSE(created);
    const unsigned char v = 7, w = 8;
    ASSERT_EQ(registry::SetValue(key, c.created, registry::REG_BINARY, &v, 1), 0u);
    ASSERT_EQ(registry::SetValue(again, c.other, registry::REG_BINARY, &w, 1), 0u);  // the same value
    std::uint32_t values = 0;
    ASSERT_EQ(registry::QueryInfoKey(key, nullptr, &values), 0u);
    EXPECT_EQ(values, 1u);
    std::wstring name;
    ASSERT_EQ(registry::EnumValue(key, 0, name), 0u);
    EXPECT_EQ(name, c.created);  // the first spelling stays
    std::uint32_t type = 0;
    Bytes data;
    ASSERT_EQ(Read(key, c.created, type, data), 0u);
    EXPECT_EQ(data, Bytes{8});
  }
  EXPECT_EQ(SubKeys(parent).size(), std::size(cases));
  // Accents and letters that fold to several are not case.
  Create(parent, L"a");
  Create(parent, L"\u00e1");
  Create(parent, L"\u00df");
  Create(parent, L"ss");
  EXPECT_EQ(SubKeys(parent).size(), std::size(cases) + 4);
}

TEST_F(RegistryStoreTest, KeyTreeAndItsErrors) {
  HKEY root = registry::HKEY_CURRENT_USER;
  bool created = false;
  HKEY maker = nullptr;
  ASSERT_EQ(registry::CreateKey(root, L"Software\\Daviza\\", registry::KEY_ALL_ACCESS, &maker, &created), 0u);
  m_keys.push_back(maker);
  EXPECT_TRUE(created);
  HKEY k = nullptr;
  EXPECT_EQ(registry::OpenKey(root, L"Software\\Daviza", registry::KEY_READ, &k), 0u);
  m_keys.push_back(k);
  for (const std::wstring& bad : {std::wstring(L"Software\\\\Daviza"), std::wstring(L"\\Software"), std::wstring(L"a\0b", 3)}) {
    EXPECT_EQ(registry::OpenKey(root, bad, registry::KEY_READ, &k), 87u);
  }
  EXPECT_EQ(registry::OpenKey(root, std::wstring(256, L'k'), registry::KEY_READ, &k), 87u);
  EXPECT_EQ(registry::OpenKey(root, L"Software\\Missing\\Deeper", registry::KEY_READ, &k), 2u);
  EXPECT_EQ(k, nullptr);

  // Sub-keys by folded name, values in order of creation.
  for (const wchar_t* name : {L"b", L"A", L"c"}) Create(maker, name);
  EXPECT_EQ(SubKeys(maker), (std::vector<std::wstring>{L"A", L"b", L"c"}));
  std::wstring name;
  EXPECT_EQ(registry::EnumKey(maker, 3, name), registry::ERROR_NO_MORE_ITEMS);
  for (const wchar_t* value : {L"z", L"a", L""}) ASSERT_EQ(registry::SetValue(maker, value, registry::REG_NONE, nullptr, 0), 0u);
  std::vector<std::wstring> values;
  for (std::uint32_t i = 0; registry::EnumValue(maker, i, name) == 0; ++i) values.push_back(name);
  EXPECT_EQ(values, (std::vector<std::wstring>{L"z", L"a", L""}));
  std::uint32_t subKeys = 0, valueCount = 0;
  ASSERT_EQ(registry::QueryInfoKey(maker, &subKeys, &valueCount), 0u);
  EXPECT_EQ(subKeys, 3u);
  EXPECT_EQ(valueCount, 3u);
  EXPECT_EQ(registry::DeleteValue(maker, L"Z"), 0u);
  EXPECT_EQ(registry::DeleteValue(maker, L"z"), 2u);

  // Deleting: only keys without sub-keys; a handle of a deleted key is dead.
  HKEY leaf = Create(maker, L"c\\Leaf");
  const unsigned char v = 1;
  ASSERT_EQ(registry::SetValue(leaf, L"x", registry::REG_BINARY, &v, 1), 0u);
  EXPECT_EQ(registry::DeleteKey(maker, L"c"), 5u);
  EXPECT_EQ(registry::DeleteKey(maker, L"C\\leaf"), 0u);
  EXPECT_EQ(registry::DeleteKey(maker, L"c\\Leaf"), 2u);
  EXPECT_EQ(registry::QueryValue(leaf, L"x", nullptr, nullptr, nullptr), registry::ERROR_KEY_DELETED);
  EXPECT_EQ(registry::SetValue(leaf, L"x", registry::REG_BINARY, &v, 1), registry::ERROR_KEY_DELETED);
  HKEY reborn = Create(maker, L"c\\Leaf");
  EXPECT_EQ(registry::QueryValue(reborn, L"x", nullptr, nullptr, nullptr), 2u);  // values went with the key
  EXPECT_EQ(registry::QueryValue(leaf, L"x", nullptr, nullptr, nullptr), registry::ERROR_KEY_DELETED);

  // Access rights of a handle.
  HKEY readOnly = Create(root, L"Software", registry::KEY_READ);
  EXPECT_EQ(registry::SetValue(readOnly, L"x", registry::REG_BINARY, &v, 1), 5u);
  EXPECT_EQ(registry::DeleteValue(readOnly, L"x"), 5u);
  EXPECT_EQ(registry::CreateKey(readOnly, L"New", registry::KEY_READ, &k), 5u);
  EXPECT_EQ(registry::CreateKey(readOnly, L"Daviza", registry::KEY_READ, &k), 0u);  // exists: opened
  m_keys.push_back(k);
  HKEY queryOnly = Create(root, L"Software", registry::KEY_QUERY_VALUE);
  EXPECT_EQ(registry::EnumKey(queryOnly, 0, name), 5u);
  HKEY closed = nullptr;
  ASSERT_EQ(registry::OpenKey(root, L"Software", registry::KEY_READ, &closed), 0u);
  EXPECT_EQ(registry::CloseKey(closed), 0u);
  EXPECT_EQ(registry::CloseKey(closed), 6u);
  EXPECT_EQ(registry::CloseKey(root), 0u);  // predefined keys stay usable
  EXPECT_EQ(registry::OpenKey(root, L"Software", registry::KEY_READ, &k), 0u);
  m_keys.push_back(k);
}

// Checks, as a user other than root, that the machine store refuses writes;
// expectExisting tells whether root left "Software\Daviza" with "Path" in it.
int MachineChecks(bool expectExisting) {
  int failures = 0;
  HKEY k = nullptr;
  const std::uint32_t open = registry::OpenKey(registry::HKEY_LOCAL_MACHINE, L"Software\\Daviza", registry::KEY_READ, &k);
  failures += open != (expectExisting ? 0u : 2u);
  if (open == 0) {
    std::uint32_t size = 0;
    failures += registry::QueryValue(k, L"path", nullptr, nullptr, &size) != 0 || size != 2;
    failures += registry::SetValue(k, L"Path", registry::REG_BINARY, "x", 1) != 5;
    registry::CloseKey(k);
    failures += registry::OpenKey(registry::HKEY_LOCAL_MACHINE, L"Software\\Daviza", registry::KEY_WRITE, &k) != 5;
  }
  failures += registry::CreateKey(registry::HKEY_LOCAL_MACHINE, L"Software\\New", 0x2001F, &k) != 5;
  failures += registry::SetValue(registry::HKEY_LOCAL_MACHINE, L"x", registry::REG_BINARY, "x", 1) != 5;
  failures += registry::DeleteKey(registry::HKEY_LOCAL_MACHINE, L"Software\\Daviza") != 5;
  return failures;
}

TEST_F(RegistryStoreTest, MachineStoreIsReadOnlyForUsers) {
  if (geteuid() != 0) {
    EXPECT_EQ(MachineChecks(false), 0);
    EXPECT_FALSE(fs::exists(m_dir / "HKLM.db"));
    return;
  }
  // Root writes the machine store; another user may then only read it.
  const tst::SharedTempDir_t shared;
  UseDir(shared.Path());
  HKEY k = Create(registry::HKEY_LOCAL_MACHINE, L"Software\\Daviza");
  ASSERT_EQ(registry::SetValue(k, L"Path", registry::REG_SZ, "\0\0", 2), 0u);
  Close(k);
  const int failures = RunAsUser([] { return MachineChecks(true); });
  if (failures < 0) GTEST_SKIP() << "cannot become another user";
  EXPECT_EQ(failures, 0);
}

// A test run by a normal user writes the machine store through the switch,
// and only while it is on.
TEST_F(RegistryStoreTest, TheTestSwitchLetsAUserWriteTheMachineStoreOnlyWhileOn) {
  const tst::SharedTempDir_t shared;
  // The user makes the store in a folder of its own.
  if (geteuid() == 0) {
    ASSERT_EQ(chown(shared.Path().c_str(), kNobody, kNobody), 0);
  }
  UseDir(shared.Path());
  const int failures = RunAsUser([] {
    registry::detail::SetMachineStoreWritableForTests(true);
    HKEY k = nullptr;
    if (registry::CreateKey(registry::HKEY_LOCAL_MACHINE, L"Software\\Daviza", registry::KEY_ALL_ACCESS, &k) != 0) {
      return 50;
    }
    const bool written = registry::SetValue(k, L"Path", registry::REG_SZ, "\0\0", 2) == 0;
    registry::CloseKey(k);
    if (!written) return 51;
    registry::detail::SetMachineStoreWritableForTests(false);
    return MachineChecks(true);
  });
  if (failures < 0) GTEST_SKIP() << "cannot become another user";
  EXPECT_EQ(failures, 0);
}

// A run as root that only looks (Setup stopping before it installs anything)
// leaves no store and no folder; the first write makes both.
TEST_F(RegistryStoreTest, TheMachineStoreIsMadeByItsFirstWriteNotByALook) {
  const tst::MachineStoreWrites_t asRoot;
  const fs::path dir = m_dir / "etc" / "Daviza";
  UseDir(dir);
  HKEY k = nullptr;
  std::uint32_t type = 0, size = 0;
  std::wstring name;
  EXPECT_EQ(registry::OpenKey(registry::HKEY_LOCAL_MACHINE, L"Software\\Daviza", registry::KEY_READ, &k), 2u);
  EXPECT_EQ(registry::QueryValue(registry::HKEY_LOCAL_MACHINE, L"InstallDir", &type, nullptr, &size), 2u);
  EXPECT_EQ(registry::EnumKey(registry::HKEY_LOCAL_MACHINE, 0, name), registry::ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(registry::DeleteKey(registry::HKEY_LOCAL_MACHINE, L"Software\\Daviza"), 2u);
  EXPECT_EQ(registry::DeleteValue(registry::HKEY_LOCAL_MACHINE, L"InstallDir"), 2u);
  EXPECT_FALSE(fs::exists(m_dir / "etc")) << "a look made the store";

  k = Create(registry::HKEY_LOCAL_MACHINE, L"Software\\Daviza");
  ASSERT_EQ(registry::SetValue(k, L"InstallDir", registry::REG_SZ, "/\0\0", 4), 0u);
  Close(k);
  struct stat st {};
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(stat((dir / "HKLM.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  k = Create(registry::HKEY_LOCAL_MACHINE, L"Software\\Daviza", registry::KEY_READ);
  Bytes data;
  EXPECT_EQ(Read(k, L"InstallDir", type, data), 0u);
  EXPECT_EQ(data, (Bytes{'/', 0, 0, 0}));
}

TEST_F(RegistryStoreTest, TwoProcessesWritingAtOnceLoseNothing) {
  constexpr int kWrites = 60;
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  pid_t children[2];
  for (int p = 0; p < 2; ++p) {
    children[p] = fork();
    ASSERT_GE(children[p], 0);
    if (children[p] == 0) {
      // The test's end alone: should it die, the read ends.
      close(go[1]);
      char c;
      if (read(go[0], &c, 1) != 1) _exit(100);
      int failures = 0;
      for (std::uint32_t i = 0; i < kWrites; ++i) {
        // Both create the same keys and write their own values.
        HKEY shared = nullptr, sub = nullptr;
        failures += registry::CreateKey(registry::HKEY_CURRENT_USER, L"Shared", registry::KEY_ALL_ACCESS, &shared) != 0;
        failures += registry::SetValue(shared, L"p" + std::to_wstring(p) + L"_" + std::to_wstring(i), registry::REG_DWORD,
                                       &i, 4) != 0;
        failures += registry::CreateKey(shared, L"K" + std::to_wstring(i), registry::KEY_ALL_ACCESS, &sub) != 0;
        failures += registry::SetValue(sub, L"p" + std::to_wstring(p), registry::REG_DWORD, &i, 4) != 0;
        registry::CloseKey(sub);
        registry::CloseKey(shared);
      }
      _exit(failures > 99 ? 99 : failures);
    }
  }
  close(go[0]);
  ASSERT_EQ(write(go[1], "gg", 2), 2);
  close(go[1]);
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }

  HKEY shared = Create(registry::HKEY_CURRENT_USER, L"Shared", registry::KEY_READ);
  std::uint32_t subKeys = 0, values = 0;
  ASSERT_EQ(registry::QueryInfoKey(shared, &subKeys, &values), 0u);
  EXPECT_EQ(subKeys, static_cast<std::uint32_t>(kWrites));
  EXPECT_EQ(values, 2u * kWrites);
  for (std::uint32_t i = 0; i < kWrites; ++i) {
    HKEY sub = Create(shared, L"K" + std::to_wstring(i), registry::KEY_READ);
    for (int p = 0; p < 2; ++p) {
      std::uint32_t stored = 0, size = 4;
      EXPECT_EQ(registry::QueryValue(sub, L"p" + std::to_wstring(p), nullptr, &stored, &size), 0u);
      EXPECT_EQ(stored, i);
      size = 4;
      EXPECT_EQ(registry::QueryValue(shared, L"p" + std::to_wstring(p) + L"_" + std::to_wstring(i), nullptr, &stored,
                                     &size), 0u);
      EXPECT_EQ(stored, i);
    }
  }
}

std::vector<std::wstring> g_notices;
void RecordNotice(const std::wstring& text) { g_notices.push_back(text); }

// Runs SQL on a database file of the test's own making.
void MakeDatabase(const fs::path& file, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

std::string Contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The files a damaged store was moved to.
std::vector<fs::path> SetAside(const fs::path& dir) {
  std::vector<fs::path> found;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("HKCU-damaged-", 0) == 0 && name.size() > 3 && name.substr(name.size() - 3) == ".db") {
      found.push_back(e.path());
    }
  }
  return found;
}

TEST_F(RegistryStoreTest, DamagedStoreIsSetAsideAndStartedAfresh) {
  // A real store, cut short: the first pages read well, the rest is gone.
  const fs::path source = m_dir / "source";
  fs::create_directories(source);
  UseDir(source);
  HKEY k = Create(registry::HKEY_CURRENT_USER, L"Software\\Daviza");
  const Bytes big(70000, 0x5A);
  for (int i = 0; i < 40; ++i) Create(k, L"Key" + std::to_wstring(i));
  ASSERT_EQ(registry::SetValue(k, L"Big", registry::REG_BINARY, big.data(), static_cast<std::uint32_t>(big.size())), 0u);
  for (HKEY key : std::vector<HKEY>(m_keys)) Close(key);  // the last handle: the log goes into the file
  const std::string whole = Contents(source / "HKCU.db");
  ASSERT_GT(whole.size(), 16384u);

  std::string random(4096, '\0');
  std::uint32_t seed = 12345;
  for (char& c : random) c = static_cast<char>((seed = seed * 1103515245 + 12345) >> 16);

  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    bool damaged;
  } const cases[] = {
      {"random", [&](const fs::path& f) { std::ofstream(f, std::ios::binary) << random; }, true},
      {"text", [](const fs::path& f) { std::ofstream(f) << "[settings]\nShowDebug=1\n"; }, true},
      {"truncated", [&](const fs::path& f) { std::ofstream(f, std::ios::binary) << whole.substr(0, 8192); }, true},
      {"header only", [&](const fs::path& f) { std::ofstream(f, std::ios::binary) << whole.substr(0, 60); }, true},
      {"other tables", [](const fs::path& f) { MakeDatabase(f, "CREATE TABLE other(x);"); }, true},
      {"other columns",
       [](const fs::path& f) { MakeDatabase(f, "CREATE TABLE keys(a, b); CREATE TABLE vals(c);"); }, true},
      {"no root key",
       [](const fs::path& f) {
         MakeDatabase(f,
                      "CREATE TABLE keys(id INTEGER PRIMARY KEY, parent, name, fold, UNIQUE(parent, fold));"
                      "CREATE TABLE vals(key, name, fold, type, data, UNIQUE(key, fold));");
       },
       true},
      {"folder", [](const fs::path& f) { fs::create_directories(f / "inside"); }, true},
      // Not damaged: an empty file is an empty database, a sound store is kept.
      {"empty file", [](const fs::path& f) { std::ofstream{f}; }, false},
      {"sound", [&](const fs::path& f) { std::ofstream(f, std::ios::binary) << whole; }, false},
  };
  registry::SetNoticeHandler(RecordNotice);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = m_dir / c.name;
    fs::create_directories(dir);
    const fs::path db = dir / "HKCU.db";
    c.make(db);
    const bool isFile = fs::is_regular_file(db);
    const std::string before = isFile ? Contents(db) : std::string();
    UseDir(dir);
    g_notices.clear();

    HKEY key = Create(registry::HKEY_CURRENT_USER, L"Software\\Daviza");
    EXPECT_TRUE(registry::LastStoreErrorText().empty()) << Ascii(registry::LastStoreErrorText());
    const std::uint32_t value = 7;
    EXPECT_EQ(registry::SetValue(key, L"Written", registry::REG_DWORD, &value, 4), 0u);
    Close(key);

    const std::vector<fs::path> aside = SetAside(dir);
    ASSERT_EQ(aside.size(), c.damaged ? 1u : 0u);
    ASSERT_EQ(g_notices.size(), c.damaged ? 1u : 0u);
    if (c.damaged) {
      // Moved, not copied or changed, and the notice says where to.
      EXPECT_EQ(fs::is_regular_file(aside[0]), isFile);
      if (isFile) {
        EXPECT_EQ(Contents(aside[0]), before);
      }
      EXPECT_NE(g_notices[0].find(db.wstring()), std::wstring::npos) << Ascii(g_notices[0]);
      EXPECT_NE(g_notices[0].find(aside[0].wstring()), std::wstring::npos) << Ascii(g_notices[0]);
    }

    // The new store holds what was written, and is not set aside again.
    key = Create(registry::HKEY_CURRENT_USER, L"Software\\Daviza", registry::KEY_READ);
    std::uint32_t read = 0, size = 4;
    EXPECT_EQ(registry::QueryValue(key, L"Written", nullptr, &read, &size), 0u);
    EXPECT_EQ(read, value);
    Close(key);
    EXPECT_EQ(SetAside(dir).size(), c.damaged ? 1u : 0u);
    EXPECT_EQ(g_notices.size(), c.damaged ? 1u : 0u);
  }

  // A repair made before anyone listens is handed over when the handler is set.
  registry::SetNoticeHandler(nullptr);
  g_notices.clear();
  const fs::path late = m_dir / "late";
  fs::create_directories(late);
  std::ofstream(late / "HKCU.db", std::ios::binary) << random;
  UseDir(late);
  HKEY key = Create(registry::HKEY_CURRENT_USER, L"Late");
  Close(key);
  EXPECT_TRUE(g_notices.empty());
  registry::SetNoticeHandler(RecordNotice);
  EXPECT_EQ(g_notices.size(), 1u);
  registry::SetNoticeHandler(nullptr);
}

TEST_F(RegistryStoreTest, LockedStoreIsWaitedForNotSetAside) {
  HKEY key = Create(registry::HKEY_CURRENT_USER, L"Keep");
  const std::uint32_t value = 42;
  ASSERT_EQ(registry::SetValue(key, L"Value", registry::REG_DWORD, &value, 4), 0u);
  Close(key);

  // Another process holds the file to itself, as a writer in exclusive mode does.
  int locked[2], release[2];
  ASSERT_EQ(pipe(locked), 0);
  ASSERT_EQ(pipe(release), 0);
  const fs::path db = m_dir / "HKCU.db";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The test's end alone: should it die, the read below ends.
    close(release[1]);
    sqlite3* h = nullptr;
    if (sqlite3_open(db.c_str(), &h) != SQLITE_OK) _exit(1);
    if (sqlite3_exec(h, "PRAGMA locking_mode = EXCLUSIVE; BEGIN IMMEDIATE;"
                        " INSERT INTO keys(parent, name, fold) VALUES(1, 'Other', 'other'); COMMIT;",
                     nullptr, nullptr, nullptr) != SQLITE_OK) {
      _exit(2);
    }
    if (write(locked[1], "l", 1) != 1) _exit(3);
    char c;
    if (read(release[0], &c, 1) != 1) _exit(4);
    sqlite3_close(h);
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(locked[0], &c, 1), 1);

  auto reader = std::async(std::launch::async, [] {
    HKEY k = nullptr;
    std::uint32_t rc = registry::OpenKey(registry::HKEY_CURRENT_USER, L"Keep", registry::KEY_READ, &k);
    std::uint32_t read = 0, size = 4;
    if (rc == 0) rc = registry::QueryValue(k, L"Value", nullptr, &read, &size);
    if (rc == 0 && read != 42) rc = 999;
    registry::CloseKey(k);
    return rc;
  });
  // The reader waits for the lock instead of failing or setting the store aside.
  EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  EXPECT_TRUE(SetAside(m_dir).empty());
  ASSERT_EQ(write(release[1], "r", 1), 1);
  EXPECT_EQ(reader.get(), 0u);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(SetAside(m_dir).empty());
  for (int fd : {locked[0], locked[1], release[0], release[1]}) close(fd);
}

// Runs the settings script on a store folder; its exit status.
int RunSettingScript(const fs::path& dir, const std::string& arguments, const std::string& environment = "") {
  const std::string command = environment + " DAVIZA_REGISTRY_DIR='" + dir.string() + "' '" ZR_SCRIPTS_DIR
                              "/setting' " + arguments + " >/dev/null";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string JournalMode(const fs::path& db) {
  sqlite3* h = nullptr;
  std::string mode;
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* q = nullptr;
    if (sqlite3_prepare_v2(h, "PRAGMA journal_mode", -1, &q, nullptr) == SQLITE_OK && sqlite3_step(q) == SQLITE_ROW) {
      mode = reinterpret_cast<const char*>(sqlite3_column_text(q, 0));
    }
    sqlite3_finalize(q);
  }
  sqlite3_close(h);
  return mode;
}

mode_t Mode(const fs::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The umask of the process, set for one test and restored after it.
class ScopedUmask_t {
 public:
  explicit ScopedUmask_t(mode_t mask) : m_was(umask(mask)) {}
  ~ScopedUmask_t() { umask(m_was); }
  ScopedUmask_t(const ScopedUmask_t&) = delete;
  ScopedUmask_t& operator=(const ScopedUmask_t&) = delete;

 private:
  mode_t m_was;
};

// Reads the map folder written below as every user does; the number of failed checks.
int ReadsMapFolder(const fs::path& dir) {
  setenv("DAVIZA_REGISTRY_DIR", dir.c_str(), 1);
  HKEY k = nullptr;
  const std::wstring maps = L"Software\\Daviza\\Common\\Maps";
  if (registry::OpenKey(registry::HKEY_LOCAL_MACHINE, maps, registry::KEY_READ, &k) != 0) return 1;
  std::wstring name;
  const int failures = registry::EnumValue(k, 0, name) != 0 || name != L"/srv/maps";
  registry::CloseKey(k);
  return failures;
}

// The settings script makes a store as the program does: the user's in
// private folders, a private file and its write-ahead log; the one for every
// user readable by all, in its rollback journal, whatever the umask of the
// administrator who makes it (a hardened machine's, or the stricter one of
// the user that sudo keeps).
TEST_F(RegistryStoreTest, TheSettingsScriptMakesStoresAsTheProgramDoes) {
  const tst::SharedTempDir_t shared;
  const ScopedUmask_t hardened(027);
  for (const bool machine : {false, true}) {
    SCOPED_TRACE(machine ? "machine" : "user");
    const std::string store = machine ? "HKLM.db" : "HKCU.db";
    const fs::path byProgram = shared.Path() / (machine ? "pm" : "pu") / "Daviza";
    const fs::path byScript = shared.Path() / (machine ? "sm" : "su") / "Daviza";
    UseDir(byProgram);
    registry::detail::SetMachineStoreWritableForTests(machine);
    HKEY maps = Create(machine ? registry::HKEY_LOCAL_MACHINE : registry::HKEY_CURRENT_USER,
                       L"Software\\Daviza\\Common\\Maps");
    ASSERT_EQ(registry::SetValue(maps, L"/srv/maps", registry::REG_SZ, "\0\0", 2), 0u);
    Close(maps);
    registry::detail::SetMachineStoreWritableForTests(false);
    UseDir(m_dir);
    ASSERT_EQ(RunSettingScript(byScript, machine ? "--machine MapFolders /srv/maps" : "MapFolders /srv/maps"), 0);

    EXPECT_EQ(Mode(byScript.parent_path()), Mode(byProgram.parent_path()));
    EXPECT_EQ(Mode(byScript), Mode(byProgram));
    EXPECT_EQ(Mode(byScript / store), Mode(byProgram / store));
    EXPECT_EQ(JournalMode(byScript / store), JournalMode(byProgram / store));
    EXPECT_EQ(JournalMode(byScript / store), machine ? "delete" : "wal");
    for (const fs::path& made : {byProgram, byScript}) {
      SCOPED_TRACE(made);
      EXPECT_EQ(Mode(made.parent_path()), machine ? 0755u : 0700u);
      EXPECT_EQ(Mode(made), machine ? 0755u : 0700u);
      EXPECT_EQ(Mode(made / store), machine ? 0644u : 0600u);
      if (machine) {
        // A user's program reads the settings for every user.
        const int failures = RunAsUser([&made] { return ReadsMapFolder(made); });
        if (failures < 0) GTEST_SKIP() << "cannot become another user";
        EXPECT_EQ(failures, 0);
      }
    }
  }
}

// A script cut off while it makes the store leaves nothing half-made that the
// program would take for a damaged store and set aside.
TEST_F(RegistryStoreTest, ASettingsScriptCutOffLeavesNoHalfMadeStore) {
  // Ends the script right after its second table is made.
  const fs::path python = m_dir / "python";
  fs::create_directories(python);
  std::ofstream(python / "sitecustomize.py") << R"(import os
import sqlite3

_connect = sqlite3.connect


class _CutOff(sqlite3.Connection):
    def execute(self, sql, *args):
        cursor = super().execute(sql, *args)
        if "TABLE IF NOT EXISTS vals" in sql:
            os._exit(9)
        return cursor

    def executescript(self, script):
        for statement in script.split(";"):
            if statement.strip():
                self.execute(statement)


def connect(*args, **kwargs):
    kwargs["factory"] = _CutOff
    return _connect(*args, **kwargs)


sqlite3.connect = connect
)";
  const fs::path dir = m_dir / "cut";
  ASSERT_EQ(RunSettingScript(dir, "ShowDebug on", "PYTHONPATH='" + python.string() + "'"), 9);
  registry::SetNoticeHandler(RecordNotice);
  g_notices.clear();
  UseDir(dir);
  Close(Create(registry::HKEY_CURRENT_USER, L"Software\\Daviza"));
  registry::SetNoticeHandler(nullptr);
  EXPECT_TRUE(g_notices.empty()) << Ascii(g_notices.empty() ? L"" : g_notices[0]);
  EXPECT_TRUE(SetAside(dir).empty());
}

// Runs the settings script as above; its exit status, and what it wrote to its error output.
std::pair<int, std::string> RunSettingScriptSaying(const fs::path& dir, const std::string& arguments) {
  const std::string command = "DAVIZA_REGISTRY_DIR='" + dir.string() + "' '" ZR_SCRIPTS_DIR "/setting' " + arguments +
                              " 2>&1 >/dev/null";
  std::string said;
  FILE* out = popen(command.c_str(), "r");
  if (out == nullptr) return {-1, said};
  char buffer[256];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, out)) > 0;) said.append(buffer, n);
  const int status = pclose(out);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, said};
}

// What the settings script is given and what the program then reads: names
// compare without case in the store as the program folds them (so two map
// folders that differ only in case cannot both be kept, and are refused),
// and --default goes before or after the name.
TEST_F(RegistryStoreTest, TheSettingsScriptKeepsWhatItIsGivenOrRefusesIt) {
  const std::wstring maps = L"Software\\Daviza\\Common\\Maps";
  // Greek for "maps", in small letters with a final sigma and in capitals.
  const std::string small = "\u03a7\u03ac\u03c1\u03c4\u03b5\u03c2";
  const std::wstring smallW = L"\u03a7\u03ac\u03c1\u03c4\u03b5\u03c2";
  const std::string capitals = "\u03a7\u0386\u03a1\u03a4\u0395\u03a3";
  const std::wstring capitalsW = L"\u03a7\u0386\u03a1\u03a4\u0395\u03a3";
  const std::wstring settings = L"Software\\Daviza\\Zirareroz\\Settings";
  // What the command for every user recorded as set by it, and what another
  // of the maker's products records as its own.
  const std::wstring ours = L"Software\\Daviza\\Zirareroz\\Added\\MapFolders";
  const std::wstring theirs = L"Software\\Daviza\\Kirnavel\\Added\\MapFolders";
  struct Value_t {
    bool machine;
    std::wstring key;
    std::wstring value;  // as the program spells it
    bool present;
    // What a record holds of it: the command marks what it brought in; an
    // older record left it empty.
    std::wstring mark = {};
  };
  const struct {
    const char* name;
    std::vector<Value_t> before;  // written by the program first
    std::string arguments;
    const char* refusal;  // words of the refusal, or null
    std::vector<Value_t> reads;
  } cases[] = {
      {"folders that differ only in case",
       {{false, maps, L"/srv/old", true}},
       "MapFolders /srv/Maps /srv/maps",
       "case",
       {{false, maps, L"/SRV/OLD", true}, {false, maps, L"/srv/maps", false}}},
      {"folders the program folds alike", {}, "MapFolders /srv/" + small + " /srv/" + capitals, "case",
       {{false, maps, L"/srv/" + smallW, false}}},
      {"a folder the program looks up in other letters", {}, "MapFolders /srv/" + small, nullptr,
       {{false, maps, L"/SRV/" + capitalsW, true}}},
      {"the same folder twice", {}, "MapFolders /srv/maps /srv/maps", nullptr, {{false, maps, L"/srv/maps", true}}},
      {"--default after the name",
       {{false, settings, L"SerialPort", true}},
       "SerialPort --default",
       nullptr,
       {{false, settings, L"SerialPort", false}}},
      {"--default before the name",
       {{false, settings, L"SerialPort", true}, {false, settings, L"ShowDebug", true}},
       "--default SerialPort",
       nullptr,
       {{false, settings, L"SerialPort", false}, {false, settings, L"ShowDebug", true}}},
      {"--default before --machine",
       {{true, L"Software\\Daviza\\Zirareroz", L"WebServer", true}},
       "--default --machine WebServer",
       nullptr,
       {{true, L"Software\\Daviza\\Zirareroz", L"WebServer", false}}},
      // For every user, the folders the command set before are replaced;
      // another product's stay, and so does one of the command's that
      // another product records too.
      {"folders for every user beside another product's",
       {{true, maps, L"/opt/othermap/maps", true},
        {true, maps, L"/srv/old", true},
        {true, ours, L"/srv/old", true, L"brought in"},
        {true, maps, L"/srv/shared", true},
        {true, ours, L"/srv/shared", true, L"brought in"},
        {true, theirs, L"/srv/shared", true}},
       "--machine MapFolders /srv/maps",
       nullptr,
       {{true, maps, L"/opt/othermap/maps", true},
        {true, maps, L"/srv/old", false},
        {true, maps, L"/srv/shared", true},
        {true, maps, L"/srv/maps", true},
        {true, ours, L"/srv/maps", true},
        {true, ours, L"/srv/old", false},
        {true, ours, L"/srv/shared", false},
        {true, ours, L"/opt/othermap/maps", false}}},
      {"no folders for every user beside another product's",
       {{true, maps, L"/opt/othermap/maps", true},
        {true, maps, L"/srv/old", true},
        {true, ours, L"/srv/old", true, L"brought in"}},
       "--machine MapFolders --default",
       nullptr,
       {{true, maps, L"/opt/othermap/maps", true}, {true, maps, L"/srv/old", false}, {true, ours, L"/srv/old", false}}},
      // An older record noted another product's folders without a mark: one
      // it names cannot be told from another's, and stays.
      {"folders for every user beside an older record's",
       {{true, maps, L"/srv/older", true}, {true, ours, L"/srv/older", true}},
       "--machine MapFolders /srv/maps",
       nullptr,
       {{true, maps, L"/srv/older", true}, {true, maps, L"/srv/maps", true}}},
      {"--default without a name", {{false, settings, L"SerialPort", true}}, "--default", "usage",
       {{false, settings, L"SerialPort", true}}},
      {"a value and --default", {{false, settings, L"SerialPort", true}}, "SerialPort /dev/ttyS0 --default", "usage",
       {{false, settings, L"SerialPort", true}}},
      // No value starts with "-": an option where a value stands is a
      // mistake, never kept, whatever the setting's kind.
      {"an option for a port's name", {}, "SerialPort -h", "usage", {{false, settings, L"SerialPort", false}}},
      {"an option for a switch", {}, "ShowDebug -on", "usage", {{false, settings, L"ShowDebug", false}}},
      {"an option among folders", {}, "MapFolders /srv/maps -x", "usage", {{false, maps, L"/srv/maps", false}}},
      {"an option for a host", {}, "--machine WebServer -example", "usage",
       {{true, L"Software\\Daviza\\Zirareroz", L"WebServer", false}}},
      {"an option for a port number", {}, "--machine ServerPort -80", "usage",
       {{true, L"Software\\Daviza\\Zirareroz", L"ServerPort", false}}},
      // A usage error says what the command for every user keeps.
      {"an option for map folders for every user", {}, "--machine MapFolders /srv/maps -x",
       "those another product set stay", {{true, maps, L"/srv/maps", false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = m_dir / ("setting-" + std::to_string(&c - cases));
    UseDir(dir);
    for (const Value_t& w : c.before) {
      const tst::MachineStoreWrites_t asRoot;
      HKEY k = Create(w.machine ? registry::HKEY_LOCAL_MACHINE : registry::HKEY_CURRENT_USER, w.key);
      std::string data;
      for (const wchar_t c : w.mark + L'\0') data += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
      ASSERT_EQ(registry::SetValue(k, w.value, registry::REG_SZ, data.data(), static_cast<std::uint32_t>(data.size())), 0u);
      Close(k);
    }
    const auto [status, said] = RunSettingScriptSaying(dir, c.arguments);
    if (c.refusal) {
      EXPECT_NE(status, 0) << said;
      EXPECT_NE(said.find(c.refusal), std::string::npos) << said;
    } else {
      EXPECT_EQ(status, 0) << said;
    }
    for (const Value_t& r : c.reads) {
      SCOPED_TRACE(Ascii(r.value));
      HKEY k = nullptr;
      const HKEY root = r.machine ? registry::HKEY_LOCAL_MACHINE : registry::HKEY_CURRENT_USER;
      std::uint32_t rc = registry::OpenKey(root, r.key, registry::KEY_READ, &k);
      if (rc == 0) {
        rc = registry::QueryValue(k, r.value, nullptr, nullptr, nullptr);
        registry::CloseKey(k);
      }
      EXPECT_EQ(rc == 0, r.present) << rc;
    }
  }
}

TEST_F(RegistryStoreTest, InvalidArguments) {
  HKEY k = Create(registry::HKEY_CURRENT_USER, L"Args");
  std::uint32_t type = 0;
  unsigned char buf[4];
  EXPECT_EQ(registry::SetValue(k, L"x", registry::REG_BINARY, nullptr, 4), 87u);
  EXPECT_EQ(registry::QueryValue(k, L"x", &type, buf, nullptr), 87u);
  EXPECT_EQ(registry::SetValue(k, std::wstring(L"a\0b", 3), registry::REG_BINARY, buf, 1), 87u);
  EXPECT_EQ(registry::SetValue(k, std::wstring(1, static_cast<wchar_t>(0xD800)), registry::REG_BINARY, buf, 1), 87u);
  EXPECT_EQ(registry::CreateKey(k, L"x", registry::KEY_READ, nullptr), 87u);
  EXPECT_EQ(registry::DeleteKey(k, L""), 87u);
  EXPECT_EQ(registry::QueryValue(nullptr, L"x", &type, nullptr, nullptr), 6u);
}

}  // namespace
