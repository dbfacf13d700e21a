/*
 * Runs scripted finders through the device search and checks the order of the calls, what a
 * failing finder does and who deletes the units. A search resets all its finders, then asks them
 * in turn to append raw device pointers to one vector. The first flag of FindDevices drops what
 * the vector held before, the second keeps failures quiet. A plain vector leaves deletion to the
 * test, while DeviceFinder_t owns what it gathered. TearDown expects the count of live units to be
 * zero, so every test has to release its units before it ends.
 */
#include "GDX_DeviceFinder.h"
#include "ScriptedMessageBox.h"
#include "TestDevices.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace {

using gdxtest::Unit;

const wchar_t kCommunicationError[] =
    L"There was an error communicating with your device.\nPlease make sure your device is plugged in and turned "
    L"on.\nIf errors continue to occur, you may need to restart your device.";

// Keeps the vector's order, so comparing the names also checks the order in which the finders were
// asked.
std::vector<std::wstring> Names(const std::vector<gdx::Device_t*>& devices) {
  std::vector<std::wstring> names;
  for (const gdx::Device_t* d : devices) names.push_back(d->GetName());
  return names;
}

// The vector does not own its pointers. Tests that call FindDevices with finders of their own call
// this before TearDown counts the live units.
void DeleteAll(std::vector<gdx::Device_t*>& devices) {
  for (gdx::Device_t* d : devices) delete d;
  devices.clear();
}

class DeviceSearch : public testing::Test {
 protected:
  // Three finders: the second appends one unit, then fails.
  gdx::FindersPtr_t ThreeFinders(const std::exception_ptr& failure) {
    gdx::FindersPtr_t finders(new gdx::Finders_t);
    finders->Add(gdxtest::ScriptFinder_t(L"A", &m_log, [](std::vector<gdx::Device_t*>& d) {
      d.push_back(Unit(L"a1"));
      d.push_back(Unit(L"a2"));
    }));
    // The exception pointer is captured by value, which keeps the exception alive until the finder
    // runs. The unit is appended before the throw, so the tests can see whether units of a failing
    // finder are kept.
    finders->Add(gdxtest::ScriptFinder_t(L"B", &m_log, [failure](std::vector<gdx::Device_t*>& d) {
      d.push_back(Unit(L"b1"));
      std::rethrow_exception(failure);
    }));
    finders->Add(gdxtest::ScriptFinder_t(L"C", &m_log, [](std::vector<gdx::Device_t*>& d) { d.push_back(Unit(L"c1")); }));
    return finders;
  }

  void TearDown() override { EXPECT_EQ(gdxtest::g_liveUnits, 0); }

  std::vector<std::wstring> m_log;
  tst::ScriptedMessageBox_t m_boxes;
};

TEST_F(DeviceSearch, FailingFinderIsReportedAndTheSearchGoesOn) {
  std::vector<gdx::Device_t*> devices{Unit(L"old")};
  const auto finders = ThreeFinders(std::make_exception_ptr(glo::Timeout_t(GLO_HERE)));
  gdx::FindDevices(*finders, devices, true, false);

  EXPECT_EQ(Names(devices), (std::vector<std::wstring>{L"a1", L"a2", L"b1", L"c1"}));
  // All resets come before the first find, and C is still asked after B has failed.
  EXPECT_EQ(m_log, (std::vector<std::wstring>{L"reset A", L"reset B", L"reset C", L"find A", L"find B", L"find C"}));
  ASSERT_EQ(m_boxes.Shown().size(), 1u);
  EXPECT_EQ(m_boxes.Shown()[0].text, kCommunicationError);
  EXPECT_EQ(m_boxes.Shown()[0].type, afx::MB_OK);
  EXPECT_EQ(gdxtest::g_liveUnits, 4);  // "old" was deleted
  DeleteAll(devices);
}

