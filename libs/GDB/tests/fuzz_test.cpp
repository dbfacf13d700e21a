// Mutated stream fixtures: whatever the bytes, the readers fail only with
// their typed errors (the sanitizers watch everything else).
#include "../fuzz/StreamInput.h"
#include "StreamBytes.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using fixture::Bytes;
using fixture::Named;

// Builds the streams that get mutated: one of old records without a document header, and five
// documents with different version pairs. They are well formed, so that a few edits still let the
// readers get deep into a record.
std::vector<Bytes> Seeds() {
  std::vector<Bytes> seeds;
  Bytes bare;
  fixture::WaypointKey via = Named("Via");
  via.type = 8;
  fixture::OldRecord(bare, 'W', fixture::WaypointRecordBody(bare, Named("A")));
  fixture::OldRecord(bare, 'W', fixture::WaypointRecordBody(bare, via));
  fixture::OldRecord(bare, 'R', fixture::RouteRecordBody(bare, "", true, {Named("A"), via}));
  fixture::OldRecord(bare, 'T', fixture::Body(bare).Str("T").U8(1).U32(0).U32(1).Position(5, 5).OptTime(1).OptDouble(2));
  fixture::OldRecord(bare, 'L', fixture::Body(bare).U32(1).U32(2).Str("a").Str("Alps").Str("b").U32(3).U32(0));
  fixture::OldRecord(bare, 'V', fixture::Body(bare).Str("Set").U8(1));
  // The entry refers to the route above by the name that its end points A and Via produce.
  fixture::OldRecord(bare, '0', fixture::Body(bare).Str("A to Via").U8(1).U8(0));
  seeds.push_back(bare);

  // The pairs vary both version numbers, so that mutations reach the reading paths of several
  // versions.
  for (auto [fv, dv] : {std::pair<std::uint16_t, std::uint16_t>{100, 100}, {102, 102}, {102, 106}, {102, 109}, {101, 109}}) {
    Bytes d = fixture::Document(fv, dv);
    fixture::Waypoint w;
    // Optional and repeated parts are filled in, which gives the mutations more lengths and counts
    // to hit.
    w.altitude = 1.0;
    w.linkFiles = {"/x"};
    w.contacts = {{"1", std::string("phone")}};
    fixture::WaypointKey clash = Named("HOME");
    // A different first subclass byte keeps this HOME apart from the home that follows after the
    // route.
    clash.bytes[0] = 0x21;
    fixture::Record(d, 'W', fixture::WaypointRecordBody(d, clash, w));
    fixture::Record(d, 'W', fixture::WaypointRecordBody(d, Named("B")));
    fixture::Record(d, 'R', fixture::RouteRecordBody(d, "R", false, {Named("B"), clash}));
    fixture::Record(d, 'W', fixture::WaypointRecordBody(d, Named("home")));
    fixture::Record(d, 'T', fixture::Body(d).Str("T").U8(1).U32(0).U32(1).Position(5, 5).OptTime({}).OptDouble({}));
    fixture::Record(d, 'L', fixture::Body(d).U32(1).U32(2).Str("").Str("M").Str(""));
    fixture::Record(d, '0', fixture::Body(d).Str("R").U8(0).U8(0));
    seeds.push_back(d);
  }
  return seeds;
}

// Applies one to four random edits to its own copy, so the seed stays intact. The generator is
// passed by reference and runs on from input to input.
std::vector<std::uint8_t> Mutate(std::vector<std::uint8_t> b, std::mt19937& rng) {
  const int edits = 1 + static_cast<int>(rng() % 4);
  // Truncating and erasing can empty the buffer; the loop then stops, as a position modulo size 0
  // is undefined.
  for (int i = 0; i < edits && !b.empty(); ++i) {
    const std::size_t at = rng() % b.size();
    switch (rng() % 6) {
      case 0:
        b[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        break;
      case 1:
        b[at] = static_cast<std::uint8_t>(rng());
        break;
      case 2:  // counts and lengths love extremes
        b[at] = (rng() % 2) ? 0xFF : 0x00;
        break;
      case 3:
        // Cuts the stream at the chosen position, which ends it in the middle of a record or
        // leaves nothing when the position is 0.
        b.resize(at);
        break;
      case 4:
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(rng()));
        break;
      default:
        b.erase(b.begin() + static_cast<std::ptrdiff_t>(at));
        break;
    }
  }
  return b;
}

TEST(GdbStreamFuzz, TenThousandMutatedFixtures) {
  const std::vector<Bytes> seeds = Seeds();
  // The unchanged seeds go first, so trouble with a fixture shows up before any mutation is
  // involved.
  for (const Bytes& s : seeds) fuzz::ReadStreamInput(s.Get().data(), s.Size());
  // The fixed start value produces the same inputs on every run, so a reported number leads back
  // to its bytes.
  std::mt19937 rng(20240611);
  for (int i = 0; i < 10000; ++i) {
    // The six seeds take turns: input 7, for example, is made from seed 1.
    const std::vector<std::uint8_t> input = Mutate(seeds[static_cast<std::size_t>(i) % seeds.size()].Get(), rng);
    ASSERT_NO_THROW(fuzz::ReadStreamInput(input.data(), input.size())) << "input " << i;
  }
}

}  // namespace
