// The dpkg engine against the real dpkg, always inside a temporary root: a
// tiny package made here goes in with its status lines turned into progress
// and action messages, and comes out again by its name.
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "CpuTime.h"
#include "DpkgRoot.h"
#include "FakeClock.h"
#include "InstallRun.h"
#include "Installer.h"
#include "PackageRun.h"
#include "TempDir.h"

using namespace setup;
namespace fs = std::filesystem;

namespace {

struct Seen_t {
  std::vector<std::pair<unsigned, std::wstring>> messages;
  int cancelAt = -1;  // answer cancel from this progress message on
  int cancels = 0;
  int progress = 0;
};

int Record(void* context, unsigned type, const wchar_t* text) {
  auto* seen = static_cast<Seen_t*>(context);
  seen->messages.emplace_back(type, text);
  if ((type & 0xFF000000u) == INSTALLMESSAGE_PROGRESS) {
    const int index = seen->progress++;
    if (seen->cancelAt >= 0 && index >= seen->cancelAt) {
      ++seen->cancels;
      return 2;
    }
  }
  return 1;
}

class SetupDpkg : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::DpkgAvailable()) GTEST_SKIP() << "no dpkg here";
    dpkg = std::make_unique<test::DpkgRoot_t>(dir, "root");
    root = dpkg->Root();
    settings = dpkg->Settings();
  }

  std::string MakePackage(const std::string& name) { return dpkg->MakePackage(name, "1.0"); }

  tst::TempDir_t dir;
  std::unique_ptr<test::DpkgRoot_t> dpkg;
  fs::path root;
  DpkgSettings_t settings;
};

TEST_F(SetupDpkg, InstallsIntoTheTemporaryRootAndRemovesByName) {
  const std::string deb = MakePackage("zr-tiny");
  DpkgInstallerEngine_t engine(settings);
  Seen_t seen;
  int idles = 0;
  engine.idle = [&] { ++idles; };
  engine.SetExternalUI(&Record, kExternalUiFilter, &seen);
  EXPECT_EQ(engine.InstallProduct(deb, L"TARGETDIR=\"/\" LANG=ENU"), ERROR_SUCCESS);
  EXPECT_TRUE(fs::exists(root / "opt/Tiny/zr-tiny.txt"));
  EXPECT_GT(idles, 0);

  std::vector<std::wstring> progress, actions;
  for (const auto& [type, text] : seen.messages) {
    if ((type & 0xFF000000u) == INSTALLMESSAGE_PROGRESS) progress.push_back(text);
    if ((type & 0xFF000000u) == INSTALLMESSAGE_ACTIONSTART) actions.push_back(text.substr(text.find(L". ") + 2));
    EXPECT_NE(type & 0xFF000000u, INSTALLMESSAGE_ERROR) << text;
  }
  // The reset, then one step for each of the four states a package passes.
  ASSERT_EQ(progress.size(), 5u);
  EXPECT_EQ(progress[0], L"1: 0 2: 4000 3: 0 4: 0 ");
  EXPECT_EQ(progress[4], L"1: 2 2: 1000 ");
  EXPECT_EQ(actions, (std::vector<std::wstring>{L"Unpacking zr-tiny", L"Configuring zr-tiny"}));

  // Removal goes through the launcher, by package name.
  InstallEnvironment_t env;
  env.dpkg = settings;
  std::string state, version;
  EXPECT_TRUE(QueryPackage(env, "zr-tiny", state, version));
  EXPECT_EQ(state, "installed");
  EXPECT_EQ(version, "1.0");
  EXPECT_EQ(UninstallProduct(env, "zr-tiny", true), 1);
  EXPECT_FALSE(fs::exists(root / "opt/Tiny/zr-tiny.txt"));
  EXPECT_FALSE(QueryPackage(env, "zr-tiny", state, version));
  EXPECT_FALSE(QueryPackage(env, "zr-never-heard-of", state, version));
  // The command-line form installs the same way.
  EXPECT_EQ(InstallPackage(env, deb, L"", true), 1);
  EXPECT_TRUE(fs::exists(root / "opt/Tiny/zr-tiny.txt"));
  env.dpkg.dpkg = dir.Path("no-dpkg").string();
  EXPECT_EQ(UninstallProduct(env, "zr-tiny", true), 0);  // not started
}

