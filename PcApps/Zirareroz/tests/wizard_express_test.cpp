// The wizard's express road to each kind of unit: a serial GPS unit, a
// drive, the handhelds, and the remove road on a card.

#include "UserWalk.h"

namespace {

// Express to a GPS unit on a serial port: the unit's POI region ends up
// holding exactly the file a save to a folder writes from the same input.
TEST_F(UserWalkTest, ExpressToASerialGpsUnitWritesItsPoiRegion) {
  tst::SimFixture_t fixture;
  fixture.description = "Brackenridge Nav 2 Software";
  fixture.protocols = {{'A', 10}, {'A', 100}, {'D', 108}, {'A', 917}, {'D', 917}};
  tst::SimCore_t core(fixture);
  tst::PtyUnit_t pty(core);
  spo::SerialSettings_t& serial = spo::SerialSettings_t::Instance();
  serial.GetDoSerial().Set(true);
  serial.GetDoAutoSerial().Set(false);
  serial.GetSerialPort().Set(pty.GetPortName());
  const std::wstring unitName = L"Brackenridge Nav 2 (" + pty.GetPortName() + L")";
  gdx::DeviceSettings_t::Instance().GetLastDevice().Set(unitName);

  gdx::Device_t* selected = nullptr;
  ASSERT_NO_FATAL_FAILURE(ToUnitPage(selected));
  EXPECT_EQ(selected->GetName(), unitName);
  ASSERT_NO_FATAL_FAILURE(ToFinishPage());
  Shot("page-finish-gps-unit.png");
  EXPECT_TRUE(m_boxes.Shown().empty());

  std::string saved;
  ASSERT_NO_FATAL_FAILURE(SaveTheSameToAFolder(saved));
  const std::vector<std::uint8_t> region = core.Region(46);
  EXPECT_EQ(Unstamped(std::string(region.begin(), region.end())), Unstamped(saved));
  Enter();
  serial.GetDoSerial().Set(false);
  serial.GetSerialPort().Set(L"");
}

}  // namespace

namespace {

// Express to a mass-storage unit, a folder registered as a removable drive
// with a description file: the POI file lands where that file names it and
// holds exactly what a save to a folder writes from the same input.
TEST_F(UserWalkTest, ExpressToADriveWritesThePathItsDescriptionNames) {
  const tst::TempDir_t drive;
  drive.Write("Daviza/DavizaDevice.xml", kHikeDescription);
  drive.Write("Daviza/POI/custom.vlx", "the POIs of last week");
  vol::SetFolderDrives({{drive.Path().string(), "HIKE", true, true, {}, 0}});
  spo::SerialSettings_t::Instance().GetDoSerial().Set(false);
  gdx::DeviceSettings_t::Instance().GetLastDevice().Set(L"Tervane Hike 2");

  gdx::Device_t* selected = nullptr;
  ASSERT_NO_FATAL_FAILURE(ToUnitPage(selected));
  EXPECT_EQ(selected->GetName(), L"Tervane Hike 2");
  Shot("page-unit-drive.png");
  ASSERT_NO_FATAL_FAILURE(ToFinishPage());
  Shot("page-finish-drive.png");
  EXPECT_TRUE(m_boxes.Shown().empty());

  std::string saved;
  ASSERT_NO_FATAL_FAILURE(SaveTheSameToAFolder(saved));
  EXPECT_EQ(Unstamped(tst::ReadFile(drive.Path("Daviza/POI/custom.vlx"))), Unstamped(saved));
  Enter();
  vol::SetFolderDrives({});
}

}  // namespace

