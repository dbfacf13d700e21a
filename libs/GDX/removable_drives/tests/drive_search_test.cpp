// The drive search on the window's thread, as the unit page runs it after
// Next, with a card whose description file is damaged: its report goes to
// the error log while the window goes on answering, however large the log,
// and a log that cannot be written is told to the user there.
#include "AFX_MessageBox.h"
#include "AFX_Resources.h"
#include "CpuTime.h"
#include "ERR_LogFile.h"
#include "ERR_LogFileTesting.h"
#include "GDX_Device.h"
#include "GDX_DeviceFinder.h"
#include "GDX_DriveFinders.h"
#include "ScriptedMessageBox.h"
#include "TempDir.h"
#include "WIN_Path.h"
#include "ui.h"
#include "vol.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The texts of the boxes shown since the first'th.
std::vector<std::wstring> Texts(const tst::ScriptedMessageBox_t& boxes, std::size_t first = 0) {
  std::vector<std::wstring> texts;
  for (std::size_t i = first; i < boxes.Shown().size(); ++i) texts.push_back(boxes.Shown()[i].text);
  return texts;
}

// One error as an earlier run of the program wrote it, by hand.
const char kLogStart[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n"
    "<ErrorReport xmlns=\"http://www.daviza.com/xmlschemas/ApplicationErrors/v1\">";
const char kLogError[] = R"(
  <Error>
    <Exception>
      <SourceCodeLocation>
        <SourceFileName>GDX_OLDCARD.CPP</SourceFileName>
        <SourceFileLine>120</SourceFileLine>
      </SourceCodeLocation>
      <Extra>A card that went away</Extra>
    </Exception>
    <Application>
      <Name>Zirareroz</Name>
      <Build>
        <Version>
          <VersionMajor>2</VersionMajor>
          <VersionMinor>1</VersionMinor>
          <BuildMajor>2</BuildMajor>
          <BuildMinor>5</BuildMinor>
        </Version>
        <Type>Beta</Type>
        <Time>Aug 02 2008, 10:11:12</Time>
        <Builder>bld</Builder>
      </Build>
      <LanguageID>1033</LanguageID>
      <PartNumber>006-A2173-00</PartNumber>
    </Application>
    <Computer>
      <OperatingSystem>Linux, Major Version: 5, Minor Version: 10 5.10.0</OperatingSystem>
      <Processor>x64, Processor Level: 6, Processors:2, Model: 1 Stepping: 2</Processor>
      <RamSize>2048000</RamSize>
    </Computer>
    <Time>2008-12-30T10:00:00Z</Time>
    <UserDescription>Nonfatal error log</UserDescription>
  </Error>)";
const char kLogEnd[] = "\n\n</ErrorReport>\n";

// A sound log of at least that many bytes, written a piece at a time.
void WriteLog(const fs::path& path, std::uintmax_t bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << kLogStart;
  std::uintmax_t size = sizeof kLogStart - 1;
  while (size < bytes) {
    out << kLogError;
    size += sizeof kLogError - 1;
  }
  out << kLogEnd;
}

// The page's window: on its first message it searches, as the unit page
// does, then waits (on a thread beside it) for the log writes the search
// started and ends. A timer ticks all the while; the ticks it served are
// counted.
class Page_t : public ui::Dialog_t {
 public:
  explicit Page_t(std::function<void()> search)
      : ui::Dialog_t(ui::ParseTemplate("dialog 200 100 caption=\"Units\"\n")), m_search(std::move(search)) {
    OnMessageDo(kSearch, [this](std::uintptr_t, std::intptr_t) {
      m_search();
      m_waiter = std::thread([window = GetWindow()] {
        err::FinishLogWrites();
        window.PostMessage(kWritten);
      });
      return std::intptr_t{0};
    });
    OnMessageDo(kWritten, [this](std::uintptr_t, std::intptr_t) {
      m_waiter.join();
      GetWindow().KillTimer(kTick);
      EndDialog(ui::IDOK);
      return std::intptr_t{0};
    });
  }
  ~Page_t() override {
    if (m_waiter.joinable()) m_waiter.join();
  }

