#include "FakeClock.h"
#include "POI_Cancel.h"
#include "POI_SoxInterface.h"
#include "ProcessStart.h"
#include "ScriptedMessageBox.h"
#include "TempDir.h"
#include "WIN_Folders.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

// The least a converter leaves that counts as a sound: a RIFF file whose
// length field is its own, as the stand-in converters write it.
const std::string kWave = "printf 'RIFF\\004\\000\\000\\000WAVE'";
const std::string kWaveBytes("RIFF\x04\0\0\0WAVE", 12);

class SoxTest : public testing::Test {
 protected:
  void SetUp() override { m_oldPath = std::getenv("PATH"); }
  void TearDown() override { setenv("PATH", m_oldPath.c_str(), 1); }
  void Converter(const std::string& script) {
    m_dir.Write("bin/sox", "#!/bin/sh\n" + script);
    std::filesystem::permissions(m_dir.Path("bin/sox"), std::filesystem::perms::owner_all);
    setenv("PATH", m_dir.Path("bin").c_str(), 1);
  }

  tst::TempDir_t m_dir;
  tst::ScriptedMessageBox_t m_boxes;
  std::string m_oldPath;
};

TEST_F(SoxTest, ConverterGetsItsArgumentVector) {
  Converter("printf '%s\\n' \"$@\" > \"" + m_dir.Path("args").string() + "\"\nfor last; do :; done\n" + kWave + " > \"$last\"\n");
  m_dir.Write("my sound.wav", "RIFF");
  poi::SoxInterface_t sox(m_dir.WPath("my sound.wav"), L"-w", L"-r 44100", L"-c 1");
  const std::wstring output = sox.Convert();
  ASSERT_FALSE(output.empty());
  EXPECT_EQ(output.rfind(win::GetProductTempFolder(), 0), 0u);
  EXPECT_EQ(tst::ReadFile(m_dir.Path("args")), m_dir.Path("my sound.wav").string() + "\n-b\n16\n-r\n44100\n-c\n1\n" +
                                             std::filesystem::path(output).string() + "\n");
  EXPECT_EQ(tst::ReadFile(output), kWaveBytes);
  EXPECT_TRUE(m_boxes.Shown().empty());
}

// The program raised its soft limit of open files at its start; the
// converter gets the one the program was started with (a desktop's 1,024),
// as it may wait on descriptors with select(), and the signals as the
// program found them. In the test program started anew in that shape.
TEST_F(SoxTest, TheConverterStartsAsTheProgramWasStarted) {
  tst::StartShape_t start;
  tst::StartAsFromADesktop(start);
  ZR_EXPECT_STARTED([this] {
    const tst::StartTold_t told;
    int failures = tst::AfterTheStart();
    Converter(told.Line() + "for last; do :; done\n" + kWave + " > \"$last\"\n");
    m_dir.Write("e.wav", "RIFF");
    poi::SoxInterface_t sox(m_dir.WPath("e.wav"), L"-w", L"-r 44100", L"-c 1");
    std::wstring output;
    std::thread convert([&] { output = sox.Convert(); });
    failures += tst::CheckToldStart(told, "the converter");
    convert.join();
    return failures + tst::Check(!output.empty(), "converted");
  }());
}

TEST_F(SoxTest, MissingOrFailingConverterShows11301AndLeavesNothing) {
  setenv("PATH", m_dir.Path("nothing-here").c_str(), 1);
  poi::SoxInterface_t missing(L"/x/a.wav", L"-w", L"-r 44100", L"-c 1");
  EXPECT_EQ(missing.Convert(), L"");
  Converter("for last; do :; done\nprintf half > \"$last\"\nexit 2\n");
  m_dir.Write("b.wav", "RIFF");
  poi::SoxInterface_t failing(m_dir.WPath("b.wav"), L"-w", L"-r 44100", L"-c 1");
  EXPECT_EQ(failing.Convert(), L"");
  ASSERT_EQ(m_boxes.Shown().size(), 2u);
  EXPECT_EQ(m_boxes.Shown()[0].text,
            L"Unable to convert /x/a.wav to the proper format, therefore this audio file will not be transferred to "
            L"your GPS device.");
  EXPECT_EQ(m_boxes.Shown()[1].type, afx::MB_ICONWARNING);
  for (const auto& e : std::filesystem::directory_iterator(win::GetProductTempFolder())) {
    EXPECT_NE(e.path().extension(), ".wav") << e.path();  // no half-written output stays behind
  }
}

