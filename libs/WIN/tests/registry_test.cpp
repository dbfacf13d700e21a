// Registry keys and typed values: defaults written byte for byte, malformed
// values repaired, values without default, the maker's keys, names without
// case and the errors of opening and writing.
#include "GLO_Exception.h"
#include "WIN_RegKey.h"
#include "WIN_RegValue.h"
#include "registry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cwchar>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// The four bytes of kMetric all differ, so a stored value shows its byte order; kLevelNever is
// negative, so a value read back shows whether its sign survived.
enum class Units_t : std::uint32_t { kStatute = 0, kMetric = 0x01020304 };
enum Level_t { kLevelNever = -1, kLevelAlways = 2 };

// Splits each UTF-16 unit into its low byte and then its high byte, as the store keeps strings:
// u"x" gives 78 00. No terminator is added; callers that want one append {0, 0} with Cat.
Bytes Sz(const std::u16string& text) {
  Bytes b;
  for (char16_t c : text) {
    b.push_back(static_cast<unsigned char>(c & 0xFF));
    b.push_back(static_cast<unsigned char>(c >> 8));
  }
  return b;
}

// Takes the first part by value, so it can grow that copy and hand it back without touching the
// caller's bytes.
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Each test works below a key of its own, as the test processes may share a store.
class WinRegistryTest : public testing::Test {
 protected:
  // The key is named after the running test, so the values of one test cannot meet those of
  // another. It is opened with KeyCreator_t because a fresh store does not have it yet.
  WinRegistryTest()
      : m_key(win::GetCurrentUserKey(), L"Software\\Tests\\" + Wide(Name()), win::RegKey_t::KeyCreator_t()) {}

  // Widens char by char, which is right for ASCII only; test names are identifiers and keep to
  // that.
  static std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }
  // current_test_info() is null outside a running test. The fixture is constructed while its test
  // counts as running, so the constructor may call this.
  static std::string Name() { return testing::UnitTest::GetInstance()->current_test_info()->name(); }

  // The value as stored, or type 0xFFFF when there is none.
  std::pair<std::uint32_t, Bytes> Raw(const std::wstring& name) const {
    // Two calls are needed: the first passes no buffer and only asks for the type and size, the
    // second fetches the bytes.
    std::uint32_t type = 0, size = 0;
    if (registry::QueryValue(m_key.GetHandle(), name, &type, nullptr, &size) != 0) return {0xFFFF, {}};
    // One byte more than needed, so that data() is a real pointer even for an empty value; a null
    // one would ask for the size again. The resize below drops the extra byte.
    Bytes data(size + 1);
    EXPECT_EQ(registry::QueryValue(m_key.GetHandle(), name, &type, data.data(), &size), 0u);
    data.resize(size);
    return {type, data};
  }
  // Writes straight to the store, past RegValue_t, so that types and sizes RegValue_t would not
  // write can be planted. A failed ASSERT_EQ leaves only this function, not the calling test.
  void Put(const std::wstring& name, std::uint32_t type, const Bytes& data) const {
    ASSERT_EQ(registry::SetValue(m_key.GetHandle(), name, type, data.data(), static_cast<std::uint32_t>(data.size())),
              0u);
  }

  win::RegKey_t m_key;
};

// An optional that holds nothing. Passed as the default of a RegValue_t, it asks for a value that
// is neither written when missing nor repaired when malformed.
template <typename T>
glo::Optional_t<T> None() {
  return glo::Optional_t<T>();
}

