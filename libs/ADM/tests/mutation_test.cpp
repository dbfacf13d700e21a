// Damaged list files: bounded random mutations of hand-built lists and
// counts far beyond the file never crash, hang or read outside the bytes.
#include "ADM_Exception.h"
#include "ADM_FileReader.h"
#include "ADM_MemoryFile.h"
#include "AdmListBytes.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using fixture::adm::Builder;
using fixture::adm::Bytes;

// Builds the smallest useful list. The layout numbers must agree with each other: four descriptors
// of 4 bytes start at 37 and end at 53, where the records start, and the widths 4 + 4 + 3 + 1 make
// the 12 bytes that each record below writes.
Bytes WaypointList() {
  Builder f = fixture::adm::Start(0);
  f.U16(2).U32(0).U32(37).U32(4).U32(53).U32(2);
  f.Desc(1, 4).Desc(2, 4).Desc(20, 3).Desc(63, 1);
  f.U32(10).U32(20).Text("ONE", 3).U8(0);
  f.U32(30).U32(40).Text("TWO", 3).U8(4);
  return fixture::adm::Finish(f);
}

void FixSum(Bytes& b) {
  if (b.size() < 25) return;
  // The value at bytes 2 to 5 is little-endian, and the sum goes 6 bytes past it in the same
  // order: with 100 there, it fills bytes 106 to 109.
  const std::uint32_t end = b[2] | (b[3] << 8) | (b[4] << 16) | (std::uint32_t{b[5]} << 24);
  if (end + 10 > b.size()) return;
  const std::uint32_t sum = fixture::adm::Sum(b, end);
  for (int i = 0; i < 4; ++i) b[end + 6 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(sum >> (8 * i));
}

// Ok when read or refused with one of the system's errors.
void ReadAny(const Bytes& bytes) {
  gdb::Database_t db(L"WPT", 30);
  glo::SmartPtr_t<adm::MemoryFile_t> file = new adm::MemoryFile_t(bytes);
  thr::Progress_t progress(0);
  // Only glo::Exception_t counts as a refusal. Anything else, such as a standard library
  // exception, escapes and fails the test.
  try {
    adm::FileReader_t reader(db);
    reader.Read(*file, progress);
  } catch (const glo::Exception_t&) {
  }
}

TEST(AdmMutation, RandomByteChangesNeverBreakTheReader) {
  const Bytes seeds[] = {
      WaypointList(),
      fixture::adm::RouteList("RT", {{'A', 1, 2}, {'B', 3, 4}, {'C', 5, 6}}),
      fixture::adm::TrackList("TK", {{1, true}, {2, false}, {3, true}}),
  };
  // The fixed seed makes a failure repeatable. Plain remainders are used because the standard's
  // distributions may differ between libraries.
  std::mt19937 random(20261214);
  for (const Bytes& seed : seeds) {
    for (int round = 0; round < 1500; ++round) {
      Bytes b = seed;
      const int changes = 1 + static_cast<int>(random() % 4);
      for (int i = 0; i < changes; ++i) b[random() % b.size()] = static_cast<std::uint8_t>(random());
      // The new length runs from 0 to one less than the old, so even an empty file is tried.
      if (random() % 8 == 0) b.resize(random() % b.size());
      // Most damaged files must pass the checksum to reach the list reader.
      if (random() % 4 != 0) FixSum(b);
      ReadAny(b);
    }
  }
}

TEST(AdmMutation, CountsBeyondTheFileAreRefusedAtOnce) {
  struct Case {
    const char* what;
    Bytes bytes;
  };
  Bytes manyRecords = WaypointList();
  // Bytes 33 to 36 hold the record count. At 12 bytes a record, 0xFFFFFFFF of them would need over
  // 51 billion bytes.
  manyRecords[33] = manyRecords[34] = manyRecords[35] = manyRecords[36] = 0xFF;
  Bytes manyDescriptors = WaypointList();
  manyDescriptors[25] = manyDescriptors[26] = manyDescriptors[27] = manyDescriptors[28] = 0xFF;
  // A route whose records have no bytes at all: any count would loop.
  Builder empty = fixture::adm::Start(2);
  empty.U16(2).U32(0).U32(45).U32(0).U32(45).U32(0).U32(45).U32(0xFFFFFFFF);
  Bytes widthless = fixture::adm::Finish(empty);
  Bytes manyPoints = fixture::adm::RouteList("RT", {{'A', 1, 2}});
  manyPoints[133 + 2] = manyPoints[133 + 3] = manyPoints[133 + 4] = 0xFF;
  Case cases[] = {{"record count", manyRecords},
                  {"descriptor count", manyDescriptors},
                  {"records without bytes", widthless},
                  {"route point count", manyPoints}};
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without a matching sum the file could be refused before its count is ever looked at.
    FixSum(c.bytes);
    gdb::Database_t db(L"WPT", 30);
    glo::SmartPtr_t<adm::MemoryFile_t> file = new adm::MemoryFile_t(c.bytes);
    thr::Progress_t progress(0);
    adm::FileReader_t reader(db);
    EXPECT_THROW(reader.Read(*file, progress), adm::InvalidFileFormat_t);
    EXPECT_TRUE(db.GetWaypoints().empty());
  }
}

}  // namespace
