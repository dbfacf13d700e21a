// TDB product files: the region tree, the header variants and records, and
// the product directory with its signature test.
#include "BIN_stringstream.h"
#include "TDB_Exception.h"
#include "TDB_InstalledProducts.h"
#include "TDB_Product.h"
#include "TDB_ProductDir.h"
#include "TDB_RegionDir.h"
#include "TdbFix.h"
#include "TempDir.h"
#include "WIN_Folders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include <utime.h>

#include <filesystem>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using tst::Body_t;
using tst::TdbFile_t;

// The reading side of a stream over the file's bytes.
class Input_t {
 public:
  // Reading moves the stream forward, so each pass over a file's bytes takes a new Input_t, which
  // starts at the first byte.
  explicit Input_t(const TdbFile_t& file) : m_stream(file.Get()) {}
  bin::istream& Get() { return m_stream; }

 private:
  bin::stringstream m_stream;
};

// The fields shared by both kinds of region, in stream order: id, parent, four bounds and the
// name. Parent 0 puts the region at the top level. The four bounds all differ, so a swapped pair
// would show up: values[2] must come back as -3. The result is a whole 'B' body by itself and the
// start of an 'L' body.
Body_t Common(std::uint32_t id, std::uint32_t parent, const std::string& name) {
  return Body_t().U32(id).U32(parent).I32(-1).I32(2).I32(-3).I32(4).Str(name);
}

// Extends the common fields with the 7, a 16-bit count taken from the vector, that many 32-bit
// sizes and the closing 9, which the reader returns as GetValue2(). The count always agrees with
// the sizes here, so a test that needs a mismatch has to build its body by hand. Optional groups
// are appended to the result by the caller.
Body_t Leaf(std::uint32_t id, std::uint32_t parent, std::vector<std::uint32_t> sizes) {
  Body_t body = Common(id, parent, "leaf" + std::to_string(id)).U16(7).U16(static_cast<std::uint32_t>(sizes.size()));
  for (const std::uint32_t size : sizes) body.U32(size);
  return body.U8(9);
}

// Leaves 2 and 3 sit under group 1 and leaf 4 stands at the top with sizes 2 and 3, so the total
// is 2 + 3 = 5. The 10 and 20 inside the group are left out, and the group reports a size of 0 for
// itself.
TEST(RegionDirTest, TheTotalCountsTopLevelLeavesOnly) {
  TdbFile_t file;
  file.Record('B', Common(1, 0, "group"))
      .Record('L', Leaf(2, 1, {10}))
      .Record('L', Leaf(3, 1, {20}))
      .Record('L', Leaf(4, 0, {2, 3}))
      .Record('C', Body_t().Str("after the run"));
  Input_t in(file);
  const glo::SmartPtr_t<tdb::RegionDir_t> dir(new tdb::RegionDir_t());
  // Leaf 3 must report this key below, although its record doesn't hold it: regions get the
  // product key from the directory, even when they are nested.
  dir->SetProductKey(0x50001);
  dir->Read(in.Get());
  // Read has to look at the next record's type without consuming it, because the product reader
  // carries on from this same byte.
  EXPECT_EQ(in.Get().peek(), 'C') << "a record of another type ends the run";
  EXPECT_EQ(dir->GetTotalSize(), 5u);
  // The top directory lists nested regions as well: the group, its two children and leaf 4.
  EXPECT_EQ(dir->GetRegions().size(), 4u);
  const auto* group = dynamic_cast<const tdb::CompositeRegion_t*>(dir->FindRegion(1));
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->GetChildren().GetRegions().size(), 2u);
  EXPECT_EQ(group->GetSize(), 0u);
  const auto* leaf = dynamic_cast<const tdb::LeafRegion_t*>(dir->FindRegion(3));
  ASSERT_NE(leaf, nullptr);
  EXPECT_EQ(leaf->GetProductKey(), 0x50001u);
  EXPECT_EQ(leaf->GetName(), L"leaf3");
  EXPECT_EQ(leaf->GetBounds().values[2], -3);
  // The lookup is confined to the group's own children, so region 4 isn't found here although the
  // top directory holds it.
  EXPECT_THROW(group->GetChildren().FindRegion(4), tdb::RegionDir_t::RegionNotFound_t);
  // Region 2 is already listed, so adding it again has to trip the duplicate check. The cast is
  // needed only because FindRegion hands out const pointers.
  EXPECT_THROW(dir->AddRegion(const_cast<tdb::Region_t*>(dir->FindRegion(2))), glo::Assert_t);
}