// The product's removal, as a run that ends without the product takes it
// out: one that dpkg left needing a reinstallation (its install failed and
// so did its own way back) goes too; a removal keeps its configuration file
// and dpkg's record of it, a purge takes those as well.
TEST_F(SetupDpkg, UninstallTakesABrokenProductAndPurgesWhenAsked) {
  const std::string broken = dpkg->MakePackage(
      "zr-broken", "1.0",
      {{"preinst", "#!/bin/sh\nexit 1\n"}, {"postrm", "#!/bin/sh\n[ \"$1\" = abort-install ] && exit 1\nexit 0\n"}});
  ASSERT_FALSE(broken.empty());
  dpkg->Dpkg("--install " + broken);
  ASSERT_NE(dpkg->Audit(), "");
  InstallEnvironment_t env;
  env.dpkg = settings;
  EXPECT_EQ(UninstallProduct(env, "zr-broken", true), 1);
  EXPECT_EQ(dpkg->State("zr-broken"), "");
  EXPECT_EQ(dpkg->Audit(), "");

  const std::string configured = dpkg->MakePackage("zr-tiny", "1.0", {{"conffiles", "/etc/tiny/zr-tiny.conf\n"}}, "",
                                                   {{"etc/tiny/zr-tiny.conf", "speed=1\n"}});
  ASSERT_FALSE(configured.empty());
  dpkg->Dpkg("--install " + configured);
  ASSERT_EQ(dpkg->Version("zr-tiny"), "1.0");
  EXPECT_EQ(UninstallProduct(env, "zr-tiny", true), 1);
  EXPECT_EQ(dpkg->State("zr-tiny"), "config-files 1.0");
  EXPECT_TRUE(fs::exists(root / "etc/tiny/zr-tiny.conf"));
  EXPECT_EQ(UninstallProduct(env, "zr-tiny", true, true), 1);
  EXPECT_EQ(dpkg->State("zr-tiny"), "");
  EXPECT_FALSE(fs::exists(root / "etc/tiny/zr-tiny.conf"));
}

TEST(SetupDpkgBusy, LockHeldByAnotherProcessAndQueuedDeviceEvents) {
  tst::TempDir_t dir;
  const std::string admin = dir.Path().string();
  EXPECT_FALSE(IsWindowsInstallerBusy(admin));  // no lock files at all
  std::ofstream(dir.Path("lock"));
  EXPECT_FALSE(IsWindowsInstallerBusy(admin));
  test::LockHolder_t other(dir.Path("lock").string());
  EXPECT_TRUE(other.Holds());
  EXPECT_TRUE(IsWindowsInstallerBusy(admin));
  other.Release();
  EXPECT_FALSE(IsWindowsInstallerBusy(admin));

  EXPECT_FALSE(AreDeviceInstallsPending(dir.Path("queue").string()));
  std::ofstream(dir.Path("queue"));
  EXPECT_TRUE(AreDeviceInstallsPending(dir.Path("queue").string()));
}

