#include "AFX_Resources.h"
#include "FakeClock.h"
#include "FileSizeLimit.h"
#include "GDX_Capabilities.h"
#include "GDX_DavizaMassStorage.h"
#include "GDX_Device.h"
#include "GDX_DeviceSettings.h"
#include "GDX_SerialGps.h"
#include "GDX_UsbGps.h"
#include "GDX_Handhelds.h"
#include "GDX_RemovableMedia.h"
#include "PLM_Libraries.h"
#include "PartialCopyNames.h"
#include "HandheldFixture.h"
#include "zel.h"
#include "POI_Cancel.h"
#include "POI_SendFunctions.h"
#include "PtyUnit.h"
#include "SimPalm.h"
#include "SimUsbUnit.h"
#include "ScriptedMessageBox.h"
#include "TempDir.h"
#include "UnitDescriptions.h"
#include "WIN_Error.h"
#include "WIN_Folders.h"
#include "WIN_SiblingTempFileTesting.h"
#include "syserr.h"
#include "WIN_ResString.h"
#include "ui.h"
#include "vol.h"

#include <gtest/gtest.h>

#include <thread>

#include <atomic>

#include <sys/stat.h>

#include <algorithm>

#include <fstream>
#include <functional>
#include <sstream>

namespace {

// Boxes, each with whether the send it came from had let go of its file
// (read, the hook given to it) when it was shown: a failure is told once
// the file is read no more, so that the built file goes before the box,
// which waits on the user.
class ToldAfterRead_t : public tst::ScriptedMessageBox_t {
 public:
  std::function<void()> Hook() {
    m_read = false;
    return [this] { m_read = true; };
  }
  int Show(const std::wstring& text, unsigned type) override {
    readAtBox.push_back(m_read);
    return ScriptedMessageBox_t::Show(text, type);
  }
  // One entry a box shown, all true when every box came after its read.
  std::vector<bool> readAtBox;
  std::vector<bool> AllRead() const { return std::vector<bool>(Shown().size(), true); }

 private:
  bool m_read = false;
};

TEST(SendFunctions, CopyReplacesTargetOnlyWhenComplete) {
  tst::TempDir_t dir;
  dir.Write("built.vlx", std::string(3 << 20, 'v'));  // more than one block
  dir.Write("out/Poi.vlx", "old file");
  EXPECT_TRUE(poi::SaveToFile(dir.WPath("built.vlx"), dir.WPath("out/Poi.vlx")));
  EXPECT_EQ(tst::ReadFile(dir.Path("out/Poi.vlx")), std::string(3 << 20, 'v'));
  EXPECT_TRUE(poi::CopyPoiFile(dir.WPath("built.vlx"), dir.WPath("new/folder/Poi.vlx")));  // folders made
  EXPECT_TRUE(std::filesystem::exists(dir.Path("new/folder/Poi.vlx")));

  dir.Write("keep/Poi.vlx", "precious");
  EXPECT_THROW(poi::CopyPoiFile(dir.WPath("missing.vlx"), dir.WPath("keep/Poi.vlx")), win::FileError_t);
  EXPECT_EQ(tst::ReadFile(dir.Path("keep/Poi.vlx")), "precious");
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.Path("keep"))) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1u);  // no temporary copy left behind
}

// The saved file is the user's: the usual mode under any umask, not the
// private one of a temporary file.
TEST(SendFunctions, SavedFileGetsTheUsualMode) {
  tst::TempDir_t dir;
  dir.Write("built.vlx", "v");
  for (const mode_t mask : {022, 027, 077}) {
    const mode_t old = umask(mask);
    const bool saved = poi::SaveToFile(dir.WPath("built.vlx"), dir.WPath("out/Poi.vlx"));
    umask(old);
    EXPECT_TRUE(saved);
    const auto mode = static_cast<mode_t>(std::filesystem::status(dir.Path("out/Poi.vlx")).permissions());
    EXPECT_EQ(mode, 0666 & ~mask) << std::oct << mask;
  }
}

TEST(SendFunctions, ResultTexts) {
  EXPECT_EQ(poi::ResultText(L"Unit 5", 1234, false),
            L"Congratulations! You have successfully installed 1234 Points of Interest on your Unit 5.");
  EXPECT_EQ(poi::ResultText(L"Pad", 2, true),
            L"Congratulations! You have successfully installed 2 Points of Interest on your Pad.\n\n"
            L"Please perform a HotSync to complete the transfer to your Zelpad.");
}

}  // namespace

namespace {

template <typename Base = gdx::Device_t>
class NamedUnit_t : public Base {
 public:
  const std::wstring& GetName() const override { return m_name; }
  const std::set<int>& GetCapabilities() const override { return m_caps; }

 private:
  std::wstring m_name = L"Unit 7";
  std::set<int> m_caps{gdx::CapCustomPoi};
};

TEST(SendFunctions, KindsWithoutARoadAreRefusedWithAMessage) {
  ToldAfterRead_t boxes;
  NamedUnit_t<> unit;
  EXPECT_FALSE(poi::SendToDevice(L"/x/built.vlx", unit, boxes.Hook()));
  EXPECT_FALSE(poi::RemoveFromDevice(L"/x/built.vlx", unit));
  ASSERT_EQ(boxes.Shown().size(), 2u);
  EXPECT_EQ(boxes.Shown()[0].text, L"This version of Zirareroz does not support the selected device.");
  EXPECT_EQ(boxes.Shown()[0].type, afx::MB_OK);
  EXPECT_TRUE(boxes.readAtBox[0]);
  EXPECT_EQ(poi::GetResultText(unit, 3), L"Congratulations! You have successfully installed 3 Points of Interest on your Unit 7.");
}

TEST(SendFunctions, APalmHandheldIsRemindedToSync) {
  const NamedUnit_t<gdx::Palm_t> palm;
  EXPECT_EQ(poi::GetResultText(palm, 3), poi::ResultText(L"Unit 7", 3, true));
}

}  // namespace

