// Every decoder against damaged bodies: prefixes of a good body are refused
// with BadFrame_t, bytes after it are ignored, and random mutations end in a
// refusal or a clean store, never in a crash or another error.
#include "../fuzz/TypeRun.h"
#include "Body.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using iog_test::Body;
using iog_test::Bytes;

// Common start of many bodies below: a 6-byte name, an 8-byte position, a 32-bit zero and a
// 40-byte text, 58 bytes in all. A change here alters each body built on it, including those made
// through D151Part.
Body D100Part() {
  Body b;
  b.Fixed("WP", 6).Pos(0x1000, -0x1000).U32(0).Fixed("NOTE", 40);
  return b;
}

Body D108Head(std::uint8_t attribute) {
  Body b;
  b.U8(0).U8(0).U8(0).U8(attribute).U16(18).U8(0).U8(0).I32(0).I32(-1).Repeat(0xFF, 8).Pos(0x1000, 0x2000);
  return b;
}

// Has the same length as D108Head, 32 bytes, but starts with 1 and carries 0x1F in its third byte.
// The caller chooses the attribute byte and appends the fields that follow the position.
Body D109Head(std::uint8_t attribute) {
  Body b;
  b.U8(1).U8(0).U8(0x1F).U8(attribute).U16(18).U16(0).I32(0).I32(-1).Repeat(0xFF, 8).Pos(0x1000, 0x2000);
  return b;
}

// The class is the last byte written, so callers can append the fields that follow it, as the
// bodies with further values after class 0 or 4 do.
Body D151Part(std::uint8_t cls) {
  Body b = D100Part();
  b.F32(0).Fixed("", 30).Fixed("", 24).Fixed("", 2).U16(0).Fixed("", 2).U8(0).U8(cls);
  return b;
}

// One good body per entry of iog_fuzz::TypeNumbers(), in the same order.
std::vector<Bytes> GoodBodies() {
  // The position in this list is the index given to iog_fuzz::Run, so a new body must go in at the
  // same place as its entry in TypeNumbers(). A body must also end with its last required byte, or
  // the prefix test would find a shorter one accepted.
  return {
      D100Part(),
      D100Part().F32(1).U8(18),
      D100Part().F32(1).U16(8255),
      D100Part().U8(6).U8(1),
      D100Part().F32(1).U16(18).U8(3),
      Body().Pos(1, 2).U16(18).Str("ID"),
      Body().U8(129).I32(-1).U16(0).U8(162).I32(-1).U16(0).Pos(1, 2).U16(18).Str("ID").Str("LINK"),
      D100Part().U8(0).U8(0).F32(1).U8(2),
      D108Head(0x60).Unknown().Unknown().F32(5).Fixed("", 4).Str("Id").Str("c").Str("").Str("").Str("").Str(""),
      D109Head(0x70).F32(3).Unknown().Unknown().Fixed("", 4).U32(7).Str("Id").Str("c").Repeat(0, 4),
      D109Head(0x80).Unknown().Unknown().Unknown().Fixed("", 4).U32(7).F32(20).U32(86400).U16(1).Str("Id").Repeat(0, 5),
      Body().Fixed("ID", 6).Fixed("DE", 2).U8(0).Pos(1, 2).U16(10).Fixed("CITY", 24).Fixed("ST", 2).Fixed("F", 30).Fixed("C", 40),
      D151Part(0),
      D151Part(1),
      D151Part(4).U16(18),
      D151Part(0).U16(18).U8(3),
      D100Part().F32(1),
      D100Part().U8(0).U8(0).F32(1),
      Body().U8(1),
      Body().U8(1).Fixed("ROUTE", 20),
      Body().Str("ROUTE"),
      Body().U16(1).U8(1).U8(0).I32(0).I32(-1).Repeat(0xFF, 8).Str("L"),
      Body().Pos(1, 2).U32(5).U8(1),
      Body().Pos(1, 2).U32(5).F32(1).Unknown().U8(0),
      Body().Pos(1, 2).U32(5).F32(1).F32(2).F32(3).U8(0),
      Body().Pos(1, 2).U32(5).F32(1).U8(90),
      Body().Pos(1, 2).U32(5).F32(1).F32(2).U8(90).U8(80).U8(1),
      Bytes{1, 0x0D, 'H', 'i', 'k', 'e', 0},
      Bytes{12, 0},
      Bytes{1, 16, 'R', 0},
      D109Head(0x70).F32(3).Unknown().Unknown().Fixed("", 4).U32(7).Str("Id").Repeat(0, 5),
  };
}

TEST(DecoderMutations, GoodBodiesPrefixesAndTrailingBytes) {
  const std::vector<Bytes> bodies = GoodBodies();
  // A fatal check, because the loop uses one index for both lists and would read past the shorter
  // one.
  ASSERT_EQ(bodies.size(), iog_fuzz::TypeNumbers().size());
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    SCOPED_TRACE(iog_fuzz::TypeNumbers()[i]);
    EXPECT_TRUE(iog_fuzz::Run(i, bodies[i]));
    Bytes longer = bodies[i];
    longer.insert(longer.end(), {0xEE, 0xEE, 0xEE});
    EXPECT_TRUE(iog_fuzz::Run(i, longer));
    // The count stops one short of the full size, since the whole body is accepted. The 7-byte
    // track header is therefore tried at lengths 0 to 6, and even the loss of its final NUL must
    // be refused.
    for (std::size_t n = 0; n < bodies[i].size(); ++n) {
      EXPECT_FALSE(iog_fuzz::Run(i, Bytes(bodies[i].begin(), bodies[i].begin() + n))) << n;
    }
  }
}

TEST(DecoderMutations, RandomDamageNeverCrashes) {
  const std::vector<Bytes> bodies = GoodBodies();
  // The fixed seed makes each run repeat the same damage, so a failure can be reproduced. All
  // bodies draw from one sequence, so adding a body or changing a length shifts the damage done to
  // those after it.
  std::mt19937 random(20261214);
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    SCOPED_TRACE(iog_fuzz::TypeNumbers()[i]);
    for (int round = 0; round < 400; ++round) {
      Bytes body = bodies[i];
      const int edits = 1 + static_cast<int>(random() % 4);
      for (int e = 0; e < edits; ++e) {
        // Erasures can empty a short body, and a remainder by zero would be undefined, so position
        // 0 stands in. Inserting there is still valid; the other three edits skip an empty body.
        const std::size_t at = body.empty() ? 0 : random() % body.size();
        switch (random() % 4) {
          case 0:
            if (!body.empty()) body[at] = static_cast<std::uint8_t>(random());
            break;
          case 1:
            // Flipping one bit always changes the byte, whereas the overwrite above may happen to
            // write the value already there.
            if (!body.empty()) body[at] ^= static_cast<std::uint8_t>(1u << (random() % 8));
            break;
          case 2: body.insert(body.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(random())); break;
          default:
            if (!body.empty()) body.erase(body.begin() + static_cast<std::ptrdiff_t>(at));
            break;
        }
      }
      // The result is ignored because damage may leave a body valid. Run has to turn a refusal
      // into false itself; an exception that leaves it fails the test.
      EXPECT_NO_THROW(iog_fuzz::Run(i, body));
    }
  }
}

}  // namespace