  // Waits until the window has served `more` ticks after those it had,
  // for as long as the window's thread works; false where it served none
  // meanwhile, as a window held up by the wait itself.
  bool AwaitTicks(int more) {
    std::unique_lock<std::mutex> lock(m_mutex);
    const int until = m_ticks + more;
    return tst::AwaitWhileWorking(
        [&](int ms) { return m_ticked.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_ticks >= until; }); },
        tst::ThreadWork(m_thread));
  }
  bool IsWindowThread() const { return std::this_thread::get_id() == m_threadId; }

 protected:
  bool OnInitDialog() override {
    ui::Dialog_t::OnInitDialog();
    m_thread = ::pthread_self();
    m_threadId = std::this_thread::get_id();
    GetWindow().SetTimer(kTick, 10);
    GetWindow().PostMessage(kSearch);
    return true;
  }
  void OnTimer(unsigned id) override {
    if (id != kTick) return;
    const std::lock_guard<std::mutex> lock(m_mutex);
    ++m_ticks;
    m_ticked.notify_all();
  }

 private:
  static constexpr unsigned kSearch = ui::WM_APP + 1;
  static constexpr unsigned kWritten = ui::WM_APP + 2;
  static constexpr unsigned kTick = 1;

  std::function<void()> m_search;
  std::thread m_waiter;
  pthread_t m_thread{};
  std::thread::id m_threadId;
  std::mutex m_mutex;
  std::condition_variable m_ticked;
  int m_ticks = 0;
};

class DriveSearch : public testing::Test {
 protected:
  void SetUp() override {
    ui::Application_t::Ensure(L"Zirareroz");
    afx::InstallResourceLoader();
    gdx::DriveCache_t::Instance().Reset();
    finders.Add(gdx::DavizaMassStorageFinder_t());
    finders.Add(gdx::RemovableMediaFinder_t());
    // A card whose description file is damaged.
    dir.Write("broken/Daviza/DavizaDevice.XML", "<Device/>");
    vol::SetFolderDrives({{dir.Path("broken").string(), "BROKEN", true, true, {}, 0}});
  }
  void TearDown() override {
    err::FinishLogWrites();
    err::SetLogWaitForTests(std::chrono::milliseconds(0), {});
    ui::PumpMessages();
    for (gdx::Device_t* d : devices) delete d;
    vol::SetFolderDrives({});
    gdx::DriveCache_t::Instance().Reset();
  }

  void Search() {
    for (gdx::Device_t* d : devices) delete d;
    devices.clear();
    gdx::FindDevices(finders, devices, true, false);
  }
  // The warning the search shows for the card.
  std::wstring Warning() const {
    return L"There was a problem communicating with the Daviza device BROKEN (" +
           win::FromFileSystemPath(dir.Path("broken").string()) +
           L"/).  Communication with the device may continue with reduced functionality.  \n\nPlease contact "
           L"Daviza customer support for assistance.";
  }

  tst::TempDir_t dir;
  gdx::Finders_t finders;
  std::vector<gdx::Device_t*> devices;
  tst::ScriptedMessageBox_t boxes;
};

