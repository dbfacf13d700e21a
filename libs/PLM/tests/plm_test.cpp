// The HotSync desktop calls against the simulated desktop, the database
// writers against hand-written bytes, and the PDA status document.
#include "FakeClock.h"
#include "PLM_ImgToPdb.h"
#include "PLM_Libraries.h"
#include "PLM_PdaStatusFile.h"
#include "SimPalm.h"
#include "TempDir.h"
#include "WIN_Error.h"
#include "XML_Exception.h"
#include "ps1/PS1_PdaStatus_t.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using hsd::Entry_t;

// Tests the plm operations against tst::SimPalm_t, a simulated desktop whose results can be forced
// through Inject, and against files in a temporary folder. Apart from the test of missing
// libraries, the tests on the desktop make the simulation first and then hold a Libraries_t, which
// the functions that do not load for themselves need. The database tests fix the clock, because
// the dates go into the header, and compare the output with bytes spelled out in hex. The status
// tests write XML into a user's folder and read it back through PdaStatusFile_t.
std::string Hex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    if (hex[i] == ' ') {
      // Together with the loop's step of 2 this moves on by one character, so spaces may stand
      // between bytes but not inside one.
      --i;
      continue;
    }
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  // The i / 251 term keeps the sequence from repeating every 256 bytes, so records do not start
  // alike: byte 0 is 0, byte 4096 is 16 and byte 32768 is 130. Slices written in the wrong order
  // would show.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  return bytes;
}

TEST(PalmDesktop, MissingLibrariesAreToldApart) {
  EXPECT_FALSE(plm::IsPalmDesktopInstalled());  // nothing configured
  EXPECT_THROW(plm::Libraries_t(), plm::PalmMissing_t);
  {
    tst::SimPalm_t palm;
    EXPECT_TRUE(plm::IsPalmDesktopInstalled());
    // Libraries_t loads CondMgr, UserData and InstAide in that order and throws at the first
    // failure. Removing them from the back therefore gives each its own error, and UserData is
    // reported although InstAide is gone as well.
    palm.RemoveLibrary("InstAide.dll");
    EXPECT_THROW(plm::Libraries_t(), plm::InstaideMissing_t);
    palm.RemoveLibrary("UserData.dll");
    EXPECT_THROW(plm::Libraries_t(), plm::UserDataMissing_t);
    EXPECT_FALSE(plm::IsPalmDesktopInstalled());
  }
  // A new simulation has its libraries again, so the failure below comes from the path query
  // alone.
  tst::SimPalm_t palm;
  hsd::Simulation().Inject(Entry_t::DesktopPath, {-3});
  EXPECT_THROW(plm::Libraries_t(), plm::PalmMissing_t);
}

TEST(PalmDesktop, UsersConduitsAndFolders) {
  tst::SimPalm_t palm;
  const plm::Libraries_t libraries;
  palm.AddUser(9, "Ann", "AnnA");
  palm.AddUser(7, "Bob");
  palm.AddUser(12, "Bob", "Bob2");  // a later user of the same name wins
  EXPECT_EQ(plm::GetHotSyncUsers(), (plm::UserMap_t{{L"Ann", 9}, {L"Bob", 12}}));
  // The result is forced once, on the first call of that entry, which is the one for Ann; the two
  // users named Bob are read normally.
  for (const Entry_t entry : {Entry_t::UserId, Entry_t::UserName}) {
    hsd::Simulation().Inject(entry, {-2});  // the first user cannot be read: left out
    EXPECT_EQ(plm::GetHotSyncUsers(), (plm::UserMap_t{{L"Bob", 12}}));
  }
  for (const std::int32_t count : {0, -1}) {
    hsd::Simulation().Inject(Entry_t::UserCount, {count});
    EXPECT_TRUE(plm::GetHotSyncUsers().empty());
  }

  EXPECT_EQ(plm::GetUserIdFromName(L"Ann"), 9u);
  try {
    plm::GetUserIdFromName(L"Nobody");
    FAIL();
  } catch (const plm::Error_t& e) {
    EXPECT_EQ(e.GetCode(), hsd::kNotFound);
    EXPECT_EQ(e.GetMessage(), L"Error code: -1");
    EXPECT_EQ(e.GetSubId(), "-1");
  }
  EXPECT_EQ(plm::GetUserFolder(9), (palm.Root() / "data" / "AnnA").wstring());
  // This call succeeds only with a positive result, so 0 is already a failure.
  hsd::Simulation().Inject(Entry_t::DataFolder, {0});
  EXPECT_THROW(plm::GetDataFolder(), plm::Error_t);

  EXPECT_TRUE(plm::IsConduitInstalled("ZPST"));
  EXPECT_FALSE(plm::IsConduitInstalled("QQQQ"));
}