// What follows value 2 in a leaf is optional, and these cases stop the body at different places.
// The text columns are name, id, parent, four bounds, total size, value 2, value 3, the 7, the
// pairs, and the subfiles as "name,size".
TEST(RegionDirTest, LeafBodyVariants) {
  struct Case_t {
    const char* what;
    Body_t body;
    std::uint32_t total;
    std::vector<std::pair<std::uint8_t, std::uint8_t>> pairs;
    std::uint32_t value3;
    std::vector<std::wstring> names;
    const wchar_t* text;
  };
  // In the full case the first pair (1,2) comes with value 3, then one name for each size, then a
  // count of 2 and the pairs (3,4) and (5,6). In the last case only three bytes follow value 2,
  // too few for a pair and a 32-bit value. The group is then dropped whole: the pair (1,2) that
  // could be read isn't kept, and value 3 stays 0.
  const Case_t cases[] = {
      {"no subfiles", Leaf(1, 0, {}), 0, {}, 0, {}, L"leaf1\t1\t0\t-1\t2\t-3\t4\t0\t9\t0\t7\t\t\n"},
      {"ends after value 2", Leaf(1, 0, {4, 6}), 10, {}, 0, {L"", L""},
       L"leaf1\t1\t0\t-1\t2\t-3\t4\t10\t9\t0\t7\t\t,4; ,6; \n"},
      {"all groups", Leaf(1, 0, {4, 6}).U8(1).U8(2).U32(77).Str("A.TRE").Str("A.RGN").U16(2).U8(3).U8(4).U8(5).U8(6),
       10, {{1, 2}, {3, 4}, {5, 6}}, 77, {L"A.TRE", L"A.RGN"},
       L"leaf1\t1\t0\t-1\t2\t-3\t4\t10\t9\t77\t7\t1,2; 3,4; 5,6; \tA.TRE,4; A.RGN,6; \n"},
      {"first group cut short", Leaf(1, 0, {4}).U8(1).U8(2).U8(0), 4, {}, 0, {L""},
       L"leaf1\t1\t0\t-1\t2\t-3\t4\t4\t9\t0\t7\t\t,4; \n"},
  };
  for (const Case_t& c : cases) {
    TdbFile_t file;
    file.Record('L', c.body);
    Input_t in(file);
    tdb::RegionDir_t dir;
    dir.Read(in.Get());
    // The cast to a reference throws if region 1 isn't a leaf, so no null check is needed.
    const auto& leaf = dynamic_cast<const tdb::LeafRegion_t&>(*dir.FindRegion(1));
    EXPECT_EQ(leaf.GetSize(), c.total) << c.what;
    EXPECT_EQ(leaf.GetValue2(), 9) << c.what;
    EXPECT_EQ(leaf.GetPairs(), c.pairs) << c.what;
    EXPECT_EQ(leaf.GetValue3(), c.value3) << c.what;
    std::vector<std::wstring> names;
    for (const auto& subfile : leaf.GetSubfiles()) names.push_back(subfile.name);
    EXPECT_EQ(names, c.names) << c.what;
    std::wostringstream text;
    leaf.WriteText(text);
    EXPECT_EQ(text.str(), c.text) << c.what;
  }
}

// Unlike the optional tail of a leaf, the fixed fields and the announced sizes must be complete: a
// count of 3 followed by one size is an error. The tree rules are that a parent comes earlier in
// the stream than its children, is not a leaf and is not the region itself, and that an id occurs
// once.
TEST(RegionDirTest, BrokenTreesFail) {
  struct Case_t {
    const char* what;
    TdbFile_t file;
  };
  Case_t cases[] = {
      {"child before parent", TdbFile_t().Record('L', Leaf(2, 1, {1})).Record('B', Common(1, 0, "g"))},
      {"same id twice", TdbFile_t().Record('L', Leaf(1, 0, {1})).Record('L', Leaf(1, 0, {1}))},
      {"leaf parent", TdbFile_t().Record('L', Leaf(1, 0, {1})).Record('L', Leaf(2, 1, {1}))},
      {"short fixed fields", TdbFile_t().Record('B', Body_t().U32(1).U32(0).I32(0))},
      {"sizes cut short", TdbFile_t().Record('L', Common(1, 0, "x").U16(0).U16(3).U32(1))},
      {"own parent", TdbFile_t().Record('B', Common(1, 1, "g"))},
  };
  for (Case_t& c : cases) {
    Input_t in(c.file);
    tdb::RegionDir_t dir;
    EXPECT_THROW(dir.Read(in.Get()), glo::Exception_t) << c.what;
  }
}

// The same region id is looked up under two product keys, so the key alone decides between the
// patch message and the general one that spells out both ids.
TEST(RegionDirTest, AbsentRegionsNameProductAndRegion) {
  tdb::RegionDir_t dir;
  dir.SetProductKey(6);
  try {
    dir.FindRegion(5622024);
    FAIL();
  } catch (const tdb::RegionDir_t::NeedRidgelineBasemapPatch_t& error) {
    EXPECT_EQ(error.GetMessage(), L"A region of a map product is missing from the product's region directory.\n"
                                  L"Please install the Ridgeline Basemap patch available on the Daviza website.");
  }
  dir.SetProductKey(7);
  // The patch handler stands before the general one, so a patch error would be caught as itself
  // even if its type derives from RegionNotFound_t.
  try {
    dir.FindRegion(5622024);
    FAIL();
  } catch (const tdb::RegionDir_t::NeedRidgelineBasemapPatch_t&) {
    FAIL() << "only product 6 lacks the patch";
  } catch (const tdb::RegionDir_t::RegionNotFound_t& error) {
    EXPECT_EQ(error.GetMessage(), L"A region of a map product is missing from the product's region directory.\n"
                                  L"Product ID: 7\nRegion ID: 5622024");
  }
}