// ---- GPS units: the file goes into the unit's POI region ----

namespace {

using Bytes_t = std::vector<std::uint8_t>;

struct GpsCase_t {
  const char* name;
  bool a908;                   // the unit tells the size of its POI region
  std::int64_t roomLessFile;   // region size minus file size (with a908)
  std::function<void(tst::SimCore_t&)> fault;
  bool serial;                 // on a pseudo-terminal, else on USB
  bool sent;
  std::wstring startOfBox;     // empty: no box
};

class GpsDelivery : public ::testing::TestWithParam<GpsCase_t> {};

TEST_P(GpsDelivery, FileLandsInRegion46OrTheUserIsTold) {
  const GpsCase_t& c = GetParam();
  tst::ScopedFakeClock_t clock;
  tst::TempDir_t dir;
  std::string file(5000, '\0');
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>(i * 31 + 7);
  dir.Write("built.vlx", file);

  tst::SimFixture_t f;
  f.protocols = {{'A', 10}, {'A', 100}, {'D', 108}};
  if (c.a908) {
    f.protocols.push_back({'A', 908});
    f.protocols.push_back({'D', 911});
    f.regionSizes[46] = static_cast<std::int64_t>(file.size()) + c.roomLessFile;
    // Packets 980 and 981 have ids above 255: on a serial cable they only
    // travel as large packets, which a unit announces with T001.
    if (c.serial) f.protocols.push_back({'T', 1});
  }
  tst::SimCore_t core(f);
  ToldAfterRead_t boxes;
  if (c.serial) {
    tst::PtyUnit_t pty(core);
    const tst::AutoAdvance_t advance(clock, pty);
    xfr::SerialDetector_t::Result_t detected;
    detected.portName = pty.GetPortName();
    detected.displayName = L"Quellmark Rover 7";
    gdx::SerialGps_t unit(detected, gdx::CapabilitiesFinderList_t::Instance());
    if (c.fault) c.fault(core);
    EXPECT_EQ(poi::SendToDevice(dir.WPath("built.vlx"), unit, boxes.Hook()), c.sent);
  } else {
    tst::SimUsbUnit_t sim(core);
    gdx::UsbGps_t unit(sim.GetPath(), gdx::CapabilitiesFinderList_t::Instance());
    if (c.fault) c.fault(core);
    EXPECT_EQ(poi::SendToDevice(dir.WPath("built.vlx"), unit, boxes.Hook()), c.sent);
  }
  if (c.sent) {
    EXPECT_EQ(core.Region(46), Bytes_t(file.begin(), file.end()));
    EXPECT_EQ(core.Completed(), std::vector<std::uint16_t>{46});
  }
  if (c.startOfBox.empty()) {
    EXPECT_TRUE(boxes.Shown().empty());
  } else {
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].text.rfind(c.startOfBox, 0), 0u) << boxes.Shown()[0].text;
    EXPECT_EQ(boxes.readAtBox, boxes.AllRead());
  }
  bool erased = false;
  for (const iol::Frame_t& frame : core.Received()) erased = erased || frame.GetId() == 75;
  // A file that cannot fit leaves the region untouched.
  if (c.startOfBox.find(L"not enough space") != std::wstring::npos) {
    EXPECT_FALSE(erased);
  }
  if (c.sent) {
    EXPECT_TRUE(erased);
  }
}

INSTANTIATE_TEST_SUITE_P(
    SendFunctions, GpsDelivery,
    ::testing::Values(
        GpsCase_t{"NoSizeCheckWithoutA908", false, -4000, nullptr, false, true, L""},
        GpsCase_t{"RegionJustLargeEnough", true, 0, nullptr, false, true, L""},
        GpsCase_t{"RegionOneByteShort", true, -1, nullptr, false, false,
                  L"There is not enough space on the GPS to store all of the Points of Interest."},
        GpsCase_t{"RegionSizeUnknown", true, -5000, nullptr, false, true, L""},
        GpsCase_t{"SerialUnit", false, 0, nullptr, true, true, L""},
        GpsCase_t{"SerialUnitTellsItsRegionSize", true, 0, nullptr, true, true, L""},
        GpsCase_t{"SerialRegionOneByteShort", true, -1, nullptr, true, false,
                  L"There is not enough space on the GPS to store all of the Points of Interest."},
        GpsCase_t{"EraseRefused", false, 0,
                  [](tst::SimCore_t& core) {
                    core.SetAnswer(75, [](const iol::Frame_t&) {
                      return std::vector<iol::Frame_t>{iol::Frame_t(74, Bytes_t{1, 0})};
                    });
                  },
                  false, false, L"The GPS is unable to program the requested memory region."},
        GpsCase_t{"ErrorStatusDuringData", false, 0,
                  [](tst::SimCore_t& core) { core.Faults().statusAfterData = 2; }, true, false,
                  L"The GPS has returned an error status while receiving data packets."},
        GpsCase_t{"UnitStopsAnswering", false, 0, [](tst::SimCore_t& core) { core.Faults().silent = true; },
                  true, false, L"There was an error communicating with your device."}),
    [](const ::testing::TestParamInfo<GpsCase_t>& info) { return std::string(info.param.name); });

