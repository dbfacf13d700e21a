// What the report tests share: an environment with a chosen build type and
// fixed computer texts, a frame window that reads and closes the error
// dialog when it appears, the log's path, and a check of a log against the
// schema (ours, and xmllint's when it is installed).
#pragma once

#include "AE1_ApplicationErrors.h"
#include "AFX_Resources.h"
#include "ERR_Environment.h"
#include "ERR_LogFile.h"
#include "ERR_OldErrDlg.h"
#include "FakeClock.h"
#include "TempDir.h"
#include "WIN_Module.h"
#include "err_shared.h"
#include "ui.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <fcntl.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace errtest {

// A build information block of the given type, from a catalogue file.
inline win::BuildInfo_t MakeBuildInfo(const tst::TempDir_t& dir, const std::string& type,
                                      const std::string& partNumber = "006-A2173-00") {
  const std::filesystem::path file =
      dir.Write("version-" + type + "-" + partNumber + ".cat", CatalogueText(type, partNumber));
  return BuildInfoOf(file);
}

// Installs itself for its lifetime.
class TestEnvironment_t : public err::SystemEnvironment_t {
 public:
  explicit TestEnvironment_t(const std::string& buildType = "Internal") { SetBuildType(buildType); err::SetEnvironment(this); }
  ~TestEnvironment_t() override { err::SetEnvironment(nullptr); }

  void SetBuildType(const std::string& type, const std::string& partNumber = "006-A2173-00") {
    m_build = std::make_unique<win::BuildInfo_t>(MakeBuildInfo(m_dir, type, partNumber));
  }
  const win::BuildInfo_t& GetBuildInfo() override { return *m_build; }
  std::wstring GetOperatingSystemText() override { return L"Linux, Major Version: 6, Minor Version: 1 6.1.0-test"; }
  std::wstring GetProcessorText() override { return L"x64, Processor Level: 6, Processors:4, Model: 158 Stepping: 10"; }
  std::uint32_t GetRamSizeKB() override { return 16318440; }
  std::wstring GetProgramFolder() override { return m_dir.Path().wstring() + L"/program/"; }
  std::filesystem::path ProgramFolder() const { return m_dir.Path() / "program"; }

 private:
  tst::TempDir_t m_dir;
  std::unique_ptr<win::BuildInfo_t> m_build;
};

struct Shown_t {
  std::wstring caption;
  std::wstring request;
  std::wstring details;
};

constexpr unsigned kCloseMessage = ui::WM_APP + 7;

// The main window. Armed, it waits for the error dialog and for the log it
// copies to be written (its copy button enabled), reads it, presses
// its copy button when asked, and closes it with OK.
class Frame_t : public ui::Dialog_t {
 public:
  Frame_t() : ui::Dialog_t(ui::ParseTemplate("dialog 300 200 caption=\"Frame\"\n")) {
    OnMessageDo(kCloseMessage, [this](std::uintptr_t, std::intptr_t) {
      CloseDialog();
      return std::intptr_t{0};
    });
  }
  // inspect runs on the open dialog before it is closed.
  // pending runs on the open dialog at each look while its log is being
  // written: this window never waits, so a test moves its clock there.
  void Arm(bool copy = false, std::function<void(ui::Dialog_t&)> inspect = {},
           std::function<void(ui::Dialog_t&)> pending = {}) {
    m_armed = true;
    m_copy = copy;
    m_inspect = std::move(inspect);
    m_pending = std::move(pending);
    GetWindow().PostMessage(kCloseMessage, 0, 0);
  }
  void Disarm() { m_armed = false; }
  std::vector<Shown_t> shown;

 private:
  void CloseDialog() {
    if (!m_armed) return;
    const ui::Window_t w = ui::GetActiveOwner();
    ui::Dialog_t* d = w ? w.GetDialog() : nullptr;
    // Not there yet, or its log still being written.
    if (!d || d->GetTemplateId() != err::kOldErrDlgTemplate || !d->GetDlgItem(err::kCopyLogButton).IsWindowEnabled()) {
      if (d && d->GetTemplateId() == err::kOldErrDlgTemplate && m_pending) m_pending(*d);
      GetWindow().PostMessage(kCloseMessage, 0, 0);
      return;
    }
    shown.push_back({w.GetWindowText(), d->GetDlgItem(err::kMessageText).GetWindowText(),
                     d->GetDlgItem(err::kDetailsEdit).GetWindowText()});
    if (m_inspect) m_inspect(*d);
    if (m_copy) w.SendMessage(ui::WM_COMMAND, ui::MakeWParam(err::kCopyLogButton, ui::BN_CLICKED), 0);
    w.SendMessage(ui::WM_COMMAND, ui::MakeWParam(ui::IDOK, ui::BN_CLICKED), 0);
    m_armed = false;
  }
  bool m_armed = false;
  bool m_copy = false;
  std::function<void(ui::Dialog_t&)> m_inspect;
  std::function<void(ui::Dialog_t&)> m_pending;
};

class ReportTest : public testing::Test {
 protected:
  void SetUp() override {
    ui::Application_t::Ensure(L"Zirareroz");
    afx::InstallResourceLoader();
    ASSERT_TRUE(frame.Create({}));
    ui::SetMainWindow(frame.GetWindow());
    std::error_code ec;
    std::filesystem::remove(LogPath(), ec);
    // Errors an earlier test's processes kept beside the log are not this test's.
    for (const auto& entry : std::filesystem::directory_iterator(LogPath().parent_path(), ec)) {
      if (entry.path().filename().string().starts_with(".ErrorReport.xml.kep")) std::filesystem::remove(entry.path(), ec);
    }
  }
  void TearDown() override {
    frame.Disarm();
    ui::SetMainWindow({});
    frame.DestroyWindow();
    ui::PumpMessages();
  }
  static std::filesystem::path LogPath() { return std::filesystem::path(err::GetLogFilePath()); }

  tst::ScopedFakeClock_t clock;  // 2009-01-01 00:00:00 UTC
  TestEnvironment_t env;
  Frame_t frame;
};

// The source files of the report's errors, in its order.
inline std::vector<std::wstring> FileNames(const ae1::ErrorReport_t& report) {
  std::vector<std::wstring> names;
  for (const ae1::Error_t& e : report.Error) names.push_back(e.Exception.SourceCodeLocation.SourceFileName.Get());
  return names;
}

// The files in the log's folder, but for the one where reports take their turns.
inline std::size_t FilesBesideTheLog() {
  std::size_t files = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::path(err::GetLogFilePath()).parent_path())) {
    if (entry.path().filename() != ".ErrorReport.xml.turns") ++files;
  }
  return files;
}

// The log document read back with validation, as the program's own file;
// null when it does not read.
inline xml::WildcardPtr_t ReadLog(const std::string& bytes) {
  const xml::IStringStream_t stream(bytes, ae1::GetSchemaMap(ae1::kSchemaResourceId), xml::Origin_t::kOwnFile);
  glo::Optional_t<int> codePage;
  return stream.Read(codePage);
}

// xmllint's verdict on a document against our schema: 0 valid, -1 when
// xmllint is not installed.
inline int Xmllint(const std::filesystem::path& document) {
  std::string_view xsd;
  if (!rsc::FindResource(win::GetModuleInstance(), "XSD", "5603", xsd)) return 1;
  const tst::TempDir_t dir;
  const std::filesystem::path schema = dir.Write("5603.xsd", std::string(xsd));
  // Streamed: the same verdict without a tree of the whole log.
  std::vector<std::string> args{"xmllint", "--stream", "--noout", "--schema", schema.string(), document.string()};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "xmllint", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace errtest