TEST(PalmDesktop, VolumesOfAUser) {
  tst::SimPalm_t palm;
  const plm::Libraries_t libraries;
  palm.AddUser(7, "Bob");
  palm.AddUser(8, "Eve");
  // A user without volumes gives an empty map from the listing but an exception from the search by
  // name.
  EXPECT_TRUE(plm::GetUserVolumes(L"Eve").empty());
  EXPECT_THROW(plm::FindVolumeByName(8, L"Card A"), plm::Exception_t);
  // Longer than the 256 bytes first offered, so reading it takes the second GetVolumeName call.
  const std::string longName(300, 'L');
  // One volume a line: id, media type and name, parted by tabs. Ids 3 and 9 share a name, and 4, 5
  // and 11 have the types the listing leaves out.
  palm.SetVolumes("Bob", "3\tsdig\tCard B\n"
                         "4\tpose\tEmulator\n"
                         "5\tpnps\tPlug\n"
                         "6\tsdig\t" + longName + "\n"
                         "9\tmmcd\tCard B\n"
                         "11\tpose\tCard A\n");
  const plm::VolumeMap_t volumes = plm::GetUserVolumes(L"Bob");
  // Of the two Card B volumes the map keeps 9, the later one; Card A is missing since its type is
  // pose.
  EXPECT_EQ(volumes, (plm::VolumeMap_t{{L"Card B", 9}, {std::wstring(300, L'L'), 6}}));
  // No media filter here; the later of two equal names wins; case counts.
  EXPECT_EQ(plm::FindVolumeByName(7, L"Card B"), 9u);
  EXPECT_EQ(plm::FindVolumeByName(7, L"Card A"), 11u);
  EXPECT_EQ(plm::FindVolumeByName(7, std::wstring(300, L'L')), 6u);
  EXPECT_THROW(plm::FindVolumeByName(7, L"card b"), plm::Exception_t);
  hsd::Simulation().Inject(Entry_t::VolumeType, {-7});
  EXPECT_THROW(plm::GetUserVolumes(L"Bob"), plm::Error_t);
  hsd::Simulation().Inject(Entry_t::VolumeCount, {-9});
  EXPECT_THROW(plm::FindVolumeByName(7, L"Card B"), plm::Error_t);
}

TEST(PalmDesktop, InstallQueuesTheFileWithOneRetryWhenBusy) {
  tst::SimPalm_t palm;
  tst::TempDir_t dir;
  const plm::Libraries_t libraries;
  palm.AddUser(7, "Bob");
  palm.SetVolumes("Bob", "3\tsdig\tCard A\n");
  const auto file = dir.Write("POI.VLX.PDB", "database");

  plm::InstallToHandheld(L"Bob", file.wstring());
  EXPECT_EQ(tst::ReadFile(palm.Queue("Bob") / "POI.VLX.PDB"), "database");
  plm::InstallToCard(7, 3, file.wstring());
  EXPECT_EQ(tst::ReadFile(palm.CardQueue("Bob", 3) / "POI.VLX.PDB"), "database");

  struct Case {
    // Results forced on the install and prepare calls in turn. Once they are used up the
    // simulation answers for itself, so {-512} is one busy answer followed by a success.
    std::vector<std::int32_t> install, prepare;
    std::int32_t code;  // 0: queued
    // Install calls expected: 2 when the busy answer led to a retry, 1 when prepare failed or the
    // error was not -512.
    int installs;
  } const cases[] = {
      {{-512}, {}, 0, 2},
      {{-512, -512}, {}, -512, 2},
      {{-512}, {-3}, -3, 1},
      {{-523}, {}, -523, 1},
      {{-504}, {}, -504, 1},
  };
  for (const bool card : {false, true}) {
    for (const Case& c : cases) {
      hsd::Simulation().ClearInjected();
      // Otherwise a file queued by an earlier case would make a failed install look as if it had
      // queued one.
      std::filesystem::remove_all(palm.Queue("Bob"));
      hsd::Simulation().Inject(card ? Entry_t::CardInstall : Entry_t::Install, c.install);
      hsd::Simulation().Inject(card ? Entry_t::PrepareCardInstall : Entry_t::PrepareInstall, c.prepare);
      std::int32_t code = 0;
      try {
        if (card) {
          plm::InstallToCard(7, 3, file.wstring());
        } else {
          plm::InstallToHandheld(L"Bob", file.wstring());
        }
      } catch (const plm::Error_t& e) {
        code = e.GetCode();
      }
      EXPECT_EQ(code, c.code) << card << " " << c.install.size();
      EXPECT_EQ(hsd::Simulation().Calls(card ? Entry_t::CardInstall : Entry_t::Install), c.installs);
      EXPECT_EQ(std::filesystem::exists((card ? palm.CardQueue("Bob", 3) : palm.Queue("Bob")) / "POI.VLX.PDB"),
                c.code == 0);
    }
  }
}

