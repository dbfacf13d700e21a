// What the workers of a unit wait for one another by: the unit itself,
// whatever it was called.
#include "DIO_Thread.h"
#include "FakeClock.h"
#include "TempDir.h"
#include "vol.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Pty_t {
  Pty_t() { EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0); }
  ~Pty_t() {
    ::close(master);
    ::close(slave);
  }
  std::wstring Name() const { return std::filesystem::path(::ttyname(slave)).wstring(); }
  int master = -1;
  int slave = -1;
};

const char kDescription[] =
    "<?xml version=\"1.0\"?><Device><Model><Description>Tervane Hike</Description></Model></Device>\n";

// A port by its own name and by a link to it (as /dev/serial/by-id holds
// one), a folder standing for a card by two paths and by a path below it:
// one key each. Two ports, and two cards of one model (the same files),
// are two keys. A name that is no path, or a path that leads nowhere, is
// its own key.
TEST(UnitKey, EveryNameOfOneUnitIsOneKeyAndTwoUnitsAreTwo) {
  const tst::TempDir_t dir;
  const Pty_t port;
  const Pty_t otherPort;
  std::filesystem::create_directories(dir.Path("by-id"));
  const std::filesystem::path link = dir.Path("by-id/usb-Quellmark_Rover_7-if00-port0");
  std::filesystem::create_symlink(::ttyname(port.slave), link);
  dir.Write("card/Daviza/DavizaDevice.xml", kDescription);
  dir.Write("other card/Daviza/DavizaDevice.xml", kDescription);
  std::filesystem::create_directory_symlink(dir.Path("card"), dir.Path("card again"));
  vol::SetFolderDrives({{dir.Path("card").string(), "HIKE", true, true, {}, 0},
                        {dir.Path("card again").string(), "HIKE", true, true, {}, 0},
                        {dir.Path("other card").string(), "HIKE", true, true, {}, 0}});
  struct Restore_t {
    ~Restore_t() { vol::SetFolderDrives({}); }
  } restore;

  const struct {
    const char* name;
    std::wstring a, b;
    bool same;
  } cases[] = {
      {"a port and its link", port.Name(), link.wstring(), true},
      {"two ports", port.Name(), otherPort.Name(), false},
      {"a card by two paths", dir.WPath("card"), dir.WPath("card again"), true},
      {"a card and a folder on it", dir.WPath("card"), dir.WPath("card again") + L"/Daviza/", true},
      {"two cards of one model", dir.WPath("card"), dir.WPath("other card"), false},
      {"a port and a card", port.Name(), dir.WPath("card"), false},
      {"a HotSync user", L"palm:Ann Orrin", L"palm:Ann Orrin", true},
      {"two HotSync users", L"palm:Ann Orrin", L"palm:Ben Orrin", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dio::UnitKey(c.a) == dio::UnitKey(c.b), c.same) << c.name;
  }
  EXPECT_EQ(dio::UnitKey(L"palm:Ann Orrin"), L"palm:Ann Orrin");
  EXPECT_EQ(dio::UnitKey(dir.WPath("gone")), dir.WPath("gone"));
}

