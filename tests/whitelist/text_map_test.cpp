// The indexed text map against a plain ordered map: same answers, same order.
#include "whitelist/text_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "agent/log_tail.h"

namespace halden {
namespace {

using testing::Narrow;
using Reference = std::map<std::u16string, PortSet, std::less<>>;

Reference AsReference(const TextMap& map) { return Reference(map.begin(), map.end()); }

// The distinct lengths of the reference's keys, ascending.
std::vector<std::size_t> KeyLengths(const Reference& reference) {
  std::vector<std::size_t> lengths;
  for (const auto& entry : reference) lengths.push_back(entry.first.size());
  std::sort(lengths.begin(), lengths.end());
  lengths.erase(std::unique(lengths.begin(), lengths.end()), lengths.end());
  return lengths;
}

// Every key of the reference is found with its ports, and keys around them
// that differ in one code unit, in case or in length are not; the map knows
// the lengths of its keys.
void ExpectSameLookups(const TextMap& map, const Reference& reference) {
  EXPECT_EQ(AsReference(map), reference);
  EXPECT_EQ(map.size(), reference.size());
  EXPECT_EQ(map.key_lengths(), KeyLengths(reference));
  for (const auto& [key, ports] : reference) {
    SCOPED_TRACE(Narrow(key));
    const auto it = map.find(key);
    ASSERT_NE(it, map.end());
    EXPECT_EQ(it->first, key);
    EXPECT_EQ(it->second, ports);
    std::vector<std::u16string> near = {key + u"x"};
    if (!key.empty()) {
      near.push_back(key.substr(0, key.size() - 1));
      near.push_back(u"X" + key.substr(1));
    }
    for (const std::u16string& other : near) {
      EXPECT_EQ(map.count(other), reference.count(other)) << Narrow(other);
    }
  }
}

TEST(TextMap, LookupsAreOrdinalAndExact) {
  const TextMap map = {{u"mail.example.com", {u"25"}}, {u"Mail.example.com", {u"*"}}, {u"10.0.0.1", {u"80"}},
                       {u"\u4e2d.example", {u"53"}}, {u"", {u"1"}}, {u"mail.listed.example.com", {u"587"}}};
  struct Case {
    const char* name;
    std::u16string key;
    bool found;
    PortSet ports;
  };
  const Case cases[] = {
      {"exact spelling", u"mail.example.com", true, {u"25"}},
      {"other case is another key", u"Mail.example.com", true, {u"*"}},
      {"upper case not listed", u"MAIL.EXAMPLE.COM", false, {}},
      {"prefix of a key", u"mail.example.co", false, {}},
      {"key with more after it", u"mail.example.com.", false, {}},
      {"non-ASCII unit", u"\u4e2d.example", true, {u"53"}},
      {"empty key", u"", true, {u"1"}},
      {"address text", u"10.0.0.1", true, {u"80"}},
      {"same address spelled otherwise", u"10.0.0.01", false, {}},
      // Past 16 units the words are hashed in two lanes.
      {"long key", u"mail.listed.example.com", true, {u"587"}},
      {"long key, one unit after the first 16 changed", u"mail.listed.exaMple.com", false, {}},
      {"long key, its first words in the other order", u".lismailted.example.com", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto it = map.find(std::u16string_view(c.key));
    ASSERT_EQ(it != map.end(), c.found);
    EXPECT_EQ(map.count(c.key), c.found ? 1u : 0u);
    if (c.found) {
      EXPECT_EQ(it->second, c.ports);
      EXPECT_EQ(&map.at(c.key), &it->second);
    } else {
      EXPECT_THROW(map.at(c.key), std::out_of_range);
    }
  }
}

TEST(TextMap, FirstOfTwoEqualKeysWins) {
  TextMap map = {{u"a.example", {u"1"}}, {u"a.example", {u"2"}}};
  EXPECT_EQ(map.at(u"a.example"), PortSet{u"1"});
  const auto again = map.emplace(u"a.example", PortSet{u"3"});
  EXPECT_FALSE(again.second);
  EXPECT_EQ(again.first->second, PortSet{u"1"});
  EXPECT_EQ(map.size(), 1u);
  map[u"b.example"] = {u"4"};
  map[u"a.example"].insert(u"5");
  EXPECT_EQ(AsReference(map), (Reference{{u"a.example", {u"1", u"5"}}, {u"b.example", {u"4"}}}));
}

TEST(TextMap, CopiesAndMovesKeepTheirOwnIndex) {
  TextMap original;
  Reference reference;
  for (int i = 0; i < 100; ++i) {
    const std::u16string key = u"k" + std::u16string(static_cast<std::size_t>(i % 9 + 1), static_cast<char16_t>(u'a' + i % 26)) +
                               static_cast<char16_t>(u'0' + i / 26);
    original.emplace(key, PortSet{u"*"});
    reference.emplace(key, PortSet{u"*"});
  }
  TextMap copy = original;
  // A copy finds its own nodes: changing one map leaves the other alone.
  copy.at(reference.begin()->first) = {u"changed"};
  ExpectSameLookups(original, reference);
  EXPECT_EQ(copy.at(reference.begin()->first), PortSet{u"changed"});

  TextMap moved = std::move(copy);
  EXPECT_EQ(moved.at(reference.begin()->first), PortSet{u"changed"});
  copy = original;  // a moved-from map takes a new value
  ExpectSameLookups(copy, reference);

  TextMap assigned;
  assigned = moved;
  assigned = std::move(moved);
  EXPECT_EQ(assigned.at(reference.begin()->first), PortSet{u"changed"});
  EXPECT_EQ(assigned.size(), reference.size());

  ExpectSameLookups(assigned, AsReference(assigned));

  original.clear();
  EXPECT_TRUE(original.empty());
  EXPECT_TRUE(original.key_lengths().empty());
  EXPECT_EQ(original.find(reference.begin()->first), original.end());
  original.emplace(u"after clear", PortSet{u"1"});
  EXPECT_EQ(original.count(u"after clear"), 1u);
}

TEST(TextMap, RandomOperationsAgreeWithOrderedMap) {
  std::mt19937 random(777);
  TextMap map;
  Reference reference;
  // Short keys from few units, so that the operations meet equal keys often,
  // and enough of them for the index to grow several times; a third of them
  // after a prefix that makes them longer than 16 units (hashed in two lanes).
  const auto key = [&] {
    std::u16string k(random() % 6, u'\0');
    for (char16_t& c : k) c = static_cast<char16_t>(u"a.*\u00e9A"[random() % 5]);
    return random() % 3 == 0 ? u"prefix.of.17.unit" + k : k;
  };
  for (int step = 0; step < 20000; ++step) {
    const std::u16string k = key();
    const PortSet ports{std::u16string(1, static_cast<char16_t>(u'0' + step % 10))};
    switch (random() % 4) {
      case 0: {
        const bool inserted = map.emplace(k, ports).second;
        ASSERT_EQ(inserted, reference.emplace(k, ports).second) << Narrow(k);
        break;
      }
      case 1:
        map[k] = ports;
        reference[k] = ports;
        break;
      case 2:
        ASSERT_EQ(map.count(k), reference.count(k)) << Narrow(k);
        if (step % 64 == 0) {
          ASSERT_EQ(map.key_lengths(), KeyLengths(reference));
        }
        break;
      default:
        if (random() % 500 == 0) {
          map.clear();
          reference.clear();
        }
        break;
    }
  }
  ExpectSameLookups(map, reference);
  EXPECT_EQ(map, TextMap(map));
  EXPECT_NE(map, TextMap{});
}

}  // namespace
}  // namespace halden