// Reads a product from the bytes in memory; the path only goes into the entry and is not where the
// records come from. The entry's name matters when the header can't be read, since errors then
// have no other name to give. A path is passed only where the file's write time counts.
tdb::Product_t ReadProduct(const TdbFile_t& file, const std::wstring& path = {}) {
  tdb::ProductEntry_t entry;
  entry.name = L"Entry name";
  entry.tdbPath = path;
  tdb::Product_t product(entry);
  Input_t in(file);
  product.Read(in.Get());
  return product;
}

TdbFile_t Header(const Body_t& body) { return TdbFile_t().Record('P', body); }

// A header may stop after any group, and the fields of the groups it lacks keep their defaults.
// The bodies build on one another: g1 ends after the version and family, g5 goes on through the
// code page, and all holds every group.
TEST(ProductTest, HeaderVariants) {
  const Body_t g1 = tst::ProductHeader(0x50003, 499, "Olvendi Topo").U16(310).Str("Olvendi");
  const Body_t g5 = Body_t(g1).U8(1).U8(42).U8(0).U8(1).U8(0).U8(1).U32(0xDEAD).U8(13)
                        .U8(1).U8(0).U8(1).I32(1000).I32(2000).I32(-1000).I32(-2000).U32(1252);
  // The two zeros among the 32-bit values belong to optional values 1 and 4, and zero reads as not
  // set. So 33, 44 and 55 come back as values 2, 3 and 5, while 1 and 4 stay unset.
  const Body_t all = Body_t(g5).U32(500).U8(0).U8(0).U8(1).U32(0).U32(33).U8(1).U32(44).U32(0).U16(55);
  struct Case_t {
    const char* what;
    Body_t body;
    std::uint16_t version;
    const wchar_t* family;
    std::uint8_t group3;
    bool group7;
    bool boxEmpty;
    std::uint32_t group6;
    bool opt2 = false, opt3 = false, opt4 = false, opt5 = false;
  };
  // Format 100 carries neither version nor family: the version becomes 200 and the family is the
  // name up to the dash. Both legacy rows share one name and differ only in the key, which
  // switches the defaults of group 3 from 24 to 0 and of group 7 from true to false. Four zero
  // corners count as an empty box, and that body also ends before the code page, so 1252 is the
  // default there.
  const Case_t cases[] = {
      {"legacy", tst::ProductHeader(0x20001, 100, "Ridgeline - East"), 200, L"Ridgeline", 24, true, true, 10000},
      {"legacy, listed family", tst::ProductHeader(0x80001, 100, "Ridgeline - East"), 200, L"Ridgeline", 0, false,
       true, 10000},
      {"group 1 only", g1, 310, L"Olvendi", 0, true, true, 10000},
      {"cut in group 2", Body_t(g1).U8(1).U8(2), 310, L"Olvendi", 0, true, true, 10000},
      {"up to group 5", g5, 310, L"Olvendi", 13, true, false, 10000},
      {"zero corners", Body_t(g1).U8(1).U8(42).U8(0).U8(1).U8(0).U8(1).U32(0).U8(13).U8(0).U8(0).U8(1)
                           .I32(0).I32(0).I32(0).I32(0),
       310, L"Olvendi", 13, true, true, 10000},
      {"all groups", all, 310, L"Olvendi", 13, false, false, 500, true, true, false, true},
  };
  for (const Case_t& c : cases) {
    const tdb::Product_t p = ReadProduct(Header(c.body));
    EXPECT_EQ(p.productVersion, c.version) << c.what;
    EXPECT_EQ(p.familyName, c.family) << c.what;
    EXPECT_EQ(p.group3Value, c.group3) << c.what;
    EXPECT_EQ(p.group7Flag, c.group7) << c.what;
    EXPECT_EQ(p.boundingBox.IsEmpty(), c.boxEmpty) << c.what;
    EXPECT_EQ(p.group6Value, c.group6) << c.what;
    EXPECT_EQ(p.codePage, 1252u) << c.what;
    // Unset in every row, including the last, where the field is present but holds zero.
    EXPECT_FALSE(p.optionalValue1.IsSet()) << c.what;
    EXPECT_EQ(p.optionalValue2.IsSet(), c.opt2) << c.what;
    EXPECT_EQ(p.optionalValue3.IsSet(), c.opt3) << c.what;
    EXPECT_EQ(p.optionalValue4.IsSet(), c.opt4) << c.what;
    EXPECT_EQ(p.optionalValue5.IsSet(), c.opt5) << c.what;
    EXPECT_EQ(p.regionDir->GetProductKey(), p.key) << c.what;
  }
  const tdb::Product_t full = ReadProduct(Header(all));
  EXPECT_EQ(full.key, 0x50003u);
  // Format 499 is still read; the next test has 500 refused.
  EXPECT_EQ(full.formatVersion, 499);
  EXPECT_EQ(full.name, L"Olvendi Topo");
  EXPECT_TRUE(full.group2Flag1 && full.group2Flag3 && full.group2Flag5 && full.group4Flag1 && full.noRouting);
  EXPECT_EQ(full.group2Byte, 42);
  EXPECT_FALSE(full.group2Flag2 || full.group2Flag4 || full.group4Flag2 || full.group8Flag1);
  EXPECT_TRUE(full.group8Flag2 && full.group10Flag);
  // The corners were written as 1000, 2000, -1000, -2000: north is the first of them and west the
  // last.
  EXPECT_EQ(full.boundingBox.North(), 1000);
  EXPECT_EQ(full.boundingBox.West(), -2000);
  EXPECT_EQ(full.optionalValue2.Get(), 33u);
  EXPECT_EQ(full.optionalValue3.Get(), 44u);
  EXPECT_EQ(full.optionalValue5.Get(), 55);
}

