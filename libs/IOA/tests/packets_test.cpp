// The packets of the application channel, region writes, file transfers and
// unit information, against bytes written by hand from their layouts.
#include "IOA_DataRqst.h"
#include "IOA_GftpPackets.h"
#include "IOA_InitFixData.h"
#include "IOA_KvexRgnInfo.h"
#include "IOA_Packet.h"
#include "IOA_ProductData.h"
#include "IOA_ProductInventory.h"
#include "IOA_RgnCmplt.h"
#include "IOA_RgnData.h"
#include "IOA_RgnSize.h"
#include "IOA_RgnStatus.h"
#include "IOA_TimeData.h"
#include "IOA_UnitId.h"
#include "IOA_UnitName.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Gives the text as one byte per character, with a closing zero unless terminated is false. The
// tests pass false to build a body whose last text breaks off before its end.
Bytes Text(const std::string& text, bool terminated = true) {
  Bytes out(text.begin(), text.end());
  if (terminated) out.push_back(0);
  return out;
}

// Lays the parts end to end with nothing between them, so a frame body can be written as numbers
// first and texts after.
Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

TEST(ProductData, NumbersThenTextsAndAnUnterminatedLastTextIsDropped) {
  // Both numbers are 16 bits wide with the low byte first: 0x31, 0x0F reads as 0x0F31, and 0xFE,
  // 0xFF reads as -2 because the version is signed. "half" has no closing zero, so two
  // descriptions remain out of three.
  const Bytes frame = Join({{0x31, 0x0F, 0xFE, 0xFF}, Text("Quellmark Rover 7 Software Version 3.20"),
                            Text("VPM 2.10"), Text("half", false)});
  ioa::ProductData_t product;
  product.Decode(iol::Frame_t(255, frame));
  EXPECT_EQ(product.GetProductId(), 0x0F31);
  EXPECT_EQ(product.GetSoftwareVersion(), -2);
  EXPECT_EQ(product.GetDescriptions(), (std::vector<std::wstring>{L"Quellmark Rover 7 Software Version 3.20", L"VPM 2.10"}));
  EXPECT_EQ(product.GetProductName(), L"Quellmark Rover 7");

  // A second decode into the same packet overwrites the two numbers but adds to the descriptions:
  // two from the first frame and "More" make three. A caller who wants one answer alone needs a
  // fresh packet.
  product.Decode(iol::Frame_t(255, Join({{1, 0, 2, 0}, Text("More")})));
  EXPECT_EQ(product.GetDescriptions().size(), 3u) << "decode appends";
  EXPECT_EQ(product.GetProductId(), 1);

  // Three bytes cannot hold the two 16-bit numbers, so this is an error, unlike an unterminated
  // text, which is dropped quietly.
  EXPECT_THROW(product.Decode(iol::Frame_t(255, Bytes{1, 0, 2})), iol::BadFrame_t);
  // An empty description is still written, as a lone zero. 300 is 0x012C and goes out as 0x2C,
  // 0x01.
  const ioa::ProductData_t written(0x0102, 300, {L"Ab", L""});
  EXPECT_EQ(written.Encode().GetBytes(), (Bytes{0x02, 0x01, 0x2C, 0x01, 'A', 'b', 0, 0}));
}

TEST(ProductData, ProductNameIsTheFirstDescriptionBeforeItsSoftwareWord) {
  // The cut is made at the first " software" in either case, and the space before it belongs to
  // the match. "Softwares" therefore still cuts, while "TrekSoftware" and a leading "Software"
  // leave the text whole. Later descriptions are not looked at, and no descriptions give an empty
  // name.
  const struct {
    std::vector<std::wstring> descriptions;
    std::wstring name;
  } cases[] = {
      {{}, L""},
      {{L"Brindle Trek Software Version 2.40", L"x Software y"}, L"Brindle Trek"},
      {{L"Brindle Trek software 2.40"}, L"Brindle Trek"},
      {{L"Brindle Trek Software and software"}, L"Brindle Trek"},
      {{L"Brindle Trek 2.40"}, L"Brindle Trek 2.40"},
      {{L"Brindle Trek Softwares"}, L"Brindle Trek"},
      {{L"Brindle TrekSoftware"}, L"Brindle TrekSoftware"},
      {{L"Software first"}, L"Software first"},
  };
  for (const auto& c : cases) {
    // The failure message narrows the wide text character by character, which is good enough here
    // because the descriptions are plain ASCII.
    EXPECT_EQ(ioa::ProductData_t(1, 1, c.descriptions).GetProductName(), c.name)
        << (c.descriptions.empty() ? std::string("none") : std::string(c.descriptions[0].begin(), c.descriptions[0].end()));
  }
}

