// A simulated Windows Mobile handheld with its description file, the
// navigation application and a storage card, connected for the test, and
// its unit with the location chooser made on a page of its own.
#pragma once

#include "AFX_Resources.h"
#include "GDX_DavizaDeviceFile.h"
#include "GDX_WindowsMobile.h"
#include "PPD_Rapi.h"
#include "PPD_SettingsDialog.h"
#include "TempDir.h"
#include "rapi.h"
#include "ui.h"
#include "ui_template.h"

#include <filesystem>
#include <fstream>
#include <memory>

namespace {

// Lays out a handheld's files as a real folder tree and registers it with rapi, so that device
// code reaches it like a connected unit. The constructor fills the tree before it registers the
// handheld, and the destructor unregisters it. Tests add files with Put, take a unit from Unit,
// deliver to it, then read the outcome through On and hh. The registration is shared by the whole
// process, so keep one instance alive at a time.
class SimHandheld_t {
 public:
  explicit SimHandheld_t(const std::filesystem::path& folder)
      : hh(std::make_shared<rapi::SimulatedHandheld_t>(folder / "handhelds" / "Kelo 5")) {
    ui::Application_t::Ensure(L"Zirareroz");
    afx::InstallResourceLoader();
    Put("Daviza/DavizaDevice.XML", Description());
    Put("Daviza/Zel.exe", "");
    std::filesystem::create_directories(hh->GetFolder() / "SD Card");
    rapi::SetHandheldForTesting(hh);
    host.Create({});
  }
  ~SimHandheld_t() { rapi::SetHandheldForTesting(nullptr); }

  // Makes missing parent folders first, since ofstream creates none, and replaces a file already
  // there. Binary mode keeps the bytes exactly as given.
  void Put(const std::string& path, const std::string& bytes) const {
    std::filesystem::create_directories((hh->GetFolder() / path).parent_path());
    std::ofstream(hh->GetFolder() / path, std::ios::binary) << bytes;
  }
  // The path must be relative: with a leading slash, the / operator would drop the handheld's
  // folder.
  std::filesystem::path On(const std::string& path) const { return hh->GetFolder() / path; }

  // The unit, its POI chooser made and the location row chosen.
  std::unique_ptr<gdx::WindowsMobileDevice_t> Unit(int row) {
    auto unit = std::make_unique<gdx::WindowsMobileDevice_t>(L"/Daviza/DavizaDevice.XML",
                                                             gdx::DavizaDeviceFileFactory_t());
    ui::Dialog_t* panel = unit->CreateSettingsWindow({24}, host);
    unit->UpdateSettingsWindow(gdx::DataKindSet_t{0}, host);
    // Rows count from 0 in the order of the File entries in Description: row 1 is the storage
    // card's /SD Card/Daviza/POI/.
    panel->GetDlgItem(ppd::SettingsDialog_t::kList).SetCurSel(row);
    return unit;
  }

  // The two File entries differ only in Path, which gives the chooser two locations to offer.
  static std::string Description() {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<Device xmlns=\"http://www.daviza.com/xmlschemas/DavizaDevice/v2\">\n"
           "<Model><PartNumber>KEL-00500-01</PartNumber><SoftwareVersion>310</SoftwareVersion>"
           "<Description>Kelo 5</Description></Model><Id>4242</Id>\n"
           "<MassStorageMode><DataType><Name>CustomPOI</Name>\n"
           "<File><Specification><Identifier>VLX0.0</Identifier></Specification>"
           "<Location><Path>/Daviza/POI/</Path><BaseName>poi</BaseName><FileExtension>vlx</FileExtension></Location>"
           "<TransferDirection>InputToUnit</TransferDirection></File>\n"
           "<File><Specification><Identifier>VLX0.0</Identifier></Specification>"
           "<Location><Path>/SD Card/Daviza/POI/</Path><BaseName>poi</BaseName><FileExtension>vlx</FileExtension>"
           "</Location><TransferDirection>InputToUnit</TransferDirection></File>\n"
           "</DataType><UpdateFile><PartNumber>KEL-00500-01</PartNumber>"
           "<Version><Major>3</Major><Minor>10</Minor></Version></UpdateFile></MassStorageMode></Device>\n";
  }

  std::shared_ptr<rapi::SimulatedHandheld_t> hh;
  // Parent of the panel that Unit makes, so a unit should not outlive this fixture.
  ui::Dialog_t host{ui::ParseTemplate("dialog 200 100 font=8\n")};
};

}  // namespace
