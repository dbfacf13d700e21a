// The Palm handheld unit and its finder against the simulated HotSync desktop;
// the proxy unit of the PC navigation product's status file.
#include "AFX_Resources.h"
#include "GDB_Database.h"
#include "GDX_Capabilities.h"
#include "GDX_DeviceProxy.h"
#include "GDX_DeviceSettings.h"
#include "GDX_DriveFinders.h"
#include "DSK_Exception.h"
#include "GDX_GpsXferThread.h"
#include "GDX_Palm.h"
#include "GDX_PalmXferDialog.h"
#include "GDX_PalmXferThread.h"
#include "QuietDialogs.h"
#include "TUI_MessageBox.h"
#include "TUI_ProgressDlgIntf.h"
#include "WIN_Folders.h"
#include "PLM_Libraries.h"
#include "ScriptedMessageBox.h"
#include "SimPalm.h"
#include "StreamBytes.h"
#include "TempDir.h"
#include "WIN_Path.h"
#include "WIN_RegKey.h"
#include "ui.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

namespace {

const std::string kTrailProtocols =
    "<Application Id=\"100\"><Data Id=\"108\"/></Application>"
    "<Application Id=\"200\"><Data Id=\"202\"/><Data Id=\"108\"/></Application>"
    "<Application Id=\"300\"><Data Id=\"301\"/></Application>";

gdx::Palm_t Unit(const std::wstring& user) { return gdx::Palm_t(user, gdx::CapabilitiesFinderList_t::Instance()); }

TEST(Palm, NameAndCapabilitiesFromStatusFileOrConduits) {
  struct Case {
    const char* what;
    // A lone "-" means no conduits at all. It differs from the empty string, for which SetConduits
    // is not called and the simulated desktop keeps its default.
    std::string conduits;  // creators, empty: all four
    std::string status;    // empty: no file
    std::wstring name;
    std::set<int> capabilities;
  } const cases[] = {
      {"no status file", "", "", L"Zelpad (Bob)", {0, 8, 9, 15, 16, 17}},
      {"status file, no track conduit", "ZFLT ZPST rgnL",
       tst::PdaStatusXml(kTrailProtocols, 5, "<DisplayName>Trail</DisplayName>"), L"Trail (Bob)", {2, 3, 4, 6, 7}},
      {"map transfers, no display name", "ZTRK ZFLT ZPST rgnL",
       tst::PdaStatusXml("<Application Id=\"900\"/>", 5, ""), L"Zelpad (Bob)", {0, 5}},
      {"invalid status file, no conduits", "-", tst::PdaStatusXml("", 5, ""), L"Zelpad (Bob)", {0}},
  };
  for (const Case& c : cases) {
    // A new desktop for each case keeps one case's conduits and status file from reaching the
    // next.
    tst::SimPalm_t palm;
    palm.AddUser(7, "Bob");
    if (!c.conduits.empty()) {
      std::string lines;
      std::istringstream creators(c.conduits == "-" ? "" : c.conduits);
      for (std::string creator; creators >> creator;) {
        // Builds one line per creator with tabs between its three fields. "ZTRK" gives "ZTRK,
        // ZTRK, x", while "ZPST" gives "ZPST, PdaStatus, PdaStatus.xml", the one entry that names
        // the status file.
        lines += creator + "\t" + (creator == "ZPST" ? "PdaStatus\tPdaStatus.xml" : creator + "\tx") + "\n";
      }
      palm.SetConduits(lines);
    }
    if (!c.status.empty()) palm.WriteStatus("Bob", c.status);
    const gdx::Palm_t unit = Unit(L"Bob");
    EXPECT_EQ(unit.GetName(), c.name) << c.what;
    EXPECT_EQ(unit.GetCapabilities(), c.capabilities) << c.what;
    EXPECT_EQ(unit.GetUserName(), L"Bob");
  }
  tst::SimPalm_t palm;
  palm.AddUser(7, "Bob");
  const gdx::Palm_t unit = Unit(L"Bob");
  // The support queries are not plain membership tests on the set from GetCapabilities: with no
  // status file that set is {0, 8, 9, 15, 16, 17}, yet 24 and 1 are supported while {2, 3} is not.
  EXPECT_TRUE(unit.SupportsCapabilities({24}));
  EXPECT_TRUE(unit.SupportsCapability(1));
  EXPECT_FALSE(unit.SupportsCapabilities({2, 3}));
  // The library has to go before the unit is made, because it is the constructor that throws. The
  // finder behaves otherwise when a library is missing: it returns an empty list.
  palm.RemoveLibrary("CondMgr.dll");
  EXPECT_THROW(Unit(L"Bob"), plm::PalmMissing_t);
}

TEST(Palm, UnitIdComesFromTheStatusFile) {
  tst::SimPalm_t palm;
  palm.AddUser(7, "Bob");
  gdx::Palm_t unit = Unit(L"Bob");
  // The same unit first fails and then answers once the file exists, so the id is looked up when
  // asked for and not fixed at construction.
  EXPECT_THROW(unit.GetUnitId(), glo::CommunicationsError_t);
  // The id is above 2147483647, the largest signed 32-bit value, so reading it as a signed number
  // would not give it back.
  palm.WriteStatus("Bob", tst::PdaStatusXml(kTrailProtocols, 3735928559u, ""));
  EXPECT_EQ(unit.GetUnitId(), 3735928559u);
}

// The simulated desktop stands for the maker's desktop software, whose
// "Zelpad" key nobody writes here.
TEST(Palm, FinderMakesOneUnitPerUserOfTheSimulatedDesktop) {
  // Find appends plain pointers that the caller owns, hence the delete loop below.
  std::vector<gdx::Device_t*> devices;
  gdx::PalmDeviceFinder_t().Find(devices);
  EXPECT_TRUE(devices.empty());  // no desktop
  tst::SimPalm_t palm;
  palm.AddUser(7, "Bob");
  palm.AddUser(8, "Ann");
  gdx::PalmDeviceFinder_t().Find(devices);
  ASSERT_EQ(devices.size(), 2u);
  // Ann is added after Bob but expected first, so the units do not come in the order the users
  // were added.
  EXPECT_EQ(devices[0]->GetName(), L"Zelpad (Ann)");
  EXPECT_EQ(devices[1]->GetName(), L"Zelpad (Bob)");
  for (gdx::Device_t* device : devices) delete device;
  // The pointers are dangling after the loop. Clearing them also makes the last check speak of the
  // second search alone.
  devices.clear();
  palm.RemoveLibrary("InstAide.dll");
  gdx::PalmDeviceFinder_t().Find(devices);
  EXPECT_TRUE(devices.empty());
}

TEST(Palm, InstallLocationPanel) {
  tst::SimPalm_t palm;
  palm.AddUser(7, "Bob");
  // Each line holds a volume number, a type and a label. Only the two "sdig" volumes reach the
  // list below; the "pose" one is left out.
  palm.SetVolumes("Bob", "2\tsdig\tCard B\n3\tsdig\tCard A\n4\tpose\tEmulated\n");
  // Stored in capitals on purpose: the panel must still select "Card B", so the remembered name is
  // matched without regard to case.
  gdx::DeviceSettings_t::Instance().GetPalmLocation().Set(L"CARD B");
  gdx::Palm_t unit = Unit(L"Bob");
  // Without a panel the unit answers with internal storage and must leave the remembered card
  // alone, or merely asking would lose the user's choice.
  EXPECT_EQ(unit.GetInstallLocation(), L"Internal Storage");  // no panel yet
  EXPECT_EQ(gdx::DeviceSettings_t::Instance().GetPalmLocation().Get(), L"CARD B");
  ui::Application_t::Ensure(L"Zirareroz");
  afx::InstallResourceLoader();
  ui::Dialog_t host(9401);
  ASSERT_TRUE(host.Create({}));
  ui::Dialog_t* panel = unit.CreateSettingsWindow({24}, host);
  ASSERT_NE(panel, nullptr);
  // Kinds 24 and 0 share a single panel, so a second request must return the existing window. Kind
  // 2 has no panel and trips an assertion.
  EXPECT_EQ(unit.CreateSettingsWindow({0}, host), panel);
  EXPECT_THROW(unit.CreateSettingsWindow({2}, host), glo::Assert_t);
  const ui::Window_t list = panel->GetDlgItem(8412);
  // Internal storage comes first, then the cards by label: Card A precedes Card B although the
  // volume lines name B first. The remembered "CARD B" is therefore index 2.
  ASSERT_EQ(list.GetCount(), 3);
  EXPECT_EQ(list.GetLBText(0), L"Internal Storage");
  EXPECT_EQ(list.GetLBText(1), L"Card A");
  EXPECT_EQ(list.GetLBText(2), L"Card B");
  EXPECT_EQ(list.GetCurSel(), 2);
  list.SetCurSel(1);
  EXPECT_EQ(unit.GetInstallLocation(), L"Card A");
  // By the time GetInstallLocation has answered, the new choice is also the remembered one.
  EXPECT_EQ(gdx::DeviceSettings_t::Instance().GetPalmLocation().Get(), L"Card A");
  // The settings object is a singleton, so a card name left here would be visible to later tests.
  gdx::DeviceSettings_t::Instance().GetPalmLocation().Set(L"");
}

TEST(Palm, ReceiveReadsTheTrackConduitsFile) {
  ui::Application_t::Ensure(L"Zirareroz");  // for the wait cursor
  tst::SimPalm_t palm;
  tst::TempDir_t dir;
  palm.AddUser(7, "Bob");
  gdx::Palm_t unit = Unit(L"Bob");
  tst::ScriptedMessageBox_t boxes;
  const std::wstring noTracks = L"The selected device has no tracks on it.";
  const std::wstring otherVersion =
      L"Zirareroz cannot open this data because it was created for a different version of Zirareroz.";

  // Builds a whole track document of data version dv holding one track, "Walk". It is returned as
  // a string so that the cases can cut it short or overwrite a single byte. Version 109 is
  // accepted and 110 is refused as newer.
  auto trackFile = [](std::uint16_t dv) {
    fixture::Bytes d = fixture::Document(102, dv);
    fixture::Record(d, 'T', fixture::Body(d).Str("Walk").U8(1).U32(0).U32(0).U32(0));
    const std::vector<std::uint8_t>& bytes = d.Get();
    return std::string(bytes.begin(), bytes.end());
  };
  struct Case {
    const char* what;
    std::string setting;  // the "FileName" line, empty: none
    std::string file;
    std::wstring message;  // empty: received
  } const cases[] = {
      {"no setting", "", "", noTracks},
      {"no file", "missing.trk", "", noTracks},
      {"newer data version", "t.trk", trackFile(110), otherVersion},
      {"damaged", "t.trk", trackFile(109).substr(0, 30), noTracks},
      // The header's first record is not the data-version record.
      {"wrong header record", "t.trk", trackFile(109).replace(10, 1, "X"), noTracks},
      {"tracks", "t.trk", trackFile(109), L""},
  };
  for (const Case& c : cases) {
    // A file left by the previous case would otherwise satisfy a case that expects none. Removing
    // a file that is not there is no error.
    std::filesystem::remove(dir.Path("t.trk"));
    if (!c.file.empty()) dir.Write("t.trk", c.file);
    palm.SetSettings("Bob", c.setting.empty() ? "" : "TrackConduit\tFileName\t" + dir.Path(c.setting).string() + "\n");
    // The scripted boxes pile up over all cases, so each case counts from where the last one
    // stopped.
    const std::size_t before = boxes.Shown().size();
    if (c.message.empty()) {
      // The kind set is empty and the track still arrives, so the Palm receive does not depend on
      // the kinds asked for. The database comes back by reference and is not deleted here.
      const gdb::Database_t& received = unit.ReceiveWithDialog(gdx::DataKindSet_t{});
      EXPECT_EQ(received.GetTracks().size(), 1u) << c.what;
      EXPECT_EQ(boxes.Shown().size(), before) << c.what;
    } else {
      EXPECT_THROW(unit.ReceiveWithDialog(gdx::DataKindSet_t{}), gdx::IncompleteTransfer_t) << c.what;
      // This must be an ASSERT, because back() on an empty list would be undefined.
      ASSERT_EQ(boxes.Shown().size(), before + 1) << c.what;
      EXPECT_EQ(boxes.Shown().back().text, c.message) << c.what;
      EXPECT_EQ(boxes.Shown().back().type, 0x30u);
    }
  }
}

// ---- Map sets: built, wrapped or moved, and queued for the next HotSync ----

// Stands in for the map-set subsystem: a fixed image and a fixed estimate.
struct MapSet_t {
  // Installs process-wide hooks that capture this object's address. It must therefore stay in
  // place while they are set, and the destructor has to clear them.
  MapSet_t() {
    gdx::SetMapImageSizer([this](const gdb::Database_t&, const std::wstring&, tui::MessageBoxIntf_t&) {
      ++estimates;
      if (tooLarge) throw dsk::ExceededMaxDiskSize_t(GLO_HERE);
      return estimate;
    });
    gdx::SetMapImageBuilder([this](const gdx::MapImageRequest_t& r) {
      // Announces the three build stages in order before the image is written, as the transfer
      // code supplies these callbacks to follow the build.
      r.beforeIndexFiles();
      r.beforeTrafficFiles();
      r.beforeImage();
      capacity = r.capacity.Get();
      // Opening for output truncates, so the one-byte placeholder that Run puts at this path is
      // replaced and the file is exactly as long as the image.
      std::ofstream(std::filesystem::path(r.path), std::ios::binary).write(image.data(), image.size());
    });
  }
  ~MapSet_t() {
    gdx::SetMapImageSizer(nullptr);
    gdx::SetMapImageBuilder(nullptr);
  }
  // 70000 + 3 = 70003 bytes, more than 65536, so the image cannot be held by one record whose size
  // is counted in 16 bits. The different ending would show up a lost or misplaced tail.
  std::string image = std::string(70000, 'm') + "end";
  std::uint64_t estimate = 70003;
  bool tooLarge = false;
  int estimates = 0;
  std::uint64_t capacity = 0;
};

// Makes a new database with a single map on each call, so no transfer sees changes made by
// another.
std::shared_ptr<gdb::Database_t> Maps() {
  auto db = std::make_shared<gdb::Database_t>(L"WPT", 10);
  db->InsertMap(gdb::Map_t(1, L"Vessa Hills", 77));
  return db;
}

// The Palm dialog, keeping what the user sees at its end and pressing OK.
class PalmDialog_t : public gdx::PalmXferDialog_t {
 public:
  using gdx::PalmXferDialog_t::PalmXferDialog_t;
  bool OnInitDialog() override {
    // The base class goes first because the title is read from the window as it has left it.
    const bool result = gdx::PalmXferDialog_t::OnInitDialog();
    initialTitle = GetWindow().GetWindowText();
    return result;
  }
  void Finished() override {
    // The texts are read only after the base class has finished, and the flag is set last, so that
    // EnableCancel acts on a completed transfer alone.
    gdx::PalmXferDialog_t::Finished();
    title = GetWindow().GetWindowText();
    first = GetDlgItem(tui::kFirstLineId).GetWindowText();
    second = GetDlgItem(tui::kSecondLineId).GetWindowText();
    third = GetDlgItem(tui::kThirdLineId).GetWindowText();
    finished = true;
  }
  // Cancel was disabled while the set was handed over: OK works once it is back.
  void EnableCancel() override {
    gdx::PalmXferDialog_t::EnableCancel();
    // The command sent is IDCANCEL, yet after Finished the dialog still ends with IDOK, as the
    // tests on Run's result show. Without the flag, enabling Cancel earlier would abort a running
    // transfer. Posting lets this call return before the dialog handles the command.
    if (finished) GetWindow().PostMessage(ui::WM_COMMAND, ui::MakeWParam(ui::IDCANCEL, 0), 0);
  }
  std::wstring initialTitle, title, first, second, third;
  bool finished = false;
};

class PalmXferTest : public testing::Test {
 protected:
  void SetUp() override {
    ui::Application_t::Ensure(L"Zirareroz");
    afx::InstallResourceLoader();
    palm.AddUser(7, "Bob");
    palm.SetVolumes("Bob", "5\tsdig\tCard A\n");
  }
  // Runs one complete modal transfer to the given location and returns the dialog's result. A run
  // that succeeds is closed by PalmDialog_t itself; one that fails has to end by its own error
  // handling, or DoModal would not return.
  int Run(const std::wstring& location) {
    const std::wstring image = dir.WPath("tmp-image");
    std::ofstream(std::filesystem::path(image)).put('x');
    PalmDialog_t dlg(image, Maps(), gdx::DataKindSet_t{0}, L"Bob", location);
    const int result = dlg.DoModal();
    // Copies the texts out, since the dialog is destroyed when this function returns.
    seen = dlg;
    return result;
  }
  struct Seen_t {
    std::wstring initialTitle, title, first, second, third;
    Seen_t& operator=(const PalmDialog_t& d) {
      initialTitle = d.initialTitle;
      title = d.title;
      first = d.first;
      second = d.second;
      third = d.third;
      return *this;
    }
  } seen;
  // True if either staging file exists, the record database or the plain image. Both are checked
  // because the location decides which one a transfer uses.
  bool Staged() const {
    return std::filesystem::exists(gdx::PalmStagingPdbPath()) || std::filesystem::exists(gdx::PalmStagingImgPath());
  }