TEST(ApplicationPackets, FixedBodies) {
  EXPECT_EQ(ioa::CommandPacket_t(0x1234).Encode().GetBytes(), (Bytes{0x34, 0x12}));
  EXPECT_EQ(ioa::CommandPacket_t(5).Encode().GetId(), 10);
  // A negative number goes out in two's complement, so -2 becomes 0xFE, 0xFF.
  EXPECT_EQ(ioa::ErasePacket_t(-2).Encode().GetBytes(), (Bytes{0xFE, 0xFF}));
  // The region takes a single byte in this request, while the completion packet further down sends
  // it as two.
  EXPECT_EQ(ioa::RegionRequestPacket_t(46).Encode().GetBytes(), (Bytes{46}));

  ioa::TransferLengthPacket_t length;
  // The top bit is set on purpose: the length is unsigned, so 0x80000003 must not come back as a
  // negative number.
  length.Decode(iol::Frame_t(91, Bytes{3, 0, 0, 0x80}));
  EXPECT_EQ(length.Get(), 0x80000003u);
  EXPECT_THROW(length.Decode(iol::Frame_t(91, Bytes{3, 0, 0})), iol::BadFrame_t);
  ioa::RecordsPacket_t records;
  EXPECT_THROW(records.Decode(iol::Frame_t(27, Bytes{3})), iol::BadFrame_t);

  ioa::TimeData_t time;
  // The year is two bytes with the low one first, 0xD9, 0x07 being 0x07D9 or 2009. The hour also
  // takes two bytes, which is why a zero stands between 23 and 59.
  time.Decode(iol::Frame_t(14, Bytes{12, 31, 0xD9, 0x07, 23, 0, 59, 58}));
  EXPECT_EQ(time.month, 12);
  EXPECT_EQ(time.day, 31);
  EXPECT_EQ(time.year, 2009);
  EXPECT_EQ(time.hour, 23);
  EXPECT_EQ(time.minute, 59);
  EXPECT_EQ(time.second, 58);
  EXPECT_EQ(time.Encode().GetBytes(), (Bytes{12, 31, 0xD9, 0x07, 23, 0, 59, 58}));
  EXPECT_THROW(time.Decode(iol::Frame_t(14, Bytes{12, 31, 0xD9, 0x07, 23, 0, 59})), iol::BadFrame_t);
  EXPECT_EQ(time.year, 2009) << "a bad frame leaves the packet";

  ioa::UnitIdPacket_t unitId;
  unitId.Decode(iol::Frame_t(38, Bytes{0x17, 0x00, 0x5C, 0x3A}));
  EXPECT_EQ(unitId.GetUnitId(), 0x3A5C0017u);

  ioa::RgnSize_t size;
  // Eight bytes of size come first, then one byte of region. The fifth byte is 1, so the size
  // needs more than 32 bits: 0x140000000 is 5 GiB.
  size.Decode(iol::Frame_t(981, Bytes{0x00, 0x00, 0x00, 0x40, 0x01, 0, 0, 0, 46}));
  EXPECT_EQ(size.GetSize(), 0x140000000LL);
  EXPECT_EQ(size.GetRegion(), 46);
  // The size is signed, and a body of all ones is accepted and read as -1, so callers can meet a
  // negative size.
  size.Decode(iol::Frame_t(981, Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 5}));
  EXPECT_EQ(size.GetSize(), -1);
  // Round brackets make eight zero bytes, a full size without its region byte. Braces would make a
  // body of two bytes, 8 and 0.
  EXPECT_THROW(size.Decode(iol::Frame_t(981, Bytes(8, 0))), iol::BadFrame_t);
}