namespace {

// Express to a Windows Mobile handheld on the simulated connection: the
// finder makes the unit from its description file, the chooser offers
// "Memory" and the storage card, and the built file lands in the card's POI
// folder while the navigation application imports.
TEST_F(UserWalkTest, ExpressToAWindowsMobileHandheldFillsItsChosenLocation) {
  tst::TempDir_t sim;
  const std::filesystem::path root = sim.Path() / "handhelds" / "Kelo 5";
  sim.Write("handhelds/Kelo 5/Daviza/Zel.exe", "");
  sim.Write("handhelds/Kelo 5/Daviza/DavizaDevice.XML", KeloDescription({"/Daviza/POI/", "/SD Card/Daviza/POI/"}));
  sim.Write("handhelds/Kelo 5/SD Card/Daviza/POI/poi.vlx", "old");
  setenv("DAVIZA_SIMULATED_DEVICES", sim.Path().c_str(), 1);
  gdx::DeviceSettings_t::Instance().GetLastDevice().Set(L"Kelo 5 (Unit ID 4242)");
  gdx::DeviceSettings_t::Instance().GetWindowsMobileLocation().Set(L"SD Card");

  gdx::Device_t* selected = nullptr;
  ASSERT_NO_FATAL_FAILURE(ToUnitPage(selected));
  EXPECT_NE(dynamic_cast<gdx::WindowsMobileDevice_t*>(selected), nullptr);
  // The picker, grown for the handheld's settings, stays on the page.
  auto* unitPage = dynamic_cast<kw::UnitSelectionPage_t*>(Sheet().GetActivePage());
  ASSERT_NE(unitPage, nullptr);
  EXPECT_LE(unitPage->GetPicker().GetWindow().GetWindowRect().bottom,
            Sheet().GetActivePage()->GetWindow().GetWindowRect().bottom);
  Shot("page-units-handheld.png");
  ASSERT_NO_FATAL_FAILURE(ToFinishPage());
  EXPECT_TRUE(m_boxes.Shown().empty());

  std::string saved;
  ASSERT_NO_FATAL_FAILURE(SaveTheSameToAFolder(saved));
  EXPECT_EQ(Unstamped(tst::ReadFile(root / "SD Card/Daviza/POI/poi.vlx")), Unstamped(saved));
  EXPECT_FALSE(std::filesystem::exists(root / "Daviza/POI/poi.vlx"));
  EXPECT_EQ(tst::ReadFile(sim.Path() / "handhelds/Kelo 5.processes"),
            "/Daviza/Zel.exe\t-entergpximport\n/Daviza/Zel.exe\t-exitgpx\n");
  Enter();
  unsetenv("DAVIZA_SIMULATED_DEVICES");
  gdx::DeviceSettings_t::Instance().GetWindowsMobileLocation().Set(L"");
}

// Express to a Palm handheld whose HotSync desktop is set up as the README
// tells and no more (no key of the maker's in the machine's settings): the
// finder makes the user's unit, and the built file waits, whole, in the
// user's install queue for the next HotSync.
TEST_F(UserWalkTest, ExpressToAPalmHandheldQueuesItForTheNextHotSync) {
  tst::TempDir_t sim;
  for (const char* library : {"CondMgr.dll", "UserData.dll", "InstAide.dll"}) sim.Write(std::string("palm/") + library, "");
  sim.Write("palm/users.txt", "7\tAnn Orrin\tAnnO\n");
  sim.Write("palm/conduits.txt", "ZPST\tPdaStatus\tPdaStatus.xml\n");
  const std::string status = ReadmePdaStatus();
  ASSERT_NE(status.find("Id=\"917\""), std::string::npos) << status;
  sim.Write("palm/data/AnnO/PdaStatus/PdaStatus.xml", status);
  setenv("DAVIZA_SIMULATED_DEVICES", sim.Path().c_str(), 1);
  spo::SerialSettings_t::Instance().GetDoSerial().Set(false);
  gdx::DeviceSettings_t::Instance().GetLastDevice().Set(L"Zelpad (Ann Orrin)");

  gdx::Device_t* selected = nullptr;
  ASSERT_NO_FATAL_FAILURE(ToUnitPage(selected));
  EXPECT_NE(dynamic_cast<gdx::Palm_t*>(selected), nullptr);
  ASSERT_NO_FATAL_FAILURE(ToFinishPage());
  EXPECT_TRUE(m_boxes.Shown().empty());

  std::string saved;
  ASSERT_NO_FATAL_FAILURE(SaveTheSameToAFolder(saved));
  ASSERT_LE(saved.size(), 4096u);  // one record of the stream database
  const std::string queued = tst::ReadFile(sim.Path() / "palm/data/AnnO/Install/POI.VLX.PDB");
  ASSERT_GT(queued.size(), saved.size());
  EXPECT_EQ(queued.substr(0, 8), std::string("POI.VLX\0", 8));
  EXPECT_EQ(Unstamped(queued.substr(queued.size() - saved.size())), Unstamped(saved));
  registry::HKEY key = nullptr;
  EXPECT_EQ(registry::OpenKey(registry::HKEY_LOCAL_MACHINE, L"Software\\Daviza\\Zelpad", registry::KEY_READ, &key),
            2u);
  Enter();
  unsetenv("DAVIZA_SIMULATED_DEVICES");
  spo::SerialSettings_t::Instance().GetDoSerial().Set(true);
}

// Express to a Pocket PC on the simulated connection: a handheld without a
// description file whose navigation application answers is a Pocket PC
// unit; its chooser offers the POI location, and the built file is written
// into it through the application.
TEST_F(UserWalkTest, ExpressToAPocketPcWritesItsPoiLocation) {
  tst::TempDir_t sim;
  sim.Write("handhelds/Kelo Pocket 2/Storage/readme.txt", "");
  sim.Write("handhelds/Kelo Pocket 2.zel",
            "version 110\nunit 7 310 4711 Kelo Pocket 2\nprotocol A100 D108 A917 D917\n"
            "location 1 0 9000000 Main Memory|\\Maps\nlocation 2 0 500000 Card|\\Card\\POI\n");
  setenv("DAVIZA_SIMULATED_DEVICES", sim.Path().c_str(), 1);
  gdx::DeviceSettings_t::Instance().GetLastDevice().Set(L"Kelo Pocket 2");
  gdx::DeviceSettings_t::Instance().GetPpdLocation().Set(L"");

  gdx::Device_t* selected = nullptr;
  ASSERT_NO_FATAL_FAILURE(ToUnitPage(selected));
  EXPECT_NE(dynamic_cast<gdx::PocketPD_t*>(selected), nullptr);
  ASSERT_NO_FATAL_FAILURE(ToFinishPage());
  EXPECT_TRUE(m_boxes.Shown().empty());

  std::string saved;
  ASSERT_NO_FATAL_FAILURE(SaveTheSameToAFolder(saved));
  EXPECT_EQ(Unstamped(tst::ReadFile(sim.Path() / "handhelds/Kelo Pocket 2/Card/POI/ZelWrite.bin")), Unstamped(saved));
  Enter();
  unsetenv("DAVIZA_SIMULATED_DEVICES");
}

}  // namespace

