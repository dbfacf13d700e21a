// The error entry of a report and its text: values by build type, what
// empty values leave out, file names, and the computer's description.
#include "ERR_ClientError.h"
#include "GLO_StackTrace.h"
#include "err_fixture.h"

namespace {

using errtest::TestEnvironment_t;

// A fixed clock and a fixed environment make every line of the text predictable, so the tests can
// compare it whole.
class ClientError : public testing::Test {
 protected:
  tst::ScopedFakeClock_t clock{1230768000 + 13 * 3600 + 5 * 60 + 9};  // 2009-01-01 13:05:09 UTC
  TestEnvironment_t env;
};

// Each build type shows more than the one before: Release three version parts, Beta the fourth,
// Alpha the build time, Internal also the builder.
TEST_F(ClientError, TextByBuildType) {
  const struct {
    const char* type;
    const wchar_t* versionAndBuild;
  } cases[] = {
      {"Release", L"\nERR_LOGFILE.CPP-304-2.1.3"},
      {"Beta", L"\nERR_LOGFILE.CPP-304-2.1.3.7"},
      {"Alpha", L"\nERR_LOGFILE.CPP-304-2.1.3.7\nSep 17 2009, 14:22:09"},
      {"Internal", L"\nERR_LOGFILE.CPP-304-2.1.3.7\nSep 17 2009, 14:22:09(jdoe)"},
  };
  const std::wstring head =
      L"\nApp: Zirareroz\nAt: 1/1/2009 1:05:09 PM (UTC)\nOS: Linux, Major Version: 6, Minor Version: 1 6.1.0-test"
      L"\nProcessor: x64, Processor Level: 6, Processors:4, Model: 158 Stepping: 10, RAM: 16318440";
  for (const auto& c : cases) {
    env.SetBuildType(c.type);
    // The sub ID, the address and the stack are given but expected nowhere in the text: of the
    // report's own values ToText shows the location and the message.
    const err::ClientError_t error("libs/ERR/impl/ERR_LogFile.cpp", 304, L"Disk full", "7", 0x401000u, {1, 2});
    EXPECT_EQ(error.ToText(), head + c.versionAndBuild + L"\nDisk full") << c.type;
    // An empty message must not leave an empty last line.
    const err::ClientError_t quiet("libs/ERR/impl/ERR_LogFile.cpp", 304, L"", "", {}, {});
    EXPECT_EQ(quiet.ToText(), head + c.versionAndBuild) << c.type;
  }
}

TEST_F(ClientError, TheEntryCarriesTheReportAndThePrograms) {
  // 65535 and 0xFFFFFFFF are the largest values of their 16-bit and 32-bit types, so a narrower or
  // signed field on the way to the entry would show. The byte E9 is one character in code page
  // 1252 and must arrive as U+00E9.
  const err::ClientError_t error("src/a/io_port.cpp", 65535, L"Line one\nline two", "caf\xE9", 0xFFFFFFFFu,
                                 {0x10, 0x20, 0x30});
  const ae1::Error_t& e = error.GetError();
  EXPECT_EQ(e.Exception.SubId->Get(), L"caf\u00E9");
  EXPECT_EQ(e.Exception.SourceCodeLocation.SourceFileName.Get(), L"IO_PORT.CPP");
  EXPECT_EQ(e.Exception.SourceCodeLocation.SourceFileLine.Get(), 65535);
  EXPECT_EQ(e.Exception.ProgramAddress->Get(), 0xFFFFFFFFu);
  ASSERT_EQ(e.Exception.StackTrace->ReturnAddress.size(), 3u);
  EXPECT_EQ(e.Exception.StackTrace->ReturnAddress[2].Get(), 0x30u);
  // A line break does not split the message: the entry holds one string with the LF inside.
  EXPECT_EQ(e.Exception.Extra->Text, std::vector<std::wstring>{L"Line one\nline two"});
  EXPECT_EQ(e.Application.Name.Get(), L"Zirareroz");
  EXPECT_EQ(e.Application.Build.Version.BuildMinor.Get(), 7);
  EXPECT_EQ(e.Application.Build.Time.Get(), L"Sep 17 2009, 14:22:09");
  EXPECT_EQ(e.Application.PartNumber.Get(), L"006-A2173-00");
  EXPECT_EQ(e.Computer.RamSize.Get(), 16318440u);
  EXPECT_EQ(e.Time.Get().GetSeconds(), 1230768000 + 13 * 3600 + 5 * 60 + 9);
  EXPECT_FALSE(e.UserEmail.IsSet());
  EXPECT_FALSE(e.UserDescription.IsSet());

  // Empty strings and unset values must leave their elements out altogether, not write them empty.
  const err::ClientError_t bare("x.cpp", 1, L"", "", {}, {});
  const ae1::Exception_t& x = bare.GetError().Exception;
  EXPECT_FALSE(x.SubId.IsSet() || x.ProgramAddress.IsSet() || x.StackTrace.IsSet() || x.Extra.IsSet());
}

TEST_F(ClientError, UserDescriptionIsSetAndRemoved) {
  err::ClientError_t error("x.cpp", 1, L"", "", {}, {});
  error.SetUserDescription(std::wstring(L"Nonfatal error log"));
  EXPECT_EQ(error.GetError().UserDescription->Get(), L"Nonfatal error log");
  error.SetUserDescription({});
  EXPECT_FALSE(error.GetError().UserDescription.IsSet());
}

TEST_F(ClientError, BuildDataThatBreaksTheSchemaIsRefused) {
  // Each row breaks one rule: an unknown build type, a part number with two leading digits instead
  // of three, and one with a lower-case letter.
  for (const auto& [type, part] : {std::pair<std::string, std::string>{"Nightly", "006-A2173-00"},
                                   {"Beta", "06-A2173-00"},
                                   {"Beta", "006-a2173-00"}}) {
    // Stands outside the EXPECT_THROW, so the refusal has to come from the error's constructor and
    // not from making the build data.
    env.SetBuildType(type, part);
    EXPECT_THROW(err::ClientError_t("x.cpp", 1, L"", "", {}, {}), glo::OutOfRange_t) << type << " " << part;
  }
}

// Both kinds of slash end a folder, a dot in a folder's name starts no extension, and a name with
// several extensions keeps them all.
TEST(SourceFileName, KeepsTheUpperCasedNameAndExtension) {
  const struct {
    const char* path;
    const wchar_t* name;
  } cases[] = {
      {"libs/ERR/impl/ERR_LogFile.cpp", L"ERR_LOGFILE.CPP"},
      {"C:\\src\\libs\\WIN\\pc\\WIN_File.cpp", L"WIN_FILE.CPP"},
      {"main.cpp", L"MAIN.CPP"},
      {"Makefile", L"MAKEFILE"},
      {"dir.v2/archive.tar.gz", L"ARCHIVE.TAR.GZ"},
      {"caf\xE9.cpp", L"CAF\u00C9.CPP"},  // read in the ANSI code page (1252)
  };
  for (const auto& c : cases) EXPECT_EQ(err::GetSourceFileName(c.path), c.name) << c.path;
}

TEST(ComputerTexts, OperatingSystemAndProcessor) {
  // The first two numbers of the release become major and minor, and the whole release follows. A
  // missing number counts as 0, so an empty release still leaves the blank at the end.
  EXPECT_EQ(err::FormatOperatingSystemText("Linux", "6.1.0-18-amd64"),
            L"Linux, Major Version: 6, Minor Version: 1 6.1.0-18-amd64");
  EXPECT_EQ(err::FormatOperatingSystemText("Linux", "5"), L"Linux, Major Version: 5, Minor Version: 0 5");
  EXPECT_EQ(err::FormatOperatingSystemText("Plan", ""), L"Plan, Major Version: 0, Minor Version: 0 ");

  const struct {
    std::uint16_t architecture;
    const wchar_t* text;
  } cases[] = {
      {err::kArchitectureX86, L"x86, Processor Level: 6, Processors:8, Model: 158 Stepping: 10"},
      {err::kArchitectureItanium, L"Itanium, Processor Level: 6, Processors:8, Model: 158 Stepping: 10"},
      {err::kArchitectureX64, L"x64, Processor Level: 6, Processors:8, Model: 158 Stepping: 10"},
      {err::kArchitectureWow64, L"WOW64, Processor Level: 6, Processors:8, Model: 158 Stepping: 10"},
      {5, L"Unknown Processor type, Processors:8, Model: 158 Stepping: 10"},
  };
  // The last argument packs the model above the low byte and the stepping in it: (158 << 8) | 10
  // is 40458, shown as Model 158, Stepping 10. An unknown architecture leaves out the processor
  // level.
  for (const auto& c : cases) EXPECT_EQ(err::FormatProcessorText(c.architecture, 6, 8, (158 << 8) | 10), c.text);

  EXPECT_EQ(err::ArchitectureOf("x86_64"), err::kArchitectureX64);
  EXPECT_EQ(err::ArchitectureOf("i686"), err::kArchitectureX86);
  EXPECT_EQ(err::ArchitectureOf("aarch64"), err::kArchitectureUnknown);

  // The second processor has other values, which must not replace those of the first, and "model
  // name" must not be taken for "model".
  const err::CpuInfo_t cpu = err::ParseCpuInfo(
      "processor\t: 0\nvendor_id\t: GenuineIntel\ncpu family\t: 6\nmodel\t\t: 158\nmodel name\t: Some CPU\n"
      "stepping\t: 10\n\nprocessor\t: 1\ncpu family\t: 7\nmodel\t\t: 1\nstepping\t: 2\n");
  EXPECT_EQ(cpu.family, 6);
  EXPECT_EQ(cpu.model, 158);
  EXPECT_EQ(cpu.stepping, 10);
  // Without a "model" line the value stays 0.
  EXPECT_EQ(err::ParseCpuInfo("processor : 0\nCPU part : 0xd0b\n").model, 0);
}

// Runs on the real machine, so it checks only what holds on any: the fixed words, some memory, and
// the closing slash that lets a file name be appended to the folder directly.
TEST(ComputerTexts, TheSystemsOwnAreReadable) {
  err::SystemEnvironment_t system;
  EXPECT_NE(system.GetOperatingSystemText().find(L", Major Version: "), std::wstring::npos);
  EXPECT_NE(system.GetProcessorText().find(L", Processors:"), std::wstring::npos);
  EXPECT_GT(system.GetRamSizeKB(), 0u);
  EXPECT_EQ(system.GetProgramFolder().back(), L'/');
}

}  // namespace