// A test's process that ends without letting its holder go (a failed
// assertion's end, a time-out's kill) takes the holder with it, so that
// neither the lock nor the test's output stays held for CTest to wait out;
// also while a program the test started runs on.
TEST(SetupDpkgBusy, AHolderGoesWithTheTestThatMadeIt) {
  tst::TempDir_t dir;
  const std::string lock = dir.Path("lock").string();
  std::ofstream(lock).flush();
  const std::vector<std::string> program = {"/bin/sh", "-c", "read line"};
  std::vector<char*> argv;
  for (const std::string& a : program) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const bool startsAProgram : {false, true}) {
    // Ends once the test's process and its holder have: no program holds it.
    int watch[2];
    ASSERT_EQ(::pipe2(watch, O_CLOEXEC), 0);
    // The program's input, open here until the case is over.
    int input[2];
    ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
    // Made before the fork: the test's process only makes system calls.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    const pid_t test = ::fork();
    ASSERT_GE(test, 0);
    if (test == 0) {
      ::close(watch[0]);
      ::close(input[1]);
      test::LockHolder_t holder(lock);
      if (!holder.Holds()) ::_exit(1);
      if (startsAProgram) {
        pid_t pid = 0;
        if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) ::_exit(2);
      }
      ::_exit(0);  // no Release
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(watch[1]);
    ::close(input[0]);
    int status = -1;
    ASSERT_EQ(::waitpid(test, &status, 0), test);
    EXPECT_EQ(status, 0) << startsAProgram;
    pollfd p{watch[0], POLLIN, 0};
    char c;
    const bool gone = tst::AwaitWhileWorking([&](int ms) { return ::poll(&p, 1, ms) == 1; }, tst::ChildrenWork()) &&
                      ::read(watch[0], &c, 1) == 0;
    EXPECT_TRUE(gone) << "the holder still holds the lock, a program started: " << startsAProgram;
    struct flock l{};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    const int fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
    if (!gone && fd >= 0 && ::fcntl(fd, F_GETLK, &l) == 0 && l.l_type != F_UNLCK) ::kill(l.l_pid, SIGKILL);
    ::close(fd);
    ::close(watch[0]);
    ::close(input[1]);  // the program reads its end, and ends
  }
}

// A lock another program holds on dpkg's database (an automatic upgrade) is
// waited for, with the page served meanwhile and told what Setup waits for,
// rather than dpkg refusing at once. A cancel during the wait ends the
// installation at once, and a lock still held after a minute by the clock
// ends it too: dpkg never starts while another program holds the lock.
TEST_F(SetupDpkg, ALockHeldElsewhereIsWaitedFor) {
  const std::string deb = MakePackage("zr-locked");
  const std::string lock = (root / "var/lib/dpkg/lock").string();
  std::ofstream(lock).flush();
  const struct {
    const char* name;
    const char* during;  // what comes while Setup waits: "release" (the other program ends), "cancel", "" nothing
    unsigned result;
  } cases[] = {
      {"the other program ends", "release", ERROR_SUCCESS},
      {"cancelled meanwhile", "cancel", ERROR_INSTALL_USEREXIT},
      {"held for good", "", ERROR_INSTALL_ALREADY_RUNNING},
  };
  for (const auto& c : cases) {
    const std::string during = c.during;
    tst::ScopedFakeClock_t clock;
    const tst::ClockPump_t pump(clock);
    test::LockHolder_t other(lock);
    ASSERT_TRUE(other.Holds()) << c.name;
    DpkgInstallerEngine_t engine(settings);
    Seen_t seen;
    engine.SetExternalUI(&Record, kExternalUiFilter, &seen);
    // Once the page has been served while the lock was held.
    bool served = false;
    engine.idle = [&] {
      if (served || !IsWindowsInstallerBusy((root / "var/lib/dpkg").string())) return;
      served = true;
      if (during == "release") other.Release();
      if (during == "cancel") seen.cancelAt = seen.progress;  // the user said Yes to the cancel question
    };
    const std::int64_t begun = clock.TickMilliseconds();
    EXPECT_EQ(engine.InstallProduct(deb, L""), c.result) << c.name;
    const std::int64_t waited = clock.TickMilliseconds() - begun;
    EXPECT_TRUE(served) << c.name;
    // The wait was said first, as such.
    std::vector<std::wstring> actions;
    for (const auto& [type, text] : seen.messages) {
      if ((type & 0xFF000000u) == INSTALLMESSAGE_ACTIONSTART) actions.push_back(text.substr(text.find(L": ") + 2));
    }
    ASSERT_FALSE(actions.empty()) << c.name;
    EXPECT_EQ(actions[0].substr(0, actions[0].find(L'.')), kLockWaitAction) << c.name;
    if (during == "release") {
      EXPECT_EQ(dpkg->Version("zr-locked"), "1.0") << c.name;
      dpkg->Dpkg("--purge zr-locked");
      continue;
    }
    // Ended while the other program still held its lock, and dpkg never ran.
    EXPECT_TRUE(IsWindowsInstallerBusy((root / "var/lib/dpkg").string())) << c.name;
    EXPECT_EQ(actions.size(), 1u) << c.name;
    EXPECT_EQ(dpkg->State("zr-locked"), "") << c.name;
    if (during == "cancel") {
      EXPECT_EQ(seen.cancels, 1) << c.name;
      EXPECT_LT(waited, 1000) << c.name;
    } else {
      EXPECT_GE(waited, 60000) << c.name;
      EXPECT_LT(waited, 61000) << c.name;
      // dpkg run for the command line or a removal is not run into it either.
      InstallEnvironment_t env;
      env.dpkg = settings;
      EXPECT_EQ(InstallPackage(env, deb, L"", true), 0) << c.name;  // not started
      EXPECT_EQ(dpkg->State("zr-locked"), "") << c.name;
    }
  }
}