  tst::SimPalm_t palm;
  tst::TempDir_t dir;
  tst::ScriptedMessageBox_t boxes;
  // Declared last and so destroyed first: the builder hooks are cleared while the other members
  // still exist.
  MapSet_t maps;
};

TEST_F(PalmXferTest, InternalStorageGetsARecordDatabase) {
  EXPECT_EQ(Run(L"Internal Storage"), ui::IDOK);
  EXPECT_EQ(seen.initialTitle, L"Sending To...");
  EXPECT_EQ(seen.title, L"Transfer Complete - HotSync Required");
  EXPECT_EQ(seen.first, L"");
  EXPECT_EQ(seen.second, L"The data was successfully sent.");
  EXPECT_EQ(seen.third, L"Please perform a HotSync to complete the transfer to your Zelpad.");
  EXPECT_TRUE(boxes.Shown().empty());
  const std::string queued = tst::ReadFile(palm.Queue("Bob") / "KVEXSUPP.PDB");
  // 72 + 6 + 8 * 4 + 6 = 116 bytes precede the image, with one 8-byte entry for each of four
  // records. With 70003 image bytes the file has 70119.
  ASSERT_EQ(queued.size(), 72u + 6 + 8 * 4 + 6 + maps.image.size());
  EXPECT_EQ(queued.substr(0, 9), std::string("KVEXSUPP") + '\0');
  // In a Palm database header the four-character type is at offset 60 and the creator at 64, here
  // "data" and "TRVX".
  EXPECT_EQ(queued.substr(60, 8), "dataTRVX");
  // Together with the size check this proves that the records lie back to back, with nothing
  // between the pieces of the image.
  EXPECT_EQ(queued.substr(queued.size() - maps.image.size()), maps.image);
  EXPECT_GT(maps.capacity, 0u);
  EXPECT_FALSE(Staged());
}

TEST_F(PalmXferTest, CardVolumeGetsTheImageItself) {
  EXPECT_EQ(Run(L"Card A"), ui::IDOK);
  // The volume number 5 from SetUp selects the card's own queue. A card receives the image
  // unwrapped, so the bytes must match with no header before them.
  EXPECT_EQ(tst::ReadFile(palm.CardQueue("Bob", 5) / "KVEXSUPP.IMG"), maps.image);
  EXPECT_FALSE(std::filesystem::exists(dir.Path("tmp-image")));  // moved away
  EXPECT_FALSE(Staged());
  EXPECT_EQ(seen.title, L"Transfer Complete - HotSync Required");
}

TEST_F(PalmXferTest, RefusalsAndLimitsAreToldAndNothingStaysStaged) {
  const std::wstring product = L"Zirareroz";
  struct Case {
    const char* what;
    std::wstring location;
    hsd::Entry_t entry;
    // Zero means that no install failure is injected, for the cases refused because of size.
    std::int32_t code;
    bool tooLarge;
    // The last case uses 2^62, whose double, 2^63, still fits in 64 bits. Starting from 2^63 the
    // double would wrap to 0 and seem to fit on the disk.
    std::uint64_t estimate;
    // Only the beginning of the message is compared, because the disk space text goes on with
    // details of the machine running the test.
    std::wstring text;
    unsigned type;
  } const cases[] = {
      {"-523 to memory", L"Internal Storage", hsd::Entry_t::Install, -523, false, 1,
       product + L" was unable to remove the previous map set (KVEXSUPP.PDB)\nfrom the HotSync queue, so the new "
                 L"map set was not successfully saved.",
       0x10},
      {"-504 to a card", L"Card A", hsd::Entry_t::CardInstall, -504, false, 1,
       product + L" was unable to place the map set (KVEXSUPP.IMG)\nin the HotSync queue, so the new map set was "
                 L"not successfully saved.\nThis error can occur if there is not enough space left on the hard "
                 L"drive.",
       0x10},
      {"4 GB or more", L"Internal Storage", hsd::Entry_t::Install, 0, true, 1,
       L"The map set is larger than 4 GB.  " + product +
           L" only supports sending map sets less than 4 GB in size. \nPlease select fewer maps and try again.",
       0x30},
      {"twice the estimate does not fit", L"Internal Storage", hsd::Entry_t::Install, 0, false,
       std::uint64_t{1} << 62, L"There is not enough free disk space on ", 0x30},
  };
  for (const Case& c : cases) {
    // Drops a failure left from the case before, so that each case meets only its own.
    hsd::Simulation().ClearInjected();
    if (c.code != 0) hsd::Simulation().Inject(c.entry, {c.code});
    maps.tooLarge = c.tooLarge;
    maps.estimate = c.estimate;
    const std::size_t before = boxes.Shown().size();
    EXPECT_EQ(Run(c.location), ui::IDCANCEL) << c.what;
    ASSERT_EQ(boxes.Shown().size(), before + 1) << c.what;
    EXPECT_EQ(boxes.Shown().back().text.substr(0, c.text.size()), c.text) << c.what;
    EXPECT_EQ(boxes.Shown().back().type, c.type) << c.what;
    EXPECT_FALSE(Staged()) << c.what;
    // Not even the queue folder may exist: a refused set leaves nothing for the next HotSync to
    // pick up.
    EXPECT_FALSE(std::filesystem::exists(palm.Queue("Bob"))) << c.what;
  }
}

TEST_F(PalmXferTest, CancelWhileTheSetIsBuiltEndsQuietly) {
  // Replaces the builder the fixture installed. The fixture's destructor clears whichever one is
  // set, so nothing needs restoring here.
  gdx::SetMapImageBuilder([](const gdx::MapImageRequest_t& r) {
    r.beforeIndexFiles();
    // Presses Cancel from within the build. The command is posted, so the builder does not wait
    // for the dialog to handle it and can go on to watch for the terminate event.
    ui::CallOnUiThread([] { ui::GetActiveOwner().PostMessage(ui::WM_COMMAND, ui::MakeWParam(ui::IDCANCEL, 0), 0); });
    const std::vector<thr::Event_t> cancel{r.terminate};
    // Index 0 is the terminate event itself. The time limit turns a cancel that never arrives into
    // a failed test instead of a hang.
    ASSERT_EQ(thr::WaitAny(cancel, 20000), 0u);
    throw glo::Terminate_t(GLO_HERE);
  });
  EXPECT_EQ(Run(L"Internal Storage"), ui::IDCANCEL);
  EXPECT_TRUE(boxes.Shown().empty());
  EXPECT_FALSE(Staged());
  EXPECT_FALSE(std::filesystem::exists(palm.Queue("Bob")));
}

TEST_F(PalmXferTest, UnitSendRunsTheDialogAndReportsAnIncompleteOne) {
  gdx::Palm_t unit = Unit(L"Bob");
  hsd::Simulation().Inject(hsd::Entry_t::Install, {-504});
  // No settings panel was made, so the unit sends to internal storage, which is why the message
  // names the PDB. The temporary database lives until the end of the full expression and so
  // outlasts the modal dialog.
  EXPECT_THROW(unit.SendWithDialog(*Maps(), gdx::DataKindSet_t{0}), gdx::IncompleteTransfer_t);
  ASSERT_EQ(boxes.Shown().size(), 1u);
  EXPECT_NE(boxes.Shown()[0].text.find(L"(KVEXSUPP.PDB)"), std::wstring::npos);
  // The unit's temporary image went with the dialog.
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(win::GetProductTempFolder()))) {
    // rfind with position 0 matches only at the start of the name, so this rejects names that
    // begin with "tmp" and ignores those that merely contain it.
    EXPECT_NE(entry.path().filename().string().rfind("tmp", 0), 0u) << entry.path();
  }
}