// Each refusal has its own type: a format of 500, an old-format name that matches no known family,
// a file that doesn't open with a 'P' record, and a header cut before its name.
TEST(ProductTest, BadHeadersFail) {
  EXPECT_THROW(ReadProduct(Header(tst::ProductHeader(1, 500, "Next"))), tdb::Product_t::UnsupportedFormatVersion_t);
  EXPECT_THROW(ReadProduct(Header(tst::ProductHeader(1, 100, "Unknown old product"))), glo::Assert_t);
  EXPECT_THROW(ReadProduct(TdbFile_t().Record('C', Body_t().Str("x"))), tdb::BadProductInstallation_t);
  try {
    ReadProduct(Header(Body_t().U32(1).U16(300)));
    FAIL();
  } catch (const tdb::BadProductInstallation_t& error) {
    // The header broke off before its name, so the error falls back on the name from the product
    // entry.
    EXPECT_EQ(error.GetProduct(), L"Entry name");
  }
  // All groups up to the corners are present, so the reader does reach them. 0x40000001 is one
  // more than 2^30, and the range error comes out under its own type, not as a bad installation.
  const Body_t corners = tst::ProductHeader(1, 300, "P").U16(100).Str("F").U8(0).U8(0).U8(0).U8(0).U8(0).U8(0)
                             .U32(0).U8(0).U8(0).U8(0).U8(0).I32(0x40000001).I32(0).I32(0).I32(0);
  EXPECT_THROW(ReadProduct(Header(corners)), glo::OutOfRange_t);
}

// What the user is shown when a product cannot be read: words from the
// table for every refusal, naming the product where one is named.
TEST(ProductTest, EveryRefusalSaysWhyInWords) {
  const std::wstring damaged = L"The description of an installed map product is damaged or cannot be read.\n";
  struct Case_t {
    const char* what;
    TdbFile_t file;
    std::wstring message;
  };
  // The name in the message shows how far reading got: "Entry name" when the header was cut short,
  // the header's own name once it had been read. The three region cases share one text that names
  // no product.
  const Case_t cases[] = {
      {"newer format", Header(tst::ProductHeader(1, 500, "Next")),
       L"The map product was made for a newer version of this program.\n"},
      {"header cut short", Header(Body_t().U32(1).U16(300)),
       L"The map product Entry name is not installed properly; installing it again may mend it.\n"},
      {"two copyright records",
       Header(tst::ProductHeader(1, 300, "Olvendi").U16(100).Str("F"))
           .Record('C', Body_t().Str("one"))
           .Record('C', Body_t().Str("two")),
       L"The map product Olvendi is not installed properly; installing it again may mend it.\n"},
      {"a region under a missing parent",
       Header(tst::ProductHeader(1, 300, "Olvendi").U16(100).Str("F")).Record('L', Leaf(2, 9, {10})), damaged},
      {"a region under a leaf",
       Header(tst::ProductHeader(1, 300, "Olvendi").U16(100).Str("F"))
           .Record('L', Leaf(2, 0, {10}))
           .Record('L', Leaf(3, 2, {10})),
       damaged},
      {"a region twice",
       Header(tst::ProductHeader(1, 300, "Olvendi").U16(100).Str("F"))
           .Record('L', Leaf(2, 0, {10}))
           .Record('L', Leaf(2, 0, {10})),
       damaged},
  };
  for (const Case_t& c : cases) {
    try {
      ReadProduct(c.file);
      // ADD_FAILURE records the failure without leaving the test, so the remaining cases still
      // run.
      ADD_FAILURE() << c.what << ": read";
    } catch (const glo::Exception_t& e) {
      EXPECT_EQ(e.GetMessage(), c.message) << c.what;
    }
  }
  try {
    // An empty table is refused in the constructor, before any product could be read.
    const tdb::ProductDir_t none{tdb::ProductTable_t{}};
    ADD_FAILURE() << "no products";
  } catch (const tdb::NoProductsInstalled_t& e) {
    EXPECT_EQ(e.GetMessage(), L"No map products are installed.\n");
  }
}