TEST(ApplicationPackets, DataRequestIsABitMaskOfKinds) {
  EXPECT_EQ(ioa::DataRqst_t().Encode().GetBytes(), (Bytes{0, 0}));
  // Each kind sets the bit of its own number. Kinds 0 and 3 give 0x01 + 0x08 = 0x09 in the low
  // byte, and kind 12 is bit 4 of the high byte, 0x10.
  EXPECT_EQ(ioa::DataRqst_t({0, 3, 12}).Encode().GetBytes(), (Bytes{0x09, 0x10}));
  // Kind 33 lands on bit 1; bits from 16 on are not sent.
  EXPECT_EQ(ioa::DataRqst_t({33, 20}).Encode().GetBytes(), (Bytes{0x02, 0x00}));
  ioa::DataRqst_t read;
  // With all sixteen bits set, the kinds stop at 12: bits 13 to 15 are ignored when read and raise
  // no error.
  read.Decode(iol::Frame_t(28, Bytes{0xFF, 0xFF}));
  EXPECT_EQ(read.GetKinds(), (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
}

TEST(ApplicationPackets, UnitNameNeedsItsTerminator) {
  EXPECT_EQ(ioa::UnitNamePacket_t(L"Ridge Hopper").Encode().GetBytes(), Text("Ridge Hopper"));
  ioa::UnitNamePacket_t name;
  name.Decode(iol::Frame_t(525, Text("Fenn")));
  EXPECT_EQ(name.GetName(), L"Fenn");
  // A lone zero is a valid empty name, while a body with no bytes at all is a bad frame because
  // its terminator is absent.
  name.Decode(iol::Frame_t(525, Bytes{0}));
  EXPECT_EQ(name.GetName(), L"");
  EXPECT_THROW(name.Decode(iol::Frame_t(525, Text("Fenn", false))), iol::BadFrame_t);
  EXPECT_THROW(name.Decode(iol::Frame_t(525, Bytes{})), iol::BadFrame_t);
}

TEST(RegionPackets, StatusRangeOffsetsAndCompletion) {
  ioa::RgnStatus_t status;
  // The status is a 16-bit number and 11 is the highest one accepted. The body 0, 1 reads as 256
  // and must fail too, which shows that the high byte is not ignored.
  status.Decode(iol::Frame_t(74, Bytes{11, 0}));
  EXPECT_EQ(status.GetStatus(), 11);
  EXPECT_THROW(status.Decode(iol::Frame_t(74, Bytes{12, 0})), iol::BadFrame_t);
  EXPECT_THROW(status.Decode(iol::Frame_t(74, Bytes{0, 1})), iol::BadFrame_t);
  EXPECT_THROW(status.Decode(iol::Frame_t(74, Bytes{0})), iol::BadFrame_t);

  const Bytes data{0xAA, 0xBB, 0xCC};
  // The data is given as a begin and an end pointer. The body is the offset in four bytes, low
  // byte first, and then the bare data, with no count of its own.
  EXPECT_EQ(ioa::RgnData_t(0x00010002, data.data(), data.data() + 3).Encode().GetBytes(),
            (Bytes{0x02, 0x00, 0x01, 0x00, 0xAA, 0xBB, 0xCC}));
  ioa::RgnData_t read;
  read.Decode(iol::Frame_t(36, Bytes{0xFA, 0, 0, 0, 7}));
  EXPECT_EQ(read.GetOffset(), 250u);
  EXPECT_EQ(read.GetBytes(), Bytes{7});
  EXPECT_EQ(ioa::RgnCmplt_t(46).Encode().GetBytes(), (Bytes{46, 0}));
}

TEST(FileTransferPackets, RequestLayoutAndRanges) {
  // The body holds three 16-bit numbers, namely the operation and the two numbers of the file,
  // followed by the terminated name.
  const ioa::GftpRequest_t request(ioa::GftpRequest_t::eRead, {0, 10, L"KIRNAVEL.MPS"});
  const iol::Frame_t frame = request.Encode();
  EXPECT_EQ(frame.GetId(), 89);
  EXPECT_EQ(frame.GetBytes(), Join({{0, 0, 0, 0, 10, 0}, Text("KIRNAVEL.MPS")}));

  // Each refused head has one field out of range. The operation may be 0 or 1, and the second
  // number is good at 5 and refused at 6. The third is not a plain upper limit: 3 and 10 pass, but
  // 4 between them is refused, as is 11.
  const struct {
    Bytes head;
    bool good;
  } cases[] = {
      {{1, 0, 5, 0, 3, 0}, true},   {{0, 0, 0, 0, 10, 0}, true}, {{2, 0, 0, 0, 0, 0}, false},
      {{0, 0, 6, 0, 0, 0}, false},  {{0, 0, 0, 0, 4, 0}, false}, {{0, 0, 0, 0, 11, 0}, false},
  };
  for (const auto& c : cases) {
    ioa::GftpRequest_t read;
    const iol::Frame_t f(89, Join({c.head, Text("A.B")}));
    if (c.good) {
      EXPECT_NO_THROW(read.Decode(f));
      EXPECT_EQ(read.GetFile().name, L"A.B");
    } else {
      // The three low bytes are cast to int because a stream would print them as characters.
      EXPECT_THROW(read.Decode(f), iol::BadFrame_t) << int(c.head[0]) << ' ' << int(c.head[2]) << ' ' << int(c.head[4]);
    }
  }
  ioa::GftpRequest_t read;
  // The name "A" lacks its closing zero, which makes the whole frame bad.
  EXPECT_THROW(read.Decode(iol::Frame_t(89, Bytes{0, 0, 0, 0, 0, 0, 'A'})), iol::BadFrame_t);
}

TEST(FileTransferPackets, DataReplacesItsBytesAndErrorsKeepTheirRange) {
  ioa::GftpData_t data;
  // The first byte is the sequence and the rest is data. The second, shorter frame must leave {9}
  // alone, with nothing of 1, 2, 3 behind it.
  data.Decode(iol::Frame_t(90, Bytes{7, 1, 2, 3}));
  data.Decode(iol::Frame_t(90, Bytes{8, 9}));
  EXPECT_EQ(data.GetSequence(), 8);
  EXPECT_EQ(data.GetBytes(), Bytes{9});
  // Data may be absent, but the sequence byte may not, so an empty body is refused.
  EXPECT_THROW(data.Decode(iol::Frame_t(90, Bytes{})), iol::BadFrame_t);

  ioa::GftpError_t error;
  // The code is two bytes, with 5 accepted and 6 refused. The text follows with its terminator, so
  // an error with code 0 and no text still encodes as three zeros.
  error.Decode(iol::Frame_t(92, Join({{5, 0}, Text("Card locked")})));
  EXPECT_EQ(error.GetCode(), 5);
  EXPECT_EQ(error.GetText(), L"Card locked");
  EXPECT_THROW(error.Decode(iol::Frame_t(92, Join({{6, 0}, Text("")}))), iol::BadFrame_t);
  EXPECT_EQ(ioa::GftpError_t(0, L"").Encode().GetBytes(), (Bytes{0, 0, 0}));
}

TEST(RegionInfo, StatusByteIsOptionalAndBounded) {
  const Bytes head{46, 0, 0x10, 0x00, 0x00, 0x00, 0x00, 0x08};  // region 46, 16 maps, 128 MiB
  ioa::KvexRgnInfo_t info;
  info.Decode(iol::Frame_t(95, head));
  EXPECT_EQ(info.GetRegion(), 46);
  EXPECT_EQ(info.GetMaxMapCount(), 16);
  EXPECT_EQ(info.GetRegionSize(), 0x08000000u);
  // The eight-byte body ends before the status, and the status then reads as eReady.
  EXPECT_EQ(info.GetStatus(), ioa::KvexRgnInfo_t::eReady);

  Bytes withStatus = head;
  // 4 is the highest status accepted, and 5 makes the frame bad. Once decoded, the status is
  // written back as a ninth byte.
  withStatus.push_back(4);
  info.Decode(iol::Frame_t(95, withStatus));
  EXPECT_EQ(info.GetStatus(), ioa::KvexRgnInfo_t::ePreprogrammed);
  EXPECT_EQ(info.Encode().GetBytes(), withStatus);

  withStatus.back() = 5;
  EXPECT_THROW(info.Decode(iol::Frame_t(95, withStatus)), iol::BadFrame_t);
  EXPECT_THROW(info.Decode(iol::Frame_t(95, Bytes(head.begin(), head.end() - 1))), iol::BadFrame_t);
  EXPECT_EQ(ioa::KvexRgnInfo_t().GetRegionSize(), 0u);
}

// type, dropped byte, version, flags, second part number, part number, description
Bytes InventoryEntry(std::uint8_t type, std::uint16_t version, std::uint32_t flags, const std::string& second,
                     const std::string& part, const std::string& description) {
  // The second byte is 0xEE rather than 0 so that a decoder which used it would show up. The
  // version follows with its low byte first.
  Bytes out{type, 0xEE, static_cast<std::uint8_t>(version), static_cast<std::uint8_t>(version >> 8)};
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(flags >> (8 * i)));
  // The second part number comes before the part number. Each field is exactly 13 bytes, padded
  // with zeros, and a longer string would be cut by the resize.
  for (const std::string* field : {&second, &part}) {
    Bytes f(field->begin(), field->end());
    f.resize(13, 0);
    out.insert(out.end(), f.begin(), f.end());
  }
  const Bytes d = Text(description);
  out.insert(out.end(), d.begin(), d.end());
  return out;
}

TEST(ProductInventory, EntriesKindsAndCutFields) {
  const Bytes first = InventoryEntry(1, 320, 0x1F, "006-B0001-00", "010-Q0042-77", "Rover base");
  // Thirteen letters: the last byte of the field always ends the text.
  const Bytes second = InventoryEntry(9, 1205, 0xFFFFFFE5, "ABCDEFGHIJKLM", "", "");
  // Taking three bytes off the end removes the terminator and the last two letters, so the entry
  // has all its fixed fields but an unfinished description.
  const Bytes third = InventoryEntry(2, 1, 0, "X", "Y", "cut short");
  const Bytes frame = Join({first, second, Bytes(third.begin(), third.end() - 3)});
  ioa::ProductInventory_t inventory;
  inventory.Decode(iol::Frame_t(247, frame));
  ASSERT_EQ(inventory.GetEntries().size(), 2u) << "the entry cut short is dropped without error";
  // This refers into the inventory's own list. It has to be used before the later decode into the
  // same packet replaces that list.
  const auto& a = inventory.GetEntries()[0];
  EXPECT_EQ(a.type, 1);
  EXPECT_EQ(a.version, 320);
  EXPECT_EQ(a.kinds, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(a.secondPartNumber, L"006-B0001-00");
  EXPECT_EQ(a.partNumber, L"010-Q0042-77");
  EXPECT_EQ(a.description, L"Rover base");
  const auto& b = inventory.GetEntries()[1];
  // 0xFFFFFFE5 has bits 0 and 2 set, bits 3 and 4 clear and every higher bit set. The result {0,
  // 2} shows that bits from 5 on are not turned into kinds.
  EXPECT_EQ(b.kinds, (std::vector<int>{0, 2}));
  EXPECT_EQ(b.secondPartNumber, L"ABCDEFGHIJKL");
  EXPECT_EQ(b.partNumber, L"");

  ioa::ProductInventory_t empty;
  empty.Decode(iol::Frame_t(247, Bytes{}));
  EXPECT_TRUE(empty.GetEntries().empty());

  // Encoded entries read back as they were, with the dropped byte as 0.
  ioa::ProductInventory_t again;
  again.Decode(ioa::ProductInventory_t({a}).Encode());
  ASSERT_EQ(again.GetEntries().size(), 1u);
  EXPECT_EQ(again.GetEntries()[0].kinds, a.kinds);
  EXPECT_EQ(again.GetEntries()[0].partNumber, a.partNumber);
  Bytes expected = first;
  expected[1] = 0;
  EXPECT_EQ(ioa::ProductInventory_t({a}).Encode().GetBytes(), expected);

  // A packet asked again holds the new answer alone.
  inventory.Decode(iol::Frame_t(247, frame));
  EXPECT_EQ(inventory.GetEntries().size(), 2u);
  inventory.Decode(iol::Frame_t(247, Bytes{}));
  EXPECT_TRUE(inventory.GetEntries().empty());
}

TEST(InitFixData, NewValuesDecodeAndAnEmptyEncode) {
  ioa::InitFixData_t fix;
  EXPECT_EQ(fix.GetFirst(), 255);
  EXPECT_EQ(fix.GetSecond(), 255);
  EXPECT_EQ(fix.GetValue(), 0xFFFF);
  // The body is two single bytes and a 16-bit value with its low byte first. The decoded values do
  // not go out again: the later Encode gives a frame with the id and no body.
  fix.Decode(iol::Frame_t(1501, Bytes{1, 2, 0x34, 0x12}));
  EXPECT_EQ(fix.GetFirst(), 1);
  EXPECT_EQ(fix.GetSecond(), 2);
  EXPECT_EQ(fix.GetValue(), 0x1234);
  EXPECT_THROW(fix.Decode(iol::Frame_t(1501, Bytes{1, 2, 3})), iol::BadFrame_t);
  const iol::Frame_t encoded = fix.Encode();
  EXPECT_EQ(encoded.GetId(), 1501);
  EXPECT_TRUE(encoded.GetBytes().empty());
}

TEST(Packets, AFrameOfAnotherIdIsAProgramError) {
  ioa::KvexRgnInfo_t info;
  // The wrong id must be caught as an assertion and not as a bad frame, since callers handle
  // BadFrame_t as a fault of the data received.
  EXPECT_THROW(info.Decode(iol::Frame_t(96, Bytes(9, 0))), glo::Assert_t);
  ioa::UnitNamePacket_t name;
  EXPECT_THROW(name.Decode(iol::Frame_t(526, Text("x"))), glo::Assert_t);
}

TEST(Packets, RandomBodiesDecodeOrFailAsBadFrames) {
  // Factories are used instead of shared objects because some packets append when decoding, and
  // each round has to start from a fresh one.
  const std::vector<std::function<std::unique_ptr<iol::Packet_t>()>> makers = {
      [] { return std::make_unique<ioa::ProductData_t>(); },   [] { return std::make_unique<ioa::TimeData_t>(); },
      [] { return std::make_unique<ioa::UnitNamePacket_t>(); }, [] { return std::make_unique<ioa::RgnSize_t>(); },
      [] { return std::make_unique<ioa::RgnStatus_t>(); },      [] { return std::make_unique<ioa::GftpRequest_t>(); },
      [] { return std::make_unique<ioa::GftpData_t>(); },       [] { return std::make_unique<ioa::GftpError_t>(); },
      [] { return std::make_unique<ioa::KvexRgnInfo_t>(); },    [] { return std::make_unique<ioa::ProductInventory_t>(); },
      [] { return std::make_unique<ioa::InitFixData_t>(); },    [] { return std::make_unique<ioa::DataRqst_t>(); },
  };
  // The fixed seed makes a failing round repeatable. One generator serves all packet kinds in
  // turn, so adding a kind in the middle changes the bodies of those after it.
  std::mt19937 random(2509);
  for (const auto& make : makers) {
    for (int round = 0; round < 300; ++round) {
      // Short bodies mostly of zeros and small values, so that terminators and ranges are hit.
      Bytes body(random() % 80);
      // About one byte in three takes any value and the others stay below 12. The body length runs
      // from 0 to 79.
      for (std::uint8_t& b : body) b = static_cast<std::uint8_t>(random() % 3 == 0 ? random() : random() % 12);
      std::unique_ptr<iol::Packet_t> packet = make();
      try {
        // The packet's own id is used so that the id check passes and the body is what gets
        // tested. Any exception other than BadFrame_t escapes the catch and fails the test.
        packet->Decode(iol::Frame_t(packet->GetId(), body));
        (void)packet->Encode();
      } catch (const iol::BadFrame_t&) {
      }
    }
  }
}

}  // namespace
