// The Palm handheld unit and its finder against the simulated HotSync desktop.
#include "AFX_Resources.h"
#include "GDB_Database.h"
#include "GDX_Capabilities.h"
#include "GDX_DeviceSettings.h"
#include "GDX_Palm.h"
#include "PLM_Libraries.h"
#include "ScriptedMessageBox.h"
#include "SimPalm.h"
#include "StreamBytes.h"
#include "TempDir.h"
#include "WIN_RegKey.h"
#include "ui.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Data 108 sits under two of the three applications, so a reader of this block meets the same data
// id twice. The same block also fills the status file of the unit id test, where only the id
// matters.
const std::string kTrailProtocols =
    "<Application Id=\"100\"><Data Id=\"108\"/></Application>"
    "<Application Id=\"200\"><Data Id=\"202\"/><Data Id=\"108\"/></Application>"
    "<Application Id=\"300\"><Data Id=\"301\"/></Application>";

// The simulated desktop and its user have to exist before this call, because construction already
// looks for the Palm libraries and throws PalmMissing_t without them.
gdx::Palm_t Unit(const std::wstring& user) { return gdx::Palm_t(user, gdx::CapabilitiesFinderList_t::Instance()); }

TEST(Palm, NameAndCapabilitiesFromStatusFileOrConduits) {
  struct Case {
    const char* what;
    // Empty means SetConduits is not called at all and the simulator keeps its own set. A dash
    // means it is called with an empty list.
    std::string conduits;  // creators, empty: all four
    std::string status;    // empty: no file
    std::wstring name;
    // Compared as a whole set, so one capability too many fails the case just as one missing does.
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
    // A new desktop for each case, so no conduit or status file of the case before can leak into
    // the next.
    tst::SimPalm_t palm;
    palm.AddUser(7, "Bob");
    if (!c.conduits.empty()) {
      std::string lines;
      // For the dash the stream is empty, the loop below adds nothing and SetConduits receives an
      // empty string.
      std::istringstream creators(c.conduits == "-" ? "" : c.conduits);
      for (std::string creator; creators >> creator;) {
        // ZPST alone gets a third column with its file name: "ZFLT ZPST" becomes the lines ZFLT, x
        // and ZPST, PdaStatus, PdaStatus.xml, with tabs between the columns.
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
  // Neither 24 nor 1 is in the set that GetCapabilities returned for this same setup in the first
  // case, so the Supports calls accept more than that set lists.
  EXPECT_TRUE(unit.SupportsCapabilities({24}));
  EXPECT_TRUE(unit.SupportsCapability(1));
  EXPECT_FALSE(unit.SupportsCapabilities({2, 3}));
  palm.RemoveLibrary("CondMgr.dll");
  EXPECT_THROW(Unit(L"Bob"), plm::PalmMissing_t);
}

TEST(Palm, UnitIdComesFromTheStatusFile) {
  tst::SimPalm_t palm;
  palm.AddUser(7, "Bob");
  gdx::Palm_t unit = Unit(L"Bob");
  // Without a status file the id is an error, not zero. The same unit answers once the file is
  // written, so the failure is not remembered. The id lies above 2147483647 and would turn
  // negative in a signed 32-bit value.
  EXPECT_THROW(unit.GetUnitId(), glo::CommunicationsError_t);
  palm.WriteStatus("Bob", tst::PdaStatusXml(kTrailProtocols, 3735928559u, ""));
  EXPECT_EQ(unit.GetUnitId(), 3735928559u);
}

TEST(Palm, FinderMakesOneUnitPerUserWhenTheKeyExists) {
  tst::SimPalm_t palm;
  palm.AddUser(7, "Bob");
  palm.AddUser(8, "Ann");
  // The maker's key is looked for once a run: it is there from the start.
  const win::RegKey_t maker(win::GetLocalMachineKey(), L"Software\\Daviza", win::RegKey_t::KeyCreator_t());
  std::vector<gdx::Device_t*> devices;
  gdx::PalmDeviceFinder_t().Find(devices);
  EXPECT_TRUE(devices.empty());  // no "Zelpad" key
  const win::RegKey_t key(maker, L"Zelpad", win::RegKey_t::KeyCreator_t());
  gdx::PalmDeviceFinder_t().Find(devices);
  ASSERT_EQ(devices.size(), 2u);
  // Bob was added first and has the lower id, yet Ann comes first: the order is not that of
  // adding.
  EXPECT_EQ(devices[0]->GetName(), L"Zelpad (Ann)");
  EXPECT_EQ(devices[1]->GetName(), L"Zelpad (Bob)");
  // The finder hands over raw pointers that the caller must delete. The vector is then cleared so
  // that the next search is checked from empty.
  for (gdx::Device_t* device : devices) delete device;
  devices.clear();
  // The finder answers a missing library with no units instead of an exception, even though the
  // users and the key are still there.
  palm.RemoveLibrary("InstAide.dll");
  gdx::PalmDeviceFinder_t().Find(devices);
  EXPECT_TRUE(devices.empty());
}

TEST(Palm, InstallLocationPanel) {
  tst::SimPalm_t palm;
  palm.AddUser(7, "Bob");
  // Card B is given before Card A, and the third volume has another type, so the list checks below
  // cover both sorting and filtering.
  palm.SetVolumes("Bob", "2\tsdig\tCard B\n3\tsdig\tCard A\n4\tpose\tEmulated\n");
  gdx::DeviceSettings_t::Instance().GetPalmLocation().Set(L"CARD B");
  gdx::Palm_t unit = Unit(L"Bob");
  // Until a panel exists the saved card is not used for the answer, and asking must not overwrite
  // the saved setting.
  EXPECT_EQ(unit.GetInstallLocation(), L"Internal Storage");  // no panel yet
  EXPECT_EQ(gdx::DeviceSettings_t::Instance().GetPalmLocation().Get(), L"CARD B");
  ui::Application_t::Ensure(L"Zirareroz");
  afx::InstallResourceLoader();
  ui::Dialog_t host(9401);
  ASSERT_TRUE(host.Create({}));
  ui::Dialog_t* panel = unit.CreateSettingsWindow({24}, host);
  ASSERT_NE(panel, nullptr);
  // A second request gives back the existing panel, also for another capability that the panel
  // serves. Capability 2 is refused with an assertion.
  EXPECT_EQ(unit.CreateSettingsWindow({0}, host), panel);
  EXPECT_THROW(unit.CreateSettingsWindow({2}, host), glo::Assert_t);
  const ui::Window_t list = panel->GetDlgItem(8412);
  ASSERT_EQ(list.GetCount(), 3);
  EXPECT_EQ(list.GetLBText(0), L"Internal Storage");
  EXPECT_EQ(list.GetLBText(1), L"Card A");
  EXPECT_EQ(list.GetLBText(2), L"Card B");
  // The saved CARD B finds Card B without regard to case, which is row 2 after the internal
  // storage and Card A.
  EXPECT_EQ(list.GetCurSel(), 2);
  list.SetCurSel(1);
  EXPECT_EQ(unit.GetInstallLocation(), L"Card A");
  EXPECT_EQ(gdx::DeviceSettings_t::Instance().GetPalmLocation().Get(), L"Card A");
  // The settings object is shared by the whole process, so the choice is emptied for later tests.
  gdx::DeviceSettings_t::Instance().GetPalmLocation().Set(L"");
}

TEST(Palm, ReceiveReadsTheTrackConduitsFile) {
  tst::SimPalm_t palm;
  tst::TempDir_t dir;
  palm.AddUser(7, "Bob");
  gdx::Palm_t unit = Unit(L"Bob");
  tst::ScriptedMessageBox_t boxes;
  const std::wstring noTracks = L"The selected device has no tracks on it.";
  const std::wstring otherVersion =
      L"Zirareroz cannot open this data because it was created for a different version of Zirareroz.";

  // Builds a document with one track record. Only the data version varies: 109 is read, 110 is
  // refused as too new.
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
      {"tracks", "t.trk", trackFile(109), L""},
  };
  for (const Case& c : cases) {
    // Removed first, so a case without a file cannot pick up the one written before it.
    std::filesystem::remove(dir.Path("t.trk"));
    if (!c.file.empty()) dir.Write("t.trk", c.file);
    palm.SetSettings("Bob", c.setting.empty() ? "" : "TrackConduit\tFileName\t" + dir.Path(c.setting).string() + "\n");
    // The boxes pile up over all cases, so each case counts from here.
    const std::size_t before = boxes.Shown().size();
    if (c.message.empty()) {
      const gdb::Database_t& received = unit.ReceiveWithDialog(gdx::DataKindSet_t{});
      EXPECT_EQ(received.GetTracks().size(), 1u) << c.what;
      EXPECT_EQ(boxes.Shown().size(), before) << c.what;
    } else {
      EXPECT_THROW(unit.ReceiveWithDialog(gdx::DataKindSet_t{}), gdx::IncompleteTransfer_t) << c.what;
      // Stops here when no box came, since back() must not be called on an empty list.
      ASSERT_EQ(boxes.Shown().size(), before + 1) << c.what;
      EXPECT_EQ(boxes.Shown().back().text, c.message) << c.what;
      EXPECT_EQ(boxes.Shown().back().type, 0x30u);
    }
  }
}

}  // namespace