// The header of these products holds no version, so it is derived from the year in which the file
// at the entry's path was last written: 1998 gives 200 and 1999 gives 201, while 2003 is an error.
TEST(ProductTest, TheOldestProductsTakeTheirVersionFromTheYearWritten) {
  const tst::TempDir_t dir;
  const TdbFile_t file = Header(tst::ProductHeader(0x10001, 100, "Trailmark - Hawaii"));
  const fs::path path = dir.Path("hawaii.tdb");
  file.WriteTo(path.string());
  struct Case_t {
    std::int64_t time;
    // Each time is the first second of a year in UTC plus one day. The extra day keeps the date
    // inside the same year in every time zone.
    int version;  // 0: fails
  } cases[] = {{915148800 + 86400, 201}, {883612800 + 86400, 200}, {1041379200 + 86400, 0}};  // 1999, 1998, 2003
  for (const Case_t& c : cases) {
    const utimbuf times{c.time, c.time};
    // The time has to be set after the file is written, since writing would replace it, and before
    // ReadProduct looks at it.
    ASSERT_EQ(utime(path.c_str(), &times), 0);
    if (c.version == 0) {
      EXPECT_THROW(ReadProduct(file, path.wstring()), glo::Exception_t);
    } else {
      const tdb::Product_t p = ReadProduct(file, path.wstring());
      EXPECT_EQ(p.productVersion, c.version);
      EXPECT_EQ(p.familyName, L"Trailmark");
      EXPECT_EQ(p.lastWriteTime.GetSeconds(), c.time);
    }
  }
}

// After the header, records of several types may follow in mixed order. The 'E' and 'Z' records
// and a second 'P' are passed over without ending the read, as the leaf at the very end is still
// counted.
TEST(ProductTest, RecordsAfterTheHeader) {
  // The code page 1251 is the last field, well after the name it applies to, so the name can be
  // decoded only once the whole header is in. In that code page the bytes C0 and E1 are U+0410 and
  // U+0431.
  const Body_t head = tst::ProductHeader(0x50003, 300, "\xC0\xE1").U16(100).Str("F").U8(0).U8(0).U8(0).U8(0).U8(0)
                          .U8(0).U32(0).U8(0).U8(0).U8(0).U8(0).I32(0).I32(0).I32(0).I32(0).U32(1251);
  TdbFile_t file = Header(head);
  file.Record('C', Body_t().Str("zeta").Str("QUILLMORA INC. 1997").Str("zeta").Str("Alpha Daviza maps"))
      .Record('E', Body_t().U32(1))
      .Record('P', tst::ProductHeader(9, 100, "ignored"))
      .Record('R', Body_t().U8(1).Str("old"))
      .Record('R', Body_t().U8(2).Str("\xC1").U8(2).Str("second keeps the first"))
      .Record('S', Body_t().U8(2).U8(1).Str("b").U8(1).U8(2).Str("a"))
      .Record('Z', Body_t())
      .Record('L', Leaf(1, 0, {5}));
  const tdb::Product_t p = ReadProduct(file);
  EXPECT_EQ(p.name, L"\u0410\u0431") << "the header's code page";
  std::vector<std::wstring> texts;
  for (const tdb::CopyrightLine_t& line : p.copyright.lines) texts.push_back(line.text);
  // The repeated "zeta" is kept once, and the lines come out sorted, not in file order. The sign
  // U+00A9 has a higher code than any ASCII letter, which puts the rewritten line last. The
  // rewriting moves the year to the front and turns the capitals into mixed case.
  EXPECT_EQ(texts, (std::vector<std::wstring>{L"Alpha Daviza maps", L"zeta", L"\u00A9 1997 Quillmora Inc."}));
  const tdb::CopyrightLine_t& maker = *p.copyright.lines.begin();
  EXPECT_TRUE(maker.flag1 && maker.flag2 && maker.flag6);
  EXPECT_FALSE(maker.flag3 || maker.flag4 || maker.flag5 || p.copyright.lines.rbegin()->flag1);
  // A later 'R' record replaces the earlier one whole, so "old" under 1 is gone. Within one record
  // the first name for a number wins, so 2 keeps the byte C1, which is U+0411 in code page 1251.
  EXPECT_EQ(p.regionNames.names, (std::map<std::uint8_t, std::wstring>{{2, L"\u0411"}}));
  // Subregion names are ordered by their two numbers: (1,2) comes before (2,1), although "b" was
  // written first.
  EXPECT_EQ(p.subRegionNames.names.begin()->second, L"a");
  EXPECT_EQ(p.regionDir->GetTotalSize(), 5u);
  EXPECT_EQ(p.key, 0x50003u) << "a second header is skipped";

  // A 'C' record without any text still yields one line, the default notice. The old capital
  // spelling further down must be rewritten to exactly the same text.
  const tdb::Product_t empty = ReadProduct(Header(head).Record('C', Body_t()));
  ASSERT_EQ(empty.copyright.lines.size(), 1u);
  EXPECT_EQ(empty.copyright.lines.begin()->text, L"\u00A9 1995-1999 Daviza Corporation");
  EXPECT_EQ(empty.copyright.lines.begin()->text.size(), 30u);
  EXPECT_TRUE(empty.copyright.lines.begin()->flag1);
  const tdb::Product_t legacy = ReadProduct(Header(head).Record('C', Body_t().Str("DAVIZA CORPORATION 1995-1999")));
  EXPECT_EQ(legacy.copyright.lines.begin()->text, empty.copyright.lines.begin()->text);

  const tdb::Product_t flagged = ReadProduct(Header(head).Record('D', Body_t().U32(0xFF000E05).Str("d")));
  const tdb::CopyrightLine_t& d = *flagged.copyright.lines.begin();
  EXPECT_TRUE(d.flag1 && d.flag3 && d.flag4 && d.flag5 && !d.flag2 && !d.flag6);
  // The level comes from the top byte in tenths: 0xFF is 255, which gives 25.5.
  EXPECT_FLOAT_EQ(d.level, 25.5f);
}