// Turns each call into one string, such as "5882=Initializing...", so that a test can compare
// order and content with a single list.
class RecordingDialog_t : public gdxtest::QuietProgress_t {
 public:
  void SetItemText(int item, const std::wstring& text) override { calls.push_back(std::to_wstring(item) + L"=" + text); }
  void SetTitle(const std::wstring& text) override { calls.push_back(L"title=" + text); }
  void ShowProgressBar() override { calls.push_back(L"bar"); }
  void HideProgressBar() override { calls.push_back(L"nobar"); }
  void DisableCancel() override { calls.push_back(L"disable"); }
  void EnableCancel() override { calls.push_back(L"enable"); }
  void Finished() override { calls.push_back(L"finished"); }
  void Close() override { calls.push_back(L"close"); }
  std::vector<std::wstring> calls;
};

// Keeps questions and notices in the same list, so an empty list proves that the user was neither
// asked nor told anything.
class AnsweringBox_t : public tui::MessageBoxIntf_t {
 public:
  int Ask(const std::wstring& text, std::uint32_t, std::uint32_t) override {
    texts.push_back(text);
    return 1;
  }
  void Show(const std::wstring& text, std::uint32_t, std::uint32_t) override { texts.push_back(text); }
  std::vector<std::wstring> texts;
};