// The package tools run in a session of their own, so that a closed
// terminal's hang-up never reaches them, with the signals Setup holds while
// it waits back at their defaults (unless they came ignored), and what they
// write (errors too) reaches Setup whenever it reads it.
TEST(SetupPackageRun, ToolsRunInASessionOfTheirOwn) {
  struct sigaction ignored{}, before{};
  ignored.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ignored, &before), 0);
  std::string output;
  std::uint32_t exitCode = 0;
  int idles = 0;
  const bool ran = RunPackageTool(
      {"/bin/sh", "-c", "read nothing; echo \"$$ $(cut -d' ' -f6 /proc/$$/stat)\"; grep SigIgn /proc/$$/status; "
                        "echo \"$ZR_SEEN\" >&2; exit 3"},
      {"ZR_SEEN=given"}, [&] { ++idles; }, output, exitCode);
  ::sigaction(SIGPIPE, &before, nullptr);
  ASSERT_TRUE(ran);
  EXPECT_EQ(exitCode, 3u);
  std::istringstream lines(output);
  std::string pid, session, mask, given;
  lines >> pid >> session;
  std::getline(lines, mask);
  std::getline(lines, mask);
  std::getline(lines, given);
  EXPECT_EQ(session, pid) << output;  // the leader of a session of its own
  ASSERT_EQ(mask.rfind("SigIgn:", 0), 0u) << output;
  EXPECT_EQ((std::stoull(mask.substr(7), nullptr, 16) >> (SIGPIPE - 1)) & 1u, IgnoredAtStart(SIGPIPE) ? 1u : 0u)
      << output;
  EXPECT_EQ(given, "given");
  EXPECT_FALSE(RunPackageTool({"relative/tool"}, {}, {}, output, exitCode));
}