// The converter ends with status 0 also when it could not write its file
// (a full temporary folder): a file that is not a whole RIFF file is no
// sound, and the user is told.
TEST_F(SoxTest, ConverterThatLeavesNoWholeFileFails) {
  const struct {
    const char* what;
    std::string script;
  } cases[] = {
      {"nothing written", "exit 0\n"},
      {"cut short", "for last; do :; done\nprintf 'RIFF\\030\\000\\000\\000WAVE' > \"$last\"\n"},
      {"no RIFF file", "for last; do :; done\nprintf 'not a sound' > \"$last\"\n"},
  };
  m_dir.Write("d.wav", "RIFF");
  for (const auto& c : cases) {
    Converter(c.script);
    poi::SoxInterface_t sox(m_dir.WPath("d.wav"), L"-w", L"-r 44100", L"-c 1");
    EXPECT_EQ(sox.Convert(), L"") << c.what;
  }
  ASSERT_EQ(m_boxes.Shown().size(), 3u);
  for (const auto& shown : m_boxes.Shown()) EXPECT_NE(shown.text.find(m_dir.WPath("d.wav")), std::wstring::npos);
}

// The converter reads the sound by its name: one that another program
// writes while it is converted (in place with the same size, cut, grown,
// or replaced under its name) may come out of two versions, and is left
// out like one that cannot be converted.
TEST_F(SoxTest, ASoundWrittenWhileItIsConvertedIsLeftOut) {
  const struct {
    const char* what;
    std::string write;  // with the input as $1
    bool converted;
  } cases[] = {
      {"not written", ":", true},
      {"same size in place", "printf 'RIFX' 1<>\"$1\"", false},
      {"cut", ": > \"$1\"", false},
      {"grown", "printf more >> \"$1\"", false},
      {"replaced under its name", "printf RIFF > \"$1.new\" && /bin/mv \"$1.new\" \"$1\"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t shown = m_boxes.Shown().size();
    m_dir.Write("d.wav", "RIFF");
    Converter(c.write + "\nfor last; do :; done\n" + kWave + " > \"$last\"\n");
    poi::SoxInterface_t sox(m_dir.WPath("d.wav"), L"-w", L"-r 44100", L"-c 1");
    const std::wstring output = sox.Convert();
    EXPECT_EQ(!output.empty(), c.converted);
    EXPECT_EQ(m_boxes.Shown().size(), shown + (c.converted ? 0 : 1));
  }
}

// A pipe or device named as a sound would hold the converter until the
// limit or for ever: it is refused like a sound that cannot be converted,
// and the converter never starts.
TEST_F(SoxTest, InputThatIsNotARegularFileIsNotConverted) {
  Converter("touch \"" + m_dir.Path("ran").string() + "\"\n");
  ASSERT_EQ(mkfifo(m_dir.Path("pipe.wav").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", m_dir.Path("zero.wav"));
  for (const char* name : {"pipe.wav", "zero.wav"}) {
    poi::SoxInterface_t sox(m_dir.WPath(name), L"-w", L"-r 44100", L"-c 1");
    EXPECT_EQ(sox.Convert(), L"") << name;
  }
  EXPECT_FALSE(std::filesystem::exists(m_dir.Path("ran")));
  ASSERT_EQ(m_boxes.Shown().size(), 2u);
  EXPECT_EQ(m_boxes.Shown()[0].text,
            L"Unable to convert " + m_dir.WPath("pipe.wav") +
                L" to the proper format, therefore this audio file will not be transferred to your GPS device.");
}

TEST_F(SoxTest, SlowConverterIsStoppedAtTheLimit) {
  tst::ScopedFakeClock_t clock;
  Converter("PATH=/usr/bin:/bin\nexec sleep 60\n");
  m_dir.Write("c.wav", "RIFF");
  poi::SoxInterface_t slow(m_dir.WPath("c.wav"), L"-w", L"-r 44100", L"-c 1");
  // Time moves on for as long as the conversion runs, so no other waiter on
  // the clock can take the one step meant for it.
  std::atomic<bool> done{false};
  std::thread timer([&] {
    while (!done) {
      if (clock.Waiters() > 0) clock.Advance(5000);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  EXPECT_EQ(slow.Convert(), L"");
  done = true;
  timer.join();
  EXPECT_EQ(m_boxes.Shown().size(), 1u);
}

TEST_F(SoxTest, RealConverterMakesMonoSixteenBitWav) {
  // One second of a stereo 8-bit 8000 Hz tone.
  std::string data;
  for (int i = 0; i < 8000; ++i) data += std::string(2, static_cast<char>(i % 16 < 8 ? 0x40 : 0xC0));
  std::ostringstream wav;
  auto u32 = [&](std::uint32_t v) { for (int k = 0; k < 4; ++k) wav << static_cast<char>(v >> (8 * k)); };
  auto u16 = [&](std::uint16_t v) { wav << static_cast<char>(v) << static_cast<char>(v >> 8); };
  wav << "RIFF";
  u32(36 + static_cast<std::uint32_t>(data.size()));
  wav << "WAVEfmt ";
  u32(16); u16(1); u16(2); u32(8000); u32(16000); u16(2); u16(8);
  wav << "data";
  u32(static_cast<std::uint32_t>(data.size()));
  wav << data;
  m_dir.Write("tone.wav", wav.str());
  poi::SoxInterface_t sox(m_dir.WPath("tone.wav"), L"-w", L"-r 44100", L"-c 1");
  const std::wstring output = sox.Convert();
  ASSERT_FALSE(output.empty()) << "the sox package is missing";
  const std::string result = tst::ReadFile(output);
  ASSERT_GE(result.size(), 44u);
  EXPECT_EQ(result.substr(0, 4), "RIFF");
  EXPECT_EQ(static_cast<unsigned char>(result[22]), 1);  // channels
  EXPECT_EQ(static_cast<unsigned char>(result[24]) | static_cast<unsigned char>(result[25]) << 8, 44100 & 0xFFFF);
  EXPECT_EQ(static_cast<unsigned char>(result[34]), 16);  // bits per sample
}

// A build's sounds convert side by side, one converter per core; failures are
// told afterwards, in the order of the sounds, and only for those that failed.
TEST_F(SoxTest, SoundsConvertSideBySide) {
  const std::string marks = m_dir.Path("marks").string();
  std::filesystem::create_directories(marks);
  // Each converter waits (a bounded while) until as many as the machine can
  // run are under way; one that never sees them together leaves no mark.
  Converter("PATH=/usr/bin:/bin\n"
            "for last; do :; done\n"
            "touch \"" + marks + "/started.$$\"\n"
            "need=$(nproc); [ \"$need\" -gt 3 ] && need=3\n"
            "i=0\n"
            "while [ $(ls \"" + marks + "\" | grep -c '^started') -lt \"$need\" ] && [ $i -lt 400 ]; do i=$((i+1)); sleep 0.005; done\n"
            "[ $i -lt 400 ] && touch \"" + marks + "/together.$$\"\n"
            "case \"$1\" in *bad*) exit 1;; esac\n"
            + kWave + " > \"$last\"\n");
  // Only regular files go to the converter.
  for (const char* name : {"in/a.wav", "in/bad.wav", "in/c.wav"}) m_dir.Write(name, "RIFF");
  poi::SoxInterface_t a(m_dir.WPath("in/a.wav"), L"-w", L"-r 44100", L"-c 1");
  poi::SoxInterface_t bad(m_dir.WPath("in/bad.wav"), L"-w", L"-r 44100", L"-c 1");
  poi::SoxInterface_t c(m_dir.WPath("in/c.wav"), L"-w", L"-r 44100", L"-c 1");
  const std::vector<std::wstring> out = poi::SoxInterface_t::ConvertAll({&a, &bad, &c});
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(tst::ReadFile(out[0]), kWaveBytes);
  EXPECT_EQ(out[1], L"");
  EXPECT_EQ(tst::ReadFile(out[2]), kWaveBytes);
  ASSERT_EQ(m_boxes.Shown().size(), 1u);
  EXPECT_NE(m_boxes.Shown()[0].text.find(m_dir.WPath("in/bad.wav")), std::wstring::npos);
  int together = 0;
  for (const auto& e : std::filesystem::directory_iterator(marks)) together += e.path().filename().string().rfind("together", 0) == 0;
  EXPECT_EQ(together, 3);
}

// A cancel ends every conversion under way at once: each converter is
// killed and reaped, nothing is told, nothing converted stays behind. The
// clock stands still, so the cancel, never the time limit, ends the waits.
TEST_F(SoxTest, CancelEndsTheConversionsAtOnce) {
  tst::ScopedFakeClock_t clock;
  const std::string pids = m_dir.Path("pids").string();
  const std::string pipe = m_dir.Path("started").string();
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  // Each converter says on the pipe that it runs. Held open for writing here
  // as well, so the pipe never reads as ended between two converters.
  const int reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const int writer = open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  Converter("PATH=/usr/bin:/bin\necho $$ >> \"" + pids + "\"\necho $$ > \"" + pipe + "\"\nexec sleep 60\n");
  std::vector<std::unique_ptr<poi::SoxInterface_t>> sounds;
  std::vector<poi::SoxInterface_t*> converters;
  for (const char* name : {"a.wav", "b.wav"}) {
    m_dir.Write(name, "RIFF");
    sounds.push_back(std::make_unique<poi::SoxInterface_t>(m_dir.WPath(name), L"-w", L"-r 44100", L"-c 1"));
    converters.push_back(sounds.back().get());
  }
  poi::Cancel_t cancel;
  // Set once the converters run (all of them, or one where the machine runs one at a time).
  const std::size_t running = std::min<std::size_t>(2, std::max(1u, std::thread::hardware_concurrency()));
  std::mutex mutex;
  std::condition_variable returned;
  bool done = false;
  bool limitUsed = false;
  std::thread canceller([&] {
    for (std::size_t lines = 0; lines < running;) {
      pollfd p{reader, POLLIN, 0};
      ::poll(&p, 1, -1);
      char bytes[64];
      const ssize_t n = read(reader, bytes, sizeof bytes);
      if (n > 0) lines += static_cast<std::size_t>(std::count(bytes, bytes + n, '\n'));
    }
    cancel.Set();
    // Only if the cancel did not end them: the limit does, and the test fails, rather than hangs.
    std::unique_lock<std::mutex> l(mutex);
    while (!returned.wait_for(l, std::chrono::seconds(60), [&] { return done; })) {
      limitUsed = true;
      clock.Advance(5000);
    }
  });
  const std::vector<std::wstring> out = poi::SoxInterface_t::ConvertAll(converters, &cancel);
  {
    std::lock_guard<std::mutex> g(mutex);
    done = true;
  }
  returned.notify_all();
  // A converter that never ran has said nothing: the canceller goes on.
  const std::string release(running, '\n');
  EXPECT_EQ(write(writer, release.data(), release.size()), static_cast<ssize_t>(release.size()));
  canceller.join();
  close(writer);
  close(reader);
  EXPECT_FALSE(limitUsed);
  EXPECT_EQ(out, (std::vector<std::wstring>{L"", L""}));
  EXPECT_TRUE(m_boxes.Shown().empty());
  std::ifstream in(pids);
  int started = 0;
  for (pid_t pid; in >> pid; ++started) {
    EXPECT_EQ(kill(pid, 0), -1) << pid;  // no zombie either: reaped
    EXPECT_EQ(errno, ESRCH) << pid;
  }
  EXPECT_GE(started, static_cast<int>(running));
  for (const auto& e : std::filesystem::directory_iterator(win::GetProductTempFolder())) {
    EXPECT_NE(e.path().extension(), ".wav") << e.path();
  }
}

}  // namespace