// Header of a database named "POI.VLX" of the given type and attributes,
// written at the test clock's time (2009-01-01, 0xC581B800 since 1904).
std::string Header(const std::string& nameHex, const std::string& attributes, const std::string& type) {
  std::string name = Hex(nameHex);
  name.resize(32, '\0');
  // After the 32 name bytes come 12 for the two 16-bit words and the two dates, 16 zeros, the type
  // at 60, TRVX at 64 and 4 zeros, 72 in all.
  return name + Hex(attributes + "0001" + "C581B800" + "C581B800" + "00000000 00000000 00000000 00000000") +
         type + "TRVX" + Hex("00000000");
}

TEST(PalmDatabases, StreamDatabasesByteForByte) {
  tst::ScopedFakeClock_t clock;
  tst::TempDir_t dir;
  const std::string header = Header("504F492E564C58", "0080", "strm");
  // One byte past a full record, to get a second record of length 1.
  const std::string body4097 = Pattern(4097);
  const std::string body8192 = Pattern(8192);
  struct Case {
    std::string source, expected;
  } const cases[] = {
      // n = 0: the list head and the two bytes 00 04 only.
      {"", header + Hex("00000000 0000 0004")},
      // n = 2, records at 96 and 4200; the second holds one byte.
      {body4097, header + Hex("00000000 0002 00000060 40000000 00001068 40000000 0004") + "DBLK" +
                     Hex("00001000") + body4097.substr(0, 4096) + "DBLK" + Hex("00000001") + body4097.substr(4096)},
      // n = 2, both full; the file ends with the second record.
      {body8192, header + Hex("00000000 0002 00000060 40000000 00001068 40000000 0004") + "DBLK" +
                     Hex("00001000") + body8192.substr(0, 4096) + "DBLK" + Hex("00001000") + body8192.substr(4096)},
  };
  for (const Case& c : cases) {
    const auto source = dir.Write("poi.vlx", c.source);
    plm::FileToStreamPdb(source.wstring(), dir.WPath("POI.VLX.PDB"), L"POI.VLX");
    const std::string written = tst::ReadFile(dir.Path("POI.VLX.PDB"));
    EXPECT_EQ(written.size(), c.expected.size()) << c.source.size();
    EXPECT_TRUE(written == c.expected) << c.source.size();
  }
  // What the last case left: 96 bytes up to the first record and 2 blocks of 4104.
  EXPECT_EQ(tst::ReadFile(dir.Path("POI.VLX.PDB")).size(), 8304u);
  EXPECT_THROW(plm::FileToStreamPdb(dir.WPath("missing"), dir.WPath("x.pdb"), L"x"), win::FileError_t);

  // One byte more than 65535 records hold: only the header is written.
  std::filesystem::resize_file(dir.Write("big", ""), 65535ull * 4096 + 1);
  EXPECT_THROW(plm::FileToStreamPdb(dir.WPath("big"), dir.WPath("big.pdb"), L"big"), glo::OutOfRange_t);
  EXPECT_EQ(std::filesystem::file_size(dir.Path("big.pdb")), 72u);
  // An image spends one record on its size, so 65534 slices fill the 65535 records and the extra
  // byte needs one too many.
  std::filesystem::resize_file(dir.Write("bigimage", ""), 65534ull * 32768 + 1);
  EXPECT_THROW(plm::ImgToPdb(dir.WPath("bigimage"), dir.WPath("big.pdb"), L"big"), glo::OutOfRange_t);
  EXPECT_EQ(std::filesystem::file_size(dir.Path("big.pdb")), 72u);
  // 4 GiB do not fit the 32-bit size of either kind.
  std::filesystem::resize_file(dir.Write("huge", ""), 1ull << 32);
  // Both stop at the cast of the size to 32 bits, before records are counted.
  EXPECT_THROW(plm::FileToStreamPdb(dir.WPath("huge"), dir.WPath("big.pdb"), L"big"), glo::OutOfRange_t);
  EXPECT_THROW(plm::ImgToPdb(dir.WPath("huge"), dir.WPath("big.pdb"), L"big"), glo::OutOfRange_t);
}