TEST_F(PalmXferTest, OtherInstallFailuresGoToTheCatchChain) {
  const thr::Event_t terminate(true, false);
  // There is no window behind this access point. Transfer is called directly on the test's own
  // thread, with no dialog or worker thread running.
  const dio::UIAccessPoint_t point(ui::Window_t(), tui::kServeCallMessage, terminate);
  RecordingDialog_t dialog;
  AnsweringBox_t box;
  for (const bool card : {true, false}) {
    const std::wstring image = dir.WPath("tmp-image");
    std::ofstream(std::filesystem::path(image)).put('x');
    if (card) {
      // Swaps the volume list so that "Card A", still named as the location below, no longer
      // exists.
      palm.SetVolumes("Bob", "5\tsdig\tCard B\n");  // the volume went away
    } else {
      hsd::Simulation().Inject(hsd::Entry_t::Install, {-9});
    }
    gdx::PalmXferThread_t worker(point, dialog, box, gdx::DataKindSet_t{0}, Maps(), 0, image, L"Bob",
                                 card ? L"Card A" : L"Internal Storage");
    ioa::Progress_t progress(0, ioa::ePhaseStart);
    if (card) {
      EXPECT_THROW(worker.Transfer(progress), plm::Exception_t);
    } else {
      // The error code has to be checked as well as the type, so the exception is caught by hand.
      // ADD_FAILURE covers the case where nothing is thrown.
      try {
        worker.Transfer(progress);
        ADD_FAILURE();
      } catch (const plm::Error_t& e) {
        EXPECT_EQ(e.GetCode(), -9);
      }
    }
    // The worker must leave these failures to its caller untold, whereas the refusals in the
    // earlier test produce a message.
    EXPECT_TRUE(box.texts.empty());
    // The phase shows that the build was over and the failure came while the set was being handed
    // over.
    EXPECT_EQ(progress.GetPhase(), ioa::ePhaseData);
  }
}

