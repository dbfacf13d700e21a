// The error-reporting program: when it can be used, where it is started
// from and with which arguments, and what a report does when it fails to
// start.
#include "AFX_MessageBox.h"
#include "ERR_FatalDialog.h"
#include "ERR_Pellwick.h"
#include "MachineStoreWrites.h"
#include "ProcessStart.h"
#include "ScriptedMessageBox.h"
#include "WIN_RegKey.h"
#include "WIN_Error.h"
#include "err_fixture.h"
#include "registry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;
using errtest::ReportTest;

// A stand-in program that writes its arguments, one a line, into a pipe the
// test reads; reading waits for it without a clock.
class Stub_t {
 public:
  explicit Stub_t(const fs::path& folder) : m_folder(folder) {
    fs::create_directories(folder);
    m_fifo = m_dir.Path("args");
    EXPECT_EQ(::mkfifo(m_fifo.c_str(), 0600), 0);
    std::ofstream(folder / "Pellwick") << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
                                      << m_fifo.string() << "'\n";
    fs::permissions(folder / "Pellwick", fs::perms::owner_all);
  }
  ~Stub_t() {
    std::error_code ec;
    fs::remove(m_folder / "Pellwick", ec);
  }
  std::vector<std::string> Arguments() const {
    std::ifstream in(m_fifo);  // blocks until the program writes
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  fs::path m_folder;
  tst::TempDir_t m_dir;
  fs::path m_fifo;
};

// The machine's registration of the program, for as long as the object lives,
// made as root would make it.
class Registration_t {
 public:
  explicit Registration_t(const std::wstring& installDir) {
    try {
      const win::RegKey_t key(win::GetLocalMachineKey(), L"Software\\Daviza\\Pellwick", win::RegKey_t::KeyCreator_t());
      key.SetValue(L"InstallDir", installDir);
      m_ok = true;
    } catch (const win::RegException_t&) {
    }
  }
  ~Registration_t() {
    if (!m_ok) return;
    registry::HKEY key = nullptr;
    if (registry::OpenKey(registry::HKEY_LOCAL_MACHINE, L"Software\\Daviza\\Pellwick", registry::KEY_ALL_ACCESS,
                          &key) == 0) {
      registry::DeleteValue(key, L"InstallDir");
      registry::CloseKey(key);
    }
    registry::DeleteKey(registry::HKEY_LOCAL_MACHINE, L"Software\\Daviza\\Pellwick");
  }
  bool IsMade() const { return m_ok; }

