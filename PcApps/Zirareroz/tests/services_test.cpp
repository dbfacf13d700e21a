// The program's services started as main starts them: every hook the
// libraries read is the real one, none left empty or a test stand-in; errors
// reach the debug log and faults the error log, from whichever thread.
#include "ERR_LogFile.h"
#include "FakeClock.h"
#include "GDX_GpsXferThread.h"
#include "GDX_MapImage.h"
#include "GDX_PalmXferThread.h"
#include "GLO_Exception.h"
#include "GPX_Records.h"
#include "KW_Application.h"
#include "MDB_Mdr.h"
#include "MDB_ObjectLabel.h"
#include "MPL_LabelUtils.h"
#include "MPL_MapWorkArea.h"
#include "MPL_MdbGetLanguage.h"
#include "MPL_ReaderServices.h"
#include "NET_ProxyLogin.h"
#include "NET_ServerSession.h"
#include "POI_SoxInterface.h"
#include "ProcessStart.h"
#include "SPO_Enumerate.h"
#include "SPO_SerialSettings.h"
#include "TDB_MapFolders.h"
#include "UPD_Signature.h"
#include "ScriptedMessageBox.h"
#include "TempDir.h"
#include "WIN_Folders.h"
#include "WIN_Path.h"
#include "WIN_ProcessStart.h"
#include "WIN_ProcessStartTesting.h"
#include "WIN_RegKey.h"
#include "WIN_StructuredException.h"
#include "WIN_UserSettings.h"
#include "XML_IStream.h"
#include "XML_StreamReader.h"
#include "err_fixture.h"
#include "gpx10/GPX10_Schema.h"
#include "gpx11/GPX11_Schema.h"
#include "gpxx2/GPXX2_Schema.h"
#include "gpxx3/GPXX3_Schema.h"
#include "registry.h"
#include "registry_testing.h"
#include "ui.h"
#include "usbhost.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace {

template <typename Function, typename Target>
bool Holds(const Function& function, Target target) {
  const auto* held = function.template target<Target>();
  return held != nullptr && *held == target;
}

// As InitInstance does.
void StartAsMainDoes() {
  kw::InstallTraces();
  kw::InstallServices();
}

TEST(Services, ProgramInstallsTheRealHooks) {
  StartAsMainDoes();
  EXPECT_TRUE(Holds(gdx::GetMapImageBuilder(), &gdx::CreateMapImageFor));
  EXPECT_TRUE(Holds(gdx::GetMapImageSizer(), &gdx::ComputeMapImageSizeFor));
  EXPECT_EQ(ui::GetThreadStartHook(), &win::InstallStructuredExceptionTranslator);
  EXPECT_EQ(usbhost::GetThreadStartHook(), &win::InstallStructuredExceptionTranslator);
  EXPECT_TRUE(Holds(net::GetProxyCredentialsAsker(), &net::ShowProxyLogin));
}

// The program raises its soft limit of open files to the hard one at its
// start: a map set's build keeps each map of a product open, and a desktop
// starts programs at 1,024 below a far higher hard limit. The start's limit
// is kept for the programs it starts. In the test program started anew at
// that limit.
TEST(Services, TheProgramRaisesItsSoftLimitOfOpenFiles) {
  tst::StartShape_t start;
  start.SoftLimit(tst::StartShape_t::DesktopSoftLimit());
  ZR_EXPECT_STARTED([] {
    StartAsMainDoes();
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    const rlim_t desktop = tst::StartShape_t::DesktopSoftLimit();
    return tst::Check(limit.rlim_cur > desktop && (limit.rlim_cur == limit.rlim_max || limit.rlim_max == RLIM_INFINITY),
                      "the soft limit " + std::to_string(limit.rlim_cur) + " is raised to the hard one " +
                          std::to_string(limit.rlim_max)) +
           tst::Check(win::StartDescriptorLimit() == desktop, "the start's soft limit is kept");
  }());
}