// A log of 100 MiB takes seconds to judge and append to, and a log another
// program holds is waited for while it might move: the window goes on
// serving its events while the log is written, the card is offered and
// warned of at once, and the card's error still reaches the log after the
// errors it had (a held log's with the next report, once it is let go).
// Whether the window answers is counted, not timed: the log is held as the
// write begins, and the write's wait for it goes on only once the window
// has served its ticks meanwhile, on a thread that is not the window's;
// the large log is let go then, the other held on until the write gives up.
TEST_F(DriveSearch, TheWindowAnswersWhileTheLogIsWritten) {
  const struct {
    const char* what;
    std::uintmax_t bytes;
    bool held;  // to the write's end, not only as it begins
  } cases[] = {
      {"a log of 100 MiB", std::uintmax_t{100} << 20, false},
      {"a log another program holds", 4096, true},
  };
  const fs::path log(err::GetLogFilePath());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t shown = boxes.Shown().size();
    WriteLog(log, c.bytes);
    const std::uintmax_t before = fs::file_size(log);
    int holder = ::open(log.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);

    Page_t page([this] { Search(); });
    int waits = 0;
    bool offWindow = true;
    bool served = true;
    err::SetLogWaitForTests(std::chrono::milliseconds(0), [&] {
      ++waits;
      offWindow = offWindow && !page.IsWindowThread();
      served = served && page.AwaitTicks(3);
      if (!c.held) {
        ::close(holder);
        holder = -1;
      }
    });
    EXPECT_EQ(page.DoModal(), ui::IDOK);
    err::SetLogWaitForTests(std::chrono::milliseconds(0), {});
    if (!c.held && holder >= 0) ::close(holder);
    EXPECT_EQ(waits, 1) << "the write waits once for the log held";
    EXPECT_TRUE(offWindow) << "the log is written on the window's thread";
    EXPECT_TRUE(served) << "the window served no events while the log was written";
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(Texts(boxes, shown), std::vector<std::wstring>{Warning()});
    std::size_t reported = 1;
    if (c.held) {
      EXPECT_EQ(fs::file_size(log), before);
      ::close(holder);
      Search();
      err::FinishLogWrites();
      reported = 2;
    }

    // Appended after the errors it had, and nothing else changed.
    ASSERT_GT(fs::file_size(log), before);
    std::ifstream in(log, std::ios::binary);
    std::string head(sizeof kLogStart - 1 + sizeof kLogError - 1, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    EXPECT_EQ(head, std::string(kLogStart) + kLogError);
    const std::uintmax_t tailAt = before - (sizeof kLogEnd - 1);
    in.seekg(static_cast<std::streamoff>(tailAt));
    std::string tail(fs::file_size(log) - tailAt, '\0');
    in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
    const auto count = [&tail](const std::string& what) {
      std::size_t n = 0;
      for (std::size_t at = tail.find(what); at != std::string::npos; at = tail.find(what, at + 1)) ++n;
      return n;
    };
    EXPECT_EQ(count("<Error>"), reported) << tail;
    EXPECT_EQ(count("<SourceFileName>GDX_DAVIZADEVICEFILEFACTORY.CPP</SourceFileName>"), reported) << tail;
    EXPECT_EQ(count("<UserDescription>Nonfatal error log</UserDescription>"), reported) << tail;
    EXPECT_TRUE(tail.ends_with("</ErrorReport>\n")) << tail;
    in.close();
    fs::remove(log);
  }
}

// Where the log cannot be written (its folder one that others can write),
// the user is told so over the page, once, with what to do about it; the
// card is still offered and warned of. The log's folder is chosen once a
// process, so the search runs in a process of its own.
TEST(DriveSearchDeathTest, ALogThatCannotBeWrittenIsToldWhereTheUserIs) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ui::Application_t::Ensure(L"Zirareroz");
        afx::InstallResourceLoader();
        const fs::path folder = fs::path(std::getenv("XDG_RUNTIME_DIR")) / "Daviza Error Reporting";
        fs::create_directory(folder);
        fs::permissions(folder, fs::perms(0775));
        const tst::TempDir_t dir;
        dir.Write("broken/Daviza/DavizaDevice.XML", "<Device/>");
        vol::SetFolderDrives({{dir.Path("broken").string(), "BROKEN", true, true, {}, 0}});
        gdx::Finders_t finders;
        finders.Add(gdx::DavizaMassStorageFinder_t());
        finders.Add(gdx::RemovableMediaFinder_t());
        tst::ScriptedMessageBox_t boxes;
        std::vector<gdx::Device_t*> devices;
        for (int search = 1; search <= 2; ++search) {
          for (gdx::Device_t* d : devices) delete d;
          devices.clear();
          gdx::FindDevices(finders, devices, true, false);
          err::FinishLogWrites();
          ui::PumpMessages();
        }
        const std::wstring warning = L"There was a problem communicating with the Daviza device BROKEN (";
        const std::wstring note = L"This error could not be written to the error log " +
                                  (folder / "ErrorReport.xml").wstring() + L": Other users can write to its folder " +
                                  folder.wstring() +
                                  L". The error log is kept only in a folder that no one else can write: take their "
                                  L"right to write to it away, for instance with chmod go-w.";
        const std::vector<std::wstring> texts = Texts(boxes);
        const bool told = texts.size() == 3 && texts[0].starts_with(warning) && texts[1] == note &&
                          texts[2].starts_with(warning);
        for (const std::wstring& text : texts) std::fprintf(stderr, "shown: %ls\n", text.c_str());
        for (gdx::Device_t* d : devices) delete d;
        std::fflush(stderr);
        std::_Exit(told && devices.size() == 1 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "shown: This error could not be written");
}

}  // namespace