TEST_F(WinRegistryTest, DefaultsAreWrittenByteExactly) {
  using R = std::pair<std::uint32_t, Bytes>;
  const R binary1{registry::REG_BINARY, {1}};
  {
    const win::RegValue_t<bool> v(m_key, L"UseLocalTime", true);
    EXPECT_TRUE(v.Get());
    EXPECT_EQ(Raw(L"UseLocalTime"), binary1);
  }
  // The constructor itself writes the default of a missing value, so a temporary that dies at once
  // is enough here and below.
  win::RegValue_t<bool>(m_key, L"Off", false);
  EXPECT_EQ(Raw(L"Off"), (R{registry::REG_BINARY, {0}}));
  {
    const win::RegValue_t<glo::TimeSpan_t> zero(m_key, L"UserUtcOffset", glo::TimeSpan_t(0));
    EXPECT_EQ(zero.Get().GetSeconds(), 0.0);
    // A time span is stored as the eight bytes of a double of seconds, and zero has all of them 0.
    EXPECT_EQ(Raw(L"UserUtcOffset"), (R{registry::REG_BINARY, Bytes(8, 0)}));
    const win::RegValue_t<glo::TimeSpan_t> half(m_key, L"Span", glo::TimeSpan_t(-1.5));
    // -1.5 is the double 0xBFF8000000000000; with the low byte first that is six zero bytes, then
    // F8 and BF.
    EXPECT_EQ(Raw(L"Span"), (R{registry::REG_BINARY, {0, 0, 0, 0, 0, 0, 0xF8, 0xBF}}));
  }
  win::RegValue_t<std::wstring>(m_key, L"Directory", std::wstring());
  // An empty string still stores its terminator, so the value has two bytes and not none.
  EXPECT_EQ(Raw(L"Directory"), (R{registry::REG_SZ, {0, 0}}));
  win::RegValue_t<std::wstring>(m_key, L"Folder", std::wstring(L"C:\\P\u00f6i\U0001F600"));
  // The emoji lies beyond 16 bits and is stored as two UTF-16 units, four bytes, whatever the
  // width of wchar_t.
  EXPECT_EQ(Raw(L"Folder"), (R{registry::REG_SZ, Cat(Sz(u"C:\\P\u00f6i\U0001F600"), {0, 0})}));
  win::RegValue_t<Units_t>(m_key, L"Units", Units_t::kMetric);
  // 0x01020304 with its low byte first gives 4, 3, 2, 1.
  EXPECT_EQ(Raw(L"Units"), (R{registry::REG_BINARY, {4, 3, 2, 1}}));
  win::RegValue_t<Level_t>(m_key, L"Level", kLevelNever);
  EXPECT_EQ(Raw(L"Level"), (R{registry::REG_BINARY, {0xFF, 0xFF, 0xFF, 0xFF}}));
  EXPECT_EQ(win::RegValue_t<Level_t>(m_key, L"Level", kLevelAlways).Get(), kLevelNever);  // read back with its sign
  win::RegValue_t<unsigned int>(m_key, L"NameLength", 7u);
  EXPECT_EQ(Raw(L"NameLength"), (R{registry::REG_BINARY, {7, 0, 0, 0}}));
  win::RegValue_t<unsigned long>(m_key, L"MRUProduct", 0x12345678ul);
  // unsigned long is the type stored as REG_DWORD, in four bytes even where the type itself has
  // eight; unsigned int above goes to REG_BINARY.
  EXPECT_EQ(Raw(L"MRUProduct"), (R{registry::REG_DWORD, {0x78, 0x56, 0x34, 0x12}}));
  win::RegValue_t<unsigned short>(m_key, L"ServerPort", static_cast<unsigned short>(8080));
  // 8080 is 0x1F90, stored in the two bytes of the type as 90 1F.
  EXPECT_EQ(Raw(L"ServerPort"), (R{registry::REG_BINARY, {0x90, 0x1F}}));

  // Once stored, a value is read instead of its default, and kept as it is.
  EXPECT_EQ(win::RegValue_t<unsigned int>(m_key, L"NameLength", 9u).Get(), 7u);
  EXPECT_EQ(win::RegValue_t<unsigned long>(m_key, L"MRUProduct", 1ul).Get(), 0x12345678ul);
  EXPECT_EQ(win::ConstRegValue_t<unsigned short>(m_key, L"ServerPort").Get(), 8080);
  EXPECT_EQ(win::ConstRegValue_t<std::wstring>(m_key, L"Folder").Get(), L"C:\\P\u00f6i\U0001F600");
  EXPECT_EQ(Raw(L"NameLength"), (R{registry::REG_BINARY, {7, 0, 0, 0}}));
}

