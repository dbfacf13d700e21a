// The units another's rules govern, read as udev reads them, by Setup's
// reader and by the unit-id command's (scripts/settings_store.py) alike.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <sstream>

#include "Command.h"
#include "TempDir.h"
#include "UdevRules.h"

namespace fs = std::filesystem;
using namespace setup;

namespace {

const std::vector<UsbUnitId_t> kIds{{"2f1a", "0003"}, {"0b0c", "0d0e"}, {"d1a5", "0c07"}};
// The line of udev's own rules that gives a USB unit usb_id's properties,
// and one that applies to every unit alike.
const std::string kDefaultRules =
    "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", IMPORT{builtin}=\"usb_id\", IMPORT{builtin}=\"hwdb --subsystem=usb\"\n"
    "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", MODE=\"0664\"\n";

struct File_t {
  const char* folder;  // "etc", "run" or "lib"
  std::string name;
  std::optional<std::string> text;  // none: a link to /dev/null
};

using setup::test::Output;

std::string Words(const std::vector<UsbUnitId_t>& ids) {
  std::string text;
  for (const auto& [v, p] : ids) text += (text.empty() ? "" : " ") + v + ":" + p;
  return text;
}

std::vector<std::string> Folders(const fs::path& row) {
  return {(row / "etc").string(), (row / "run").string(), (row / "lib").string()};
}

void WriteRow(const tst::TempDir_t& dir, const std::string& row, const std::vector<File_t>& files) {
  for (const char* folder : {"etc", "run", "lib"}) fs::create_directories(dir.Path(row) / folder);
  dir.Write(row + "/lib/50-udev-default.rules", kDefaultRules);
  for (const File_t& f : files) {
    const std::string name = row + "/" + f.folder + "/" + f.name;
    if (f.text) {
      dir.Write(name, *f.text);
    } else {
      fs::create_symlink("/dev/null", dir.Path(name));
    }
  }
}

// Per row folder, the command's reading: "governed ids|governing file names".
std::map<std::string, std::string> CommandReadings(const fs::path& top, const std::vector<std::string>& rows,
                                                   std::string* said = nullptr) {
  std::string script =
      "import os, sys, time\n"
      "sys.path.insert(0, '" ZR_SCRIPTS_DIR "')\n"
      "import settings_store as s\n"
      "ids = [('2f1a', '0003'), ('0b0c', '0d0e'), ('d1a5', '0c07'), ('1209', '5bf0')][:int(sys.argv[2])]\n"
      "for row in sys.argv[3:]:\n"
      "    folders = [os.path.join(sys.argv[1], row, f) for f in ('etc', 'run', 'lib')]\n"
      "    begun = time.perf_counter()\n"
      "    found = s.governing_rules(s.rules_udev_reads(folders, ('70-zirareroz-trvxusb.rules',)), ids)\n"
      "    spent = time.perf_counter() - begun\n"
      "    governed = [p for p in ids if any(p in some for _, some in found)]\n"
      "    print(row + '=' + ' '.join(v + ':' + p for v, p in governed) + '|' +\n"
      "          ' '.join(os.path.basename(os.path.dirname(f)) + '/' + os.path.basename(f) for f, _ in found) +\n"
      "          '|%d|%.6f|' % (s.pattern_matches, spent) +\n"
      "          ';'.join(os.path.basename(os.path.dirname(f)) + '/' + os.path.basename(f) + '=' +\n"
      "                   ' '.join(v + ':' + p for v, p in some) for f, some in found))\n";
  const fs::path file = top / "read.py";
  {
    FILE* f = std::fopen(file.c_str(), "w");
    std::fputs(script.c_str(), f);
    std::fclose(f);
  }
  std::string command = "/usr/bin/python3 '" + file.string() + "' '" + top.string() + "' " +
                        (rows.size() == 1 && rows[0] == "bench" ? "4" : "3");
  for (const std::string& row : rows) command += " " + row;
  const auto [out, status] = Output(command);
  EXPECT_EQ(status, 0) << out;
  if (said) *said = out;
  std::map<std::string, std::string> readings;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos) readings[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return readings;
}

struct Row_t {
  const char* name;
  std::vector<File_t> files;
  const char* governed;
  bool bound = false;  // applies once the unit is bound to its driver, after the add event udev-view shows
};

// Rules files and the ids each governs. Each row's ids are udev's own view
// of the rule (udev 252, a simulated unit of each id under umockdev, by
// udev-view): the ids it applies a line of the row's files to that it does
// not apply to every unit alike. One row departs from that view, as said
// there.
std::vector<Row_t> Rows() {
  const std::string n = ", GROUP=\"46\", MODE=\"0660\"\n";
  std::string tooLong = "ATTR{idVendor}==\"2f1a\", ", continuedTooLong = "ATTR{idVendor}==\"2f1a\", \\\n";
  for (int i = 0; i < 820; ++i) {
    tooLong += "ENV{TRVX_PAD}!=\"x\", ";
    continuedTooLong += "ENV{TRVX_PAD}!=\"x\", \\\n";
  }
  tooLong += "MODE=\"0660\"\n";
  continuedTooLong += "MODE=\"0660\"\n";
  const std::string shared = "70-trvxusb.rules";
  return {
      // Spellings of one rule.
      {"ATTRS", {{"etc", shared, "SUBSYSTEM==\"usb\", ATTRS{idVendor}==\"2f1a\", ATTRS{idProduct}==\"0003\"" + n}}, "2f1a:0003"},
      {"ENV{ID_USB_VENDOR_ID} and ENV{ID_USB_MODEL_ID}, which udev 252 gives a USB unit",
       {{"etc", shared, "SUBSYSTEM==\"usb\", ENV{ID_USB_VENDOR_ID}==\"2f1a\", ENV{ID_USB_MODEL_ID}==\"0003\"" + n}},
       "2f1a:0003"},
      {"ENV{PRODUCT}", {{"etc", shared, "SUBSYSTEM==\"usb\", ENV{PRODUCT}==\"2f1a/3/*\"" + n}}, "2f1a:0003"},
      {"ENV{PRODUCT} of one release", {{"etc", shared, "ENV{PRODUCT}==\"b0c/d0e/100\"" + n}}, "0b0c:0d0e"},
      {"ENV{PRODUCT} with leading zeros", {{"etc", shared, "ENV{PRODUCT}==\"2f1a/0003/*\"" + n}}, ""},
      {"an escaped value, which udev undoes", {{"etc", shared, "ENV{ID_VENDOR_ID}==e\"\\x32f1a\"" + n}}, "2f1a:0003"},
      {"the unit's DEVTYPE",
       {{"etc", shared, "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"d1a5\"" + n}},
       "d1a5:0c07"},
      // udev-view shows the add event, before the kernel binds the unit to
      // the driver "usb"; the bind event that follows applies this line.
      {"the driver it is bound to after it is added", {{"etc", shared, "DRIVER==\"usb\", ATTR{idVendor}==\"d1a5\"" + n}},
       "d1a5:0c07", true},
      // Any file udev reads, in its order, a name in an earlier folder hiding a later one.
      {"in a file of another name", {{"etc", "60-lab.rules", "SUBSYSTEM==\"usb\", ATTRS{idVendor}==\"0b0c\"" + n}},
       "0b0c:0d0e"},
      {"in /usr/lib/udev/rules.d", {{"lib", "65-lab.rules", "SUBSYSTEM==\"usb\", ENV{ID_VENDOR_ID}==\"d1a5\"" + n}},
       "d1a5:0c07"},
      {"in /run/udev/rules.d", {{"run", "75-lab.rules", "SUBSYSTEM==\"usb\", ENV{PRODUCT}==\"2f1a/3/*\"" + n}}, "2f1a:0003"},
      {"a name in /etc hides it in /usr/lib",
       {{"etc", "65-lab.rules", "# not here\n"}, {"lib", "65-lab.rules", "SUBSYSTEM==\"usb\", ATTR{idVendor}==\"2f1a\"" + n}},
       ""},
      {"a name in /run hides it in /usr/lib",
       {{"run", "65-lab.rules", "SUBSYSTEM==\"usb\", ATTR{idVendor}==\"0b0c\"" + n},
        {"lib", "65-lab.rules", "SUBSYSTEM==\"usb\", ATTR{idVendor}==\"2f1a\"" + n}},
       "0b0c:0d0e"},
      {"a link to /dev/null in /etc hides it",
       {{"etc", "65-lab.rules", std::nullopt}, {"lib", "65-lab.rules", "SUBSYSTEM==\"usb\", ATTR{idVendor}==\"2f1a\"" + n}},
       ""},
      {"before udev's own rules give the unit usb_id's properties",
       {{"etc", "10-early.rules", "ENV{ID_VENDOR_ID}==\"2f1a\"" + n + "ATTR{idVendor}==\"0b0c\"" + n}}, "0b0c:0d0e"},
      {"the product's own rule, which it writes over",
       {{"etc", "70-zirareroz-trvxusb.rules", "SUBSYSTEM==\"usb\", ATTR{idVendor}==\"2f1a\"" + n}}, ""},
      // Lines udev never applies to the USB unit.
      {"a serial port's line",
       {{"etc", shared,
         "SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"2f1a\", ATTRS{idProduct}==\"0003\", GROUP=\"dialout\", MODE=\"0660\"\n"}},
       ""},
      {"a serial port's kernel name", {{"etc", shared, "KERNEL==\"ttyUSB[0-9]*\", ATTRS{idVendor}==\"2f1a\", MODE=\"0666\"\n"}},
       ""},
      {"an interface of the unit",
       {{"etc", shared, "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_interface\", ATTRS{idVendor}==\"2f1a\"" + n}}, ""},
      {"a line for every unit", {{"etc", shared, "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", MODE=\"0664\"\n"}}, ""},
      {"a line that sets nothing", {{"etc", shared, "SUBSYSTEM==\"usb\", ATTR{idVendor}==\"2f1a\"\n"}}, ""},
      // GOTO and LABEL.
      {"the usual guard",
       {{"etc", shared,
         "SUBSYSTEM!=\"usb\", GOTO=\"trvx_end\"\nENV{ID_VENDOR_ID}!=\"2f1a\", GOTO=\"trvx_end\"\nGROUP=\"46\", MODE=\"0660\"\n"
         "LABEL=\"trvx_end\"\nSUBSYSTEM==\"usb\", OWNER=\"nobody\"\n"}},
       "2f1a:0003"},
      {"a GOTO past a line for units",
       {{"etc", shared,
         "ATTR{idVendor}==\"d1a5\", GOTO=\"trvx_end\"\nSUBSYSTEM==\"usb\", ATTR{idProduct}==\"0*\"" + n +
             "LABEL=\"trvx_end\"\n"}},
       "2f1a:0003 0b0c:0d0e"},
      {"a GOTO to no label, which udev drops", {{"etc", shared, "ATTR{idVendor}==\"2f1a\", GOTO=\"nowhere\", MODE=\"0666\"\n"}},
       "2f1a:0003"},
      {"a property set for the ids",
       {{"etc", shared, "ATTR{idVendor}==\"0b0c\", ENV{TRVX_LAB}=\"1\"\nENV{TRVX_LAB}==\"1\"" + n}}, "0b0c:0d0e"},
      // Lines udev rejects, whole.
      {"a pair udev cannot read after the vendor",
       {{"etc", shared, "ATTR{idVendor}==\"2f1a\", ATTR{idProduct}==0003, MODE=\"0660\"\n"}}, ""},
      {"a trailing comment",
       {{"etc", shared, "SUBSYSTEM==\"usb\", ATTR{idVendor}==\"2f1a\", GROUP=\"46\", MODE=\"0660\"  # the lab's\n"}}, ""},
      {"an unknown key", {{"etc", shared, "BUS==\"usb\", ATTR{idVendor}==\"2f1a\"" + n}}, ""},
      {"DEVTYPE without ENV, which udev does not know",
       {{"etc", shared, "SUBSYSTEM==\"usb\", DEVTYPE==\"usb_device\", ATTR{idVendor}==\"2f1a\"" + n}}, ""},
      {"a comparison where an assignment belongs", {{"etc", shared, "ATTR{idVendor}==\"2f1a\", MODE==\"0660\"\n"}}, ""},
      {"a line over udev's limit, which ends the file", {{"etc", shared, tooLong + "ATTR{idVendor}==\"0b0c\"" + n}}, ""},
      {"a continued line over udev's limit", {{"etc", shared, continuedTooLong + "ATTR{idVendor}==\"0b0c\"" + n}},
       "0b0c:0d0e"},
  };
}

// Setup's reader and the command's find each row's ids.
TEST(UdevRules, EachRuleGovernsTheUnitsUdevAppliesItToAsBothReadersSeeIt) {
  if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no python3 here";
  const std::vector<Row_t> rows = Rows();
  tst::TempDir_t dir;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    names.push_back("row" + std::to_string(i));
    WriteRow(dir, names.back(), rows[i].files);
  }
  const std::map<std::string, std::string> command = CommandReadings(dir.Path(), names);
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].name);
    const std::vector<GoverningRule_t> found =
        GoverningRules(RulesUdevReads(Folders(dir.Path(names[i])), {"70-zirareroz-trvxusb.rules"}), kIds);
    std::vector<UsbUnitId_t> governed;
    std::string files;
    for (const UsbUnitId_t& id : kIds) {
      for (const GoverningRule_t& rule : found)
        if (std::find(rule.ids.begin(), rule.ids.end(), id) != rule.ids.end()) {
          governed.push_back(id);
          break;
        }
    }
    for (const GoverningRule_t& rule : found) {
      const fs::path path(rule.path);
      files += (files.empty() ? "" : " ") + path.parent_path().filename().string() + "/" + path.filename().string();
    }
    EXPECT_EQ(Words(governed), rows[i].governed);
    // Each governing file is one of the row's, named where udev reads it.
    for (const GoverningRule_t& rule : found) {
      const fs::path path(rule.path);
      bool ofTheRow = false;
      for (const File_t& f : rows[i].files)
        ofTheRow = ofTheRow || (path.filename() == f.name && path.parent_path().filename() == f.folder);
      EXPECT_TRUE(ofTheRow) << rule.path;
    }
    const auto it = command.find(names[i]);
    ASSERT_NE(it, command.end());
    const std::string reading = it->second.substr(0, it->second.find('|', it->second.find('|') + 1));
    EXPECT_EQ(reading, std::string(rows[i].governed) + "|" + files);
  }
}