TEST(ProductTest, RecordsThatCannotFollow) {
  const TdbFile_t head = Header(tst::ProductHeader(1, 300, "P").U16(100).Str("F"));
  struct Case_t {
    const char* what;
    TdbFile_t file;
    bool bad;  // BadProductInstallation_t rather than another error
  };
  Case_t cases[] = {
      {"D then C", TdbFile_t(head).Record('D', Body_t().U32(0).Str("x")).Record('C', Body_t().Str("y")), true},
      {"regions twice", TdbFile_t(head).Record('L', Leaf(1, 0, {3})).Record('C', Body_t()).Record('L', Leaf(2, 0, {})),
       true},
      {"D text missing", TdbFile_t(head).Record('D', Body_t().U32(0)), false},
  };
  for (Case_t& c : cases) {
    if (c.bad) {
      EXPECT_THROW(ReadProduct(c.file), tdb::BadProductInstallation_t) << c.what;
    } else {
      EXPECT_THROW(ReadProduct(c.file), glo::Exception_t) << c.what;
    }
  }
}

// Copying a product copies the pointer, not the tree, so a change made to the regions through one
// copy shows in the others. The product built from key 0 is the "No Map" placeholder.
TEST(ProductTest, CopiesShareTheRegionDirectory) {
  const tdb::Product_t p = ReadProduct(Header(tst::ProductHeader(1, 300, "P").U16(1).Str("F")));
  const tdb::Product_t copy(p);
  EXPECT_EQ(copy.regionDir.Get(), p.regionDir.Get());
  EXPECT_EQ(tdb::Product_t(0).name, L"No Map");
}

// Where other compilers of the field put the CRC, and where earlier builds
// of ours did.
constexpr std::array<int, 4> kSpread = {2, 9, 12, 17};
// Both lists are byte offsets into the 20-byte signature, for the CRC bytes from the highest to
// the lowest. Offset 17 belongs to both, so only the first three tell the placements apart.
constexpr std::array<int, 4> kOlder = {3, 8, 11, 17};

// The digits 1 to 9 are the usual check input for CRC-32, whose result is CBF43926, so the
// expected bytes don't depend on the code under test.
TEST(SignatureTest, TheCrcStandsAtTheFourPositions) {
  const std::string text = "123456789";
  std::uint8_t a[20], b[20];
  tdb::MakeSignature(reinterpret_cast<const std::uint8_t*>(text.data()), 9, a);
  const std::uint8_t expected[4] = {0xCB, 0xF4, 0x39, 0x26};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(a[kSpread[i]], expected[i]);
  tdb::MakeSignature(reinterpret_cast<const std::uint8_t*>(text.data()), 9, b);
  EXPECT_EQ(tdb::CompareSignatures(a, b), 0);
  tdb::MakeSignature(reinterpret_cast<const std::uint8_t*>(text.data()), 8, b);
  // One byte less of input changes the CRC. The 4 is not a count of differing bytes: below, a
  // signature with three of its four bytes in place gives 4 as well.
  EXPECT_EQ(tdb::CompareSignatures(a, b), 4);

  // A stored signature may carry the CRC at either placement; only whole
  // placements count.
  struct Case_t {
    std::array<int, 4> positions;
    int result;
  } const cases[] = {
      {kSpread, 0}, {kOlder, 0}, {{2, 9, 12, 16}, 4}, {{3, 8, 12, 17}, 4}, {{0, 1, 4, 5}, 4},
  };
  for (const Case_t& c : cases) {
    std::uint8_t stored[20];
    // 0x5A is none of the four CRC bytes, so a position that wasn't filled can't match by chance.
    std::fill(std::begin(stored), std::end(stored), 0x5A);
    for (int i = 0; i < 4; ++i) stored[c.positions[i]] = expected[i];
    EXPECT_EQ(tdb::CompareSignatures(a, stored), c.result) << c.positions[0] << c.positions[3];
  }
}

// Products written into a folder and listed as a table.
class ProductDirTest : public testing::Test {
 protected:
  // Writes the file and lists it under the given key, which need not be the key in its header; one
  // case relies on that difference. The default file name is the key in decimal. As emplace leaves
  // an existing entry alone, tests clear the table before they add a key again.
  void Add(std::uint32_t key, const TdbFile_t& file, const std::string& name = {}) {
    const std::string fileName = name.empty() ? std::to_string(key) + ".tdb" : name;
    file.WriteTo(dir.Path(fileName).string());
    tdb::ProductEntry_t entry;
    entry.name = L"Product " + std::to_wstring(key);
    entry.tdbPath = dir.WPath(fileName);
    table.products.emplace(key, entry);
  }
  // The signature must be appended last, since it covers the records before it and has to end the
  // file. The single leaf gives each such product a total size of 5.
  static TdbFile_t Signed(std::uint32_t key, std::uint16_t version, const std::array<int, 4>& positions = kSpread) {
    TdbFile_t file = Header(tst::ProductHeader(key, version, "Signed").U16(100).Str("F"));
    file.Record('L', Leaf(1, 0, {5}));
    return file.Signature(positions);
  }

