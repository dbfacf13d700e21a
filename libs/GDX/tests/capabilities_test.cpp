// Capability ids from protocol capability arrays: one table of arrays with
// the set each gives, and where a query throws, the ids found before it.
#include "GDX_Capabilities.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

// "A100 D108 L001" -> entries.
gdx::ProtocolArray_t Parse(const std::string& text) {
  std::vector<gdx::ProtocolArray_t::Entry_t> entries;
  std::istringstream in(text);
  std::string word;
  while (in >> word) entries.push_back({word[0], static_cast<std::uint16_t>(std::stoi(word.substr(1)))});
  return gdx::ProtocolArray_t(entries);
}

std::string Text(const std::set<int>& ids) {
  std::string text;
  for (const int id : ids) text += (text.empty() ? "" : ",") + std::to_string(id);
  return "{" + text + "}";
}

// The set, followed by " then throws" when Find stopped at a query.
std::string Found(const std::string& array) {
  std::set<int> ids = {99};  // Find empties the set first.
  try {
    gdx::CapabilitiesFinderList_t::Instance().Find(Parse(array), ids);
  } catch (const gdx::ProtocolArrayError_t&) {
    return Text(ids) + " then throws";
  }
  return Text(ids);
}

TEST(Capabilities, TableOfProtocolArrays) {
  const struct {
    const char* array;
    const char* expected;
  } cases[] = {
      {"", "{}"},
      {"P000 A000 A600 D600 A700 D700", "{11}"},
      {"A100 D108 A400 D403", "{2,6}"},
      {"A400 D403", "{2,6}"},
      {"A100 D153", "{}"},
      {"A100 D153 A400 D400", "{2,6}"},
      {"A200 D202 D109", "{3,7}"},
      {"A200 D202 D153", "{}"},
      {"A201 D202 D108 D210", "{3,7}"},
      {"A201 D202 D108 D211", "{}"},
      {"A300 D300", "{4,8}"},
      {"A301 D310 D302", "{4,8}"},
      {"A302 D312 D304", "{4,8}"},
      {"A301 D300 D302", "{}"},
      {"A900 A916", "{0,1,5,23}"},
      {"A900", "{0,5,23}"},
      {"A916", "{}"},
      {"A903", "{9}"},
      {"A601", "{14}"},
      {"A901 D901", "{16}"},
      {"A901 D902", "{16,17}"},
      {"A901 D903", "{}"},
      {"D650 A650", "{15}"},
      {"A650", "{}"},
      {"A907 D909", "{12}"},
      {"A907 D906", "{}"},
      {"A917 D917", "{24}"},
      {"A918", "{}"},
      {"D918 A918", "{27}"},
      {"A921", "{36}"},
      {"L001 A010 T001 A100 D110 A201 D202 D110 D210 A302 D312 D304 A900 A903 A917 D917", "{0,2,3,4,5,6,7,8,9,23,24}"},
      // A protocol listed without the data types that its query expects
      // ends the search; what earlier queries found stays.
      {"A900 A100 D108 A201 D202 D108 A600", "{0,2,5,6,23} then throws"},
      {"A100 D108 A302 L001", "{2,6} then throws"},
      {"A100", "{} then throws"},
      {"A900 A300", "{0,5,23} then throws"},
      {"A903 A907", "{9} then throws"},
  };
  for (const auto& c : cases) EXPECT_EQ(Found(c.array), c.expected) << c.array;
}

TEST(Capabilities, QueriesThatNeedNoDataTypes) {
  const gdx::ProtocolArray_t array = Parse("A100 D108 D109");
  EXPECT_TRUE(array.IsSupported({'A', 100}, {}));
  EXPECT_FALSE(array.IsSupported({'A', 101}, {}));
  const gdx::ProtocolArray_t::DataTypes_t any = {108, 109};
  EXPECT_TRUE(array.IsSupported({'A', 100}, {&any, &any}));
  // The first listing counts.
  EXPECT_FALSE(Parse("A100 D153 A100 D108").SupportsA100());
}

TEST(Capabilities, FromTheChannelsArray) {
  // What a unit without an array of its own gets from the built-in table.
  const ioa::Protocols_t channel{{'L', 1}, {'A', 10}, {'A', 100}, {'D', 103}, {'A', 903}, {'A', 601}};
  const gdx::ProtocolArray_t array(channel);
  ASSERT_EQ(array.GetEntries().size(), channel.size());
  EXPECT_EQ(array.GetEntries()[3].tag, 'D');
  EXPECT_EQ(array.GetEntries()[3].number, 103);
  EXPECT_TRUE(array.SupportsA100());
  EXPECT_TRUE(array.SupportsA601());
  std::set<int> ids;
  gdx::CapabilitiesFinderList_t::Instance().Find(array, ids);
  EXPECT_EQ(Text(ids), Found("L001 A010 A100 D103 A903 A601"));
  EXPECT_FALSE(ids.empty());
}

class CountingFinder_t : public gdx::CapabilitiesFinderIntf_t {
 public:
  void Find(std::set<int>& capabilities, const gdx::ProtocolArray_t&) const override { capabilities.insert(77); }
};

TEST(Capabilities, TheListRunsEveryFinderInOrder) {
  gdx::CapabilitiesFinderList_t& list = gdx::CapabilitiesFinderList_t::Instance();
  ASSERT_EQ(&list, &gdx::CapabilitiesFinderList_t::Instance());
  ASSERT_EQ(list.size(), 1u);
  gdx::CapabilitiesFinderList_t own;
  own.push_back(new gdx::CapabilitiesFinder_t());
  own.push_back(new CountingFinder_t());
  std::set<int> ids = {1};
  own.Find(Parse("A903"), ids);
  EXPECT_EQ(Text(ids), "{9,77}");
}

}  // namespace