// Removing sends the file it is given: the region is erased and holds
// exactly that file afterwards, nothing of what was there before.
TEST(SendFunctions, RemovingFromAGpsUnitRewritesTheRegion) {
  tst::ScopedFakeClock_t clock;
  tst::TempDir_t dir;
  dir.Write("full.vlx", std::string(3000, 'p'));
  dir.Write("empty.vlx", std::string(40, 'e'));
  tst::SimFixture_t f;
  f.protocols = {{'A', 10}};
  tst::SimCore_t core(f);
  tst::SimUsbUnit_t sim(core);
  gdx::UsbGps_t unit(sim.GetPath(), gdx::CapabilitiesFinderList_t::Instance());
  tst::ScriptedMessageBox_t boxes;
  ASSERT_TRUE(poi::SendToDevice(dir.WPath("full.vlx"), unit));
  ASSERT_TRUE(poi::RemoveFromDevice(dir.WPath("empty.vlx"), unit));
  EXPECT_EQ(core.Region(46), Bytes_t(40, 'e'));
  EXPECT_EQ(core.Completed(), (std::vector<std::uint16_t>{46, 46}));
  EXPECT_THROW(poi::SendToDevice(dir.WPath("missing.vlx"), unit), glo::FileError_t);
  EXPECT_TRUE(boxes.Shown().empty());
}

}  // namespace

// ---- Mass-storage units: the file goes where the unit's description file says ----

namespace {

std::unique_ptr<gdx::DavizaMassStorage_t> MassStorageUnit(const tst::TempDir_t& dir, const std::string& folder) {
  dir.Write("drive/Daviza/DavizaDevice.xml", tst::HikeDescription(folder));
  return std::make_unique<gdx::DavizaMassStorage_t>(dir.WPath("drive"), L"HIKE", dir.WPath("drive/Daviza/DavizaDevice.xml"),
                                                    gdx::DavizaDeviceFileFactory_t());
}

std::vector<std::string> FilesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(SendFunctions, MassStorageUnitGetsTheFileItsDescriptionNames) {
  tst::TempDir_t dir;
  tst::ScriptedMessageBox_t boxes;
  dir.Write("built.vlx", std::string(3 << 20, 'v'));
  const auto unit = MassStorageUnit(dir, "/Daviza/POI/");
  ASSERT_TRUE(poi::SendToDevice(dir.WPath("built.vlx"), *unit));
  EXPECT_EQ(tst::ReadFile(dir.Path("drive/Daviza/POI/custom.vlx")), std::string(3 << 20, 'v'));
  EXPECT_EQ(FilesIn(dir.Path("drive/Daviza/POI")), std::vector<std::string>{"custom.vlx"});

  // Removal deletes exactly that file, and one already gone counts as removed.
  dir.Write("drive/Daviza/POI/other.vlx", "other");
  EXPECT_TRUE(poi::RemoveFromDevice(dir.WPath("built.vlx"), *unit));
  EXPECT_EQ(FilesIn(dir.Path("drive/Daviza/POI")), std::vector<std::string>{"other.vlx"});
  EXPECT_TRUE(poi::RemoveFromDevice(dir.WPath("built.vlx"), *unit));
  EXPECT_TRUE(boxes.Shown().empty());

  // A file that cannot be deleted is told.
  std::filesystem::create_directories(dir.Path("drive/Daviza/POI/custom.vlx/inside"));
  EXPECT_FALSE(poi::RemoveFromDevice(dir.WPath("built.vlx"), *unit));
  ASSERT_EQ(boxes.Shown().size(), 1u);
  EXPECT_EQ(boxes.Shown()[0].text.rfind(L"There was a problem transferring your custom POI's", 0), 0u);
}

// Handed to a runner, a mass-storage write is made from the unit and runs
// after the unit object is gone (a worker let go outlives the picker that
// owned it): it finds the file the description names as the unit would
// (GetDataFilePath), for the send and the removal alike.
TEST(SendFunctions, MassStorageWriteHandedToARunnerOutlivesItsUnit) {
  tst::TempDir_t dir;
  tst::ScriptedMessageBox_t boxes;
  dir.Write("built.vlx", "new POIs");
  auto unit = MassStorageUnit(dir, "/Daviza/POI/");
  const std::wstring expected = unit->GetDataFilePath(L"CustomPOI", L"VLX0.0", L"Daviza", L"poi", 0);
  EXPECT_EQ(expected, dir.WPath("drive/Daviza/POI/custom.vlx"));
  std::unique_ptr<poi::UnitWrite_t> held;
  const poi::RunWrite_t keep = [&](std::unique_ptr<poi::UnitWrite_t> write) {
    held = std::move(write);
    return true;
  };
  ASSERT_TRUE(poi::SendToDevice(dir.WPath("built.vlx"), *unit, {}, nullptr, keep));
  ASSERT_NE(held, nullptr);
  EXPECT_FALSE(std::filesystem::exists(dir.Path("drive/Daviza/POI"))) << "the unit was written before the run";
  unit.reset();
  EXPECT_TRUE(held->Send(dir.WPath("built.vlx"), nullptr, {}));
  EXPECT_EQ(tst::ReadFile(dir.Path("drive/Daviza/POI/custom.vlx")), "new POIs");

  unit = MassStorageUnit(dir, "/Daviza/POI/");
  ASSERT_TRUE(poi::RemoveFromDevice(dir.WPath("built.vlx"), *unit, nullptr, keep));
  unit.reset();
  EXPECT_TRUE(held->Remove(dir.WPath("built.vlx"), nullptr));
  EXPECT_EQ(FilesIn(dir.Path("drive/Daviza/POI")), std::vector<std::string>{});
  EXPECT_TRUE(boxes.Shown().empty());
}

// A description file may not send the POI file, or its removal, outside
// the unit: refused with 11318 and nothing written or deleted.
TEST(SendFunctions, MassStoragePathOutsideTheUnitIsRefused) {
  tst::TempDir_t dir;
  ToldAfterRead_t boxes;
  dir.Write("built.vlx", "v");
  dir.Write("outside/custom.vlx", "not the unit's");
  for (const std::string folder : {"/../outside/", "/Daviza/../../outside/"}) {
    const auto unit = MassStorageUnit(dir, folder);
    EXPECT_FALSE(poi::SendToDevice(dir.WPath("built.vlx"), *unit, boxes.Hook())) << folder;
    EXPECT_FALSE(poi::RemoveFromDevice(dir.WPath("built.vlx"), *unit)) << folder;
  }
  EXPECT_EQ(tst::ReadFile(dir.Path("outside/custom.vlx")), "not the unit's");
  ASSERT_EQ(boxes.Shown().size(), 4u);
  for (const auto& shown : boxes.Shown()) EXPECT_EQ(shown.type, afx::MB_ICONWARNING | afx::MB_OK);
  EXPECT_TRUE(boxes.readAtBox[0] && boxes.readAtBox[2]);  // the sends'; the removals read no file
}

// A place on the unit that cannot take the file is a failed send: the
// user is told (11318) and stays, nothing on the unit changes.
TEST(SendFunctions, MassStoragePlaceThatCannotTakeTheFileIsTold) {
  struct Case_t {
    const char* name;
    std::string folder;                       // as the description file names it
    std::function<void(tst::TempDir_t&)> lay;  // what stands on the unit
  };
  const Case_t cases[] = {
      {"folder is a file", "/Daviza/POI/", [](tst::TempDir_t& d) { d.Write("drive/Daviza/POI", "a file"); }},
      {"file is a folder", "/Daviza/POI/", [](tst::TempDir_t& d) { d.Write("drive/Daviza/POI/custom.vlx/in", "x"); }},
      {"path too long", "/Daviza/" + std::string(300, 'p') + "/", [](tst::TempDir_t&) {}},
  };
  for (const Case_t& c : cases) {
    tst::TempDir_t dir;
    ToldAfterRead_t boxes;
    dir.Write("built.vlx", "v");
    const auto unit = MassStorageUnit(dir, c.folder);
    c.lay(dir);
    std::vector<std::string> before;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.Path("drive"))) before.push_back(e.path());
    bool sent = true;
    EXPECT_NO_THROW(sent = poi::SendToDevice(dir.WPath("built.vlx"), *unit, boxes.Hook())) << c.name;
    EXPECT_FALSE(sent) << c.name;
    ASSERT_EQ(boxes.Shown().size(), 1u) << c.name;
    EXPECT_EQ(boxes.Shown()[0].text, win::ResString_t(11318, GLO_HERE).Get()) << c.name;
    EXPECT_EQ(boxes.Shown()[0].type, afx::MB_ICONWARNING | afx::MB_OK) << c.name;
    EXPECT_EQ(boxes.readAtBox, boxes.AllRead()) << c.name;
    std::vector<std::string> after;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.Path("drive"))) after.push_back(e.path());
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before) << c.name;
  }
  // A built file that is not there is the program's fault, not the unit's.
  tst::TempDir_t dir;
  tst::ScriptedMessageBox_t boxes;
  const auto unit = MassStorageUnit(dir, "/Daviza/POI/");
  EXPECT_THROW(poi::SendToDevice(dir.WPath("missing.vlx"), *unit), win::FileError_t);
  EXPECT_TRUE(boxes.Shown().empty());
}