TEST_F(WinRegistryTest, MalformedValuesAreRepairedWithTheirDefault) {
  using R = std::pair<std::uint32_t, Bytes>;
  // Each case breaks the type, the size or both. A bool must be REG_BINARY of exactly one byte, so
  // a REG_DWORD of 1 is refused although its number would make sense.
  struct Case {
    const wchar_t* name;
    std::uint32_t type;
    Bytes stored;
  } const boolCases[] = {
      {L"Dword", registry::REG_DWORD, {1, 0, 0, 0}},
      {L"TwoBytes", registry::REG_BINARY, {0, 0}},
      {L"Empty", registry::REG_BINARY, {}},
      {L"Text", registry::REG_SZ, {0x30, 0, 0, 0}},
  };
  for (const Case& c : boolCases) {
    SCOPED_TRACE(std::string(c.name, c.name + std::wcslen(c.name)));
    Put(c.name, c.type, c.stored);
    const win::RegValue_t<bool> v(m_key, c.name, true);
    EXPECT_TRUE(v.Get());
    EXPECT_EQ(Raw(c.name), (R{registry::REG_BINARY, {1}}));
  }
  // A bool byte other than 0 or 1 reads as true and is written back as 1.
  Put(L"Two", registry::REG_BINARY, {2});
  // The default is false here, so true can only come from the stored byte 2.
  EXPECT_TRUE(win::RegValue_t<bool>(m_key, L"Two", false).Get());
  EXPECT_EQ(Raw(L"Two"), (R{registry::REG_BINARY, {1}}));

  // The bytes are a sound 8080 in the right size; the type alone makes the value malformed, and
  // the default 5 replaces it.
  Put(L"Port", registry::REG_DWORD, {0x90, 0x1F, 0, 0});
  EXPECT_EQ(win::RegValue_t<unsigned int>(m_key, L"Port", 5u).Get(), 5u);  // unsigned int is REG_BINARY
  EXPECT_EQ(Raw(L"Port"), (R{registry::REG_BINARY, {5, 0, 0, 0}}));
  Put(L"Product", registry::REG_BINARY, {1, 0, 0, 0});
  EXPECT_EQ(win::RegValue_t<unsigned long>(m_key, L"Product", 3ul).Get(), 3ul);  // unsigned long is REG_DWORD
  EXPECT_EQ(Raw(L"Product"), (R{registry::REG_DWORD, {3, 0, 0, 0}}));
  // The reverse case: the type is right, but eight bytes are not the four of a REG_DWORD.
  Put(L"Long", registry::REG_DWORD, {1, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(win::RegValue_t<unsigned long>(m_key, L"Long", 3ul).Get(), 3ul);
  // Four bytes cannot hold the double of a time span, so the value is rewritten with eight.
  Put(L"Offset", registry::REG_BINARY, {0, 0, 0, 0});
  EXPECT_EQ(win::RegValue_t<glo::TimeSpan_t>(m_key, L"Offset", glo::TimeSpan_t(0)).Get().GetSeconds(), 0.0);
  EXPECT_EQ(Raw(L"Offset"), (R{registry::REG_BINARY, Bytes(8, 0)}));
  // The stored text is well formed and only its type is wrong; REG_EXPAND_SZ is not taken for
  // REG_SZ either. Put runs in each pass, since the pass before left a repaired value behind.
  for (std::uint32_t type : {registry::REG_BINARY, registry::REG_EXPAND_SZ}) {
    Put(L"Dir", type, Cat(Sz(u"x"), {0, 0}));
    EXPECT_EQ(win::RegValue_t<std::wstring>(m_key, L"Dir", std::wstring(L"d")).Get(), L"d");
    EXPECT_EQ(Raw(L"Dir"), (R{registry::REG_SZ, Cat(Sz(u"d"), {0, 0})}));
  }
}

TEST_F(WinRegistryTest, ValueWithoutDefault) {
  // Missing: nothing held, nothing written.
  const win::RegValue_t<bool> missing(m_key, L"ShowDebug", None<bool>());
  EXPECT_FALSE(missing.IsSet());
  EXPECT_FALSE(m_key.HasValue(L"ShowDebug"));
  // The handler for RegError_t stands first, so that an error of that type ends in FAIL instead of
  // reaching the checks of the message.
  try {
    missing.Get();
    FAIL();
  } catch (const win::RegError_t&) {
    FAIL() << "a missing value is not a registry error";
  } catch (const win::RegException_t& e) {
    // For a missing value the message has only a backslash before the name and no Windows code;
    // the malformed ones below name the whole path of the key.
    EXPECT_EQ(e.GetMessage(), L"Reg name: '\\ShowDebug'; ");
    EXPECT_EQ(e.GetSubId(), "");
  }

  // Malformed: the value cannot be made.
  struct Case {
    Bytes stored;
    std::uint32_t type, code;
  } const malformed[] = {
      {{0, 1}, registry::REG_BINARY, registry::ERROR_MORE_DATA},
      {{1}, registry::REG_DWORD, 0},
      {{}, registry::REG_BINARY, 0},
  };
  for (const Case& c : malformed) {
    Put(L"ShowDebug", c.type, c.stored);
    try {
      win::RegValue_t<bool>(m_key, L"ShowDebug", None<bool>());
      FAIL();
    } catch (const win::RegError_t& e) {
      EXPECT_EQ(e.GetCode(), c.code);
      EXPECT_EQ(e.GetSubId(), std::to_string(c.code));
      // rfind with position 0 returns 0 only if the message starts with this text. The system's
      // own description after the line break is left unchecked.
      EXPECT_EQ(e.GetMessage().rfind(L"Reg name: '" + m_key.GetPath() + L"\\ShowDebug'; Windows Error Code: " +
                                          std::to_wstring(c.code) + L"\n",
                                      0),
                0u);
    }
    // The read-only class refuses the same malformed value, also in its constructor.
    EXPECT_THROW(win::ConstRegValue_t<bool>(m_key, L"ShowDebug"), win::RegError_t);
  }
  // The last case stored no bytes, and they must still be none: without a default there is nothing
  // to repair the value with.
  EXPECT_EQ(Raw(L"ShowDebug").second, Bytes{});  // left as it was

  // Present: read and written back unchanged.
  Put(L"ShowDebug", registry::REG_BINARY, {1});
  const win::RegValue_t<bool> present(m_key, L"ShowDebug", None<bool>());
  EXPECT_TRUE(present.Get());
  EXPECT_EQ(Raw(L"ShowDebug"), (std::pair<std::uint32_t, Bytes>{registry::REG_BINARY, {1}}));
}

TEST_F(WinRegistryTest, ValuesAreReadOnceUntilReadAgain) {
  // The value does not exist yet. Making the reader succeeds all the same, and only Get throws.
  win::ConstRegValue_t<std::wstring> reader(m_key, L"Server");
  EXPECT_THROW(reader.Get(), win::RegException_t);
  win::RegValue_t<std::wstring> writer(m_key, L"Server", std::wstring(L"a.example"));
  // The writer has stored its default by now, but the reader keeps its own state and learns of it
  // only through Read.
  EXPECT_FALSE(reader.IsSet());
  reader.Read();
  EXPECT_EQ(reader.Get(), L"a.example");
  writer.Set(L"b.example");
  EXPECT_EQ(reader.Get(), L"a.example");
  reader.Read();
  EXPECT_EQ(reader.Get(), L"b.example");
  // Deleted in the store itself, so neither object is told.
  ASSERT_EQ(registry::DeleteValue(m_key.GetHandle(), L"Server"), 0u);
  reader.Read();  // a value that went away leaves the held one
  EXPECT_EQ(reader.Get(), L"b.example");
}

TEST_F(WinRegistryTest, StringsReadWhateverTheirTerminator) {
  struct Case {
    Bytes stored;
    const wchar_t* text;
  } const cases[] = {
      {Sz(u"ab"), L"ab"},                        // no terminator
      {{}, L""},                                 // no bytes at all
      {Cat(Sz(u"a"), {0, 0, 'b', 0, 0, 0}), L"a"},  // up to the first NUL
      {Cat(Sz(u"\U0001F600"), {0, 0}), L"\U0001F600"},
  };
  for (const Case& c : cases) {
    Put(L"S", registry::REG_SZ, c.stored);
    // Both ways of reading a string must agree on the same bytes.
    EXPECT_EQ(m_key.QueryString(L"S"), c.text);
    EXPECT_EQ(win::ConstRegValue_t<std::wstring>(m_key, L"S").Get(), c.text);
  }
  Put(L"Expand", registry::REG_EXPAND_SZ, Cat(Sz(u"x"), {0, 0}));
  try {
    m_key.QueryString(L"Expand");
    FAIL();
  } catch (const win::RegError_t& e) {
    // Code 0 again: the store delivered the value, and its type was refused afterwards.
    EXPECT_EQ(e.GetCode(), 0u);
    EXPECT_EQ(e.GetMessage().rfind(L"Reg name: 'Expand'; ", 0), 0u);  // strings name the value only
  }
}

TEST_F(WinRegistryTest, PredefinedKeysHaveTheirPaths) {
  struct Case {
    const win::RegKey_t& key;
    const wchar_t* name;
    const wchar_t* path;
  } const cases[] = {
      {win::GetCurrentUserKey(), L"HKEY_CURRENT_USER", L"HKEY_CURRENT_USER"},
      {win::GetLocalMachineKey(), L"HKEY_LOCAL_MACHINE", L"HKEY_LOCAL_MACHINE"},
      {win::GetUserMakerKey(), L"Daviza", L"HKEY_CURRENT_USER\\Software\\Daviza"},
      {win::GetProductKey(), L"Zirareroz", L"HKEY_CURRENT_USER\\Software\\Daviza\\Zirareroz"},
      {win::GetProductSettingsKey(), L"Settings", L"HKEY_CURRENT_USER\\Software\\Daviza\\Zirareroz\\Settings"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.key.GetName(), c.name);
    EXPECT_EQ(c.key.GetPath(), c.path);
  }
  // The key is one object for the whole program, so references to it stay valid between calls.
  EXPECT_EQ(&win::GetProductSettingsKey(), &win::GetProductSettingsKey());
  // The settings key exists in the store and takes values.
  registry::HKEY settings = nullptr;
  // Opened through the store's own function and in lower case, which shows that the key is really
  // there and not just an object in memory.
  ASSERT_EQ(registry::OpenKey(registry::HKEY_CURRENT_USER, L"software\\daviza\\zirareroz\\settings", registry::KEY_READ,
                              &settings),
            0u);
  registry::CloseKey(settings);
  win::RegValue_t<bool>(win::GetProductSettingsKey(), L"UseLocalTime", true);
  EXPECT_TRUE(win::GetProductSettingsKey().HasValue(L"UseLocalTime"));
  EXPECT_TRUE(win::UserMakerKeyExists());

  // No test writes the machine store: its maker key is missing, at every call.
  for (int i = 0; i < 2; ++i) {
    // The second pass shows that a first failed call leaves nothing behind that would change the
    // answer of the next.
    try {
      win::GetMachineMakerKey();
      FAIL();
    } catch (const win::RegError_t& e) {
      EXPECT_EQ(e.GetCode(), 2u);
      // The path in the message ends at the level that failed: Software itself is missing, so the
      // maker's name below it is never reached.
      EXPECT_EQ(e.GetMessage(),
                L"Reg name: 'HKEY_LOCAL_MACHINE\\Software'; Windows Error Code: 2\n"
                L"The system cannot find the file specified.\r\n");
    }
  }
  EXPECT_FALSE(win::MachineMakerKeyExists());
}

TEST_F(WinRegistryTest, KeysOpenLevelByLevel) {
  // A single backslash at the end is allowed and does not show in the path; the name is the last
  // level alone.
  const win::RegKey_t maker(m_key, L"Software\\Daviza\\", win::RegKey_t::KeyCreator_t());
  EXPECT_EQ(maker.GetName(), L"Daviza");
  EXPECT_EQ(maker.GetPath(), m_key.GetPath() + L"\\Software\\Daviza");
  // A doubled, a leading and an empty path each contain a level without a name. That is a caller's
  // mistake and raises glo::Assert_t, not a registry error.
  for (const wchar_t* bad : {L"Software\\\\Daviza", L"\\Software", L""}) {
    EXPECT_THROW(win::RegKey_t(m_key, bad, win::RegKey_t::KeyCreator_t()), glo::Assert_t);
  }
  try {
    win::RegKey_t(m_key, L"Software\\Missing\\Deeper", win::RegKey_t::KeyReader_t());
    FAIL();
  } catch (const win::RegError_t& e) {
    EXPECT_EQ(e.GetCode(), 2u);
    // Opening stops at the first missing level, so the message names Missing and not Deeper.
    EXPECT_EQ(e.GetMessage().rfind(L"Reg name: '" + m_key.GetPath() + L"\\Software\\Missing'; ", 0), 0u);
  }
  EXPECT_TRUE(m_key.Exists(L"Software\\Daviza"));
  EXPECT_FALSE(m_key.Exists(L"Software\\Missing"));
  // Exists answers false for a missing key but still asserts on a path with an empty level.
  EXPECT_THROW(m_key.Exists(L"Software\\\\Daviza"), glo::Assert_t);

  // Sub-keys by index, values by index.
  for (const wchar_t* name : {L"b", L"A"}) win::RegKey_t(maker, name, win::RegKey_t::KeyCreator_t());
  // The keys were created as b and then A, yet index 0 gives A: sub-keys are listed by name and
  // not by creation.
  ASSERT_EQ(maker.GetSubKeyCount(), 2u);
  const win::RegKey_t first(maker, 0u), second(maker, 1u);
  EXPECT_EQ(first.GetName(), L"A");
  EXPECT_EQ(second.GetPath(), maker.GetPath() + L"\\b");
  // Valid indexes run from 0 to the count less one, so the count itself is refused.
  EXPECT_THROW(win::RegKey_t(maker, 2u), glo::Assert_t);
  maker.SetValue(L"One", L"1");
  // The size 1 leaves out the NUL that ends the literal, so the value is the single byte 2.
  maker.SetValue(L"Two", registry::REG_BINARY, "\x02", 1);
  ASSERT_EQ(maker.GetValueCount(), 2u);
  EXPECT_EQ(maker.GetValueName(1), L"Two");
  EXPECT_THROW(maker.GetValueName(2), glo::Assert_t);

  // A key opened for reading refuses writes; the value in memory still changes.
  const win::RegKey_t readOnly(m_key, L"Software\\Daviza", win::RegKey_t::KeyReader_t());
  EXPECT_FALSE(readOnly.HasValue(L"Flag"));
  // Without a default the constructor writes nothing, so this succeeds on a key opened for
  // reading. With a default, as for Other below, the constructor itself must write and throws.
  win::RegValue_t<bool> flag(readOnly, L"Flag", None<bool>());
  try {
    flag.Set(true);
    FAIL();
  } catch (const win::RegError_t& e) {
    // 5 is the Windows code for access denied.
    EXPECT_EQ(e.GetCode(), 5u);
    EXPECT_EQ(e.GetMessage().rfind(L"Reg name: '" + readOnly.GetPath() + L"\\Flag'; ", 0), 0u);
  }
  EXPECT_TRUE(flag.Get());
  EXPECT_THROW(win::RegValue_t<bool>(readOnly, L"Other", true), win::RegError_t);
  EXPECT_FALSE(readOnly.HasValue(L"Other"));
}

TEST_F(WinRegistryTest, NamesCompareWithoutCase) {
  // The umlaut is there to show that case is ignored beyond ASCII as well: U+00C4 and U+00E4 name
  // the same key.
  const win::RegKey_t key(m_key, L"Software\\\u00c4rger", win::RegKey_t::KeyCreator_t());
  win::RegValue_t<bool> v(key, L"UseLocalTime", false);
  v.Set(true);
  const win::RegKey_t other(m_key, L"SOFTWARE\\\u00e4RGER", win::RegKey_t::KeyReader_t());
  EXPECT_EQ(other.GetPath(), m_key.GetPath() + L"\\SOFTWARE\\\u00e4RGER");  // the path as asked for
  EXPECT_TRUE(win::ConstRegValue_t<bool>(other, L"uselocaltime").Get());
  // The other spelling finds the stored true, and Set turns it into false. Reading false under the
  // first spelling then shows that both names reach one value.
  win::RegValue_t<bool>(key, L"USELOCALTIME", false).Set(false);
  EXPECT_FALSE(win::ConstRegValue_t<bool>(key, L"UseLocalTime").Get());
  EXPECT_EQ(key.GetValueCount(), 1u);
  EXPECT_EQ(key.GetValueName(0), L"UseLocalTime");  // the first spelling stays
  EXPECT_TRUE(m_key.Exists(L"software\\\u00c4RGER"));
}

TEST_F(WinRegistryTest, WideNumbersDoNotLoseBits) {
  win::RegValue_t<unsigned long> v(m_key, L"MRUProduct", 1ul);
  // unsigned long has eight bytes on 64-bit Linux and four on Windows; only the wider one can hold
  // a number that does not fit into a REG_DWORD.
  if constexpr (sizeof(unsigned long) > 4) {
    // 0x100000000 cut to four bytes would be stored as 0, so Set refuses it. The store still has
    // the default 1 afterwards, which means the check comes before the write.
    EXPECT_THROW(v.Set(0x100000000ul), glo::Assert_t);
    EXPECT_EQ(Raw(L"MRUProduct").second, (Bytes{1, 0, 0, 0}));
  }
  // The largest number that fits. It must come back without its top bit being spread as a sign
  // into a wider type.
  v.Set(0xFFFFFFFFul);
  EXPECT_EQ(win::ConstRegValue_t<unsigned long>(m_key, L"MRUProduct").Get(), 0xFFFFFFFFul);
}

}  // namespace