TEST_F(DeviceSearch, QuietSearchAppendsWithoutMessage) {
  std::vector<gdx::Device_t*> devices{Unit(L"kept")};
  // Here the failure is a plain glo::Exception_t rather than a timeout; it is swallowed as well,
  // and the quiet flag suppresses the message.
  gdx::FindDevices(*ThreeFinders(std::make_exception_ptr(glo::Exception_t(GLO_HERE, L"any"))), devices, false, true);
  EXPECT_EQ(Names(devices), (std::vector<std::wstring>{L"kept", L"a1", L"a2", L"b1", L"c1"}));
  EXPECT_TRUE(m_boxes.Shown().empty());
  DeleteAll(devices);
}

TEST_F(DeviceSearch, OtherExceptionsLeaveTheSearch) {
  std::vector<gdx::Device_t*> devices;
  const auto finders = ThreeFinders(std::make_exception_ptr(std::runtime_error("not ours")));
  // An exception outside the glo family is passed on at once: C is not asked, and the units
  // gathered so far stay in the vector for the caller to delete.
  EXPECT_THROW(gdx::FindDevices(*finders, devices, true, false), std::runtime_error);
  EXPECT_EQ(Names(devices), (std::vector<std::wstring>{L"a1", L"a2", L"b1"}));
  EXPECT_EQ(m_log.back(), L"find B");
  EXPECT_TRUE(m_boxes.Shown().empty());
  DeleteAll(devices);
}

TEST_F(DeviceSearch, RunnerOwnsTheUnitsOfTheLastSearch) {
  {
    gdx::DeviceFinder_t runner;
    runner.Find(ThreeFinders(std::make_exception_ptr(glo::Timeout_t(GLO_HERE))), true, true);
    runner.Find(ThreeFinders(std::make_exception_ptr(glo::Timeout_t(GLO_HERE))), true, true);
    EXPECT_EQ(runner.GetDevices().size(), 4u);
    EXPECT_EQ(gdxtest::g_liveUnits, 4);  // the first search's units are gone
    // With the first flag false the new units join the old ones: 4 + 4 = 8.
    runner.Find(ThreeFinders(std::make_exception_ptr(glo::Timeout_t(GLO_HERE))), false, true);
    EXPECT_EQ(gdxtest::g_liveUnits, 8);
  }
  EXPECT_EQ(gdxtest::g_liveUnits, 0);
}

TEST_F(DeviceSearch, FullSearchStartsFromAnEmptyVector) {
  // Only the kinds of finder that exist are asked; none yet finds anything
  // here, and what the vector held before is deleted.
  std::vector<gdx::Device_t*> devices{Unit(L"before")};
  gdx::FindDevices(devices, true);
  EXPECT_TRUE(devices.empty());
  EXPECT_EQ(gdxtest::g_liveUnits, 0);
}

// A finder that owns something: the list moves it in and deletes it.
class OwningFinder_t : public gdx::Finder_t {
 public:
  // The deleter counts down when the resource goes. A moved-from unique_ptr is empty and does not
  // call it, so the counter follows the resource and not the number of finder objects.
  explicit OwningFinder_t(int* alive) : m_resource(new int(0), [alive](int* p) { --*alive; delete p; }) { ++*alive; }
  void Find(std::vector<gdx::Device_t*>&) override {}

 private:
  std::unique_ptr<int, std::function<void(int*)>> m_resource;
};

TEST_F(DeviceSearch, ListOwnsItsFinders) {
  int alive = 0;
  {
    gdx::FindersPtr_t finders(new gdx::Finders_t);
    finders->Add(OwningFinder_t(&alive));
    gdx::FindersPtr_t copy = finders;
    // Dropping one handle leaves the list alive through the copy; the finder goes when the last
    // handle does.
    finders = gdx::FindersPtr_t();
    EXPECT_EQ(alive, 1);
    EXPECT_EQ(copy->GetFinders().size(), 1u);
  }
  EXPECT_EQ(alive, 0);
}

}  // namespace