// The medium stops taking bytes half-way: the old file stays whole and no
// partial copy is left beside it.
TEST(SendFunctions, MassStorageCopyFailingHalfWayKeepsTheOldFile) {
  tst::TempDir_t dir;
  tst::ScriptedMessageBox_t boxes;
  dir.Write("built.vlx", std::string(3 << 20, 'n'));
  dir.Write("drive/Daviza/POI/custom.vlx", "the old POIs");
  const auto unit = MassStorageUnit(dir, "/Daviza/POI/");
  bool sent = true;
  bool thrown = false;
  try {
    const tst::FileSizeLimit_t limit((3 << 20) / 2);
    sent = poi::SendToDevice(dir.WPath("built.vlx"), *unit);
  } catch (const win::FileError_t&) {
    thrown = true;
    sent = false;
  }
  EXPECT_FALSE(sent);
  EXPECT_TRUE(thrown || boxes.Shown().size() == 1u);
  EXPECT_EQ(tst::ReadFile(dir.Path("drive/Daviza/POI/custom.vlx")), "the old POIs");
  EXPECT_EQ(FilesIn(dir.Path("drive/Daviza/POI")), std::vector<std::string>{"custom.vlx"});
}

}  // namespace

// ---- Removable drives: the file goes into the card's POI folder ----