  tst::TempDir_t dir;
  tdb::ProductTable_t table;
};

TEST_F(ProductDirTest, AcceptsGoodSignaturesAndKeepsThePlaceholder) {
  Add(0x50001, Signed(0x50001, 400));
  Add(0x50002, Header(tst::ProductHeader(0x50002, 300, "Unsigned").U16(100).Str("F")));
  Add(0x50003, Signed(0x50003, 310));
  TdbFile_t filler = Signed(0x50004, 450);
  // The signature is the last 20 bytes of the file, so this is its first byte. Neither placement
  // uses offset 0, and the product must still be accepted.
  filler.Get()[filler.Get().size() - 20] ^= 0xFF;  // signature byte 0 is filler
  Add(0x50004, filler);
  const tdb::ProductDir_t products(table);
  // Four installed products and the placeholder under key 0.
  EXPECT_EQ(products.GetProducts().size(), 5u);
  EXPECT_EQ(products.GetProduct(0x50001).name, L"Signed");
  EXPECT_EQ(products.GetProduct(0x50001).regionDir->GetTotalSize(), 5u);
  EXPECT_EQ(products.GetProduct(0).name, L"No Map");
  try {
    products.GetProduct(123);
    FAIL();
  } catch (const tdb::ProductDir_t::ProductNotFound_t& error) {
    EXPECT_EQ(error.GetMessage(), L"Product 123 not found.\n");
  }
}

TEST_F(ProductDirTest, ProductsSignedAtEitherPlacementInstall) {
  Add(0x50001, Signed(0x50001, 400, kSpread));
  Add(0x50002, Signed(0x50002, 400, kOlder));
  const tdb::ProductDir_t products(table);
  EXPECT_EQ(products.GetProducts().size(), 3u);
  EXPECT_EQ(products.GetProduct(0x50002).name, L"Signed");
  // A CRC at neither placement, or a changed byte under either, is refused.
  struct Case_t {
    const char* what;
    TdbFile_t file;
  } const bad[] = {
      {"other positions", Signed(0x50001, 400, {1, 9, 12, 17})},
      {"half of each", Signed(0x50001, 400, {2, 9, 11, 17})},
      {"changed under the older placement",
       [] {
         TdbFile_t f = Signed(0x50001, 400, kOlder);
         f.Get()[10] ^= 0x40;  // a letter of the product name
         return f;
       }()},
  };
  for (const Case_t& c : bad) {
    // Drops the two good products too, so the refusal can only come from the file under test.
    table.products.clear();
    Add(0x50001, c.file);
    EXPECT_THROW(tdb::ProductDir_t{table}, tdb::BadProductInstallation_t) << c.what;
  }
}

// One unreadable product makes the whole constructor throw; it is not left out of the list. The
// cases cover a changed byte, a record after the trailer, a header key that differs from the
// table's and a file without records.
TEST_F(ProductDirTest, OneBadProductFailsTheDirectory) {
  TdbFile_t flipped = Signed(0x50001, 400);
  flipped.Get()[5] ^= 0x01;  // a byte of the header, before the trailer
  TdbFile_t trailing = Signed(0x50001, 400);
  trailing.Record('Z', Body_t());
  struct Case_t {
    const char* what;
    TdbFile_t file;
    std::uint32_t key;
  };
  Case_t bad[] = {
      {"flipped byte", flipped, 0x50001},
      {"record after the trailer", trailing, 0x50001},
      {"key differs", Signed(0x50001, 400), 0x50009},
      {"empty file", TdbFile_t(), 0x50001},
  };
  for (Case_t& c : bad) {
    // Without this, the bad file of an earlier case would stay listed when the key changes to
    // 0x50009, and the case would pass for the wrong reason.
    table.products.clear();
    Add(c.key, c.file);
    EXPECT_THROW(tdb::ProductDir_t{table}, tdb::BadProductInstallation_t) << c.what;
  }
  table.products.clear();
  Add(0x50001, Header(tst::ProductHeader(0x50001, 400, "Unsigned").U16(100).Str("F")));
  // The unsigned product of format 300 was accepted above. Here the absent signature gives an
  // assertion error, not a bad installation.
  EXPECT_THROW(tdb::ProductDir_t{table}, glo::Assert_t) << "format 400 needs its signature";
  table.products.clear();
  Add(0x50001, Signed(0x50001, 400));
  // The file that was just written is good; only the path in the entry is turned to a name that
  // doesn't exist.
  table.products.begin()->second.tdbPath = dir.WPath("missing.tdb");
  EXPECT_THROW(tdb::ProductDir_t{table}, tdb::BadProductInstallation_t);
  table.products.clear();
  EXPECT_THROW(tdb::ProductDir_t{table}, tdb::NoProductsInstalled_t);
}