// udev itself, where the machine can show its view (udev-view, named by
// ZR_UDEV_VIEW, with udev and umockdev installed, as root or in a user
// namespace): each row whose files udev-view can put in place (those of
// /etc/udev/rules.d) governs the ids udev applies it to.
TEST(UdevView, UdevAppliesEachRowAsTheTableSays) {
  const char* tool = std::getenv("ZR_UDEV_VIEW");
  if (!tool || ::access(tool, X_OK) != 0) GTEST_SKIP() << "ZR_UDEV_VIEW names no udev-view here";
  tst::TempDir_t dir;
  const std::regex applied(R"((/etc/udev/rules\.d/[^:]+:[0-9]+) (MODE|GROUP|OWNER) )");
  // The lines of the folder's files udev applies to a unit of the id.
  const auto view = [&](const fs::path& folder, const std::string& id) {
    const auto [out, status] = Output("'" + std::string(tool) + "' " + id + " '" + folder.string() + "'");
    std::set<std::string> lines;
    for (std::sregex_iterator it(out.begin(), out.end(), applied), end; it != end; ++it) lines.insert((*it)[1]);
    return std::pair{lines, out};
  };
  dir.Write("probe/70-probe.rules", "ATTR{idVendor}==\"2f1a\", OWNER=\"nobody\"\n");
  if (const auto [lines, out] = view(dir.Path("probe"), "2f1a:0003"); lines.size() != 1) {
    GTEST_SKIP() << "udev-view cannot run here:\n" << out;
  }
  const std::vector<std::string> units{"2f1a:0003", "0b0c:0d0e", "d1a5:0c07", "fedc:ba98"};
  std::size_t viewed = 0;
  for (const Row_t& row : Rows()) {
    // udev applies the product's own rule too; the readers leave it to the product.
    if (!std::all_of(row.files.begin(), row.files.end(), [](const File_t& f) {
          return std::string(f.folder) == "etc" && f.text && f.name != "70-zirareroz-trvxusb.rules";
        })) {
      continue;
    }
    SCOPED_TRACE(row.name);
    const fs::path folder = dir.Path("row" + std::to_string(viewed++));
    fs::create_directories(folder);
    for (const File_t& f : row.files) dir.Write(folder.filename().string() + "/" + f.name, *f.text);
    std::map<std::string, std::set<std::string>> lines;
    for (const std::string& unit : units) lines[unit] = view(folder, unit).first;
    // A line udev applies to every unit alike governs none.
    std::string governed;
    for (std::size_t u = 0; u + 1 < units.size(); ++u) {
      for (const std::string& line : lines[units[u]]) {
        if (std::all_of(units.begin(), units.end(), [&](const std::string& other) { return lines[other].count(line); })) {
          continue;
        }
        governed += (governed.empty() ? "" : " ") + units[u];
        break;
      }
    }
    EXPECT_EQ(governed, row.bound ? "" : row.governed);
  }
  EXPECT_GT(viewed, 20u);
}