namespace {

// A card whose free space and flush the test decides.
class TestCard_t : public gdx::RemovableDrive_t {
 public:
  using RemovableDrive_t::RemovableDrive_t;
  std::uint64_t free = 0;
  int flushErrno = 0;
  std::uint64_t GetFreeSpace() override { return free; }
  void Flush() override {
    if (flushErrno == 0) return;
    syserr::SetLastErrorFromErrno(flushErrno);
    throw win::Error_t(GLO_HERE);
  }
};

TEST(SendFunctions, RemovableDriveGetsTheFileOrKeepsItsOldOne) {
  constexpr std::uint64_t kKB = 1024;
  const std::string built(1200 * kKB, 'n');
  const std::string old(300 * kKB, 'o');
  struct Case_t {
    const char* name;
    std::uint64_t free;
    bool oldFile;
    std::uint64_t sizeLimit;  // of files this process writes; 0: none
    int flushErrno;
    bool sent;
    std::wstring startOfBox;  // empty: no box
    // The sizes told when the file does not fit: needed and free.
    const wchar_t* needed = L"";
    const wchar_t* room = L"";
  };
  const std::wstring copyProblem = L"There was a problem copying the data to the data card.\n\n";
  const Case_t cases[] = {
      {"fresh card", 2000 * kKB, false, 0, 0, true, L""},
      // 1000 KB free and the old 300 KB file: 1300 KB for the 1200 KB file.
      {"replaces the old file", 1000 * kKB, true, 0, 0, true, L""},
      {"does not fit", 800 * kKB, true, 0, 0, false, L"To successfully perform this transfer, ", L"1.17 MB", L"1.07 MB"},
      // Sizes that differ are told apart.
      {"a hundred bytes short", 900 * kKB - 100, true, 0, 0, false, L"To successfully perform this transfer, ",
       L"1.1719 MB", L"1.1718 MB"},
      // The card stops taking bytes part way, as when it is pulled.
      {"short write", 2000 * kKB, true, (1 << 20) + 4096, 0, false, copyProblem},
      {"flush fails", 2000 * kKB, true, 0, EIO, false, copyProblem},
  };
  for (const Case_t& c : cases) {
    tst::TempDir_t dir;
    dir.Write("built.vlx", built);
    if (c.oldFile) dir.Write("card/daviza/poi/poi.vlx", old);
    std::filesystem::create_directories(dir.Path("card"));
    auto card = std::make_shared<TestCard_t>(dir.WPath("card"));
    card->free = c.free;
    card->flushErrno = c.flushErrno;
    gdx::RemovableMedia_t unit(card, L"Velmora Card");
    ToldAfterRead_t boxes;

    bool sent;
    {
      const tst::FileSizeLimit_t limit(c.sizeLimit);
      sent = poi::SendToDevice(dir.WPath("built.vlx"), unit, boxes.Hook());
    }

    EXPECT_EQ(sent, c.sent) << c.name;
    const std::string now = tst::ReadFile(dir.Path("card/daviza/poi/poi.vlx"));
    EXPECT_TRUE(now == (c.sent ? built : old) || (c.flushErrno != 0 && now == built)) << c.name;
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path("card/daviza/poi")))
      names.push_back(e.path().filename().string());
    if (c.sent || c.oldFile) {
      EXPECT_EQ(names, std::vector<std::string>{"poi.vlx"}) << c.name;
    }
    if (c.startOfBox.empty()) {
      EXPECT_TRUE(boxes.Shown().empty()) << c.name;
      continue;
    }
    ASSERT_EQ(boxes.Shown().size(), 1u) << c.name;
    EXPECT_EQ(boxes.Shown()[0].text.substr(0, c.startOfBox.size()), c.startOfBox) << c.name;
    EXPECT_EQ(boxes.readAtBox, boxes.AllRead()) << c.name;
    if (c.startOfBox == copyProblem) {
      EXPECT_GT(boxes.Shown()[0].text.size(), copyProblem.size()) << c.name;  // the system's text follows
      EXPECT_EQ(boxes.Shown()[0].type, afx::MB_ICONWARNING | afx::MB_OK) << c.name;
    } else {
      EXPECT_EQ(boxes.Shown()[0].text,
                std::wstring(L"To successfully perform this transfer, ") + c.needed +
                    L" must be free on your card.  It appears that the card only has " + c.room +
                    L" free space, however.\n\nPlease free up some space on the card and try again.")
          << c.name;
      EXPECT_EQ(boxes.Shown()[0].type, afx::MB_OK) << c.name;
    }
  }
}

// A card pulled while the file was built: its mount path is gone, and the
// send must not make it again on the computer's disk and report success. A
// reader without its card is not found the same way.
// A cancel that comes while the new file's last sync runs (the slow step on
// a card, where the user presses Cancel) keeps the old file, on a card and
// in a copy to a unit's or a folder's path: the send ends as cancelled,
// its copy removed. A failure that comes after the cancel (the sync
// failing as the card goes) is told to nobody: the user was told already,
// and a writer let go must not show a box behind him.
TEST(SendFunctions, ACancelDuringTheLastSyncKeepsTheOldFileAndTellsNothingMore) {
  struct Restore_t {
    ~Restore_t() { win::SetFileSyncForTests(nullptr); }
  } restore;
  const struct {
    const char* name;
    bool card;      // a removable drive's road, else the copy to a path
    int syncError;  // what the sync gives once it has cancelled
  } cases[] = {
      {"card, cancelled in the sync", true, 0},
      {"card, cancelled, then the sync fails", true, EIO},
      {"copy, cancelled in the sync", false, 0},
      {"copy, cancelled, then the sync fails", false, EIO},
  };
  for (const auto& c : cases) {
    tst::TempDir_t dir;
    dir.Write("built.vlx", std::string(5000, 'n'));
    dir.Write("card/daviza/poi/poi.vlx", "old");
    auto card = std::make_shared<TestCard_t>(dir.WPath("card"));
    card->free = 1 << 20;
    gdx::RemovableMedia_t unit(card, L"Velmora Card");
    ToldAfterRead_t boxes;
    poi::Cancel_t cancel;
    win::SetFileSyncForTests([&](int, const std::string&) {
      cancel.Set();
      return c.syncError;
    });
    bool sent = true;
    try {
      sent = c.card ? poi::SendToDevice(dir.WPath("built.vlx"), unit, boxes.Hook(), &cancel)
                    : poi::CopyPoiFile(dir.WPath("built.vlx"), dir.WPath("card/daviza/poi/poi.vlx"), &cancel);
    } catch (const glo::Terminate_t&) {
      sent = false;
      EXPECT_EQ(c.syncError, 0) << c.name;
    } catch (const win::Error_t&) {
      sent = false;
      EXPECT_EQ(c.card, false) << c.name << ": the card's failure passed out";
    }
    win::SetFileSyncForTests(nullptr);
    EXPECT_FALSE(sent) << c.name;
    EXPECT_TRUE(boxes.Shown().empty()) << c.name;
    EXPECT_EQ(tst::ReadFile(dir.Path("card/daviza/poi/poi.vlx")), "old") << c.name;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path("card/daviza/poi")), {}), 1) << c.name;
  }
}