// The README's lines that set what has no page in the wizard, as a shell
// script: each user's own settings, or (machine) those for every user. The
// package's command is the source tree's script; "sudo" goes, and a full
// path in a line for every user lands below root, where the test may write.
std::string ReadmeSettingLines(bool machine, const std::string& root, int& lines) {
  std::ifstream readme(ZR_README);
  const std::string script = std::filesystem::path(ZR_README).parent_path().string() + "/scripts/setting";
  std::string text = "set -e\n";
  lines = 0;
  for (std::string line; std::getline(readme, line);) {
    line = line.substr(0, line.find('#'));
    for (const char* prefix : {"    sudo zirareroz-setting ", "    zirareroz-setting "}) {
      if (line.rfind(prefix, 0) != 0) continue;
      std::string arguments = line.substr(std::strlen(prefix) - 1);
      if ((arguments.rfind(" --machine", 0) == 0) != machine) break;
      for (std::size_t at = 0; machine && (at = arguments.find(" /", at)) != std::string::npos; at += root.size() + 2) {
        arguments.insert(at + 1, root);
      }
      text += "'" + script + "'" + arguments + "\n";
      ++lines;
    }
  }
  return text;
}

// The settings that have no page in the wizard, set as the README shows:
// the program reads them.
TEST(Services, SettingsSetAsTheReadmeShowsReachTheProgram) {
  kw::InstallTraces();
  int lines = 0;
  const std::string script = ReadmeSettingLines(false, "", lines);
  ASSERT_GE(lines, 3) << script;
  const tst::TempDir_t dir;
  dir.Write("setting.sh", script);
  ASSERT_EQ(std::system(("bash " + dir.Path("setting.sh").string() + " >/dev/null").c_str()), 0) << script;

  win::RegValue_t<bool>& showDebug = win::UserSettings_t::Instance().GetShowDebug();
  showDebug.Read();
  ASSERT_TRUE(showDebug.IsSet());
  EXPECT_TRUE(showDebug.Get());
  spo::SerialSettings_t& serial = spo::SerialSettings_t::Instance();
  serial.GetDoAutoSerial().Read();
  serial.GetSerialPort().Read();
  EXPECT_TRUE(serial.GetDoSerial().Get());
  EXPECT_EQ(spo::GetSerialPortsToSearch(dir.Path().string()), spo::PortList_t{L"/dev/ttyUSB0"});

  // Later tests of this process find the defaults again.
  serial.GetDoAutoSerial().Set(true);
  serial.GetSerialPort().Set(L"Automatic");
  const unsigned char off = 0;
  win::GetProductSettingsKey().SetValue(L"ShowDebug", registry::REG_BINARY, &off, 1);
  showDebug.Read();
}