TEST(PalmDatabases, MapSetImageAsRecordDatabase) {
  tst::ScopedFakeClock_t clock;
  tst::TempDir_t dir;
  const std::string image = Pattern(65536);
  dir.Write("KVEXSUPP.IMG", image);
  // MakeMapSetPdbPath must yield the KVEXSUPP.PDB read back below, as the test passes it the
  // folder only.
  plm::ImgToPdb(dir.WPath("KVEXSUPP.IMG"), plm::MakeMapSetPdbPath(dir.Path().wstring() + L"/"), L"KVEXSUPP");
  // n = 3: record 0 at 102 (6 bytes), the two slices at 108 and 32876.
  const std::string expected = Header("4B56455853555050", "0000", "data") +
                               Hex("00000000 0003 00000066 40000000 0000006C 40000001 0000806C 40000002") +
                               Hex("00010000 0F 00") + image;
  const std::string written = tst::ReadFile(dir.Path("KVEXSUPP.PDB"));
  // 102 bytes to the end of the record list, 6 of record 0 and the 65536 of the image.
  EXPECT_EQ(written.size(), 65644u);
  EXPECT_TRUE(written == expected);

  dir.Write("small.img", "abc");
  plm::ImgToPdb(dir.WPath("small.img"), dir.WPath("small.pdb"), L"KVEXSUPP");
  // From byte 72 on, behind the header: n = 2, record 0 at 94 (5E), the one short slice at 100
  // (64), then the size 3.
  EXPECT_EQ(tst::ReadFile(dir.Path("small.pdb")).substr(72),
            Hex("00000000 0002 0000005E 40000000 00000064 40000001 00000003 0F 00") + "abc");
  EXPECT_EQ(plm::MakeMapSetImgPath(L"/t/"), L"/t/KVEXSUPP.IMG");
}

TEST(PalmDatabases, HeaderNameIsCutAndDatesFollowTheClock) {
  tst::ScopedFakeClock_t clock;
  const plm::PdbHeader_t header(std::wstring(40, L'N'), plm::kTypeData);
  const auto& bytes = header.GetBytes();
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 32), std::string(31, 'N') + '\0');
  const plm::PdbHeader_t same(L"x", plm::kTypeStrm);
  // Bytes 36 to 43 hold both dates, which depend on the clock and not on name or type.
  EXPECT_TRUE(std::equal(bytes.begin() + 36, bytes.begin() + 44, same.GetBytes().begin() + 36));
  clock.SetUtcSeconds(0);
  const plm::PdbHeader_t epoch(L"x", plm::kTypeStrm);
  // At clock zero the date is the bare offset from 1904, 2082844800 or 7C25B080.
  EXPECT_EQ(std::string(epoch.GetBytes().begin() + 36, epoch.GetBytes().begin() + 40), Hex("7C25B080"));
}