TEST(PalmProgress, PhaseTextsAndTheHotSyncReminder) {
  const thr::Event_t terminate(true, false);
  const dio::UIAccessPoint_t point(ui::Window_t(), tui::kServeCallMessage, terminate);
  ioa::Progress_t progress(0, ioa::ePhaseStart);
  RecordingDialog_t dialog;
  // The final argument gives the direction, 0 for sending and 1 for receiving, and it decides
  // whether ShowDone adds the HotSync reminder.
  gdx::PalmProgressThread_t thread(point, progress, dialog, 0);
  thread.ShowPhase();
  progress.SetPhase(ioa::ePhaseBuildTrafficFiles, 0);
  thread.ShowPhase();
  progress.SetPhase(ioa::ePhaseData, 0);
  thread.ShowPhase();
  thread.ShowPercent();
  thread.ShowDone();
  const std::vector<std::wstring> expected{
      L"5882=Initializing...",
      L"5882=Building traffic files...",
      L"5883=",
      L"5882=Sending map set...",
      L"5883=",
      L"nobar",
      L"disable",
      L"5881=(this may take a few minutes)",
      L"5882=",
      L"title=Transfer Complete - HotSync Required",
      L"5883=The data was successfully sent.",
      L"5881=Please perform a HotSync to complete the transfer to your Zelpad.",
      L"finished",
      L"nobar",
      L"enable",
  };
  // The list fixes the order of calls. Cancel is disabled in the sending phase and enabled again
  // only after "finished", the order PalmDialog_t relies on to close itself.
  EXPECT_EQ(dialog.calls, expected);
  progress.SetPhase(ioa::ePhaseWaypoints, 0);
  // A Palm transfer has no text for the waypoint phase, so reaching it counts as a programming
  // error.
  EXPECT_THROW(thread.ShowPhase(), glo::Assert_t);
  RecordingDialog_t receive;
  gdx::PalmProgressThread_t(point, progress, receive, 1).ShowDone();
  EXPECT_EQ(receive.calls[1], L"title=Transfer Complete");
  EXPECT_EQ(receive.calls[3], L"5881=");
}