// The placeholder is added only when key 0 is free, so the count is 1 and the installed product
// keeps its name.
TEST_F(ProductDirTest, AnInstalledProductUnderKeyZeroStays) {
  Add(0, Header(tst::ProductHeader(0, 300, "Zero").U16(100).Str("F")));
  const tdb::ProductDir_t products(table);
  EXPECT_EQ(products.GetProducts().size(), 1u);
  EXPECT_EQ(products.GetProduct(0).name, L"Zero");
}

TEST_F(ProductDirTest, TheSignatureTestNeedsAWholeTrailer) {
  // A file cut below the size of its own trailer, after its product was read.
  tdb::ProductEntry_t entry;
  entry.name = L"Short";
  entry.tdbPath = dir.WPath("short.tdb");
  tdb::Product_t product(entry);
  // The product is filled in by hand, without Read. Format 400 and 20 signature bytes make it look
  // like a signed product, so the check goes on to the file, which is too short to hold a trailer.
  product.formatVersion = 400;
  product.signature.bytes.assign(20, 0);
  TdbFile_t().Record('P', Body_t().U32(1)).WriteTo(dir.Path("short.tdb").string());
  EXPECT_THROW(tdb::ProductDir_t::CheckSignature(product), tdb::BadProductInstallation_t);
}

// The process-wide directory over the user's map folder. The only test that
// builds the process-wide table.
TEST_F(ProductDirTest, TheInstanceReadsTheMapFoldersAndRetriesAfterAFailure) {
  const fs::path bundle = fs::path(win::GetAppDataFolder(L"Maps")) / "Olvendi.kvex";
  fs::create_directories(bundle);
  tst::BundleFamily_t family;
  family.id = 5;
  family.products = {tst::BundleProduct_t{.name = "West", .id = 1, .tdb = "west.tdb"}};
  tst::BundleFamily_t huge = family;
  // The family id forms the upper 16 bits of the product key and the product id the lower ones: 5
  // and 1 give 0x50001. 70000 is more than 65535, so no key can be made from it.
  huge.id = 70000;
  std::ofstream(bundle / "info.xml") << tst::BundleInfoXml(huge);
  EXPECT_THROW(tdb::ProductDir_t::Instance(), glo::OutOfRange_t) << "the table fails to build";
  // The temporary stream is closed at the end of the statement, so the file is complete before
  // Instance reads it.
  std::ofstream(bundle / "info.xml") << tst::BundleInfoXml(family);
  TdbFile_t flipped = Signed(0x50001, 400);
  flipped.Get()[5] ^= 0x01;
  flipped.WriteTo((bundle / "west.tdb").string());
  EXPECT_THROW(tdb::ProductDir_t::Instance(), tdb::BadProductInstallation_t);
  Signed(0x50001, 400).WriteTo((bundle / "west.tdb").string());
  const tdb::ProductDir_t& products = tdb::ProductDir_t::Instance();
  // After the success, further calls return the same object.
  EXPECT_EQ(&products, &tdb::ProductDir_t::Instance());
  EXPECT_EQ(products.GetProduct(0x50001).tdbPath, (bundle / "west.tdb").wstring());
  EXPECT_EQ(products.GetProduct(0x50001).kind, 1);
  EXPECT_EQ(products.GetProducts().size(), 2u);
  fs::remove_all(bundle);
}

}  // namespace

#include "../fuzz/ProductInput.h"

#include <random>

namespace {

// The seed is a signed product with both kinds of region and with 'D', 'R' and 'S' records, so
// edits can land in many readers. An exception that leaves ReadProductInput fails the test.
TEST(ProductFuzzTest, MutatedFilesFailOnlyWithTypedErrors) {
  TdbFile_t seed = Header(tst::ProductHeader(0x50003, 400, "Seed").U16(100).Str("F").U8(1).U8(2).U8(3).U8(4).U8(5)
                              .U8(6).U32(7).U8(8).U8(0).U8(0).U8(0).I32(1).I32(2).I32(3).I32(4).U32(1252));
  seed.Record('B', Common(1, 0, "g")).Record('L', Leaf(2, 1, {3, 4}).U8(1).U8(2).U32(3).Str("a").Str("b"));
  seed.Record('D', Body_t().U32(0x204).Str("x")).Record('R', Body_t().U8(1).Str("r"));
  seed.Record('S', Body_t().U8(1).U8(1).Str("s")).Signature({2, 9, 12, 17});
  // A fixed seed gives the same 3000 inputs on every run, so a failure can be repeated.
  std::mt19937 rng(46);
  for (int i = 0; i < 3000; ++i) {
    // Each round starts from a new copy of the seed, so an input is never more than four edits
    // away from it.
    std::vector<std::uint8_t> bytes = seed.Get();
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = rng() % bytes.size();
      switch (rng() % 3) {
        case 0: bytes[at] = static_cast<std::uint8_t>(rng()); break;
        // The position is below the size, so this always shortens the file, and at position 0 it
        // empties it.
        case 1: bytes.resize(at); break;
        default: bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(rng())); break;
      }
      // The next edit takes a remainder by the size, which must not be zero.
      if (bytes.empty()) bytes.push_back(0);
    }
    fuzz::ReadProductInput(bytes.data(), bytes.size());
  }
}

}  // namespace
