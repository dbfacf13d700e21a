// The on-medium layout: a new two-partition image against hand-written
// sector-0 bytes, reopening it, scrambled and old-signature twins, and every
// rejection of a broken first sector.
#include "DSK_Exception.h"
#include "Helpers.h"

#include <functional>

namespace {

using namespace dsktest;
using fixture::image::Header;
using fixture::image::Partition;

// Two default-formatted partitions on 4 × 2 × 16 sectors: "MAPS" (40 blocks
// of 512) and "USER DATA" (20 blocks of 1024).
Bytes MakeTwoPartitionImage() {
  // The clock must outlive the disk, because the dates compared later (month 1 of 2009) would
  // otherwise depend on the day the test runs.
  FixedClock_t clock;
  auto media = Media();
  {
    // The inner scope destroys the disk before the bytes are fetched, so whatever it still writes
    // while closing is part of the returned image.
    dsk::DiskPtr_t disk(new dsk::Disk_t(dsk::MediaPtr_t(media.Get()), 32, dsk::Geometry_t(4, 2, 16)));
    disk->AddPartition(L"MAPS", dsk::PartitionSize_t(40, 0), true)->FormatDefault();
    disk->AddPartition(L"USER DATA", dsk::PartitionSize_t(20, 1), true)->FormatDefault();
    // 4 × 2 × 16 gives 128 sectors. "MAPS" takes 40 and "USER DATA" takes 20 × 2 = 40, which
    // leaves 48.
    EXPECT_EQ(48u, disk->GetFreeSectors());
  }
  return media->GetBytes();
}

// Turns hex text into bytes, two digits at a time. Spaces and newlines may stand between pairs but
// not inside one, and the number of digits must be even, since the pointer moves on by two after
// each byte.
Bytes Hex(const char* text) {
  Bytes out;
  for (const char* p = text; *p;) {
    if (*p == ' ' || *p == '\n') {
      ++p;
      continue;
    }
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
    p += 2;
  }
  return out;
}

TEST(ImageFormat, NewTwoPartitionImageHasTheHandWrittenFirstSector) {
  const Bytes image = MakeTwoPartitionImage();
  ASSERT_EQ(50u * 512, image.size());  // partition 1 ends its last written block at sector 50
  Bytes expected(512, 0);
  const Bytes head = Hex(
      "0000000000000000 0000 016D 0000 01 00"           // version 0, month 1, 2009-1900, flags 1, checksum below
      "44534B494D47 0002 0400 0200 1000 0000"           // DSKIMG, 512, S 4, H 2, C 16
      "00000000000000000000000000000000"
      "10D440100441 0D0441 D907 01 01 00 00 00"         // part number 000-00000-00, 2009-01-01 00:00:00
      "08 44415649 5A41 0000 4D415053 20202020202020202020202020202020"  // R 8, DAVIZA, "MAPS" + spaces
      "0200 0400 09 00 2800"                            // H 2, S 4, 2^9, e 0, 40 blocks
      "202020202020202020202020202020202020202020202020202020202020");
  // Guards the hand-counted text: 64 header bytes plus a 67-byte boot record. One byte too many or
  // too few would shift every later field and make the final comparison hard to read.
  ASSERT_EQ(131u, head.size());
  std::copy(head.begin(), head.end(), expected.begin());
  const Bytes table = Hex(
      "00 000100 00 010404 00000000 28000000"           // CHS 0/0/1 .. 4/1/4, sectors 0 + 40
      "00 000105 00 010409 28000000 28000000");         // CHS 5/0/1 .. 9/1/4, sectors 40 + 40
  // The table starts at byte 446 with 16 bytes per entry, so partition 1's entry is at 462. Each
  // CHS triple is stored as head, sector, cylinder: sector 39 is 4 × 8 + 7, which gives head 1,
  // sector 4, cylinder 4.
  std::copy(table.begin(), table.end(), expected.begin() + 446);
  expected[510] = 0x55;
  expected[511] = 0xAA;

  // The checksum byte: minus the byte sum of every block written through the
  // caches (all loaded from past the medium's end, so counting 0). Block 0 of
  // partition 0 was written when only one partition existed, checksum 0.
  Bytes stale(image.begin(), image.begin() + 512);
  stale[15] = 0;
  std::fill(stale.begin() + 462, stale.begin() + 478, 0);
  // Sums what went through the caches: the early sector 0, sectors 1 to 8 of partition 0, and
  // sectors 40 to 49 of partition 1. The final sector 0 is not summed, because it carries the
  // result.
  const auto written = static_cast<std::uint8_t>(fixture::image::Sum(stale) + fixture::image::Sum(image, 512, 9 * 512) +
                                                 fixture::image::Sum(image, 40 * 512, 50 * 512));
  // Negated modulo 256, so that written plus checksum gives 0 in a byte; a sum of 0x30 would give
  // 0xD0.
  expected[15] = static_cast<std::uint8_t>(-written);

  EXPECT_EQ(expected, Bytes(image.begin(), image.begin() + 512));
  // Partition 1's boot sector: 64 zeros, its boot record, 381 zeros.
  Bytes boot(image.begin() + 40 * 512, image.begin() + 41 * 512);
  EXPECT_EQ(Bytes(64, 0), Bytes(boot.begin(), boot.begin() + 64));
  EXPECT_EQ(Hex("08 44415649 5A41 0000 5553455220444154 41"), Bytes(boot.begin() + 64, boot.begin() + 82));
  // The same geometry fields as in sector 0, at 64 + 29 = 93. Only the block exponent (1) and the
  // block count (0x14 = 20) differ from partition 0.
  EXPECT_EQ(Hex("0200 0400 09 01 1400"), Bytes(boot.begin() + 93, boot.begin() + 101));
  EXPECT_EQ(Bytes(381, 0), Bytes(boot.begin() + 131, boot.end()));
  // The gap between the partitions' written blocks is 0xFF filler.
  EXPECT_EQ(Bytes(31 * 512, 0xFF), Bytes(image.begin() + 9 * 512, image.begin() + 40 * 512));
}

TEST(ImageFormat, ReopenedImageShowsItsPartitionsAndWritesNothingWhenOnlyRead) {
  auto media = Media(MakeTwoPartitionImage());
  const Bytes before = media->GetBytes();
  {
    dsk::DiskPtr_t disk = Open(media);
    ASSERT_EQ(2u, disk->GetPartitionCount());
    EXPECT_FALSE(disk->IsPreprogrammed());
    EXPECT_EQ(48u, disk->GetFreeSectors());
    EXPECT_EQ(L"MAPS", disk->GetPartition(0)->GetLabel());
    EXPECT_EQ(L"USER DATA", disk->GetPartition(1)->GetLabel());
    EXPECT_EQ(1024u, disk->GetPartition(1)->GetBlockSize());
    // A freshly formatted root is not an empty list: it shows one record, whose name is empty.
    EXPECT_EQ(std::vector<std::wstring>{L""}, Names(disk->GetPartition(1)->GetRootDirectory()));
    EXPECT_EQ(L"memory", disk->MediumName());
  }
  // Compared after the disk is destroyed, so a write made only on closing would be noticed too.
  EXPECT_EQ(before, media->GetBytes());
}

TEST(ImageFormat, ScrambledAndOldSignatureTwinsOpenLikeThePlainImage) {
  auto plain = Media(MakeTwoPartitionImage());
  const Bytes data = Pattern(3000, 1);
  {
    dsk::DiskPtr_t disk = Open(plain);
    WriteFile(disk->GetPartition(1)->GetRootDirectory(), disk, L"TRACK.GPX", data);
  }
  Bytes scrambled = plain->GetBytes();
  // XOR is its own inverse, so the same loop with the same value restores the plain image further
  // down.
  for (auto& b : scrambled) b ^= 0x5A;
  auto twin = Media(scrambled);
  const Bytes more = Pattern(700, 2);
  {
    dsk::DiskPtr_t disk = Open(twin);
    EXPECT_EQ(L"USER DATA", disk->GetPartition(1)->GetLabel());
    EXPECT_EQ(data, ReadFile(disk->GetPartition(1)->GetRootDirectory(), disk, L"TRACK.GPX"));
    // Writes to the other partition, so that the later check covers both new data and data the
    // twin left alone.
    WriteFile(disk->GetPartition(0)->GetRootDirectory(), disk, L"MORE.BIN", more);
  }
  // What the twin wrote went back scrambled: unscrambled it opens plainly.
  Bytes back = twin->GetBytes();
  // Without this check, a disk that wrote plain bytes into a scrambled image would only show up as
  // a confusing failure to open. 'D' is 0x44, so the byte must be 0x1E.
  EXPECT_EQ(static_cast<std::uint8_t>('D' ^ 0x5A), back[16]);
  for (auto& b : back) b ^= 0x5A;
  auto unscrambled = Media(back);
  {
    dsk::DiskPtr_t disk = Open(unscrambled);
    EXPECT_EQ(more, ReadFile(disk->GetPartition(0)->GetRootDirectory(), disk, L"MORE.BIN"));
    EXPECT_EQ(data, ReadFile(disk->GetPartition(1)->GetRootDirectory(), disk, L"TRACK.GPX"));
  }

  Bytes old = plain->GetBytes();
  // The byte sum drops by 7 here and byte 15 is not adjusted, so this twin also relies on opening
  // not being refused over the checksum.
  old[18] = 'D';  // DSDIMG
  auto oldMedia = Media(old);
  {
    dsk::DiskPtr_t disk = Open(oldMedia);
    EXPECT_EQ(data, ReadFile(disk->GetPartition(1)->GetRootDirectory(), disk, L"TRACK.GPX"));
    // This write is what gets the header rewritten; reading alone leaves the medium unchanged, and
    // the signature check below would then fail.
    WriteFile(disk->GetPartition(0)->GetRootDirectory(), disk, L"X.BIN", more);
  }
  EXPECT_EQ('K', oldMedia->GetBytes()[18]);  // written headers carry DSKIMG
}

// One way to damage a valid first sector; the text names the case when the expectation fails.
struct Rejection {
  const char* what;
  std::function<void(Bytes&)> change;
};

TEST(ImageFormat, BrokenFirstSectorsAreRejected) {
  const std::vector<Partition> parts{{0, 0, 40, "A"}, {40, 0, 40, "B"}};
  const Header h;
  // Where a value is stored twice, a case may change both copies, so that the value itself is
  // refused and not a mismatch: sectors per track becomes 256 at bytes 24 and 95 alike. Block
  // exponent 23 is the first that fails, since 9 + 23 = 32 bits.
  const std::vector<Rejection> cases{
      {"signature", [](Bytes& s) { s[21] = 'H'; }},
      {"scrambled signature with a zero", [](Bytes& s) { for (int i = 16; i < 22; ++i) s[i] = 'E'; s[17] = 1; }},
      {"scrambled to no signature", [](Bytes& s) { for (int i = 16; i < 22; ++i) s[i] = 'E'; }},
      {"bytes per sector", [](Bytes& s) { s[23] = 4; }},
      {"sectors per track 0", [](Bytes& s) { s[24] = 0; }},
      {"heads 0", [](Bytes& s) { s[26] = 0; }},
      {"cylinders 0", [](Bytes& s) { s[28] = 0; }},
      {"sectors per track 256", [](Bytes& s) { s[24] = 0; s[25] = 1; s[95] = 0; s[96] = 1; }},
      {"maker name", [](Bytes& s) { s[70] = 'B'; }},
      {"sector exponent", [](Bytes& s) { s[97] = 10; }},
      {"block exponent beyond 32 bits", [](Bytes& s) { s[98] = 23; }},
      {"boot record heads", [](Bytes& s) { s[93] = 3; }},
      {"gap between partitions",  // second entry at 41..80
       [](Bytes& s) {
         // The CHS fields move along with the start, leaving the gap as the only fault: 41 is 5 ×
         // 8 + 1 (head 0, sector 2, cylinder 5) and 80 is 10 × 8 (head 0, sector 1, cylinder 10).
         s[462 + 8] = 41;
         s[462 + 1] = 0, s[462 + 2] = 2, s[462 + 3] = 5;
         s[462 + 5] = 0, s[462 + 6] = 1, s[462 + 7] = 10;
       }},
      {"no 0xAA55", [](Bytes& s) { s[511] = 0; }},
      {"entry past the geometry, so never written back",  // 40 + 100 sectors of 128
       [](Bytes& s) { s[462 + 12] = 100, s[462 + 5] = 0, s[462 + 6] = 4, s[462 + 7] = 17; }},
      {"boot indicator of an unused entry", [](Bytes& s) { s[446 + 48] = 0x80; }},
      {"partition type", [](Bytes& s) { s[446 + 4] = 6; }},
      {"CHS of first sector", [](Bytes& s) { s[462 + 1] = 0; s[462 + 2] = 2; }},
      {"CHS of last sector", [](Bytes& s) { s[446 + 6] = 3; }},
  };
  {
    // The control: the unchanged sector opens, so each rejection below comes from its own change.
    auto media = Media(fixture::image::FirstSector(h, parts));
    EXPECT_NO_THROW(Open(media));
  }
  for (const Rejection& c : cases) {
    // Built anew for each case, so that the damage does not add up.
    Bytes sector = fixture::image::FirstSector(h, parts);
    c.change(sector);
    auto media = Media(sector);
    EXPECT_THROW(Open(media), dsk::BadStream_t) << c.what;
  }
}

TEST(ImageFormat, UnusedEntryBetweenUsedOnesIsSkipped) {
  Bytes sector = fixture::image::FirstSector(Header(), {{0, 0, 40, "A"}, {40, 0, 40, "B"}});
  // Move entry 1 to entry 2; entry 1 becomes 16 zero bytes.
  std::copy(sector.begin() + 462, sector.begin() + 478, sector.begin() + 478);
  std::fill(sector.begin() + 462, sector.begin() + 478, 0);
  auto media = Media(sector);
  EXPECT_EQ(2u, Open(media)->GetPartitionCount());
}

TEST(ImageFormat, HeaderDateBytesFollowTheTimeStampWhenRewritten) {
  Header h;
  h.year = 2012;
  h.month = 3;
  h.day = 4;
  h.hour = 5;
  h.minute = 6;
  h.second = 7;
  // Bit 0 is clear here and the image counts as pre-programmed; the newly made image has flags 1
  // and does not.
  h.flags = 0x80;  // pre-programmed, with a bit of unknown meaning
  fixture::image::PartitionContent c{{0, 0, 40, "A"}, 9, {}};
  Bytes image = fixture::image::BuildImage(h, {c});
  // Deliberately disagrees with the time stamp of March 2012, so the test can tell which of the
  // two dates is kept on rewriting.
  image[10] = 7;
  image[11] = 50;
  image[8] = 1;
  image[9] = 2;
  auto media = Media(image);
  {
    dsk::DiskPtr_t disk = Open(media);
    EXPECT_TRUE(disk->IsPreprogrammed());
    WriteFile(disk->GetPartition(0)->GetRootDirectory(), disk, L"A.B", Pattern(10, 3));
  }
  const Bytes& out = media->GetBytes();
  EXPECT_EQ(3, out[10]);
  // 2012 - 1900, taken from the time stamp and not from the 50 stored before.
  EXPECT_EQ(112, out[11]);
  EXPECT_EQ(Hex("DC07 03 04 05 06 07"), Bytes(out.begin() + 57, out.begin() + 64));
  // Bytes 8 and 9 are carried over as they were read, unlike the date bytes after them.
  EXPECT_EQ(1, out[8]);
  EXPECT_EQ(2, out[9]);
  EXPECT_EQ(0x80, out[14]);
}

TEST(ImageFormat, PartNumberCodec) {
  const Header h;
  const auto encoded = dsk::EncodePartNumber(L"000-00000-00");
  EXPECT_EQ(Bytes(h.partNumber.begin(), h.partNumber.end()), Bytes(encoded.begin(), encoded.end()));
  EXPECT_EQ(L"000-00000-00", dsk::DecodePartNumber(h.partNumber.data()));
  const auto other = dsk::EncodePartNumber(L"ZX9-12345-_?");
  EXPECT_EQ(L"ZX9-12345-_?", dsk::DecodePartNumber(other.data()));
  // Too short and in lower case as well, so this does not show which of the two is refused.
  EXPECT_THROW(dsk::EncodePartNumber(L"abc"), glo::OutOfRange_t);
}

TEST(ImageFormat, ChsAddresses) {
  const dsk::Geometry_t g(63, 255, 1023);
  // The values sit on the carries: 62 ends head 0, 63 starts head 1, 16064 ends cylinder 0, and
  // 16065 = 63 × 255 starts cylinder 1.
  for (std::uint32_t l : {0u, 62u, 63u, 16064u, 16065u, 8388607u}) {
    const auto mine = dsk::EncodeChs(l, g);
    const auto theirs = fixture::image::Chs(l, 63, 255);
    EXPECT_EQ(Bytes(theirs.begin(), theirs.end()), Bytes(mine.begin(), mine.end())) << l;
    EXPECT_EQ(std::int64_t{l}, dsk::DecodeChs(mine.data(), g));
  }
  // 2^23 still lies within this geometry's 16,434,495 sectors, so the limit belongs to the
  // encoder. The next line tests the geometry's own limit.
  EXPECT_THROW(dsk::EncodeChs(8388608u, g), glo::Assert_t);
  EXPECT_THROW(dsk::EncodeChs(64, dsk::Geometry_t(4, 2, 8)), glo::Assert_t);  // cylinder 8 of 8
}

TEST(ImageFormat, DirectoryRecordNamesAndLists) {
  Bytes r = fixture::image::Record("DATA", "BIN", 1234, 2, 0, {7, 8});
  dsk::DirectoryRecord_t rec = dsk::DirectoryRecord_t::Parse(r.data());
  EXPECT_TRUE(rec.inUse);
  EXPECT_EQ(L"DATA.BIN", rec.name);
  EXPECT_EQ(1234u, rec.size);
  EXPECT_TRUE(rec.readOnly);
  EXPECT_FALSE(rec.directory);
  EXPECT_EQ((std::vector<std::uint16_t>{7, 8}), rec.blocks);
  // Starts as zeros, so the round trip also proves that Serialize fills the unused block slots
  // itself.
  Bytes back(512);
  rec.Serialize(back.data());
  EXPECT_EQ(r, back);
  // An empty extension must not leave a trailing dot. The temporary record lives until the end of
  // the full expression, so the pointer stays valid during Parse.
  EXPECT_EQ(L"NOEXT", dsk::DirectoryRecord_t::Parse(fixture::image::Record("NOEXT", "", 0, 0, 0, {1}).data()).name);
  // A record holds (512 - 32) / 2 = 240 block numbers, so 241 is the smallest count that needs a
  // second one.
  const auto records = dsk::MakeRecords(L"BIG.DAT", 99, false, false, std::vector<std::uint16_t>(241, 5));
  ASSERT_EQ(2u, records.size());
  Bytes second(512);
  records[1].Serialize(second.data());
  EXPECT_EQ(Bytes({0, 0, 0, 0, 0, 1}), Bytes(second.begin() + 12, second.begin() + 18));  // no size, no flags, seq 1
  EXPECT_EQ(Bytes({5, 0, 0xFF, 0xFF}), Bytes(second.begin() + 32, second.begin() + 36));
  EXPECT_EQ(Bytes(476, 0xFF), Bytes(second.begin() + 36, second.end()));
  // 255 records hold 255 × 240 = 61200 blocks; one block more is refused.
  EXPECT_THROW(dsk::MakeRecords(L"HUGE", 0, false, false, std::vector<std::uint16_t>(61201, 1)), glo::OutOfRange_t);
}

}  // namespace