namespace {

// "Remove all" on a card, the question answered in the desktop's own box:
// the finish page has Finish focused, Enter ends the wizard, and the card
// holds a POI file without points, not a file of 0 bytes.
TEST_F(UserWalkTest, EnterFinishesTheRemoveRoad) {
  tst::TempDir_t card;
  card.Write("daviza/poi/poi.vlx", "the POIs of last year");
  vol::SetFolderDrives({{card.Path().string(), "CARD", true, true, {}, 0}});
  spo::SerialSettings_t::Instance().GetDoSerial().Set(false);
  gdx::Device_t* selected = nullptr;
  ASSERT_NO_FATAL_FAILURE(ToUnitPage(selected));
  Click(Button(ui::ID_WIZNEXT));
  ASSERT_EQ(Page(), kw::kOverridePage);
  Shot("page-override.png");
  Click(Item(1044));

  afx::DesktopMessageBox_t desktopBoxes;
  afx::SetMessageBoxService(&desktopBoxes);
  std::wstring question;
  int tries = 0;
  m_frame.OnMessageDo(ui::WM_APP + 41, [&](std::uintptr_t, std::intptr_t) -> std::intptr_t {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) {
      if (++tries < 1000) m_frame.GetWindow().PostMessage(ui::WM_APP + 41);
      return 0;
    }
    question = box->text().toStdWString();
    box->button(QMessageBox::Yes)->click();
    return 0;
  });
  m_frame.GetWindow().PostMessage(ui::WM_APP + 41);
  Click(Button(ui::ID_WIZNEXT));
  afx::SetMessageBoxService(&m_boxes);
  EXPECT_EQ(question, Text(2051));
  ASSERT_EQ(Page(), kw::kFinishPage);
  // The desktop gives the window back its focus when the box has gone.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (QApplication::activeWindow() == nullptr && std::chrono::steady_clock::now() < deadline) {
    ui::PumpMessages();
    std::this_thread::yield();
  }
  ui::PumpMessages();
  EXPECT_TRUE(Button(ui::ID_WIZFINISH).HasFocus());
  Shot("page-finish-removed.png");
  Enter();
  EXPECT_TRUE(m_frame.HasEnded());
  EXPECT_EQ(m_frame.GetEndResult(), ui::IDOK);
  const std::string left = tst::ReadFile(card.Path("daviza/poi/poi.vlx"));
  EXPECT_GT(left.size(), 16u);
  EXPECT_EQ(left.substr(8, 8), "DIVEZO00");
  EXPECT_TRUE(m_help.opened.empty());
  vol::SetFolderDrives({});
}

}  // namespace