TEST(SendFunctions, RemovableDriveWhoseCardIsGoneIsNotFound) {
  for (const bool readerStays : {false, true}) {
    tst::TempDir_t dir;
    dir.Write("built.vlx", "points");
    std::filesystem::create_directories(dir.Path("card"));
    auto card = std::make_shared<TestCard_t>(dir.WPath("card"));
    card->free = 1 << 20;
    gdx::RemovableMedia_t unit(card, L"Velmora Card");
    if (readerStays) {
      vol::SetFolderDrives({{dir.Path("card").string(), "CARD", true, false, {}, 0}});
    } else {
      std::filesystem::remove(dir.Path("card"));
    }
    tst::ScriptedMessageBox_t boxes;

    EXPECT_FALSE(poi::SendToDevice(dir.WPath("built.vlx"), unit)) << readerStays;
    vol::SetFolderDrives({});
    ASSERT_EQ(boxes.Shown().size(), 1u) << readerStays;
    EXPECT_EQ(boxes.Shown()[0].text,
              L"There was a problem copying the data to the data card.\n\nThe device is not ready.\r\n")
        << readerStays;
    EXPECT_EQ(boxes.Shown()[0].type, afx::MB_ICONWARNING | afx::MB_OK) << readerStays;
    EXPECT_EQ(std::filesystem::exists(dir.Path("card")), readerStays);
    if (readerStays) {
      EXPECT_TRUE(std::filesystem::is_empty(dir.Path("card")));
    }
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path()))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    const std::vector<std::string> expected =
        readerStays ? std::vector<std::string>{"built.vlx", "card"} : std::vector<std::string>{"built.vlx"};
    EXPECT_EQ(names, expected);
    EXPECT_EQ(tst::ReadFile(dir.Path("built.vlx")), "points");
  }
}

// Removing from a card sends the file given in its place.
TEST(SendFunctions, RemovingFromARemovableDriveSendsTheGivenFile) {
  tst::TempDir_t dir;
  dir.Write("empty.vlx", "empty set");
  dir.Write("card/daviza/poi/poi.vlx", "many POIs");
  auto card = std::make_shared<TestCard_t>(dir.WPath("card"));
  card->free = 1 << 20;
  gdx::RemovableMedia_t unit(card, L"Velmora Card");
  EXPECT_TRUE(poi::RemoveFromDevice(dir.WPath("empty.vlx"), unit));
  EXPECT_EQ(tst::ReadFile(dir.Path("card/daviza/poi/poi.vlx")), "empty set");
}

// A card of a fixed size, whose free space is what its files leave.
class SizedCard_t : public TestCard_t {
 public:
  using TestCard_t::TestCard_t;
  std::uint64_t size = 0;
  std::uint64_t GetFreeSpace() override {
    std::uint64_t used = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(std::filesystem::path(GetRoot()))) {
      if (e.is_regular_file()) used += e.file_size();
    }
    return used < size ? size - used : 0;
  }
};

// A send killed midway leaves its partial copy beside the unit's file, on
// a mass-storage unit as on a card: the next send or removal on either road
// takes it, and no file of the user's of a name like it. The room it took
// on a card counts for the send.
TEST(SendFunctions, ASendOrRemovalTakesThePartialCopyAKilledSendLeft) {
  for (const bool card : {false, true}) {
    for (const bool removal : {false, true}) {
      SCOPED_TRACE(std::string(card ? "card" : "unit") + (removal ? ", removal" : ", send"));
      tst::TempDir_t dir;
      tst::ScriptedMessageBox_t boxes;
      dir.Write("built.vlx", std::string(1 << 20, 'b'));
      const std::string folder = card ? "card/daviza/poi/" : "drive/Daviza/POI/";
      const std::string name = card ? "poi.vlx" : "custom.vlx";
      dir.Write(folder + name, "the POIs of last year");
      dir.Write(folder + tst::PartialCopyName(name, "ab12cd34"), std::string(1 << 20, 'p'));
      // With one of the shape copies had before they bore a check.
      const std::vector<std::string> users{"." + name + ".Ab12Cd", name + ".Ab12Cd.tmp", name + ".backup",
                                           "." + name + ".backup.tmp"};
      for (const std::string& user : users) dir.Write(folder + user, "the user's");
      std::unique_ptr<gdx::Device_t> unit;
      if (card) {
        // Room for the new file only once the partial copy is gone.
        auto drive = std::make_shared<SizedCard_t>(dir.WPath("card"));
        drive->size = 3 << 19;
        unit = std::make_unique<gdx::RemovableMedia_t>(drive, L"Velmora Card");
      } else {
        unit = MassStorageUnit(dir, "/Daviza/POI/");
      }
      EXPECT_TRUE(removal ? poi::RemoveFromDevice(dir.WPath("built.vlx"), *unit)
                          : poi::SendToDevice(dir.WPath("built.vlx"), *unit));
      std::vector<std::string> left = users;
      // A card's removal sends the file given; a unit's deletes its file.
      if (card || !removal) left.push_back(name);
      std::sort(left.begin(), left.end());
      EXPECT_EQ(FilesIn(dir.Path(folder)), left);
      EXPECT_TRUE(boxes.Shown().empty());
    }
  }
}

}  // namespace

// ---- Palm handhelds: the file is queued for the next HotSync ----