 private:
  tst::MachineStoreWrites_t m_writes;
  bool m_ok = false;
};

TEST_F(ReportTest, WithoutRegistrationTheProgramMustLieBesideThisOne) {
  EXPECT_THROW(err::GetPellwickPath(), win::RegException_t);
  EXPECT_FALSE(err::PellwickSupported());
  EXPECT_THROW(err::LaunchPellwick(err::kPellwickAtStart, L"Zirareroz"), glo::Assert_t);

  const Stub_t stub(env.ProgramFolder());
  EXPECT_TRUE(err::PellwickSupported());
  err::LaunchPellwick(err::kPellwickAtStart, L"My \"Best\" Product");
  EXPECT_EQ(stub.Arguments(), (std::vector<std::string>{"/Mode", "1", "/AppName", "My \"Best\" Product"}));
}

TEST_F(ReportTest, AProgramNamedLikeTheReporterNeverStartsIt) {
  const Stub_t stub(env.ProgramFolder());
  ASSERT_TRUE(err::PellwickSupported());
  std::string block = "ZIRAREROZ-CATALOGUE 1\n[VERSION]\nFileVersion=1.0.0.0\nTranslation=040904b0\n";
  for (const char* key : {"InternalName", "PartNumber", "BetaEmail", "ClassNameGuid", "LegalCopyright", "BuildType"}) {
    block += std::string("StringFileInfo\\040904b0\\") + key + "=x\n";
  }
  block += "StringFileInfo\\040904b0\\ProductName=Pellwick\n";
  const tst::TempDir_t dir;
  const win::BuildInfo_t self(win::FileMetaData_t(dir.Write("p.cat", block).wstring()), "", "", "");
  // The same program folder, under the reporter's own name.
  struct Named_t : err::SystemEnvironment_t {
    const win::BuildInfo_t* info = nullptr;
    std::wstring folder;
    const win::BuildInfo_t& GetBuildInfo() override { return *info; }
    std::wstring GetProgramFolder() override { return folder; }
  } named;
  named.info = &self;
  named.folder = env.GetProgramFolder();
  err::SetEnvironment(&named);
  EXPECT_FALSE(err::PellwickSupported());
  err::SetEnvironment(&env);
}

TEST_F(ReportTest, ModeTwoIsNeverAllowed) {
  const Stub_t stub(env.ProgramFolder());
  EXPECT_THROW(err::LaunchPellwick(2, L"Zirareroz"), glo::Assert_t);
  EXPECT_THROW(err::PellwickLaunchFailureException_t(GLO_HERE, 33), glo::Assert_t);
}

TEST_F(ReportTest, ARegisteredProgramIsStartedFromItsFolderAfterAFatalReport) {
  const tst::TempDir_t installed;
  const Registration_t registration(installed.Path().wstring());
  ASSERT_TRUE(registration.IsMade());
  const Stub_t stub(installed.Path());
  EXPECT_EQ(err::GetPellwickPath(), installed.Path().wstring() + L"/Pellwick");
  EXPECT_TRUE(err::PellwickSupported());

  frame.Arm();  // would catch a dialog, but none may show
  err::FatalDialog_t(glo::Exception_t("libs/A/A.cpp", 5, std::wstring(L"boom")));
  EXPECT_EQ(stub.Arguments(), (std::vector<std::string>{"/Mode", "0", "/AppName", "Zirareroz"}));
  frame.Disarm();
  ui::PumpMessages();
  EXPECT_TRUE(frame.shown.empty());
  EXPECT_EQ(errtest::ReadLog(tst::ReadFile(LogPath())).As<ae1::ErrorReport_t>().Error.size(), 1u);
}

TEST_F(ReportTest, AProgramThatCannotStartIsToldThenTheErrorShown) {
  const tst::TempDir_t empty;
  const Registration_t registration(empty.Path().wstring());
  ASSERT_TRUE(registration.IsMade());
  EXPECT_TRUE(err::PellwickSupported());  // registered counts, whether or not the file is there
  try {
    err::LaunchPellwick(err::kPellwickAfterFatalError, L"Zirareroz");
    FAIL();
  } catch (const err::PellwickLaunchFailureException_t& e) {
    EXPECT_EQ(e.GetCode(), 2);
  }

  tst::ScriptedMessageBox_t boxes;
  frame.Arm();
  err::FatalDialog_t(glo::Exception_t("libs/A/A.cpp", 5, std::wstring(L"boom")));
  frame.Disarm();
  ASSERT_EQ(boxes.Shown().size(), 1u);
  EXPECT_EQ(boxes.Shown()[0].text,
            L"Zirareroz cannot start the error reporting application.  Please reinstall Zirareroz.");
  EXPECT_EQ(boxes.Shown()[0].type, afx::MB_OK);
  // Then the dialog built from the report's own values.
  ASSERT_EQ(frame.shown.size(), 1u);
  EXPECT_NE(frame.shown[0].details.find(L"\r\nExtra: boom"), std::wstring::npos);
}

// The program is there, but the log it would read cannot be written: the
// report shows the error dialog with its own values instead of starting a
// program that would find no trace of the error.
TEST_F(ReportTest, WhereTheLogCannotBeWrittenTheErrorIsShownInsteadOfTheProgram) {
  fs::create_directories(env.ProgramFolder());
  std::ofstream(env.ProgramFolder() / "Pellwick") << "#!/bin/sh\n";
  fs::permissions(env.ProgramFolder() / "Pellwick", fs::perms::owner_all);
  ASSERT_TRUE(err::PellwickSupported());
  fs::create_directory(LogPath());
  frame.Arm();
  err::FatalDialog_t(glo::Exception_t("libs/A/A.cpp", 5, std::wstring(L"boom")));
  frame.Disarm();
  fs::remove(LogPath());
  fs::remove(env.ProgramFolder() / "Pellwick");
  ASSERT_EQ(frame.shown.size(), 1u);
  EXPECT_NE(frame.shown[0].details.find(L"\r\nExtra: boom"), std::wstring::npos);
  // The error waited for the next log object.
  { const err::LogFile_t next; }
  EXPECT_EQ(errtest::FileNames(errtest::ReadLog(tst::ReadFile(LogPath())).As<ae1::ErrorReport_t>()),
            std::vector<std::wstring>{L"A.CPP"});
}

TEST_F(ReportTest, OnlyAnAbsolutePathIsStarted) {
  const Registration_t registration(L"relative/folder");
  ASSERT_TRUE(registration.IsMade());
  try {
    err::LaunchPellwick(err::kPellwickAfterFatalError, L"Zirareroz");
    FAIL();
  } catch (const err::PellwickLaunchFailureException_t& e) {
    EXPECT_EQ(e.GetCode(), 3);
  }
}

// The program raised its soft limit of open files at its start; the
// reporter gets the one the program was started with (a desktop's 1,024)
// and the signals as the program found them. In the test program started
// anew in that shape.
TEST_F(ReportTest, TheReporterStartsAsTheProgramWasStarted) {
  tst::StartShape_t start;
  tst::StartAsFromADesktop(start);
  ZR_EXPECT_STARTED([this] {
    int failures = tst::AfterTheStart();
    const tst::StartTold_t told;
    fs::create_directories(env.ProgramFolder());
    std::ofstream(env.ProgramFolder() / "Pellwick") << "#!/bin/sh\n" << told.Line();
    fs::permissions(env.ProgramFolder() / "Pellwick", fs::perms::owner_all);
    err::LaunchPellwick(err::kPellwickAtStart, L"Zirareroz");
    return failures + tst::CheckToldStart(told, "the reporter");
  }());
}

}  // namespace