// The memory a file of a process holds open, by what it has written to it.
long long HeldBytes(pid_t pid, int fd) {
  struct stat st{};
  if (::stat(("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd)).c_str(), &st) != 0) return -1;
  return static_cast<long long>(st.st_blocks) * 512;
}

// A package tool that writes much, on its output and its status lines, has
// Setup keep the end of it, not all it wrote, while it works: the files the
// tool writes into hold no more than a little over what Setup keeps. The
// end stays readable, and the status lines reach Setup as written.
TEST(SetupPackageRun, WhatAToolWritesIsBoundedWhileItWorks) {
  tst::TempDir_t dir;
  test::ScriptGate_t gate(dir);
  const std::string pidFile = dir.Path("pid").string();
  const std::string g = dir.Path("gate").string();
  // 48 MiB of each, then the end, then a wait at the gate.
  PackageRun_t run;
  PackageRun_t::Options_t options;
  options.status = true;
  ASSERT_TRUE(run.Start({"/bin/sh", "-c",
                         "echo $$ > '" + pidFile + "'; head -c 50331648 /dev/zero; head -c 50331648 /dev/zero >&3; "
                         "echo; echo the-end; echo 'status: zirareroz: installed' >&3; echo work > '" + g +
                             "/reached'; read go < '" + g + "/go'"},
                        options));
  std::size_t statusBytes = 0;
  std::string statusEnd;
  bool reached = false;
  long long outputHeld = -1, statusHeld = -1;
  while (!run.Wait(50)) {
    const std::string taken = run.TakeStatus();
    statusBytes += taken.size();
    if (!taken.empty()) statusEnd = (statusEnd + taken).substr(std::max<std::size_t>(statusEnd.size() + taken.size(), 64) - 64);
    if (outputHeld >= 0) continue;
    if (!reached) {
      reached = gate.Reached() == "work";
      continue;
    }
    // Looked at once Setup has looked at the files again after the tool wrote all.
    const pid_t pid = std::stoi(tst::ReadFile(pidFile));
    outputHeld = HeldBytes(pid, 1);
    statusHeld = HeldBytes(pid, 3);
    gate.Release();
  }
  statusBytes += run.TakeStatus().size();
  EXPECT_EQ(run.ExitCode(), 0u);
  EXPECT_GE(outputHeld, 0);
  EXPECT_LE(outputHeld, PackageRun_t::kOutputKept + PackageRun_t::kOutputSlack + 65536);
  EXPECT_GE(statusHeld, 0);
  EXPECT_LE(statusHeld, PackageRun_t::kOutputSlack + 65536);
  const std::string output = run.Output();
  EXPECT_EQ(output.size(), static_cast<std::size_t>(PackageRun_t::kOutputKept));
  EXPECT_EQ(output.substr(output.size() - 9), "\nthe-end\n");
  EXPECT_EQ(statusBytes, 50331648u + 29u);
  EXPECT_EQ(statusEnd.substr(statusEnd.size() - 29), "status: zirareroz: installed\n");
}

// A process a maintainer script leaves behind with the tool's output open
// meets an end once the tool has: its writes fail, and memory no longer
// grows by them. It says so itself once a write fails; it is stopped
// should none ever fail. It starts writing once the tool is gone: a flood
// while Setup is yet to see the end would push the tool's own last line
// out of what is kept. Its first write comes once the tool is reaped,
// which is after Setup has seen the end and sealed: none gets in.
TEST(SetupPackageRun, AWriterLeftBehindMeetsAnEnd) {
  tst::TempDir_t dir;
  const std::string ended = dir.Path("ended").string();
  ASSERT_EQ(::mkfifo(ended.c_str(), 0600), 0);
  const int said = ::open(ended.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  const int keep = ::open(ended.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(said, 0);
  const std::string pidFile = dir.Path("pid").string();
  std::string output;
  std::uint32_t exitCode = 0;
  ASSERT_TRUE(RunPackageTool({"/bin/sh", "-c",
                              "p=$$; (while kill -0 $p 2>/dev/null; do :; done; while :; do printf '%s\\n' 'left behind, still writing' || { echo failed > '" + ended +
                                  "'; exit; }; done) & echo $! > '" + pidFile + "'; echo done"},
                             {}, {}, output, exitCode));
  EXPECT_EQ(exitCode, 0u);
  EXPECT_NE(output.find("done\n"), std::string::npos);
  EXPECT_EQ(output.find("left behind"), std::string::npos) << output.substr(0, 200);
  pollfd p{said, POLLIN, 0};
  const bool learnt = tst::AwaitWhileWorking([&](int ms) { return ::poll(&p, 1, ms) == 1; }, tst::ChildrenWork());
  EXPECT_TRUE(learnt) << "the writer left behind still writes";
  if (!learnt) ::kill(std::stoi(tst::ReadFile(pidFile)), SIGKILL);
  char buf[16] = {};
  if (learnt) {
    EXPECT_GT(::read(said, buf, sizeof buf - 1), 0);
    EXPECT_STREQ(buf, "failed\n");
  }
  ::close(said);
  ::close(keep);
}

TEST_F(SetupDpkg, BrokenPackageFailsWithItsReasonShown) {
  const std::string deb = dir.Write("broken.deb", "this is no archive").string();
  DpkgInstallerEngine_t engine(settings);
  Seen_t seen;
  engine.SetExternalUI(&Record, kExternalUiFilter, &seen);
  EXPECT_EQ(engine.InstallProduct(deb, L""), ERROR_INSTALL_FAILURE);
  bool shown = false;
  for (const auto& [type, text] : seen.messages) {
    if ((type & 0xFF000000u) == INSTALLMESSAGE_ERROR && !text.empty()) shown = true;
  }
  EXPECT_TRUE(shown);
  EXPECT_EQ(engine.InstallProduct(dir.Path("missing.deb").string(), L""), ERROR_INSTALL_PACKAGE_OPEN_FAILED);
  EXPECT_EQ(engine.InstallProduct("relative.deb", L""), ERROR_INSTALL_PACKAGE_OPEN_FAILED);
}

TEST_F(SetupDpkg, CancelBeforeDpkgStartsEndsWith1602AndDoesNothing) {
  const std::string deb = MakePackage("zr-cancel");
  DpkgInstallerEngine_t engine(settings);
  Seen_t seen;
  seen.cancelAt = 0;  // the reset, before dpkg runs
  engine.SetExternalUI(&Record, kExternalUiFilter, &seen);
  EXPECT_EQ(engine.InstallProduct(deb, L""), ERROR_INSTALL_USEREXIT);
  for (const auto& [type, text] : seen.messages) {
    EXPECT_NE(type & 0xFF000000u, INSTALLMESSAGE_ACTIONSTART) << "dpkg ran: " << text;
  }
  EXPECT_EQ(dpkg->Version("zr-cancel"), "");
  EXPECT_EQ(dpkg->Audit(), "");
  EXPECT_FALSE(IsWindowsInstallerBusy((root / "var/lib/dpkg").string()));
}

// A cancel answered while a maintainer script works does not stop dpkg: it
// finishes, and its database is sound.
TEST_F(SetupDpkg, CancelAnsweredWhileDpkgWorksLetsItFinish) {
  test::ScriptGate_t gate(dir);
  const std::string deb =
      dpkg->MakePackage("zr-slow", "1.0", {{"preinst", gate.Script("unpack")}, {"postinst", gate.Script("configure")}});
  ASSERT_FALSE(deb.empty());
  for (const std::string phase : {"unpack", "configure"}) {
    ASSERT_EQ(dpkg->Dpkg("--purge zr-slow").find("error"), std::string::npos);
    gate.Arm("block-" + phase);
    DpkgInstallerEngine_t engine(settings);
    Seen_t seen;
    std::string reached;
    engine.idle = [&] {
      if (!reached.empty()) return;
      reached = gate.Reached();
      if (reached.empty()) return;
      seen.cancelAt = seen.progress;  // every answer from now on is cancel
      gate.Release();
    };
    engine.SetExternalUI(&Record, kExternalUiFilter, &seen);
    EXPECT_EQ(engine.InstallProduct(deb, L""), ERROR_SUCCESS) << phase;
    EXPECT_EQ(reached, phase);
    EXPECT_GT(seen.cancels, 0) << phase;  // asked, and dpkg went on
    EXPECT_EQ(dpkg->Version("zr-slow"), "1.0") << phase;
    EXPECT_EQ(dpkg->Audit(), "") << phase;
  }
}

TEST(SetupDpkgStatus, ErrorLinesKeepTheirWholeMessage) {
  tst::TempDir_t dir;
  // A stand-in that speaks dpkg's status lines and fails.
  const auto fake = dir.Write("dpkg", "#!/bin/sh\n"
                                      "echo 'processing: upgrade: liberror-tools' >&3\n"
                                      "echo 'status: liberror-tools: half-installed' >&3\n"
                                      "echo \"status: liberror-tools : error : trying to overwrite '/a:b', which is also in x\" >&3\n"
                                      "echo 'status: liberror-tools: not-installed' >&3\n"
                                      "exit 1\n");
  ::chmod(fake.c_str(), 0755);
  const auto deb = dir.Write("p.deb", "x");
  // On a machine of the test's own, whose package system no other program holds.
  DpkgInstallerEngine_t engine({fake.string(), dir.Path("machine").string(), {}});
  Seen_t seen;
  engine.SetExternalUI(&Record, kExternalUiFilter, &seen);
  EXPECT_EQ(engine.InstallProduct(deb.string(), L""), ERROR_INSTALL_FAILURE);
  std::vector<std::wstring> errors, progress;
  for (const auto& [type, text] : seen.messages) {
    if ((type & 0xFF000000u) == INSTALLMESSAGE_ERROR) errors.push_back(text);
    if ((type & 0xFF000000u) == INSTALLMESSAGE_PROGRESS) progress.push_back(text);
  }
  // Only dpkg's own error, not a second one made of its output.
  EXPECT_EQ(errors, std::vector<std::wstring>{L"liberror-tools: trying to overwrite '/a:b', which is also in x"});
  EXPECT_EQ(progress.size(), 2u);  // the reset and the one step the package made
}

// An upgrade passes more states than a fresh install; the bar still fills
// in four steps, the first half while unpacking, the rest while configuring,
// and never moves for another package whose triggers the product wakes.
TEST_F(SetupDpkg, UpgradeFillsTheBarByStageNotByStatusLines) {
  const std::string index =
      dpkg->MakePackage("tiny-index", "1.0", {{"triggers", "interest-noawait /opt/Tiny\n"}});
  dpkg->Dpkg("--install " + index + " " + dpkg->MakePackage("zr-tiny", "1.0"));
  ASSERT_EQ(dpkg->Version("zr-tiny"), "1.0");
  DpkgInstallerEngine_t engine(settings);
  Seen_t seen;
  engine.SetExternalUI(&Record, kExternalUiFilter, &seen);
  EXPECT_EQ(engine.InstallProduct(dpkg->MakePackage("zr-tiny", "1.1"), L""), ERROR_SUCCESS);
  EXPECT_EQ(dpkg->Version("zr-tiny"), "1.1");
  // The steps in the order of the stages' starts.
  std::vector<std::wstring> seenInOrder;
  for (const auto& [type, text] : seen.messages) {
    if ((type & 0xFF000000u) == INSTALLMESSAGE_PROGRESS) seenInOrder.push_back(text);
    if ((type & 0xFF000000u) == INSTALLMESSAGE_ACTIONSTART) seenInOrder.push_back(text.substr(text.find(L". ") + 2));
  }
  EXPECT_EQ(seenInOrder, (std::vector<std::wstring>{L"1: 0 2: 4000 3: 0 4: 0 ", L"Unpacking zr-tiny", L"1: 2 2: 1000 ",
                                                    L"1: 2 2: 1000 ", L"Configuring zr-tiny", L"1: 2 2: 1000 ",
                                                    L"1: 2 2: 1000 ", L"Processing triggers for tiny-index"}));
}

TEST(SetupDpkgCommands, ArgumentVectorsOnly) {
  DpkgInstallerEngine_t engine({"/usr/bin/dpkg", "/tmp/r", {"--force-not-root"}});
  EXPECT_EQ(engine.RemoveCommand("zirareroz; rm -rf /"),
            (std::vector<std::string>{"/usr/bin/dpkg", "--root=/tmp/r", "--force-not-root", "--remove",
                                      "zirareroz; rm -rf /"}));
  // Nobody is there to answer a question about a changed configuration file.
  EXPECT_EQ(DpkgInstallerEngine_t().InstallCommand("/x/p.deb"),
            (std::vector<std::string>{"/usr/bin/dpkg", "--status-fd", "3", "--force-confdef", "--force-confold",
                                      "--install", "/x/p.deb"}));
}

}  // namespace