namespace {

TEST(SendToPalm, InternalStorageGetsAStreamDatabase) {
  tst::SimPalm_t palm;
  tst::TempDir_t dir;
  ToldAfterRead_t boxes;
  palm.AddUser(7, "Bob");
  const auto built = dir.Write("built.vlx", std::string(5000, 'p'));
  gdx::Palm_t unit(L"Bob", gdx::CapabilitiesFinderList_t::Instance());
  EXPECT_TRUE(poi::SendToDevice(built.wstring(), unit));
  const std::string queued = tst::ReadFile(palm.Queue("Bob") / "POI.VLX.PDB");
  ASSERT_EQ(queued.size(), 72u + 4 + 2 + 16 + 2 + 4104 + 8 + 904);
  EXPECT_EQ(queued.substr(0, 8), "POI.VLX" + std::string(1, '\0'));
  EXPECT_EQ(queued.substr(60, 8), "strmTRVX");
  EXPECT_TRUE(boxes.Shown().empty());
  // The queue holds its own copy: none stays in the temporary folder.
  EXPECT_FALSE(std::filesystem::exists(win::GetProductTempFolder() + L"POI.VLX.PDB"));

  // A busy queue is prepared once; a second refusal is reported.
  hsd::Simulation().Inject(hsd::Entry_t::Install, {-512, -512});
  EXPECT_FALSE(poi::SendToDevice(built.wstring(), unit, boxes.Hook()));
  ASSERT_EQ(boxes.Shown().size(), 1u);
  EXPECT_EQ(boxes.Shown()[0].text, win::ResString_t(5793, GLO_HERE).Get());
  EXPECT_EQ(boxes.Shown()[0].type, 0x30u);
  EXPECT_EQ(boxes.readAtBox, boxes.AllRead());
  EXPECT_EQ(hsd::Simulation().Calls(hsd::Entry_t::PrepareInstall), 1);
  EXPECT_FALSE(std::filesystem::exists(win::GetProductTempFolder() + L"POI.VLX.PDB"));
}

TEST(SendToPalm, CardRoadKeepsTheBuiltFile) {
  tst::SimPalm_t palm;
  tst::TempDir_t dir;
  ToldAfterRead_t boxes;
  palm.AddUser(7, "Bob");
  palm.SetVolumes("Bob", "5\tsdig\tCard A\n");
  const auto built = dir.Write("built.vlx", "points");
  gdx::DeviceSettings_t::Instance().GetPalmLocation().Set(L"Card A");
  gdx::Palm_t unit(L"Bob", gdx::CapabilitiesFinderList_t::Instance());
  ui::Application_t::Ensure(L"Zirareroz");
  afx::InstallResourceLoader();
  ui::Dialog_t host(5884);
  ASSERT_TRUE(host.Create({}));
  ASSERT_NE(unit.CreateSettingsWindow({24}, host), nullptr);

  EXPECT_TRUE(poi::SendToDevice(built.wstring(), unit));
  EXPECT_EQ(tst::ReadFile(palm.CardQueue("Bob", 5) / "poi.vlx"), "points");
  EXPECT_EQ(tst::ReadFile(built), "points");
  EXPECT_FALSE(std::filesystem::exists(win::GetProductTempFolder() + L"poi.vlx"));

  hsd::Simulation().Inject(hsd::Entry_t::CardInstall, {-504});
  EXPECT_FALSE(poi::SendToDevice(built.wstring(), unit, boxes.Hook()));
  EXPECT_EQ(boxes.Shown().size(), 1u);
  EXPECT_EQ(boxes.readAtBox, boxes.AllRead());
  EXPECT_EQ(tst::ReadFile(built), "points");  // the user's file survives a refusal
  EXPECT_FALSE(std::filesystem::exists(win::GetProductTempFolder() + L"poi.vlx"));

  palm.SetVolumes("Bob", "5\tsdig\tCard B\n");  // the volume went away
  EXPECT_THROW(poi::SendToDevice(built.wstring(), unit), plm::Exception_t);
  EXPECT_EQ(tst::ReadFile(built), "points");
  gdx::DeviceSettings_t::Instance().GetPalmLocation().Set(L"");
}

}  // namespace

namespace {

// The failures of the handheld road: each is reported once and leaves the
// old file in place; the application always leaves its import mode.
TEST(SendFunctions, HandheldRoadFailures) {
  tst::TempDir_t dir;
  ToldAfterRead_t boxes;
  dir.Write("built.vlx", std::string(3000, 'v'));
  const std::wstring built = dir.WPath("built.vlx");
  SimHandheld_t handheld(dir.Path("sim"));
  const std::wstring warning = win::ResString_t(5793, GLO_HERE).Get();

  // No location chosen: false, nothing said, nothing started.
  {
    gdx::WindowsMobileDevice_t unit(L"/Daviza/DavizaDevice.XML", gdx::DavizaDeviceFileFactory_t());
    EXPECT_FALSE(poi::SendToDevice(built, unit));
    EXPECT_TRUE(boxes.Shown().empty());
    EXPECT_TRUE(handheld.hh->GetProcesses().empty());
  }
  const auto unit = handheld.Unit(0);

  // Too little room, counting the file that would be replaced.
  handheld.Put("Daviza/POI/poi.vlx", std::string(1000, 'o'));
  handheld.hh->SetFreeSpace(L"/Daviza", 1999);
  EXPECT_FALSE(poi::SendToDevice(built, *unit, boxes.Hook()));
  ASSERT_EQ(boxes.Shown().size(), 1u);
  EXPECT_EQ(boxes.Shown()[0].text, win::ResString_t(11316, GLO_HERE).Get());
  handheld.hh->SetFreeSpace(L"/Daviza", 2000);

  // A short copy: 5793 at once, the old file kept.
  handheld.hh->SetWriteBudget(100);
  EXPECT_FALSE(poi::SendToDevice(built, *unit, boxes.Hook()));
  ASSERT_EQ(boxes.Shown().size(), 2u);
  EXPECT_EQ(boxes.Shown()[1].text, warning);
  handheld.hh->SetWriteBudget(std::nullopt);
  EXPECT_EQ(tst::ReadFile(handheld.On("Daviza/POI/poi.vlx")), std::string(1000, 'o'));

  // A target that cannot be replaced: 30 attempts a second apart, then 5793.
  std::filesystem::remove(handheld.On("Daviza/POI/poi.vlx"));
  std::filesystem::create_directories(handheld.On("Daviza/POI/poi.vlx/locked"));
  handheld.hh->SetFreeSpace(L"/Daviza", 1000000);
  {
    tst::ScopedFakeClock_t clock;
    std::atomic<bool> done{false};
    std::atomic<int> pauses{0};
    // Each pause is the sender's one timed wait; its deadline is reached for
    // it. Untimed waits of other threads are left alone.
    std::thread ticker([&] {
      while (!done) {
        const std::int64_t deadline = clock.EarliestDeadline();
        const std::int64_t now = clock.TickMilliseconds();
        if (deadline == glo::kForever || deadline <= now) {
          std::this_thread::yield();
          continue;
        }
        ++pauses;
        clock.Advance(deadline - now);
      }
    });
    EXPECT_FALSE(poi::SendToDevice(built, *unit, boxes.Hook()));
    done = true;
    ticker.join();
    EXPECT_EQ(pauses, 29);
  }
  ASSERT_EQ(boxes.Shown().size(), 3u);
  EXPECT_EQ(boxes.Shown()[2].text, warning);
  EXPECT_EQ(boxes.readAtBox, boxes.AllRead());
  const std::vector<std::wstring> started = handheld.hh->GetProcesses();
  ASSERT_EQ(started.size(), 6u);
  EXPECT_EQ(started[4], L"/Daviza/Zel.exe\t-entergpximport");
  EXPECT_EQ(started[5], L"/Daviza/Zel.exe\t-exitgpx");
}

}  // namespace