TEST(PdaStatus, ReadsTheDocumentOfAUser) {
  tst::SimPalm_t palm;
  palm.AddUser(7, "Bob");
  const plm::Libraries_t libraries;
  plm::PdaStatusFile_t missing(L"Bob");
  EXPECT_EQ(missing.GetPath(), (palm.UserFolder("Bob") / "PdaStatus" / "PdaStatus.xml").wstring());
  EXPECT_THROW(missing.GetPdaStatus(), glo::Assert_t);
  EXPECT_THROW(missing.Load(), xml::Exception_t);

  palm.WriteStatus("Bob", tst::PdaStatusXml(
                              "<Link Id=\"1\"/><Application Id=\"10\"/>"
                              "<Application Id=\"100\"><Data Id=\"110\"/><Data Id=\"120\"/></Application>"
                              "<Transport Id=\"3\"/>",
                              123456,
                              "<JeppParams><UnitId>5</UnitId><JeppPartNumber>0102030405060A</JeppPartNumber>"
                              "<PartNumberOffset>16</PartNumberOffset><DatabaseRegion>2</DatabaseRegion>"
                              "<UnitIdOffset>32</UnitIdOffset></JeppParams>"
                              "<TawsParams><TawsPartNumber>006-D1234</TawsPartNumber>"
                              "<DatabaseRegion>4</DatabaseRegion></TawsParams>"
                              "<TawsParams><TawsPartNumber>ABC-00001</TawsPartNumber>"
                              "<DatabaseRegion>1</DatabaseRegion></TawsParams>"
                              "<DisplayName>Trail</DisplayName>"));
  plm::PdaStatusFile_t file(L"Bob");
  file.Load();
  const ps1::PdaStatus_t* status = file.GetPdaStatus();
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->UnitId.Get(), 123456u);
  EXPECT_EQ(status->DisplayName.Get().Get(), L"Trail");
  EXPECT_EQ(status->ProductData.ProductDescription.Get(), L"Zelpad Trail Software");
  const auto& apps = status->ProtocolCapabilities.Application;
  ASSERT_EQ(apps.size(), 2u);
  EXPECT_EQ(apps[0].Id.Get(), 10);
  EXPECT_TRUE(apps[0].Data.empty());
  ASSERT_EQ(apps[1].Data.size(), 2u);
  EXPECT_EQ(apps[1].Data[1].Id.Get(), 120);
  // Seven bytes from 14 hex digits; the last, 0A, is 10.
  EXPECT_EQ(status->JeppParams.Get().JeppPartNumber.Get(), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 10}));
  ASSERT_EQ(status->TawsParams.size(), 2u);
  EXPECT_EQ(status->TawsParams[0].TawsPartNumber.Get(), L"006-D1234");
  EXPECT_EQ(status->TawsParams[1].DatabaseRegion.Get(), 1);

  palm.WriteStatus("Bob", tst::PdaStatusXml("<Application Id=\"10\"/>", 1, ""));
  plm::PdaStatusFile_t plain(L"Bob");
  plain.Load();
  ASSERT_NE(plain.GetPdaStatus(), nullptr);
  // Without the optional elements the document still loads: JeppParams and DisplayName are unset
  // and TawsParams is an empty vector.
  EXPECT_FALSE(plain.GetPdaStatus()->JeppParams.IsSet());
  EXPECT_TRUE(plain.GetPdaStatus()->TawsParams.empty());
  EXPECT_FALSE(plain.GetPdaStatus()->DisplayName.IsSet());

  // Invalid documents are refused before anything is bound.
  for (const std::string& bad : {
           // In turn: a JeppPartNumber of six bytes instead of seven, no Application at all, a
           // TawsPartNumber in lower case, and a root element that is never closed.
           tst::PdaStatusXml("<Application Id=\"10\"/>", 1,
                             "<JeppParams><UnitId>5</UnitId><JeppPartNumber>010203040506</JeppPartNumber>"
                             "<PartNumberOffset>1</PartNumberOffset><DatabaseRegion>2</DatabaseRegion>"
                             "<UnitIdOffset>3</UnitIdOffset></JeppParams>"),
           tst::PdaStatusXml("<Link Id=\"1\"/>", 1, ""),
           tst::PdaStatusXml("<Application Id=\"10\"/>", 1,
                             "<TawsParams><TawsPartNumber>abc-00001</TawsPartNumber>"
                             "<DatabaseRegion>1</DatabaseRegion></TawsParams>"),
           std::string("<PdaStatus xmlns=\"http://www.daviza.com/xmlschemas/PdaStatus/v1\">"),
       }) {
    palm.WriteStatus("Bob", bad);
    plm::PdaStatusFile_t invalid(L"Bob");
    EXPECT_THROW(invalid.Load(), xml::Exception_t) << bad;
  }

  // The conduit's file name is asked for while the path is built, so the error comes from the
  // constructor, not from Load.
  hsd::Simulation().Inject(Entry_t::ConduitFile, {-6});
  try {
    plm::PdaStatusFile_t noConduit(L"Bob");
    FAIL();
  } catch (const plm::Error_t& e) {
    EXPECT_EQ(e.GetCode(), -6);
  }
  EXPECT_THROW(plm::PdaStatusFile_t(L"Nobody"), plm::Error_t);
}

TEST(PdaStatus, SettingsAreOnePerUser) {
  tst::SimPalm_t palm;
  palm.AddUser(7, "Bob");
  palm.AddUser(8, "Ann");
  // One setting a line: section, name and value. The second has the same name in another section,
  // and GetFileName must not return it.
  palm.SetSettings("Bob", "TrackConduit\tFileName\t/tracks/bob.trk\nOther\tFileName\tx\n");
  const plm::Libraries_t libraries;
  plm::Settings_t* bob = plm::GetSettings(L"Bob");
  // The pointers are equal whether the user is looked up by name or by id.
  EXPECT_EQ(plm::GetSettings(L"Bob"), bob);
  EXPECT_EQ(plm::Settings_t::ForUserId(7), bob);
  EXPECT_NE(plm::GetSettings(L"Ann"), bob);
  EXPECT_EQ(bob->GetFileName().Get(), L"/tracks/bob.trk");
  EXPECT_FALSE(plm::GetSettings(L"Ann")->GetFileName().IsSet());
  EXPECT_THROW(plm::GetSettings(L"Nobody"), plm::Error_t);
}

}  // namespace