// One card mounted at two places (a bind mount, made in a mount namespace
// of a child of the test's own) is one key by either mount path, and
// another file system is another; none of it is a folder's own identity.
TEST(UnitKey, OneCardAtTwoMountPointsIsOneKey) {
  const tst::TempDir_t dir;
  for (const char* name : {"media", "again", "elsewhere"}) std::filesystem::create_directory(dir.Path(name));
  const std::string media = dir.Path("media").string();
  const std::string again = dir.Path("again").string();
  const std::string elsewhere = dir.Path("elsewhere").string();
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(77);
    const auto put = [](const char* file, const std::string& text) {
      const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
      const bool done = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      if (fd >= 0) ::close(fd);
      return done;
    };
    put("/proc/self/setgroups", "deny");
    if (!put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      ::_exit(77);
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("card", media.c_str(), "tmpfs", 0, nullptr) != 0 ||
        ::mount(media.c_str(), again.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount("other", elsewhere.c_str(), "tmpfs", 0, nullptr) != 0) {
      ::_exit(77);
    }
    const std::wstring key = dio::UnitKey(std::filesystem::path(media).wstring());
    const bool one = key == dio::UnitKey(std::filesystem::path(again).wstring() + L"/");
    const bool two = key != dio::UnitKey(std::filesystem::path(elsewhere).wstring());
    std::fflush(nullptr);
    ::_exit(key.rfind(L"mount:", 0) == 0 ? (one ? 0 : 1) + (two ? 0 : 2) : 4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace of the test's own here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: two keys for one card, 2: one key for two, 4: not keyed by its mount";
}

// Shapes of the mount table, each with a drive's mount path and the device
// that path reaches: the key names that device, and vol::FindMount, which
// every other reader of the table goes by, finds the same mount. Where
// mounts stack at one point the last line is the one reached: an automount
// point with its card over it is the card, and two cards stacked are the
// one on top.
TEST(UnitKey, ADrivesKeyIsTheMountItsPathReaches) {
  vol::SetFolderDrives({});
  const char kRoot[] = "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n";
  const struct {
    const char* name;
    std::string table;  // below the root's line
    const char* path;
    const wchar_t* device;
  } rows[] = {
      {"a card", "40 22 8:17 / /media/ann/CARD rw - vfat /dev/sdb1 rw\n", "/media/ann/CARD", L"8:17"},
      {"a card named with a slash after it", "40 22 8:17 / /media/ann/CARD rw - vfat /dev/sdb1 rw\n",
       "/media/ann/CARD/", L"8:17"},
      {"an automount point with its card over it",
       "40 22 0:52 / /media/ann/CARD rw - autofs systemd-1 rw\n"
       "41 40 8:17 / /media/ann/CARD rw - vfat /dev/sdb1 rw\n",
       "/media/ann/CARD", L"8:17"},
      {"a card mounted over another",
       "40 22 8:17 / /mnt/card rw - vfat /dev/sdb1 rw\n"
       "41 40 8:33 / /mnt/card rw - vfat /dev/sdc1 rw\n",
       "/mnt/card", L"8:33"},
      {"a bind mount of a folder on a card",
       "40 22 8:17 / /media/ann/CARD rw - vfat /dev/sdb1 rw\n"
       "41 22 8:17 /Daviza /srv/hike rw - vfat /dev/sdb1 rw\n",
       "/srv/hike", L"8:17"},
      {"a bind mount over a card's point",
       "40 22 8:17 / /media/ann/CARD rw - vfat /dev/sdb1 rw\n"
       "41 40 0:45 /card /media/ann/CARD rw - tmpfs tmpfs rw\n",
       "/media/ann/CARD", L"0:45"},
      {"a name with blanks, beside its first word",
       "40 22 8:17 / /media/ann/MY\\040CARD rw - vfat /dev/sdb1 rw\n"
       "41 22 0:45 / /media/ann/MY rw - tmpfs tmpfs rw\n",
       "/media/ann/MY CARD", L"8:17"},
      {"a name with a tab and a backslash", "40 22 8:17 / /media/ann/A\\011B\\134C rw - vfat /dev/sdb1 rw\n",
       "/media/ann/A\tB\\C", L"8:17"},
      {"a card with another mounted inside it",
       "40 22 8:17 / /media/ann/CARD rw - vfat /dev/sdb1 rw\n"
       "41 40 8:33 / /media/ann/CARD/inner rw - vfat /dev/sdc1 rw\n",
       "/media/ann/CARD", L"8:17"},
      {"the card mounted inside another",
       "40 22 8:17 / /media/ann/CARD rw - vfat /dev/sdb1 rw\n"
       "41 40 8:33 / /media/ann/CARD/inner rw - vfat /dev/sdc1 rw\n",
       "/media/ann/CARD/inner", L"8:33"},
      {"the root", "", "/", L"8:1"},
  };
  for (const auto& row : rows) {
    const std::vector<vol::Mount_t> mounts = vol::ParseMountInfo(kRoot + row.table);
    std::string path = row.path;
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    vol::Mount_t found;
    ASSERT_TRUE(vol::FindMount(mounts, path, found)) << row.name;
    EXPECT_EQ(found.path, path) << row.name;
    EXPECT_EQ(std::to_wstring(found.major) + L":" + std::to_wstring(found.minor), row.device) << row.name;
    EXPECT_EQ(dio::UnitKey(std::filesystem::path(row.path).wstring(), mounts), std::wstring(L"mount:") + row.device)
        << row.name;
  }
}

// A worker that holds its unit until the test lets it go, or for a minute
// of the clock.
struct Hold_t {
  thr::Event_t letGo{true, false};
  std::atomic<bool> began{false};
  std::atomic<bool> ended{false};
  std::atomic<bool> earlierEnded{false};
  const Hold_t* earlier = nullptr;
};

struct Task_t {
  Hold_t* hold;
};

unsigned HoldOn(dio::ThreadContext_t* context) {
  const std::unique_ptr<Task_t> task(static_cast<Task_t*>(context->GetArgument()));
  Hold_t& hold = *task->hold;
  hold.began = true;
  if (hold.earlier != nullptr) hold.earlierEnded = hold.earlier->ended.load();
  hold.letGo.Wait(60000);
  hold.ended = true;
  return 0;
}

// A worker on a port by its link begins only once the one let go on the
// port's own name has ended: never two writers on one device at once.
TEST(UnitKey, AWorkerOnAPortsLinkWaitsForOneOnItsName) {
  const tst::TempDir_t dir;
  const Pty_t port;
  const std::filesystem::path link = dir.Path("usb-Quellmark_Rover_7-if00-port0");
  std::filesystem::create_symlink(::ttyname(port.slave), link);
  tst::ScopedFakeClock_t clock;
  Hold_t first;
  auto worker = std::make_unique<dio::Thread_t>(&HoldOn, ui::Window_t(), ui::WM_APP + 1,
                                                std::make_unique<Task_t>(Task_t{&first}), port.Name());
  while (!first.began) std::this_thread::yield();
  {
    tst::ClockPump_t pump(clock, clock.TickMilliseconds() + 10000);
    dio::EndWorker(worker);
  }
  ASSERT_FALSE(first.ended);
  Hold_t second;
  second.earlier = &first;
  second.letGo.Set();
  auto next = std::make_unique<dio::Thread_t>(&HoldOn, ui::Window_t(), ui::WM_APP + 1,
                                              std::make_unique<Task_t>(Task_t{&second}), link.wstring());
  {
    // Runs the first's minute out once every thread rests.
    tst::ClockPump_t pump(clock);
    next->GetDoneEvent().Wait(thr::INFINITE);
  }
  dio::JoinWorker(next);
  EXPECT_TRUE(first.ended);
  EXPECT_TRUE(second.began);
  EXPECT_TRUE(second.earlierEnded) << "the worker on the link met the one on the port's name";
  EXPECT_TRUE(dio::AwaitUnitWorkers(0));
}

}  // namespace