namespace {

// A writer let go on a Windows Mobile handheld and killed with the program
// leaves its copy beside the file: the next send or removal to the handheld
// takes it, beside every location the unit offers, whichever is chosen;
// no other file of the user's goes.
TEST(SendFunctions, AHandheldSendOrRemovalTakesTheCopiesKilledWritersLeft) {
  for (const int row : {0, 1}) {
    for (const bool removal : {false, true}) {
      SCOPED_TRACE(std::string(row == 0 ? "Memory" : "SD Card") + (removal ? ", removal" : ", send"));
      tst::TempDir_t dir;
      tst::ScriptedMessageBox_t boxes;
      dir.Write("built.vlx", std::string(3000, 'v'));
      SimHandheld_t handheld(dir.Path("sim"));
      const std::vector<std::string> folders{"Daviza/POI/", "SD Card/Daviza/POI/"};
      const std::vector<std::string> users{"poi.vlx.zrpart.txt", "custom.vlx.zrpart", "poi.vlx.zrpar", "poi.vlx"};
      for (const std::string& folder : folders) {
        handheld.Put(folder + "poi.vlx.zrpart", std::string(2000, 'p'));
        for (const std::string& user : users) handheld.Put(folder + user, "the user's");
      }
      const auto unit = handheld.Unit(row);
      EXPECT_TRUE(removal ? poi::RemoveFromDevice(dir.WPath("built.vlx"), *unit)
                          : poi::SendToDevice(dir.WPath("built.vlx"), *unit));
      std::vector<std::string> left = users;
      std::sort(left.begin(), left.end());
      for (const std::string& folder : folders) EXPECT_EQ(FilesIn(handheld.On(folder)), left) << folder;
      EXPECT_EQ(tst::ReadFile(handheld.On(folders[static_cast<std::size_t>(row)] + "poi.vlx")),
                std::string(3000, 'v'));
      EXPECT_TRUE(boxes.Shown().empty());
    }
  }
}

}  // namespace

// The Pocket PC road: the file goes into the location chosen for POIs in
// blocks of 5120 bytes; a handheld that fails is told once.
TEST(SendToPocketPD, FileGoesIntoTheChosenLocation) {
  tst::TempDir_t dir;
  ToldAfterRead_t boxes;
  dir.Write("built.vlx", std::string(12000, 'v'));
  const std::wstring built = dir.WPath("built.vlx");
  SimHandheld_t handheld(dir.Path("sim"));
  std::filesystem::remove(handheld.On("Daviza/DavizaDevice.XML"));
  auto zel = std::make_shared<rapi::SimulatedZel_t>(110);
  zel->description = "Kelo Pocket 2";
  zel->locations = {{0, 1, 0, 9000000, L"Main Memory", L"\\Maps", {}}, {0, 2, 0, 500000, L"Card", L"\\Card\\POI", {}}};
  handheld.hh->SetApplication(zel);
  gdx::PocketPD_t unit(gdx::CapabilitiesFinderList_t::Instance());
  ASSERT_NE(unit.CreateSettingsWindow({gdx::CapCustomPoi}, handheld.host), nullptr);

  EXPECT_TRUE(poi::SendToDevice(built, unit));
  ASSERT_EQ(zel->writes.size(), 1u);
  EXPECT_EQ(zel->writes[0].announced, 12000u);
  EXPECT_EQ(zel->writes[0].blocks, (std::vector<std::uint32_t>{5120, 5120, 1760}));
  EXPECT_EQ(zel->writes[0].bytes, std::vector<std::uint8_t>(12000, 'v'));
  EXPECT_TRUE(zel->writes[0].released);
  EXPECT_EQ(zel->writes[0].request.size(), 516u);
  EXPECT_TRUE(boxes.Shown().empty());

  zel->failing[L"OpenLocationForWrite"] = 5;
  EXPECT_FALSE(poi::SendToDevice(built, unit, boxes.Hook()));
  ASSERT_EQ(boxes.Shown().size(), 1u);
  EXPECT_EQ(boxes.Shown()[0].text, win::ResString_t(5793, GLO_HERE).Get());
  EXPECT_EQ(zel->writes.size(), 1u);

  // A handheld that offers no storage location is told so; nothing is written.
  zel->failing.clear();
  zel->locations.clear();
  gdx::PocketPD_t bare(gdx::CapabilitiesFinderList_t::Instance());
  ASSERT_NE(bare.CreateSettingsWindow({gdx::CapCustomPoi}, handheld.host), nullptr);
  EXPECT_FALSE(poi::SendToDevice(built, bare, boxes.Hook()));
  ASSERT_EQ(boxes.Shown().size(), 2u);
  EXPECT_EQ(boxes.Shown()[1].text, win::ResString_t(8409, GLO_HERE).Format(bare.GetName(), GLO_HERE));
  EXPECT_EQ(boxes.readAtBox, boxes.AllRead());
  EXPECT_EQ(zel->writes.size(), 1u);
}