// Rules files of random lines, made of fragments of udev's grammar that the
// two readers take apart each its own way: Setup's reader and the
// command's find the same files governing the same units.
TEST(UdevRules, BothReadersReadRandomRulesAlike) {
  if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no python3 here";
  const char* const fragments[] = {
      "SUBSYSTEM==\"usb\"", "SUBSYSTEM==\"tty\"", "SUBSYSTEM!=\"usb\"", "ENV{DEVTYPE}==\"usb_device\"",
      "ENV{DEVTYPE}==\"usb_interface\"", "ATTR{idVendor}==\"2f1a\"", "ATTRS{idVendor}!=\"0b0c\"", "ATTR{idProduct}==\"0*\"",
      "ENV{ID_VENDOR_ID}==\"d1a5|2f1a\"", "ENV{ID_USB_MODEL_ID}!=\"0003\"", "ENV{PRODUCT}==\"2f1a/3/*\"",
      "ENV{PRODUCT}!=\"b0c/d0e/1??\"", "ENV{PRODUCT}==\"*/c07/[0-9]*\"", "KERNEL==\"1-*\"", "KERNEL==\"ttyUSB*\"",
      "DRIVER==\"usb\"", "ACTION==\"add\"", "ACTION!=\"add\"", "ENV{TRVX}==\"1\"", "ENV{TRVX}=\"1\"", "MODE=\"0660\"",
      "GROUP=\"46\"", "TAG+=\"uaccess\"", "RUN+=\"/bin/true\"", "ENV{ID_VENDOR_ID}==e\"\\x32f1a\"", "GOTO=\"a\"",
      "GOTO=\"b\"", "LABEL=\"a\"", "LABEL=\"b\"", "IMPORT{builtin}=\"usb_id\"", "BUS==\"usb\"", "MODE==\"0660\"",
      "ATTR{idVendor}==2f1a", "# c", "ATTRS{idVendor}==\"[0-9a-f]*\"", "ENV{ID_MODEL_ID}==\"0d0e\"",
      "SUBSYSTEMS==\"usb\"", "KERNELS==\"1-1\"", "ENV{PRODUCT}==\"[!0]*/d0e/*\"", "OWNER=\"nobody\"",
      "ENV{ID_VENDOR_ID}==e\"\\q\"", "ENV{PRODUCT}==\"[[:xdigit:]]*/3/*\"", "ATTR{idVendor}==\"2f1a\" # c",
      "DEVTYPE==\"usb_device\"", "LABEL=\"\"", "GOTO=\"\"", "ENV{PRODUCT}==\"2f1a/3/\\1*\"", "ENV{ID_USB_VENDOR_ID}==\"*\""};
  const std::pair<const char*, const char*> places[] = {{"etc", "70-trvxusb.rules"}, {"etc", "60-a.rules"},
                                                         {"lib", "60-a.rules"},       {"run", "10-b.rules"},
                                                         {"lib", "80-c.rules"},       {"run", "70-trvxusb.rules"}};
  std::mt19937 random(20261217);
  const auto pick = [&random](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  tst::TempDir_t dir;
  std::vector<std::string> names;
  for (int row = 0; row < 200; ++row) {
    names.push_back("random" + std::to_string(row));
    std::vector<File_t> files;
    for (std::size_t f = 0, count = 1 + pick(3); f < count; ++f) {
      std::string text;
      for (std::size_t l = 0, lines = 1 + pick(6); l < lines; ++l) {
        for (std::size_t p = 0, count = 1 + pick(4); p < count; ++p) {
          text += (p == 0 ? "" : pick(8) == 0 ? ", \\\n  " : ", ") + std::string(fragments[pick(std::size(fragments))]);
        }
        text += "\n";
      }
      const auto& [folder, name] = places[pick(std::size(places))];
      files.push_back({folder, name, text});
    }
    WriteRow(dir, names.back(), files);
    if (pick(2) == 0) fs::remove(dir.Path(names.back() + "/lib/50-udev-default.rules"));
  }
  const std::map<std::string, std::string> command = CommandReadings(dir.Path(), names);
  std::size_t governing = 0;
  for (const std::string& row : names) {
    SCOPED_TRACE(row);
    std::string mine;
    for (const GoverningRule_t& rule : GoverningRules(RulesUdevReads(Folders(dir.Path(row)), {}), kIds)) {
      const fs::path path(rule.path);
      mine += (mine.empty() ? "" : ";") + path.parent_path().filename().string() + "/" + path.filename().string() + "=" +
              Words(rule.ids);
      ++governing;
    }
    const auto it = command.find(row);
    ASSERT_NE(it, command.end());
    EXPECT_EQ(it->second.substr(it->second.rfind('|') + 1), mine);
  }
  // The fragments govern some units and not others.
  EXPECT_GT(governing, 50u);
  EXPECT_LT(governing, 600u);
}

// A file of ENV{PRODUCT} lines costs each reader a few hundred pattern
// matches a unit, not one for each of the 65,536 releases a unit can have,
// and the command's reader no more than twice Setup's.
TEST(UdevRules, ProductLinesCostFewPatternMatches) {
  if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no python3 here";
  tst::TempDir_t dir;
  std::string text;
  const char* const patterns[] = {"2f1a/3/*",  "2f1a/3/1??",     "b0c/d0e/100",   "*/d0e/*",         "d1a5/c07/[0-9]*",
                                  "1209/*/2*", "[0-9a-f]*/3/10?", "2f1a/3/1|9/9/*", "*/c0[0-7]/[!0]*", "dead/beef/*"};
  for (int i = 0; i < 50; ++i) {
    char line[160];
    std::snprintf(line, sizeof line, "SUBSYSTEM==\"usb\", ENV{PRODUCT}==\"%s\", ENV{PRODUCT}!=\"%x/*/ff%02x\", MODE=\"0660\"\n",
                  patterns[i % std::size(patterns)], 0x1000 + i, i);
    text += line;
  }
  WriteRow(dir, "bench", {{"etc", "70-trvxusb.rules", text}});
  const std::vector<UsbUnitId_t> ids{{"2f1a", "0003"}, {"0b0c", "0d0e"}, {"d1a5", "0c07"}, {"1209", "5bf0"}};
  const std::size_t before = UdevPatternMatches();
  const auto begun = std::chrono::steady_clock::now();
  const std::vector<GoverningRule_t> found = GoverningRules(RulesUdevReads(Folders(dir.Path("bench")), {}), ids);
  const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
  const std::size_t matches = UdevPatternMatches() - before;
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(Words(found[0].ids), "2f1a:0003 0b0c:0d0e d1a5:0c07 1209:5bf0");

  std::string said;
  const std::map<std::string, std::string> command = CommandReadings(dir.Path(), {"bench"}, &said);
  ASSERT_EQ(command.count("bench"), 1u) << said;
  std::istringstream fields(command.at("bench"));
  std::string governed, files, count, seconds;
  std::getline(fields, governed, '|');
  std::getline(fields, files, '|');
  std::getline(fields, count, '|');
  std::getline(fields, seconds, '|');
  EXPECT_EQ(governed, "2f1a:0003 0b0c:0d0e d1a5:0c07 1209:5bf0");
  const std::size_t commandMatches = std::stoul(count);
  EXPECT_LE(matches, 50u * ids.size() * 400u);
  EXPECT_LE(commandMatches, 2 * matches);
  std::printf("50 ENV{PRODUCT} lines, 4 units: Setup's reader %zu matches in %.4f s, the command's %zu in %s s\n", matches,
              spent, commandMatches, seconds.c_str());
}

}  // namespace