// A status document with that product description and optional tail.
std::string ProxyStatus(const std::string& description, const std::string& tail, std::uint32_t unitId = 77) {
  std::string xml = tst::PdaStatusXml(kTrailProtocols, unitId, tail);
  const std::string old = "Zelpad Trail Software";
  xml.replace(xml.find(old), old.size(), description);
  return xml;
}

TEST(DeviceProxy, NamedFromTheStatusFile) {
  const tst::TempDir_t dir;
  // The name is the description cut before " Software", so "Route Planner Software Edition" gives
  // "Route Planner". A DisplayName takes precedence over it.
  const struct Case_t {
    std::string description;
    std::string tail;
    std::wstring name;
  } cases[] = {
      {"Route Planner Software", "", L"Route Planner"},
      {"Route Planner Software Edition", "", L"Route Planner"},
      {"Route Planner", "", L"Route Planner"},
      {"Route Planner Software", "<DisplayName>Route Planner for the Whole Family</DisplayName>\n",
       L"Route Planner for the Whole Family"},
  };
  for (const Case_t& c : cases) {
    SCOPED_TRACE(c.description + c.tail);
    const auto path = dir.Write("QuarnInfo.xml", ProxyStatus(c.description, c.tail));
    const gdx::DeviceProxy_t proxy(path.wstring());
    const std::wstring& name = proxy.GetName();
    EXPECT_EQ(name, c.name);
    // The document lists the same protocols that give a Palm unit {2, 3, 4, 6, 7}, but a proxy
    // reports only 9.
    EXPECT_EQ(proxy.GetCapabilities(), std::set<int>{9});
  }
  const auto path = dir.Write("QuarnInfo.xml", ProxyStatus("Route Planner Software", "", 3735928559u));
  gdx::DeviceProxy_t proxy(path.wstring());
  EXPECT_EQ(proxy.GetUnitId(), 3735928559u);
  // Read afresh on every call.
  dir.Write("QuarnInfo.xml", ProxyStatus("Trip Builder", "", 12));
  EXPECT_EQ(proxy.GetName(), L"Trip Builder");
  EXPECT_EQ(proxy.GetUnitId(), 12u);

  // Another document, or none at all: a communication failure.
  dir.Write("QuarnInfo.xml", "<?xml version=\"1.0\"?><Other/>");
  EXPECT_THROW(proxy.GetName(), glo::CommunicationsError_t);
  std::filesystem::remove(path);
  // The proxy outlives its file: a missing file makes the calls fail but leaves the object usable.
  EXPECT_THROW(proxy.GetName(), glo::CommunicationsError_t);
  EXPECT_THROW(proxy.GetUnitId(), glo::CommunicationsError_t);
}

// The status-file finder makes a proxy of the user's own status file in
// the private temporary folder.
TEST(DeviceProxy, FoundByTheStatusFileFinder) {
  const std::filesystem::path status = win::FileSystemPath(gdx::GetQuarnInfoPath());
  { std::ofstream(status) << ProxyStatus("Route Planner Software", ""); }
  // The finder creates its proxies through this factory, so it has to be set before the search.
  gdx::SetDeviceProxyFactory(gdx::CreateDeviceProxy);
  std::vector<gdx::Device_t*> devices;
  gdx::QuarnProxyDeviceFinder_t().Find(devices);
  // Removed before the first ASSERT, which could leave the test early and let the file turn up in
  // later searches.
  std::filesystem::remove(status);
  ASSERT_EQ(devices.size(), 1u);
  auto* proxy = dynamic_cast<gdx::DeviceProxy_t*>(devices[0]);
  ASSERT_NE(proxy, nullptr);
  EXPECT_EQ(proxy->GetPath(), gdx::GetQuarnInfoPath());
  for (gdx::Device_t* d : devices) delete d;
}

}  // namespace