// The settings for every user that the README names, set by its own lines:
// the update and the map classes read them. Read in a fresh process, as the
// program reads them once at its start; the lines run in that process's own
// folders too.
TEST(ServicesDeathTest, MachineSettingsSetAsTheReadmeShowsReachTheUpdateAndMapClasses) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const tst::TempDir_t dir;
  int lines = 0;
  const std::string script = ReadmeSettingLines(true, dir.Path().string(), lines);
  ASSERT_GE(lines, 4) << script;
  for (const char* name : {"WebServer", "ServerPort", "UpdatePublicKeyFile", "MapFolders"}) {
    EXPECT_NE(script.find(std::string(" --machine ") + name + " "), std::string::npos) << name << "\n" << script;
  }
  const std::string store = dir.Path("registry").string();
  dir.Write("setting.sh", script);
  ASSERT_EQ(std::system(("DAVIZA_REGISTRY_DIR='" + store + "' bash " + dir.Path("setting.sh").string() + " >/dev/null")
                            .c_str()),
            0)
      << script;
  // What the lines name: an Ed25519 public key (its bytes 1 to 32) and map folders.
  dir.Write("etc/Daviza/update-key.pem",
            "-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEAAQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA=\n-----END PUBLIC KEY-----\n");
  std::filesystem::create_directories(dir.Path("srv/maps"));
  std::filesystem::create_directories(dir.Path("media/maps"));
  EXPECT_EXIT(
      {
        setenv("DAVIZA_REGISTRY_DIR", store.c_str(), 1);
        std::string key;
        for (char c = 1; c <= 32; ++c) key += c;
        const bool server = net::GetWebServer() == L"updates.example.org" && net::GetServerPort() == 443;
        const bool keyFile = upd::GetTrustedKey() == key;
        int maps = 0;
        for (const tdb::MapFolder_t& f : tdb::BuildMapFolders()) {
          const std::string folder = win::FileSystemPath(f.folder);
          maps += f.kind == 3 && (folder.rfind(dir.Path("srv/maps").string(), 0) == 0 ||
                                  folder.rfind(dir.Path("media/maps").string(), 0) == 0);
        }
        std::fprintf(stderr, "server %d key %d maps %d\n", server, keyFile, maps);
        std::exit(server && keyFile && maps == 2 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// A death test's child runs this program again from its start. It keeps its
// store, data and runtime in folders of its own, never this process's: what
// it leaves there ("ShowDebug" on, converted sounds) would reach the tests
// that run after it. The folders are named in variables it inherits, and
// this process reads the child's files from them.
const char* const kFolders[] = {"XDG_DATA_HOME", "XDG_RUNTIME_DIR", "DAVIZA_REGISTRY_DIR"};

class ChildFolders_t {
 public:
  ChildFolders_t() {
    for (const char* name : kFolders) {
      const std::filesystem::path folder = m_dir.Path(name);
      std::filesystem::create_directories(folder);
      std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
      // Not overwritten: the child passes here again before its statement.
      setenv(Variable(name).c_str(), folder.c_str(), 0);
    }
  }
  ~ChildFolders_t() {
    for (const char* name : kFolders) unsetenv(Variable(name).c_str());
  }
  ChildFolders_t(const ChildFolders_t&) = delete;
  ChildFolders_t& operator=(const ChildFolders_t&) = delete;

  // In the child, first of all.
  static void Take() {
    for (const char* name : kFolders) setenv(name, std::getenv(Variable(name).c_str()), 1);
  }
  // Where the child keeps the file that this process keeps at `own`, under
  // the folder the variable names.
  static std::filesystem::path ChildsOwn(const char* name, const std::filesystem::path& own) {
    return std::filesystem::path(std::getenv(Variable(name).c_str())) / own.lexically_relative(std::getenv(name));
  }

 private:
  static std::string Variable(const char* name) { return std::string("KW_CHILD_") + name; }
  tst::TempDir_t m_dir;
};

std::filesystem::path ChildsDebugLog() {
  return ChildFolders_t::ChildsOwn("XDG_DATA_HOME", std::filesystem::path(win::GetAppDataFolder()) / "Debug.txt");
}

// With "ShowDebug" set before the start, every exception made from then on
// writes its line.
TEST(ServicesDeathTest, ErrorsLandInTheDebugLogWhenShowDebugIsSet) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const ChildFolders_t child;
  EXPECT_EXIT(
      {
        ChildFolders_t::Take();
        const unsigned char on = 1;
        win::GetProductSettingsKey().SetValue(L"ShowDebug", registry::REG_BINARY, &on, 1);
        StartAsMainDoes();
        try {
          throw glo::Exception_t("Kelbrook.cpp", 42, L"Tarn gate caf\u00e9 shut", "");
        } catch (const glo::Exception_t&) {
        }
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");

  const std::string text = tst::ReadFile(ChildsDebugLog());
  EXPECT_NE(text.find("***************** New Run ****************************\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Error: Kelbrook.cpp 42 Tarn gate caf\xC3\xA9 shut\n"), std::string::npos) << text;
}

TEST(ServicesDeathTest, NoDebugLogWithoutShowDebug) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const ChildFolders_t child;
  EXPECT_EXIT(
      {
        ChildFolders_t::Take();
        StartAsMainDoes();
        try {
          throw glo::Exception_t("Kelbrook.cpp", 42, L"Tarn gate shut", "");
        } catch (const glo::Exception_t&) {
        }
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_FALSE(std::filesystem::exists(ChildsDebugLog()));
}

__attribute__((no_sanitize("undefined"), noinline)) int Divide(int a, int b) {
  volatile int x = a, y = b;
  return x / y;
}

// Checks a large GPX document in pieces on threads of the reader's own, and
// faults on the first of them that binds a waypoint.
void FaultOnAGpxPieceThread() {
  class Faulting_t : public xml::RecordHandler_t {
   public:
    bool OnRoot(const xml::SaxElement_t&) override { return true; }
    void OnRecord(const xml::SaxElement_t&, const xml::SaxElement_t&) override {}
    std::vector<RepeatedRecords_t> GetRepeatedRecords() const override { return gpx::RepeatedRecords(); }
    std::shared_ptr<void> Bind(const xml::SaxElement_t&, const xml::SaxElement_t&) const override {
      if (std::this_thread::get_id() != m_reader) Divide(1, 0);
      return nullptr;
    }

   private:
    const std::thread::id m_reader = std::this_thread::get_id();
  } handler;
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<gpx xmlns=\"http://www.topografix.com/GPX/1/1\" version=\"1.1\" creator=\"Oddmere\">\n";
  for (int i = 0; i < 60; ++i) {
    text += "<wpt lat=\"" + std::to_string(i % 80) + ".5\" lon=\"8.25\"><name>Cairn " + std::to_string(i) +
            "</name></wpt>\n";
  }
  text += "</gpx>\n";
  xml::detail::SetRecordPieces(300, 3);
  xml::IStringStream_t stream(text, {});
  for (const xml::SchemaMap_t& map :
       {gpx10::GetSchemaMap(gpx10::kXsdResourceId), gpx11::GetSchemaMap(gpx11::kXsdResourceId),
        gpxx2::GetSchemaMap(gpxx2::kXsdResourceId), gpxx3::GetSchemaMap(gpxx3::kXsdResourceId)}) {
    stream.AddSchemas(map);
  }
  glo::Optional_t<int> codePage;
  stream.ReadRecords(handler, codePage);
}

// The first wait that a thread other than the caller's begins faults.
class FaultingClock_t : public tst::FakeClock_t {
 public:
  bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::int64_t deadline,
                 const std::function<bool()>& ready) override {
    if (std::this_thread::get_id() != m_caller && !m_faulted.exchange(true)) Divide(1, 0);
    return FakeClock_t::WaitUntil(lock, cv, deadline, ready);
  }

 private:
  const std::thread::id m_caller = std::this_thread::get_id();
  std::atomic<bool> m_faulted{false};
};

// Two sounds converted side by side: each converter waits until both have
// started, so one of them runs on a worker, which faults as it waits.
void FaultOnASoxWorker() {
  const tst::TempDir_t dir;
  dir.Write("bin/sox", "#!/bin/sh\ntouch \"$1.started\"\ni=0\nwhile [ ! -e \"" + dir.Path("a.wav.started").string() +
                           "\" ] || [ ! -e \"" + dir.Path("b.wav.started").string() +
                           "\" ]; do i=$((i+1)); [ $i -gt 300 ] && break; sleep 0.01; done\n"
                           "for last; do :; done\nprintf RIFF > \"$last\"\n");
  std::filesystem::permissions(dir.Path("bin/sox"), std::filesystem::perms::owner_all);
  setenv("PATH", (dir.Path("bin").string() + ":" + std::getenv("PATH")).c_str(), 1);
  dir.Write("a.wav", "RIFF");
  dir.Write("b.wav", "RIFF");
  FaultingClock_t clock;
  glo::SetClock(&clock);
  poi::SoxInterface_t a(dir.WPath("a.wav"), L"-w", L"-r 44100", L"-c 1");
  poi::SoxInterface_t b(dir.WPath("b.wav"), L"-w", L"-r 44100", L"-c 1");
  poi::SoxInterface_t::ConvertAll({&a, &b});
}

// The POI build runs beside the wizard, on the framework's thread.
void FaultOnTheBuildThread() {
  ui::Application_t::Ensure(L"Zirareroz");
  ui::RunInBackground([] { Divide(1, 0); });
}

// A fault ends in the error log the same way wherever it happens: on the UI
// thread, and on the threads that read GPX pieces, convert sounds or build
// the POI file beside the wizard.
struct Fault_t {
  const char* thread;
  void (*fault)();
};

void PrintTo(const Fault_t& fault, std::ostream* out) { *out << fault.thread; }

class FaultDeathTest : public testing::TestWithParam<Fault_t> {};

TEST_P(FaultDeathTest, ReachesTheErrorLog) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  if (GetParam().fault == &FaultOnASoxWorker && std::thread::hardware_concurrency() < 2) {
    GTEST_SKIP() << "one core: the sounds are converted on the caller's thread alone";
  }
  const ChildFolders_t child;
  EXPECT_EXIT(
      {
        ChildFolders_t::Take();
        StartAsMainDoes();
        GetParam().fault();
        std::_Exit(3);  // no fault
      },
      testing::KilledBySignal(SIGFPE), "Fatal error: Integer divide by zero at program address");

  const std::filesystem::path log =
      ChildFolders_t::ChildsOwn("XDG_RUNTIME_DIR", win::FileSystemPath(err::GetLogFilePath()));
  ASSERT_TRUE(std::filesystem::exists(log));
  const xml::WildcardPtr_t root = errtest::ReadLog(tst::ReadFile(log));
  ASSERT_TRUE(root.Is<ae1::ErrorReport_t>());
  const ae1::ErrorReport_t& report = root.As<ae1::ErrorReport_t>();
  ASSERT_EQ(report.Error.size(), 1u);
  const ae1::Exception_t& e = report.Error[0].Exception;
  EXPECT_EQ(e.SourceCodeLocation.SourceFileName.Get(), L"ERR_FAULTREPORTER.CPP");
  ASSERT_TRUE(e.Extra.IsSet());
  EXPECT_EQ(e.Extra->Text[0].rfind(L"Integer divide by zero at program address 0x", 0), 0u);
  EXPECT_TRUE(e.StackTrace.IsSet());
}

INSTANTIATE_TEST_SUITE_P(Threads, FaultDeathTest,
                         testing::Values(Fault_t{"UiThread", [] { Divide(1, 0); }},
                                         Fault_t{"GpxPieceThread", &FaultOnAGpxPieceThread},
                                         Fault_t{"SoundConverterWorker", &FaultOnASoxWorker},
                                         Fault_t{"WizardBuildThread", &FaultOnTheBuildThread}),
                         [](const testing::TestParamInfo<Fault_t>& info) { return std::string(info.param.thread); });


// The map-image reader reaches the map layer only through its hooks: each
// is the map layer's own, none left empty.
TEST(Services, TheMapReaderAsksTheMapLayer) {
  StartAsMainDoes();
  const MDB_label_utilities_type& labels = MDB_get_label_utilities();
  EXPECT_TRUE(labels.customText == &mpl::GetCustomLabel);
  EXPECT_TRUE(labels.convertText == &mpl::ConvertTextForCodePage);
  EXPECT_TRUE(labels.isLetterOrDigit == &mpl::IsLetterOrDigit);
  EXPECT_TRUE(labels.shieldPrefix == &MDB_eplt_get_shield_prefix);
  EXPECT_TRUE(labels.convertPrefix == &mpl::ConvertPrefixText);
  EXPECT_TRUE(labels.appendDirection == &mpl::AppendDirectionSuffix);
  EXPECT_TRUE(labels.toWide == &mpl::ConvertLabelToWide);
  const MDB_family_maps_type& maps = MDB_get_family_maps();
  EXPECT_TRUE(maps.open == &mpl::OpenIndexMap);
  EXPECT_TRUE(maps.close == &mpl::CloseIndexMap);
  EXPECT_TRUE(maps.label == &mpl::ReadIndexMapLabel);
  EXPECT_TRUE(MDB_get_language_source() == &mpl::ReaderLanguage);
  // Every map's work area asks its own type filters.
  const mpl::MapWorkArea_t area;
  EXPECT_TRUE(area.filter.accepts == &mpl::MapWorkArea_t::AcceptsObject);
  EXPECT_TRUE(area.filter.owner == &area);
}

// The clock that the store's waits count against: each wait passes at once.
std::int64_t g_storeClock = 0;
std::int64_t StoreClock() { return g_storeClock; }
void PassStoreWait(int milliseconds) { g_storeClock += milliseconds; }

// Another program's exclusive hold on a store file, as an "sqlite3" shell's
// BEGIN EXCLUSIVE takes it.
class ExclusiveHold_t {
 public:
  explicit ExclusiveHold_t(const std::string& file) {
    m_held = sqlite3_open(file.c_str(), &m_db) == SQLITE_OK &&
             sqlite3_exec(m_db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  ~ExclusiveHold_t() { sqlite3_close_v2(m_db); }
  bool Held() const { return m_held; }

 private:
  sqlite3* m_db = nullptr;
  bool m_held = false;
};

// A settings store the program cannot keep is told to the user once, with
// its file and what is wrong; the program's settings go on in memory. A
// store another program holds, from the start or from a write on, keeps the
// program waiting about two seconds at most before that.
TEST(Services, SettingsThatCannotBeKeptAreTold) {
  const struct {
    const char* name;
    bool fileForFolder;  // else a sound store that another program holds
    bool heldAtStart;    // else from after the first write
    const wchar_t* reason;
  } cases[] = {
      {"folder is a file", true, false, L"a file stands in place of its folder"},
      {"held at start", false, true, L"another program holds it locked"},
      {"held while running", false, false, L"database is locked"},
  };
  registry::detail::SetWaitClockForTests(&StoreClock, &PassStoreWait);
  const char* old = std::getenv("DAVIZA_REGISTRY_DIR");
  const bool wasSet = old != nullptr;
  const std::string saved = wasSet ? old : "";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tst::ScriptedMessageBox_t boxes;
    StartAsMainDoes();
    tst::TempDir_t dir;
    const std::string folder = dir.Path("settings").string();
    const std::string store = folder + "/HKCU.db";
    if (c.fileForFolder) {
      dir.Write("settings", "a file where the folder should be");
    } else {
      // A store made before, with one value in it.
      const std::string script = std::filesystem::path(ZR_README).parent_path().string() + "/scripts/setting";
      ASSERT_EQ(std::system(("DAVIZA_REGISTRY_DIR='" + folder + "' '" + script + "' ShowDebug off").c_str()), 0);
    }
    std::unique_ptr<ExclusiveHold_t> hold;
    if (c.heldAtStart) {
      hold = std::make_unique<ExclusiveHold_t>(store);
      ASSERT_TRUE(hold->Held());
    }
    setenv("DAVIZA_REGISTRY_DIR", folder.c_str(), 1);
    std::int64_t longest = 0;
    // Open all along, as the program's keys are.
    registry::HKEY open = nullptr;
    registry::CreateKey(registry::HKEY_CURRENT_USER, L"Software", registry::KEY_ALL_ACCESS, &open);
    for (int write = 0; write < 2; ++write) {
      if (write == 1 && !c.fileForFolder && !c.heldAtStart) {
        hold = std::make_unique<ExclusiveHold_t>(store);
        ASSERT_TRUE(hold->Held());
      }
      const std::int64_t before = g_storeClock;
      registry::HKEY key = nullptr;
      EXPECT_EQ(registry::CreateKey(registry::HKEY_CURRENT_USER, L"Software\\Daviza", registry::KEY_ALL_ACCESS, &key),
                0u);
      const unsigned char value = static_cast<unsigned char>(write);
      EXPECT_EQ(registry::SetValue(key, L"Written", registry::REG_BINARY, &value, 1), 0u);
      registry::CloseKey(key);
      longest = std::max(longest, g_storeClock - before);
    }
    registry::CloseKey(open);
    EXPECT_LE(longest, 2000);
    ASSERT_EQ(boxes.Shown().size(), 1u);
    const std::wstring file = dir.WPath("settings") + L"/HKCU.db";
    EXPECT_EQ(boxes.Shown()[0].text.rfind(L"Your settings cannot be kept in the file " + file + L": " + c.reason, 0),
              0u)
        << std::string(boxes.Shown()[0].text.begin(), boxes.Shown()[0].text.end());
    EXPECT_EQ(boxes.Shown()[0].type, afx::MB_OK | afx::MB_ICONWARNING);
  }
  registry::detail::SetWaitClockForTests(nullptr, nullptr);
  if (wasSet) {
    setenv("DAVIZA_REGISTRY_DIR", saved.c_str(), 1);
  } else {
    unsetenv("DAVIZA_REGISTRY_DIR");
  }
}

}  // namespace
