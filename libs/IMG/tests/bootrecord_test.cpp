// Image headers: the size templates byte for byte, parsing, the fields the
// library reads and writes, and the checksum byte.
#include "FakeClock.h"
#include "Helpers.h"
#include "IMG_BootRecord.h"

#include <cstdlib>
#include <ctime>

namespace {

using namespace imgtest;

// Copies the header, so a result can also serve as a snapshot while the record goes on changing.
Bytes HeaderBytes(const IMG_BootRecord& r) { return Bytes(r.Bytes().begin(), r.Bytes().end()); }

TEST(ImgBootRecord, TemplateFourByteForByte) {
  // Written from the layout: 16 sectors, 16 heads, 32 cylinders, 2048
  // blocks of 2048 bytes.
  Bytes expected(512, 0);
  const char* sig = "DSKIMG";
  for (int i = 0; i < 6; ++i) expected[16 + i] = static_cast<std::uint8_t>(sig[i]);
  // Numbers are stored low byte first, so 0x0200 appears as 00 02.
  expected[22] = 0x00; expected[23] = 0x02;  // 512
  expected[24] = 16;
  expected[26] = 16;
  expected[28] = 32;
  expected[64] = 8;
  const char* maker = "DAVIZA";
  for (int i = 0; i < 6; ++i) expected[65 + i] = static_cast<std::uint8_t>(maker[i]);
  for (int i = 73; i <= 92; ++i) expected[i] = ' ';
  expected[93] = 16;
  expected[95] = 16;
  expected[97] = 9;
  // The block size is 512 shifted left by this exponent: 512 << 2 is 2048.
  expected[98] = 2;
  expected[99] = 0x00; expected[100] = 0x08;  // 2048
  for (int i = 101; i <= 130; ++i) expected[i] = ' ';
  expected[131] = 0xAD; expected[132] = 0xDE; expected[133] = 3; expected[134] = 5;
  // Partition: CHS 0/1/0 to head 15, sector 16, cylinder 31; 8192 sectors.
  expected[447] = 0; expected[448] = 1; expected[449] = 0;
  expected[451] = 15; expected[452] = 16; expected[453] = 31;
  // 0x2000 is 8192 sectors, which is 16 * 16 * 32 and also 2048 blocks of 4 sectors.
  expected[458] = 0x00; expected[459] = 0x20;
  expected[510] = 0x55; expected[511] = 0xAA;
  const IMG_BootRecord r(4);
  EXPECT_EQ(expected, HeaderBytes(r));
  EXPECT_EQ(4, r.GetTemplateIndex());
  EXPECT_EQ(2048u, r.GetTotalBlocks());
  EXPECT_DOUBLE_EQ(3.05, r.GetWriterVersion());
  EXPECT_EQ("", r.GetLabel());
}

TEST(ImgBootRecord, EveryTemplateIsConsistentWithItsGeometry) {
  for (std::int32_t t = 0; t < IMG_BootRecord::kTemplateCount; ++t) {
    const IMG_BootRecord r(t);
    const Bytes h = HeaderBytes(r);
    const std::uint32_t spt = h[24] | (h[25] << 8), heads = h[26] | (h[27] << 8), cyl = h[28] | (h[29] << 8);
    // Sectors counted by geometry must equal sectors counted by blocks. For template 4 that is 16
    // * 16 * 32 = 2048 << 2 = 8192.
    EXPECT_EQ(spt * heads * cyl, r.GetTotalBlocks() << r.GetBlockExponent()) << t;
    if (t >= 4) {
      // From template 4 on, each size doubles the one before, up to 8192 << 10 = 8388608 sectors
      // for template 14.
      EXPECT_EQ(8192u << (t - 4), r.GetTemplateSectors()) << t;
    }
    EXPECT_EQ(r.GetTemplateSectors(), Get32(h, 458)) << t;
    EXPECT_EQ(heads - 1, h[451]) << t;
    // The sector byte holds the sector number in its low six bits and bits 8 and 9 of the last
    // cylinder in the top two. With 63 sectors and 1024 cylinders, 63 | (3 << 6) is 255. The mask
    // drops higher cylinder bits.
    EXPECT_EQ((spt | (((cyl - 1) >> 8) << 6)) & 0xFF, h[452]) << t;
    EXPECT_EQ((cyl - 1) & 0xFF, h[453]) << t;
  }
  EXPECT_EQ(2048u, IMG_BootRecord::TemplateSectors(0));
  EXPECT_EQ(8388608u, IMG_BootRecord::TemplateSectors(14));
  EXPECT_EQ(37, CodeOf([] { IMG_BootRecord r(15); }));
  EXPECT_EQ(37, CodeOf([] { IMG_BootRecord r(-1); }));
}

TEST(ImgBootRecord, ParsePicksTheSmallestTemplateThatHoldsTheImage) {
  struct Case {
    std::uint16_t blocks;
    std::uint8_t exponent;
    int expected;  // template, or -37 for the error
  } cases[] = {{4000, 2, 5}, {512, 2, 0}, {513, 2, 1}, {2048, 12, 14}, {2049, 12, -37}, {1, 200, -37}, {0, 0, 0}};
  for (const Case& c : cases) {
    Bytes h = HeaderBytes(IMG_BootRecord(4));
    h[98] = c.exponent;
    h[99] = static_cast<std::uint8_t>(c.blocks);
    h[100] = static_cast<std::uint8_t>(c.blocks >> 8);
    IMG_BootRecord r(0);
    const int code = CodeOf([&] { r.Parse(h.data()); });
    if (c.expected < 0) {
      EXPECT_EQ(-c.expected, code) << c.blocks << "<<" << int(c.exponent);
    } else {
      EXPECT_EQ(-1, code);
      EXPECT_EQ(c.expected, r.GetTemplateIndex()) << c.blocks << "<<" << int(c.exponent);
    }
  }
}

TEST(ImgBootRecord, ParseReadsPartNumberAndLabel) {
  fixture::image::Header h;  // part number "000-00000-00"
  fixture::image::Partition p{0, 2, 2048, "A LABEL THAT RUNS OVER THE FIRST TWENTY"};
  const Bytes sector = fixture::image::FirstSector(h, {p});
  IMG_BootRecord r;
  r.Parse(sector.data());
  EXPECT_EQ("000-00000-00", r.GetPartNumber());
  EXPECT_EQ("A LABEL THAT RUNS OVER THE FIRST TWENTY", r.GetLabel());
  // A zero byte ends the label.
  Bytes cut = sector;
  // The label starts at byte 73, so a zero at 78 leaves its first five characters.
  cut[78] = 0;
  r.Parse(cut.data());
  EXPECT_EQ("A LAB", r.GetLabel());
}

TEST(ImgBootRecord, PartNumberPacksSixBitGroupsLikeOtherWriters) {
  IMG_BootRecord r;
  r.SetPartNumber("000-00000-00");
  fixture::image::Header h;
  EXPECT_EQ(Bytes(h.partNumber.begin(), h.partNumber.end()), Slice(HeaderBytes(r), 48, 9));
  // Lower case is folded on the way in, and the padding spaces do not come back from the getter.
  r.SetPartNumber("abc");
  EXPECT_EQ("ABC", r.GetPartNumber());
  IMG_BootRecord again;
  again.Parse(r.Bytes().data());
  EXPECT_EQ("ABC", again.GetPartNumber());
  // "ABC" and nine spaces: groups 33, 34, 35, then nine zeros, from the top
  // of byte 56 down.
  const Bytes bytes = Slice(HeaderBytes(r), 48, 9);
  // The groups 100001, 100010 and 100011 join into 10000110 00101000 11000000, which is 0x86, 0x28
  // and 0xC0 in bytes 56, 55 and 54.
  EXPECT_EQ(Bytes({0, 0, 0, 0, 0, 0, 0xC0, 0x28, 0x86}), bytes);
  // Nothing outside bytes 48-56 moves, whatever the characters.
  const Bytes before = HeaderBytes(r);
  // Mixes characters outside the six-bit range with a text longer than the twelve that fit in nine
  // bytes.
  r.SetPartNumber("~{|}\x01\x7f\xe9zzzzzzzz");
  const Bytes after = HeaderBytes(r);
  EXPECT_EQ(Slice(before, 0, 48), Slice(after, 0, 48));
  EXPECT_EQ(Slice(before, 57, 455), Slice(after, 57, 455));
  r.SetPartNumber(nullptr);
  EXPECT_EQ(Bytes(9, 0), Slice(HeaderBytes(r), 48, 9));
}

TEST(ImgBootRecord, LabelIsSplitOverTwoFieldsAndCutAtFifty) {
  IMG_BootRecord r;
  const std::string sixty = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWX";
  r.SetLabel(sixty.c_str());
  EXPECT_EQ(sixty.substr(0, 50), r.GetLabel());
  const Bytes h = HeaderBytes(r);
  EXPECT_EQ(Bytes(sixty.begin(), sixty.begin() + 20), Slice(h, 73, 20));
  EXPECT_EQ(Bytes(sixty.begin() + 20, sixty.begin() + 50), Slice(h, 101, 30));
  // Byte 93 comes right after the first label field, so an overrun of that field would show here.
  EXPECT_EQ(IMG_BootRecord(4).Bytes()[93], h[93]);
  r.SetLabel("short");
  EXPECT_EQ("short", r.GetLabel());
  EXPECT_EQ(Bytes(30, ' '), Slice(HeaderBytes(r), 101, 30));
  // A null label blanks the field in the header, while GetLabel goes on returning the last text
  // set.
  r.SetLabel(nullptr);
  EXPECT_EQ(Bytes(20, ' '), Slice(HeaderBytes(r), 73, 20));
  EXPECT_EQ("short", r.GetLabel());
}

TEST(ImgBootRecord, VersionAndPackedDates) {
  IMG_BootRecord r;
  struct V {
    float in;
    // The minor part is the fraction in hundredths, rounded: 2.999 gives 2 and 100, with no carry
    // into the major part.
    std::uint8_t major, minor;
  } versions[] = {{3.05f, 3, 5}, {2.999f, 2, 100}, {0.0f, 0, 0}, {1.5f, 1, 50}};
  for (const V& v : versions) {
    r.SetVersion(v.in);
    EXPECT_EQ(v.major, r.Bytes()[8]) << v.in;
    EXPECT_EQ(v.minor, r.Bytes()[9]) << v.in;
  }
  r.SetVersion(4.25f);
  EXPECT_FLOAT_EQ(4.25f, r.GetVersion());

  struct D {
    std::uint16_t month, day, year, packed;
  } dates[] = {{12, 31, 2127, 0xCFFF}, {0, 0, 0, 0}, {1, 1, 2000, 0x1080}, {7, 4, 2026, 0x721A}};
  for (const D& d : dates) {
    r.SetDateA(d.month, d.day, d.year);
    // Date B gets other values than date A, such as month 7 for the first case, so that mixing up
    // the two fields is noticed.
    r.SetDateB(d.day % 12, d.month, d.year);
    EXPECT_EQ(d.packed, r.Bytes()[34] | (r.Bytes()[35] << 8)) << d.packed;
    std::uint16_t m, dd, y;
    r.GetDateA(m, dd, y);
    if (d.packed != 0) {
      EXPECT_EQ(d.month, m);
      EXPECT_EQ(d.day, dd);
      EXPECT_EQ(d.year, y);
    }
    r.GetDateB(m, dd, y);
    if (d.packed != 0) {
      EXPECT_EQ(d.day % 12, m);
    }
  }
}

TEST(ImgBootRecord, ChangeTemplateKeepsTheUsersFieldsOnly) {
  IMG_BootRecord r(4);
  r.SetLabel("MY MAPS");
  r.SetPartNumber("123-45678-90");
  r.SetDateA(3, 4, 2010);
  r.SetDateB(5, 6, 2011);
  r.SetVersion(2.5f);
  r.SetSignature(true);
  r.SetLayoutFlag(true);
  r.SetChecksum(0x12345678);
  r.SetMpsEntrySector(77);
  r.StampDates();
  const Bytes before = HeaderBytes(r);
  r.ChangeTemplate(9);
  const Bytes after = HeaderBytes(r);
  const Bytes fresh = HeaderBytes(IMG_BootRecord(9));
  EXPECT_EQ(9, r.GetTemplateIndex());
  for (std::size_t i = 0; i < 512; ++i) {
    // These ranges must survive the change of template. Every other byte, including the checksum,
    // MPS sector and creation stamp set above, must match a fresh header of the new template.
    const bool kept = (i >= 73 && i <= 92) || (i >= 101 && i <= 130) || i == 14 || (i >= 32 && i <= 35) || i == 8 ||
                      i == 9 || (i >= 48 && i <= 56) || (i >= 16 && i <= 21);
    EXPECT_EQ(kept ? before[i] : fresh[i], after[i]) << "byte " << i;
  }
  EXPECT_EQ("MY MAPS", r.GetLabel());
  EXPECT_EQ("123-45678-90", r.GetPartNumber());
  EXPECT_EQ(0u, r.GetCreationTime());
  EXPECT_EQ(0u, r.GetMpsEntrySector());
  EXPECT_EQ(37, CodeOf([&] { r.ChangeTemplate(15); }));
  // The refused index must leave the header exactly as it was.
  EXPECT_EQ(after, HeaderBytes(r));
}

TEST(ImgBootRecord, ChecksumByteMakesTheWholeSumAMultipleOf256) {
  IMG_BootRecord r;
  r.SetChecksum(0x1234);
  // The stored total's own bytes count too: 0x34 + (0x34 + 0x12) is 0x7A modulo 256, and 0x86
  // brings that to 0x100.
  EXPECT_EQ(0x86, r.GetChecksumByte());
  EXPECT_EQ(Bytes({0x34, 0x12, 0, 0}), Slice(HeaderBytes(r), 36, 4));
  // Total = the sum of every other byte: then the header alone sums to 0 mod 256.
  r.SetLabel("CHECKSUM");
  r.SetChecksum(r.GetHeaderSum());
  EXPECT_EQ(0u, ByteSum(HeaderBytes(r)) % 256);
}

// Sets the time zone for the whole process; tzset makes the C library pick it up. The destructor
// sets UTC, whatever was in force before, so later tests run in UTC.
class LocalTime_t {
 public:
  explicit LocalTime_t(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
  ~LocalTime_t() {
    setenv("TZ", "UTC", 1);
    tzset();
  }
};

TEST(ImgBootRecord, DatesComeFromTheLocalClock) {
  // 2009-12-31 23:30:15 UTC is 2010-01-01 01:30:15 two hours east.
  tst::ScopedFakeClock_t clock(1262302215);
  // POSIX zone strings count west as positive, so "XYZ-2" is two hours ahead of UTC.
  LocalTime_t zone("XYZ-2");
  IMG_BootRecord r;
  r.StampDates();
  const Bytes h = HeaderBytes(r);
  EXPECT_EQ(1, h[10]);
  // This byte counts years from 1900, so 2010 is 110, while the full year below is stored as
  // 0x07DA, low byte first.
  EXPECT_EQ(110, h[11]);
  EXPECT_EQ(Bytes({0xDA, 0x07, 1, 1, 1, 30, 15}), Slice(h, 57, 7));
}

TEST(ImgBootRecord, CreationTimeCountsThirtyOneDayMonthsFrom1990) {
  struct C {
    std::int64_t utc;
    std::uint32_t count;
  } cases[] = {{631152000, 0}, {633830400, 2678400}, {631152000 + 3661, 3661}};
  for (const C& c : cases) {
    tst::ScopedFakeClock_t clock(c.utc);
    IMG_BootRecord r;
    EXPECT_EQ(0u, r.GetCreationTime());
    r.StampDates();
    EXPECT_EQ(c.count, r.GetCreationTime()) << c.utc;
  }
}

}  // namespace
