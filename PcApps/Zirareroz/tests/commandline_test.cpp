/*
 * Feeds argument lists to the command-line parser and compares its answers with a table, then pins
 * the usage text. Each row gets a fresh parser object, so no row depends on the one before.
 */
#include "KW_CommandLineInfo.h"

#include <gtest/gtest.h>

namespace {

struct Case {
  std::vector<std::wstring> args;
  bool none, valid, help, silent;
  // Left unset where no number is expected to be read.
  glo::Optional_t<unsigned long> unit;
};

TEST(CommandLine, Table) {
  // An unknown switch is accepted, but a bare value such as 42 makes the line invalid. Of two unit
  // ids the first is kept: 1, not 2. Digits count up to the first other character, so "12abc"
  // gives 12.
  const Case cases[] = {
      {{}, true, true, false, false, {}},
      {{L"/?"}, false, true, true, false, {}},
      {{L"-HELP"}, false, true, true, false, {}},
      {{L"/s"}, false, true, false, true, {}},
      {{L"/S"}, false, true, false, false, {}},  // only the lower-case short form
      {{L"-sIlEnT"}, false, true, false, true, {}},
      {{L"/UsbUnitId", L"3456"}, false, true, false, false, 3456ul},
      {{L"/usbunitid", L"12abc"}, false, true, false, false, 12ul},
      {{L"/UsbUnitId"}, false, true, false, false, {}},
      {{L"/UsbUnitId", L"/Silent", L"5"}, false, false, false, true, 5ul},  // the line stays invalid
      {{L"/UsbUnitId", L"abc"}, false, false, false, false, {}},
      {{L"/UsbUnitId", L"1", L"/UsbUnitId", L"2"}, false, false, false, false, 1ul},
      {{L"42"}, false, false, false, false, {}},
      {{L"/unknown"}, false, true, false, false, {}},
      {{L"/Help", L"/Silent"}, false, true, true, true, {}},
  };
  for (const Case& c : cases) {
    kw::CommandLineInfo_t info;
    info.ParseCommandLine(c.args);
    // Names the row in a failure message, as the checks below let the loop run on.
    const std::string where = testing::PrintToString(c.args);
    EXPECT_EQ(info.HasNoParameters(), c.none) << where;
    EXPECT_EQ(info.IsValid(), c.valid) << where;
    EXPECT_EQ(info.IsHelpRequested(), c.help) << where;
    EXPECT_EQ(info.IsSilent(), c.silent) << where;
    EXPECT_EQ(info.GetUsbUnitId().IsSet(), c.unit.IsSet()) << where;
    // The values are compared only when both are set; a difference in being set has already failed
    // above.
    if (c.unit.IsSet() && info.GetUsbUnitId().IsSet()) {
      EXPECT_EQ(info.GetUsbUnitId().Get(), c.unit.Get()) << where;
    }
  }
}

TEST(CommandLine, Usage) {
  EXPECT_EQ(kw::CommandLineInfo_t().GetUsage(),
            L"To run Zirareroz from the command-line, use the following syntax:\n"
            L"Zirareroz /UsbUnitId <UNITID> or Zirareroz /Silent");
}

}  // namespace
