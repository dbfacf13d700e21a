/*
 * Pins who owns an object and when it is deleted, for the optional value, the counted pointer, the
 * single owner and the vector of pointers, and also the lookup table's search from both sides. The
 * pointer tests share a type whose destructor increments a counter of the test, so each expected
 * deletion can be counted at the step that causes it.
 */
#include "GLO_AutoPtr.h"
#include "GLO_Optional.h"
#include "GLO_PointerVector.h"
#include "GLO_RefCounter.h"
#include "GLO_TwoWayLookupTable.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Compares only the tail, because __FILE__ may carry a directory in front of the file name. The
// size check comes first so that the subtraction cannot wrap.
bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(Optional, AbsentReadAsserts) {
  glo::Optional_t<int> o;
  EXPECT_FALSE(o.IsSet());
  try {
    (void)o.Get();
    FAIL();
  } catch (const glo::Assert_t& e) {
    // The assertion is raised inside the header, so it names that file and not this test.
    EXPECT_TRUE(EndsWith(e.GetSourceFile(), "GLO_Optional.h"));
  }
  EXPECT_THROW((void)*o, glo::Assert_t);
}

TEST(Optional, AssignmentKeepsItsCellAndCopiesDeeply) {
  glo::Optional_t<std::wstring> o;
  o = L"one";
  // The address of the held value shows whether an assignment reuses the storage or replaces it.
  const std::wstring* cell = &o.Get();
  o = L"two";
  EXPECT_EQ(&o.Get(), cell);  // assigned in place
  EXPECT_EQ(*o, L"two");

  glo::Optional_t<std::wstring> copy(o);
  // A copy holds its own string at another address.
  EXPECT_NE(&copy.Get(), cell);
  const glo::Optional_t<std::wstring>& sameCopy = copy;
  copy = sameCopy;  // self-assignment changes nothing
  EXPECT_EQ(*copy, L"two");

  copy = glo::Optional_t<std::wstring>();
  EXPECT_FALSE(copy.IsSet());
  o.Reset();
  EXPECT_FALSE(o.IsSet());
}

TEST(Optional, NotEqualWithAbsentIsAlwaysTrue) {
  const glo::Optional_t<int> absent, five(5);
  // An absent value differs even from 0, the value a default int would have.
  EXPECT_TRUE(0 != absent);
  EXPECT_TRUE(5 != absent);
  EXPECT_FALSE(5 != five);
  EXPECT_TRUE(6 != five);
}

// The counter belongs to the test and must outlive the object, since the destructor writes to it.
struct Tracked : glo::RefCounter_t {
  explicit Tracked(int* deletions) : deletions(deletions) {}
  ~Tracked() override { ++*deletions; }
  int* deletions;
};

TEST(SmartPtr, CountsAndDeletesWithLastReference) {
  int deletions = 0;
  auto* raw = new Tracked(&deletions);
  // A new object starts with no references; the first SmartPtr_t brings the count to 1.
  EXPECT_EQ(raw->GetRefCount(), 0);
  {
    glo::SmartPtr_t<Tracked> a(raw);
    EXPECT_EQ(raw->GetRefCount(), 1);
    glo::SmartPtr_t<Tracked> b(a);
    EXPECT_EQ(raw->GetRefCount(), 2);
    const glo::SmartPtr_t<Tracked>& sameA = a;
    // Self-assignment must not release the last reference before taking a new one.
    a = sameA;
    a = b;  // same object: unchanged
    EXPECT_EQ(raw->GetRefCount(), 2);
    // Assigning a null pointer drops b's reference, 2 to 1, and the object lives on through a.
    b = glo::SmartPtr_t<Tracked>();
    EXPECT_EQ(raw->GetRefCount(), 1);
    EXPECT_EQ(deletions, 0);
  }
  EXPECT_EQ(deletions, 1);
  { glo::SmartPtr_t<Tracked> null; }
  EXPECT_EQ(deletions, 1);
}

TEST(SmartPtr, ReassignReleasesOldObject) {
  int deletions = 0;
  glo::SmartPtr_t<Tracked> p(new Tracked(&deletions));
  // The first object loses its only reference and is deleted; the new one is held once.
  p = new Tracked(&deletions);
  EXPECT_EQ(deletions, 1);
  EXPECT_EQ(p->GetRefCount(), 1);
}

TEST(AutoPtr, OwnsAndAssertsOnNull) {
  int deletions = 0;
  {
    glo::AutoPtr_t<Tracked> p(new Tracked(&deletions));
    Tracked* same = p.Get();
    p.Reset(same);  // same pointer: not deleted
    EXPECT_EQ(deletions, 0);
    p.Reset(new Tracked(&deletions));
    EXPECT_EQ(deletions, 1);
    // The move leaves p null, so the second object is deleted once, by moved at the end of the
    // block, which makes two deletions in all.
    glo::AutoPtr_t<Tracked> moved(std::move(p));
    EXPECT_EQ(p.Get(), nullptr);
    EXPECT_THROW((void)*p, glo::Assert_t);
    EXPECT_THROW((void)p.operator->(), glo::Assert_t);
  }
  EXPECT_EQ(deletions, 2);
}

TEST(PointerVector, DeletesEveryElement) {
  int deletions = 0;
  {
    glo::PointerVector_t<Tracked> v;
    // The vector takes ownership of the raw pointers and deletes them when it goes out of scope.
    for (int i = 0; i < 3; ++i) v.push_back(new Tracked(&deletions));
    EXPECT_EQ(v.size(), 3u);
  }
  EXPECT_EQ(deletions, 3);
}

enum class Left { A, B, C };
enum class Right { X, Y, Z };

TEST(TwoWayLookupTable, FindsBothWaysAndRefusesDuplicates) {
  using Table = glo::TwoWayLookupTable_t<Left, Right>;
  const Table::Pair_t pairs[] = {{Left::A, Right::X}, {Left::B, Right::Y}};
  const Table t(std::begin(pairs), std::end(pairs));
  EXPECT_EQ(t.FindFirst(Left::B)->second, Right::Y);
  EXPECT_EQ(t.FindSecond(Right::X)->first, Left::A);
  // A key without a pair gives end(), which must be checked before it is dereferenced.
  EXPECT_EQ(t.FindFirst(Left::C), t.end());

  // One repeated side is enough to be refused, even though the pairs as a whole differ.
  const Table::Pair_t dupLeft[] = {{Left::A, Right::X}, {Left::A, Right::Y}};
  const Table::Pair_t dupRight[] = {{Left::A, Right::X}, {Left::B, Right::X}};
  EXPECT_THROW(Table(std::begin(dupLeft), std::end(dupLeft)), glo::Assert_t);
  EXPECT_THROW(Table(std::begin(dupRight), std::end(dupRight)), glo::Assert_t);
}

}  // namespace
